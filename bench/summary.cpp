// The summary of a run's fills (`Performance.summary()`): its time per fill and the memory it
// takes at its peak, beside a yardstick of the same first in, first out matching summed in plain
// floats (what the summary cost before its sums were exact).
//
//   build/main/bench/bench_summary [--fills 500000] [--rounds 5]
//
// Cases: round trips of whole units at prices of one place; partial closes of quantities of
// eight places at prices of two; every fill an opening one, all left open (the most lots the
// summary holds at once); the same round trips with one fill of 5e-324 at 1e300, which no
// 128-bit integer scales, so the summary sums in fifty-digit decimals. Each is timed over
// --rounds runs (the median), and the peak resident memory is reset before each
// case's run in a child process and read after it ("peak MB": what the summary added to the fills
// held).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include "maranthex/src/models/summary.hpp"

namespace m = maranthex::models;
using m::OrderSide;

namespace {

// The matching summed in floats: the yardstick.
double float_summary(const m::Performance& p) {
  struct Lot {
    double quantity, original, price, pnl;
  };
  struct Ref {
    std::int64_t time;
    const std::string* key;
    const m::OpenedTrade* fill;
  };
  std::vector<Ref> order;
  for (const auto& [key, fills] : p.trades)
    for (const auto& f : fills) order.push_back(Ref{f.entry_time, &key, &f});
  std::stable_sort(order.begin(), order.end(), [](const Ref& a, const Ref& b) { return a.time < b.time; });
  std::map<std::string, std::pair<std::deque<Lot>, std::deque<Lot>>> books;
  double realised = 0, peak = p.initial_capital.value_or(0), drawdown = 0;
  std::size_t trades = 0, wins = 0;
  for (const auto& r : order) {
    auto& book = books[*r.key];
    const auto& t = *r.fill;
    auto& own = t.side == OrderSide::Buy ? book.first : book.second;
    auto& other = t.side == OrderSide::Buy ? book.second : book.first;
    double left = t.quantity;
    if (!p.hedge_mode || t.is_close) {
      const double sign = t.side == OrderSide::Buy ? -1.0 : 1.0;
      bool closed = false;
      while (left > 0 && !other.empty()) {
        Lot& lot = other.front();
        const double matched = std::min(lot.quantity, left);
        const double gain = matched * (t.entry_price - lot.price) * sign;
        lot.pnl += gain;
        realised += gain;
        lot.quantity -= matched;
        left -= matched;
        closed = true;
        if (lot.quantity <= lot.original * 1e-9) {
          ++trades;
          wins += lot.pnl > 0;
          other.pop_front();
        }
      }
      if (closed) {
        const double equity = p.initial_capital.value_or(0) + realised;
        peak = std::max(peak, equity);
        drawdown = std::max(drawdown, peak - equity);
      }
    }
    if (left > t.quantity * 1e-9) own.push_back(Lot{left, left, t.entry_price, 0});
  }
  return realised + drawdown + static_cast<double>(trades + wins);
}

long status_kb(const char* key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  const std::string k = std::string(key) + ":";
  while (std::getline(f, line))
    if (line.rfind(k, 0) == 0) return std::strtol(line.c_str() + k.size(), nullptr, 10);
  return -1;
}

// What running `f` adds to the peak resident memory (MB), measured in a child process whose
// peak is first reset to what it holds (Linux 4.0 and later); -1 where it cannot be.
template <class F>
double peak_mb(F&& f) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    close(fds[0]);
    double out = -1;
    malloc_trim(0);  // what the parent freed and its heap kept is no part of the child's peak
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5";
    reset.flush();
    if (reset) {
      const long before = status_kb("VmRSS");
      f();
      out = static_cast<double>(status_kb("VmHWM") - before) / 1024.0;
    }
    (void)!write(fds[1], &out, sizeof out);
    _exit(0);
  }
  close(fds[1]);
  double out = -1;
  if (read(fds[0], &out, sizeof out) != sizeof out) out = -1;
  close(fds[0]);
  waitpid(child, nullptr, 0);
  return out;
}

m::OpenedTrade fill(OrderSide side, double quantity, double price, std::int64_t time) {
  return m::OpenedTrade{quantity, side, price, time, false};
}

struct Case {
  const char* name;
  m::Performance performance;
};

std::vector<Case> cases(std::size_t n) {
  std::vector<Case> out;
  auto base = [] {
    m::Performance p;
    p.initial_capital = 100000.0;
    return p;
  };
  {
    Case c{"round trips, 1 at prices of one place", base()};
    auto& f = c.performance.trades["BTCUSD"];
    for (std::size_t i = 0; i < n; ++i)
      f.push_back(fill(i % 2 ? OrderSide::Sell : OrderSide::Buy, 1.0, 40000.0 + static_cast<double>(i % 977) * 0.5,
                       static_cast<std::int64_t>(i) * 60000));
    out.push_back(std::move(c));
  }
  {
    // Buys of 0.00123456 and sells of two thirds and one third of it.
    Case c{"partial closes, 8 places at prices of two", base()};
    auto& f = c.performance.trades["ETHUSDT"];
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t k = i % 3;
      const double q = k == 0 ? 0.00123456 : k == 1 ? 0.00082304 : 0.00041152;
      f.push_back(fill(k == 0 ? OrderSide::Buy : OrderSide::Sell, q, 2400.0 + static_cast<double>(i % 1013) * 0.01,
                       static_cast<std::int64_t>(i) * 60000));
    }
    out.push_back(std::move(c));
  }
  {
    Case c{"every lot left open", base()};
    auto& f = c.performance.trades["BTCUSD"];
    for (std::size_t i = 0; i < n; ++i)
      f.push_back(fill(OrderSide::Buy, 0.001, 40000.0 + static_cast<double>(i % 977) * 0.5,
                       static_cast<std::int64_t>(i) * 60000));
    out.push_back(std::move(c));
  }
  {
    Case c{"round trips and one of 5e-324 at 1e300 (decimals)", out[0].performance};
    c.performance.trades["XYZ"].push_back(fill(OrderSide::Buy, 5e-324, 1e300, 0));
    out.push_back(std::move(c));
  }
  return out;
}

template <class F>
double seconds(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t n = 500000;
  int rounds = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--fills") n = std::strtoul(argv[i + 1], nullptr, 10);
    else if (a == "--rounds") rounds = std::atoi(argv[i + 1]);
  }
  std::printf("%zu fills per case, median of %d runs\n", n, rounds);
  std::printf("%-52s %12s %12s %7s %9s %9s\n", "case", "summary ns", "floats ns", "ratio", "peak MB", "floats MB");
  volatile double sink = 0;
  for (auto& c : cases(n)) {
    const double fills = static_cast<double>(n);
    // The peaks, each above the memory the fills already take.
    const double mine_mb = peak_mb([&] { sink = sink + m::summarise(c.performance).realised_pnl; });
    const double float_mb = peak_mb([&] { sink = sink + float_summary(c.performance); });
    std::vector<double> mine, floats;
    for (int r = 0; r < rounds; ++r) {
      mine.push_back(seconds([&] { sink = sink + m::summarise(c.performance).realised_pnl; }));
      floats.push_back(seconds([&] { sink = sink + float_summary(c.performance); }));
    }
    std::sort(mine.begin(), mine.end());
    std::sort(floats.begin(), floats.end());
    const double a = mine[mine.size() / 2] / fills * 1e9, b = floats[floats.size() / 2] / fills * 1e9;
    std::printf("%-52s %12.1f %12.1f %6.2fx %9.1f %9.1f\n", c.name, a, b, a / b, mine_mb, float_mb);
  }
  return 0;
}
