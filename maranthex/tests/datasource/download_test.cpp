// Candle and topic-data downloads against the local historical-data service.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <thread>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "maranthex/src/datasource/client.hpp"
#include "maranthex/tests/datasource/service_fixture.hpp"
#include "qz-core/src/domain/exchanges/common.hpp"

namespace {

using namespace maranthex::datasource::client;
namespace rows = maranthex::datasource::rows;
using datasource_test::LocalService;
using datasource_test::run;
namespace json = qz_core::utils::json;

constexpr std::int64_t kMinute = 60'000;
// 2022-01-10 00:00:00 UTC, inside the bundled BTC/USD 1-minute candles.
constexpr std::int64_t kJan10 = 1'641'772'800'000;
// First funding row of the bundled XRP/USDT series (2021-11-18 00:00 UTC).
constexpr std::int64_t kFundingStart = 1'637'193'600'000;
const std::string kBtc = "candles-1m-BTC/USD-bybit";

DateTime at_ms(std::int64_t ms) { return DateTime(std::chrono::milliseconds(ms)); }

std::int64_t start_of(const rows::Row& r) { return std::stoll(r.at("start")); }

class DatasourceDownload : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { service_ = new LocalService(); }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }
  void SetUp() override { service_->use(); }
  void TearDown() override {
    unsetenv("DATASOURCE_RESTFUL_HOST");
    unsetenv("DATASOURCE_WS_URL");
  }

  // The requests the service has seen since `from`.
  static std::vector<json::Value> requests_since(std::size_t from) {
    auto all = service_->stats().find("requests")->as_array();
    return {all.begin() + static_cast<long>(from), all.end()};
  }
  static std::size_t request_count() { return service_->stats().find("requests")->as_array().size(); }
  static std::string query(const json::Value& req, const char* key) {
    return req.find("query")->find(key)->as_string();
  }

  Expected<TopicRows> candles(std::vector<std::string> topics, std::uint64_t count, std::optional<DateTime> start,
                              std::string key = "key", std::string secret = "secret") {
    return run(client_.retrieve_historical_candles(std::move(topics), count, start, std::move(key), std::move(secret)));
  }
  Expected<TopicRows> data(std::vector<std::string> topics, std::string key = "key", std::string secret = "secret") {
    return run(client_.retrieve_historical_data(std::move(topics), std::move(key), std::move(secret)));
  }

  static LocalService* service_;
  DataSourceClient client_;
};

LocalService* DatasourceDownload::service_ = nullptr;

TEST_F(DatasourceDownload, CandlePagesGoBackwardsAndMergeOldestFirst) {
  auto before = request_count();
  // A start with a fraction of a second: the first page starts at its whole second.
  auto r = candles({kBtc}, 2500, at_ms(kJan10 + 750));
  ASSERT_TRUE(r.has_value()) << r.error().display();
  auto reqs = requests_since(before);
  ASSERT_EQ(reqs.size(), 3u);
  // The later pages are in flight together and may reach the service in either order: taken
  // newest first, each later page starts at the oldest candle received (which it repeats, so it
  // asks for one more than it needs): 1000 + 999 + 501 candles.
  std::ranges::sort(reqs, std::greater<>{}, [](const json::Value& q) { return std::stoll(query(q, "start")); });
  const std::string counts[] = {"1000", "1000", "502"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(query(reqs[i], "topics"), "[\"" + kBtc + "\"]");
    EXPECT_EQ(query(reqs[i], "count"), counts[i]);
    EXPECT_EQ(query(reqs[i], "start"), std::to_string(kJan10 - i * 999 * kMinute));
    EXPECT_EQ(reqs[i].find("api_key")->as_string(), "key");
  }
  const auto& rows = r->at(kBtc);
  ASSERT_EQ(rows.size(), 2500u);
  EXPECT_EQ(start_of(rows.back()), kJan10);
  for (std::size_t i = 1; i < rows.size(); ++i) ASSERT_EQ(start_of(rows[i]) - start_of(rows[i - 1]), kMinute) << i;
  for (const char* k : {"open", "high", "low", "close", "volume"}) EXPECT_TRUE(rows.front().contains(k)) << k;
}

