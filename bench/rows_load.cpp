// The load of a back-test's window without the network: the reply pages of a download decoded
// into compact rows, the rows taken in time order for the replay (the merge of one topic, and of
// two topics whose rows interleave), and the heap the rows hold per candle.
//
//   build/main/bench/bench_rows_load [candles (500000)] [candle CSV (the bundled one)]
//
// The pages are the data service's: 1,000 candles each, compact JSON, texts as the CSV has them.
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "maranthex/src/datasource/client.hpp"
#include "maranthex/src/runtime/engine.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using maranthex::datasource::rows::Row;
namespace client = maranthex::datasource::client;

constexpr const char* kTopic = "candles-1m-BTC/USD-bybit";
constexpr std::size_t kPage = 1000;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The heap in use, blocks of their own (mmap) included.
std::size_t heap_bytes() {
  const auto m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// The texts of the CSV's candles (open, high, low, close, volume), without their times.
std::vector<std::vector<std::string>> read_csv(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::vector<std::string>> out;
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::stringstream ss(line);
    std::string cell;
    while (std::getline(ss, cell, ',')) cells.push_back(cell);
    if (cells.size() == 6) out.emplace_back(cells.begin() + 1, cells.end());
  }
  return out;
}

// The reply pages of `n` one-minute candles (oldest first within a page, as the service sends
// them; the pages newest first, as the download asks for them).
std::vector<std::string> make_pages(const std::vector<std::vector<std::string>>& csv, std::size_t n) {
  std::vector<std::string> pages;
  const std::int64_t first = 1640991660000;
  for (std::size_t end = n; end > 0;) {
    const std::size_t begin = end > kPage ? end - kPage : 0;
    std::string body = std::string("{\"") + kTopic + "\":[";
    for (std::size_t i = begin; i < end; ++i) {
      const auto& c = csv[i % csv.size()];
      if (i > begin) body += ',';
      body += "{\"start\":\"" + std::to_string(first + static_cast<std::int64_t>(i) * 60000) + "\",\"open\":\"" +
              c[0] + "\",\"high\":\"" + c[1] + "\",\"low\":\"" + c[2] + "\",\"close\":\"" + c[3] +
              "\",\"volume\":\"" + c[4] + "\"}";
    }
    body += "]}";
    pages.push_back(std::move(body));
    end = begin;
  }
  return pages;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t n = argc > 1 ? std::stoul(argv[1]) : 500000;
  const std::string csv_path =
      argc > 2 ? argv[2] : std::string(MARANTHEX_SOURCE_DIR) + "/examples/data/btcusd-perp-1m.csv";
  const auto csv = read_csv(csv_path);
  if (csv.empty()) {
    std::fprintf(stderr, "no candles in %s\n", csv_path.c_str());
    return 1;
  }
  const auto pages = make_pages(csv, n);
  std::size_t bytes = 0;
  for (const auto& p : pages) bytes += p.size();
  std::printf("%zu candles in %zu pages (%.1f MB of JSON)\n", n, pages.size(), bytes / 1e6);

  for (int round = 0; round < 3; ++round) {
    const std::size_t heap_before = heap_bytes();
    // Decode: each page into rows, one builder for the download (as the client does).
    maranthex::datasource::rows::Builder builder;
    std::vector<std::vector<Row>> got;
    auto t = Clock::now();
    for (const auto& p : pages) {
      auto r = client::read_reply(p, builder);
      if (!r) {
        std::fprintf(stderr, "decode failed: %s\n", r.error().display().c_str());
        return 1;
      }
      got.push_back(std::move(r->begin()->second));
    }
    const double decode = seconds_since(t);
    // The rows oldest first in one list, as the download hands them over.
    t = Clock::now();
    std::vector<Row> all;
    all.reserve(n);
    for (auto it = got.rbegin(); it != got.rend(); ++it) {
      all.insert(all.end(), std::make_move_iterator(it->begin()), std::make_move_iterator(it->end()));
      std::vector<Row>().swap(*it);
    }
    got.clear();
    const double gather = seconds_since(t);
    const std::size_t held = heap_bytes() - heap_before;
    // The merge of one topic in order, and of two topics of half the rows each, interleaved.
    t = Clock::now();
    auto one = maranthex::runtime::engine::merge_rows({{kTopic, std::move(all)}});
    const double merge_one = seconds_since(t);
    if (!one || one->rows.size() != n) {
      std::fprintf(stderr, "merge failed\n");
      return 1;
    }
    std::vector<Row> a, b;
    for (std::size_t i = 0; i < one->rows.size(); ++i) (i % 2 ? b : a).push_back(one->rows[i]);
    t = Clock::now();
    auto two = maranthex::runtime::engine::merge_rows({{"a", std::move(a)}, {"b", std::move(b)}});
    const double merge_two = seconds_since(t);
    if (!two || two->rows.size() != n) {
      std::fprintf(stderr, "merge failed\n");
      return 1;
    }
    std::printf("decode %.3f s (%.0f ns/candle), gather %.3f s, merge of one topic %.3f s, of two topics %.3f s; "
                "rows held: %.1f MB, %.0f bytes/candle\n",
                decode, decode * 1e9 / n, gather, merge_one, merge_two, held / 1e6, double(held) / n);
  }
  return 0;
}