TEST_F(DatasourceDownload, CandleCountsPageAsAskedAndZeroSendsNothing) {
  struct Case {
    std::uint64_t count;
    std::vector<std::string> counts;
  };
  const Case cases[] = {{0, {}}, {999, {"999"}}, {1000, {"1000"}}, {1001, {"1000", "2"}}};
  for (const auto& c : cases) {
    auto before = request_count();
    auto r = candles({kBtc}, c.count, at_ms(kJan10));
    ASSERT_TRUE(r.has_value()) << r.error().display();
    auto reqs = requests_since(before);
    ASSERT_EQ(reqs.size(), c.counts.size()) << c.count;
    for (std::size_t i = 0; i < reqs.size(); ++i) EXPECT_EQ(query(reqs[i], "count"), c.counts[i]);
    EXPECT_EQ(r->contains(kBtc), c.count > 0);
    if (c.count > 0) {
      EXPECT_EQ(r->at(kBtc).size(), c.count);
    }
  }
}

TEST_F(DatasourceDownload, WithoutAStartTheFirstPageIsCountIntervalsBeforeNow) {
  auto seconds_ms = [] {
    return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()).time_since_epoch().count() *
           1000;
  };
  const std::int64_t lo = seconds_ms();
  auto before = request_count();
  auto r = candles({"candles-1h-BTC/USD-bybit"}, 24, std::nullopt);
  const std::int64_t hi = seconds_ms();
  ASSERT_TRUE(r.has_value()) << r.error().display();
  auto reqs = requests_since(before);
  ASSERT_EQ(reqs.size(), 1u);
  const std::int64_t start = std::stoll(query(reqs[0], "start"));
  EXPECT_GE(start, lo - 24 * 3'600'000);
  EXPECT_LE(start, hi - 24 * 3'600'000);
  EXPECT_EQ(start % 1000, 0);
  // The bundled data ends long before: the page holds its newest 24 hours.
  EXPECT_EQ(r->at("candles-1h-BTC/USD-bybit").size(), 24u);
}

TEST_F(DatasourceDownload, EmptyFirstPageEndsThatTopicOnly) {
  auto before = request_count();
  // Before the BTC data begins, but after the XRP 5-minute data.
  auto r = candles({kBtc, "candles-5m-XRP/USDT-bybit"}, 2500, at_ms(1'638'316'800'000));
  ASSERT_TRUE(r.has_value()) << r.error().display();
  auto reqs = requests_since(before);
  int btc = 0;
  for (const auto& q : reqs) btc += query(q, "topics").find("BTC") != std::string::npos;
  EXPECT_EQ(btc, 1);
  EXPECT_FALSE(r->contains(kBtc));
  EXPECT_FALSE(r->at("candles-5m-XRP/USDT-bybit").empty());
}

TEST_F(DatasourceDownload, PagesRunningPastTheFirstCandleStopAtTheEmptyOne) {
  // The bundled BTC candles begin 2021-12-31 23:01, some 13,000 minutes before kJan10: the
  // pages fill up to a part-filled one; the page after it holds only the candle it was asked
  // at, nothing older, and the paging ends there. Pages are asked for ahead, as full pages
  // would lead: those asked past the data's start are dropped.
  auto before = request_count();
  auto r = candles({kBtc}, 40'000, at_ms(kJan10));
  ASSERT_TRUE(r.has_value()) << r.error().display();
  const auto& rows = r->at(kBtc);
  ASSERT_GT(rows.size() % 1000, 0u);
  EXPECT_EQ(start_of(rows.front()), 1'640'991'660'000);
  EXPECT_EQ(start_of(rows.back()), kJan10);
  for (std::size_t i = 1; i < rows.size(); ++i) ASSERT_EQ(start_of(rows[i]) - start_of(rows[i - 1]), kMinute) << i;
  auto reqs = requests_since(before);
  const std::size_t full = (rows.size() - 1000 + 998) / 999 + 1;
  ASSERT_GE(reqs.size(), full + 1);
  ASSERT_LE(reqs.size(), full + 3);
  std::set<std::string> starts;
  for (const auto& q : reqs) starts.insert(query(q, "start"));
  for (std::size_t i = 0; i < full; ++i)
    EXPECT_TRUE(starts.contains(std::to_string(kJan10 - static_cast<std::int64_t>(i) * 999 * kMinute))) << i;
  EXPECT_TRUE(starts.contains(std::to_string(start_of(rows.front()))));
}

TEST_F(DatasourceDownload, APageWithNothingBeforeItsStartIsNotAskedAgain) {
  // At the bundled BTC candles' first one, as at the first candle of a history that began
  // afresh: the page holds that candle alone; the same page would bring nothing more.
  constexpr std::int64_t kFirstCandle = 1'640'991'660'000;
  for (std::uint64_t count : {2, 5, 1000}) {
    SCOPED_TRACE(count);
    auto before = request_count();
    auto r = candles({kBtc}, count, at_ms(kFirstCandle));
    ASSERT_TRUE(r.has_value()) << r.error().display();
    ASSERT_EQ(r->at(kBtc).size(), 1u);
    EXPECT_EQ(start_of(r->at(kBtc).front()), kFirstCandle);
    EXPECT_EQ(requests_since(before).size(), 1u);
  }
}

TEST_F(DatasourceDownload, ADownloadStoppedMidwayLeavesNoRequestRunning) {
  // 40 pages of the bundled candles, from their last one back; the caller stops waiting after
  // a few milliseconds, while a page is being read and the next one is on its way.
  using namespace boost::asio::experimental::awaitable_operators;
  constexpr std::int64_t kLastCandle = 1'643'693'460'000;  // 2022-02-01 05:31 UTC
  for (int wait_ms : {2, 10, 30}) {
    SCOPED_TRACE(wait_ms);
    auto before = request_count();
    auto raced = [&]() -> boost::asio::awaitable<bool> {
      boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(wait_ms));
      std::vector<std::string> topics(1, kBtc);
      auto r = co_await (client_.retrieve_historical_candles(std::move(topics), 40'000, at_ms(kLastCandle), "key",
                                                             "secret") ||
                         timer.async_wait(boost::asio::use_awaitable));
      co_return r.index() == 1;
    };
    const bool stopped = run(raced());
    if (!stopped) continue;  // the download was quicker
    // Whatever was sent has arrived (or was cut off); nothing is sent after that.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto sent = request_count();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(request_count(), sent);
    EXPECT_LT(sent - before, 40u);
  }
}

TEST_F(DatasourceDownload, HistoryBeforeTheWindowAndReplayDoNotShareACandle) {
  // A back-test window 00:00 .. 01:00 on one-minute candles: the replay asks for
  // ceil(60) + 1 candles at the window end; the history for data_count candles at one
  // millisecond before the window start.
  const std::int64_t start = kJan10, end = kJan10 + 60 * kMinute;
  auto replay = candles({kBtc}, 61, at_ms(end));
  auto history = candles({kBtc}, 30, at_ms(start - 1));
  ASSERT_TRUE(replay.has_value() && history.has_value());
  const auto& rp = replay->at(kBtc);
  const auto& hs = history->at(kBtc);
  ASSERT_EQ(rp.size(), 61u);
  EXPECT_EQ(start_of(rp.front()), start);
  EXPECT_EQ(start_of(rp.back()), end);
  ASSERT_EQ(hs.size(), 30u);
  EXPECT_EQ(start_of(hs.back()) + kMinute, start_of(rp.front()));
  // Asking at the window start itself would repeat its candle.
  auto overlapping = candles({kBtc}, 30, at_ms(start));
  ASSERT_TRUE(overlapping.has_value());
  EXPECT_EQ(start_of(overlapping->at(kBtc).back()), start);
}

TEST_F(DatasourceDownload, PlainDataTopicIsSentUnchanged) {
  const std::string topic = "src|XRPUSDT|funding_rate?symbol=XRP/USDT";
  auto before = request_count();
  auto r = data({topic});
  ASSERT_TRUE(r.has_value()) << r.error().display();
  auto reqs = requests_since(before);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(query(reqs[0], "topics"), "[\"" + topic + "\"]");
  ASSERT_EQ(r->at(topic).size(), 91u);
  EXPECT_EQ(start_of(r->at(topic).front()), kFundingStart + 17);
}

TEST_F(DatasourceDownload, WindowedDataTopicPagesForwardBy500Rows) {
  // interval m30: a page spans 500 x 30 min = 900,000,000 ms.
  const std::int64_t P = 900'000'000;
  const std::int64_t kHalfHour = 1'800'000;
  auto topic_for = [](std::int64_t from, std::int64_t to) {
    return "src|XRPUSDT|indicator/funding_ohlc?symbol=XRPUSDT&interval=m30&start_time=" + std::to_string(from) +
           "&end_time=" + std::to_string(to) + "|Normalized";
  };
  const std::int64_t A = kFundingStart;
  const std::int64_t B = A + 1200 * kHalfHour;  // 1200 rows
  auto before = request_count();
  auto r = data({topic_for(A, B)});
  ASSERT_TRUE(r.has_value()) << r.error().display();
  // The pages in order, each asked once: the 8-hour rows under m30 keep their spacing, so a page's
  // last row hours before its end, or its first hours after its start, leaves no span that could
  // hold a row (a page would be asked again from after its last row, or up to its first).
  const std::pair<std::int64_t, std::int64_t> pages[] = {{A, A + P}, {A + P, A + 2 * P}, {A + 2 * P, B}};
  auto reqs = requests_since(before);
  auto window_of = [](const std::string& topics) {
    const auto s = topics.find("start_time="), e = topics.find("&end_time=");
    if (s == std::string::npos || e == std::string::npos) return std::pair<std::int64_t, std::int64_t>{-1, -1};
    return std::pair<std::int64_t, std::int64_t>{std::stoll(topics.substr(s + 11)), std::stoll(topics.substr(e + 10))};
  };
  std::size_t page = 0;
  for (std::size_t i = 0; i < reqs.size(); ++i) {
    ASSERT_LT(page, std::size(pages)) << i;
    const auto [from, to] = pages[page];
    if (query(reqs[i], "topics") == "[\"" + topic_for(from, to) + "\"]") {
      std::size_t again = 0;
      for (; i + 1 < reqs.size(); ++i, ++again) {
        const auto topics = query(reqs[i + 1], "topics");
        const auto [lo, hi] = window_of(topics);
        const bool after_its_last = hi == to && lo > from, before_its_first = lo == from && hi > from && hi < to;
        if (!after_its_last && !before_its_first) break;
        EXPECT_EQ(topics, "[\"" + topic_for(lo, hi) + "\"]");
      }
      EXPECT_EQ(again, 0u) << "page " << page;
      ++page;
    } else {
      ADD_FAILURE() << "request " << i << " is not page " << page << ": " << query(reqs[i], "topics");
    }
  }
  EXPECT_EQ(page, std::size(pages));

  // The rows of the three pages, in order, are exactly the window's rows of the series.
  auto all = data({"src|XRPUSDT|funding_rate?symbol=XRPUSDT"});
  ASSERT_TRUE(all.has_value());
  std::vector<rows::Row> expected;
  for (const auto& row : all->begin()->second)
    if (start_of(row) >= A && start_of(row) < B) expected.push_back(row);
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(r->at(topic_for(A, B)), expected);

  // Request counts by window size; empty pages (before the series begins) end no paging. A page
  // with rows is asked once, but where fewer than 16 gaps between rows show the series' spacing:
  // then twice (its rows stop short of its end by more than the interval); an empty one once.
  struct Case {
    std::int64_t from, to;
    std::size_t requests;
    bool entry;
  };
  const Case cases[] = {
      {A, A + 500 * kHalfHour, 1, true},           // exactly 500 rows: one page
      {A, A + 501 * kHalfHour, 2, true},           // 501 rows: a page and a last page (empty)
      {A, A, 0, false},                            // empty window: nothing asked
      {A, A - kHalfHour, 0, false},                // end before start (wholly after the present): nothing asked
      {A - 5000 * kHalfHour, A, 10, false},        // every page empty: each asked for once
      {A - 1000 * kHalfHour, A + 200 * kHalfHour, 4, true},  // two empty pages, then 13 rows
  };
  for (const auto& c : cases) {
    auto n = request_count();
    auto x = data({topic_for(c.from, c.to)});
    ASSERT_TRUE(x.has_value()) << x.error().display();
    EXPECT_EQ(request_count() - n, c.requests) << c.from << ".." << c.to;
    EXPECT_EQ(x->contains(topic_for(c.from, c.to)), c.entry) << c.from << ".." << c.to;
  }
}

TEST_F(DatasourceDownload, MalformedWindowIsAnErrorBeforeAnyRequest) {
  const std::pair<const char*, const char*> cases[] = {
      {"src|XRPUSDT|indicator/funding_ohlc?symbol=XRPUSDT&start_time=1&end_time=9999999|Normalized",
       "Data topic src|XRPUSDT|indicator/funding_ohlc?symbol=XRPUSDT names no interval"},
      {"src|XRPUSDT|indicator/funding_ohlc?intervals=h8&start_time=1&end_time=9999999|Normalized",
       "Data topic src|XRPUSDT|indicator/funding_ohlc?intervals=h8: its parameter \"intervals=h8\" is not read"},
      {"src|XRPUSDT|indicator/funding_ohlc?interval=h8&start_time=soon&end_time=1|Normalized", "backtest set"}};
  for (const auto& [t, error] : cases) {
    auto before = request_count();
    auto r = data({t});
    ASSERT_FALSE(r.has_value()) << t;
    EXPECT_TRUE(r.error().display().starts_with(error)) << r.error().display();
    EXPECT_EQ(request_count(), before);
  }
}

TEST_F(DatasourceDownload, QueryValuesAreFormEncoded) {
  // "+" and blanks survive the trip: the service answers under the very topic it was sent.
  const std::string candle = "candles-1m-BTC/USD-by+bit x&y";
  auto c = candles({candle}, 3, at_ms(kJan10));
  ASSERT_TRUE(c.has_value()) << c.error().display();
  ASSERT_TRUE(c->contains(candle));
  EXPECT_EQ(c->at(candle).size(), 3u);
  const std::string plain = "a+b|XRP USDT|funding_rate?symbol=XRP/USDT&note=1+1";
  auto before = request_count();
  auto d = data({plain});
  ASSERT_TRUE(d.has_value()) << d.error().display();
  EXPECT_EQ(query(requests_since(before).at(0), "topics"), "[\"" + plain + "\"]");
}

TEST_F(DatasourceDownload, BothErrorFormsFailWhateverTheStatus) {
  struct Case {
    int status;
    const char* form;
  };
  const Case cases[] = {{200, "object"}, {200, "array"}, {404, "object"}, {500, "array"}, {503, "object"}};
  using qz_core::domain::exchanges::common::ExchangeError;
  using Kind = qz_core::domain::exchanges::common::ExchangeErrorType::Kind;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    const std::string base = service_->http() + "/_fail/" + std::to_string(c.status) + "/" + c.form;
    setenv("DATASOURCE_RESTFUL_HOST", base.c_str(), 1);
    const std::string text = "failure with status " + std::to_string(c.status);
    const std::string expected = "DatasourceError { _error: \"" + text + "\" }";
    auto r = candles({kBtc}, 10, at_ms(kJan10));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), expected);
    auto d = data({"src|XRPUSDT|funding_rate?symbol=XRPUSDT"});
    ASSERT_FALSE(d.has_value());
    EXPECT_EQ(d.error().display(), expected);
    // The service's own text; a 5xx reply is the service down.
    for (const auto* e : {&r.error(), &d.error()}) {
      EXPECT_EQ(service_text(*e), text);
      const auto* down = e->payload_as<ExchangeError>();
      ASSERT_EQ(down != nullptr, c.status >= 500);
      if (down) { EXPECT_EQ(*down, ExchangeError(Kind::ServiceUnavailable, text)); }
    }
  }
  service_->use();
  auto unknown = candles({kBtc, "candles-1m-ETH/USD-bybit"}, 10, at_ms(kJan10));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().display(), "DatasourceError { _error: \"No candles for ETH/USD at interval 1m\" }");
}

// What a user reads of a failed reply (`for_user`): an error body's text with the status and the
// host (the download's own message stays the body's debug form); a body that is no error body (a
// proxy's plain text or HTML page), the status, the body and the host, and under a success status
// (a captive portal's page) the reader's error too. What it carries tells its kind either way: a
// 5xx reply the service down, 429 a rate limit, 401 and 403 the credentials refused, a success
// that does not read a reply that could not be read; another refusal carries the error body with
// its status.
TEST_F(DatasourceDownload, AFailedReplyTellsItsStatusAndBody) {
  using Kind = qz_core::domain::exchanges::common::ExchangeErrorType::Kind;
  struct Case {
    int status;
    const char* form;
    std::string user;  // the text a user reads (before the host)
    bool reader_error;
    std::optional<Kind> kind;
  };
  const std::string page = "<html><head><title>502</title></head><body>failure with status 502</body></html>";
  const Case cases[] = {
      {503, "object", "failure with status 503 (HTTP 503 Service Unavailable)", false, Kind::ServiceUnavailable},
      {404, "array", "failure with status 404 (HTTP 404 Not Found)", false, std::nullopt},
      {429, "object", "failure with status 429 (HTTP 429 Too Many Requests)", false, Kind::RateLimit},
      {401, "object", "failure with status 401 (HTTP 401 Unauthorized)", false, Kind::Authentication},
      {403, "array", "failure with status 403 (HTTP 403 Forbidden)", false, Kind::Authentication},
      {200, "object", "failure with status 200 (HTTP 200 OK)", false, std::nullopt},
      {200, "html",
       "HTTP 200 OK with a body that does not read (syntax error): <html><head><title>200</title></head><body>failure "
       "with status 200</body></html>",
       true, Kind::ParsingError},
      {503, "text", "HTTP 503 Service Unavailable: failure with status 503", true, Kind::ServiceUnavailable},
      {502, "html", "HTTP 502 Bad Gateway: " + page, true, Kind::ServiceUnavailable},
      {429, "text", "HTTP 429 Too Many Requests: failure with status 429", true, Kind::RateLimit},
  };
  using qz_core::domain::exchanges::common::ExchangeError;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.form);
    const std::string base = service_->http() + "/_fail/" + std::to_string(c.status) + "/" + c.form;
    setenv("DATASOURCE_RESTFUL_HOST", base.c_str(), 1);
    auto r = candles({kBtc}, 10, at_ms(kJan10));
    ASSERT_FALSE(r.has_value());
    const auto user = for_user(r.error());
    EXPECT_EQ(user.payload().type(), r.error().payload().type()) << "what it carries stays";
    const auto* kind = user.payload_as<ExchangeError>();
    ASSERT_EQ(kind ? std::optional(kind->error_type.kind) : std::nullopt, c.kind);
    if (const auto* refusal = user.payload_as<DatasourceError>()) { EXPECT_EQ(refusal->status, unsigned(c.status)); }
    const std::string host = " (host 127.0.0.1:" + std::to_string(service_->port()) + ", from DATASOURCE_RESTFUL_HOST)";
    EXPECT_EQ(user.display(), c.user + host);
    if (!c.reader_error) {
      EXPECT_EQ(r.error().display(),
                "DatasourceError { _error: \"failure with status " + std::to_string(c.status) + "\" }");
      continue;
    }
    EXPECT_EQ(r.error().display(), user.display());
  }
}

TEST_F(DatasourceDownload, CredentialsFollowRedirectsOnlyOnTheSameOrigin) {
  const std::string port = std::to_string(service_->port());
  // Same origin: the credentials go along and the download succeeds.
  setenv("DATASOURCE_RESTFUL_HOST", (service_->http() + "/_redirect/127.0.0.1:" + port).c_str(), 1);
  auto same = candles({kBtc}, 5, at_ms(kJan10));
  ASSERT_TRUE(same.has_value()) << same.error().display();
  EXPECT_EQ(same->at(kBtc).size(), 5u);
  // Another host: the redirected request carries no credentials, which the service refuses.
  setenv("DATASOURCE_RESTFUL_HOST", (service_->http() + "/_redirect/localhost:" + port).c_str(), 1);
  auto before = request_count();
  auto other = candles({kBtc}, 5, at_ms(kJan10), "visible-key", "hidden-secret");
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().display(), "DatasourceError { _error: \"Missing credentials\" }");
  auto reqs = requests_since(before);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_TRUE(reqs[0].find("api_key")->is_null());
}

TEST_F(DatasourceDownload, CredentialWithLineBreakFailsBeforeSending) {
  auto before = request_count();
  auto r = candles({kBtc}, 5, at_ms(kJan10), "key", "sec\r\nX-Injected: 1");
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().display().find("x-maranthex-api-secret"), std::string::npos) << r.error().display();
  EXPECT_EQ(r.error().chain().find("Injected"), std::string::npos);
  auto d = data({"src|XRPUSDT|funding_rate?symbol=XRPUSDT"}, "k\ney", "s");
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(request_count(), before);
}

// A failure names what to fix: the host tried and the setting that chose it; a service that
// cannot be reached reads as what failed, the host and the cause, and is the service unavailable.
TEST_F(DatasourceDownload, EmptyOrBrokenEndpointFailsTheCall) {
  using qz_core::domain::exchanges::common::ExchangeError;
  using Kind = qz_core::domain::exchanges::common::ExchangeErrorType::Kind;
  struct Case {
    std::string host;
    std::string text;
    bool unreachable;
  };
  const Case cases[] = {
      {"", "builder error: invalid URL (from DATASOURCE_RESTFUL_HOST)", false},
      {"http://127.0.0.1:1",  // nothing listens
       "request to the data service failed: could not connect: Connection refused (host 127.0.0.1:1, from "
       "DATASOURCE_RESTFUL_HOST)",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    setenv("DATASOURCE_RESTFUL_HOST", c.host.c_str(), 1);
    for (auto r : {candles({kBtc}, 5, at_ms(kJan10)), data({"src|XRPUSDT|funding_rate?symbol=XRPUSDT"})}) {
      ASSERT_FALSE(r.has_value());
      EXPECT_TRUE(r.error().display().starts_with(c.text)) << r.error().display();
      const auto* kind = r.error().payload_as<ExchangeError>();
      ASSERT_EQ(kind != nullptr, c.unreachable);
      if (kind) { EXPECT_EQ(*kind, ExchangeError(Kind::ServiceUnavailable, c.text)); }
      EXPECT_EQ(service_text(r.error()), r.error().display());
    }
  }
  // A malformed candle topic is an error too.
  service_->use();
  EXPECT_FALSE(candles({"candles-7x-BTC/USD-bybit"}, 5, at_ms(kJan10)).has_value());
}

}  // namespace
