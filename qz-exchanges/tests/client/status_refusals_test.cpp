// The venues' own readings of an error status (`ErrorHandler::status_refusal`) under the shared
// status rules: Binance's 418 ban of its spot, USD-M and COIN-M markets, KuCoin's 403 access
// limit, Zoomex's 403 IP ban.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qz-core/src/client/error_handler.hpp"
#include "qz-core/testkit/log_capture.hpp"
#include "qz-exchanges/src/binance/error.hpp"
#include "qz-exchanges/src/kucoin/error.hpp"
#include "qz-exchanges/src/zoomex/error.hpp"

namespace client_status_refusals_test {
namespace {

using qz_core::client::error_handler::ErrorHandler;
using qz_core::client::error_handler::ExchangeErrorHandler;
using qz_core::client::rest::common::RestResponse;
using qz_core::domain::exchanges::common::ExchangeError;
using qz_core::domain::exchanges::common::ExchangeErrorType;
using qz_core::domain::exchanges::entities::Exchange;
using Level = qz_core::utils::log::Level;
using ErrorKind = ExchangeErrorType::Kind;

// The records counted below are read from this log target alone, so records under other targets do
// not enter the count.
constexpr const char* kLogTarget = "qz_core::domain::exchanges::common";

// One row: a reply's status and body, the market it came from, and the error the handler must make
// of it.
struct Case {
  // The rows of a venue share one handler object; the market is told by the exchange beside it, so
  // the same Binance handler gives a ban on spot and the fallback on spot margin.
  std::shared_ptr<const ErrorHandler> handler;
  Exchange exchange;
  std::uint16_t status;
  std::string body;
  // Compared as a whole: the type with its wait, the message, and the venue's code where the body
  // carries one.
  ExchangeError expected;
};

// Runs each row through a new ExchangeErrorHandler and checks both the error it returns and the
// records it logs on the way.
TEST(VenueStatusRefusals, EachVenueReadsItsOwnStatuses) {
  using std::chrono::seconds;
  const auto binance = std::make_shared<const qz_exchanges::binance::error::ErrorHandlerBinance>();
  const auto kucoin = std::make_shared<const qz_exchanges::kucoin::error::ErrorHandlerKucoin>();
  const auto zoomex = std::make_shared<const qz_exchanges::zoomex::error::ErrorHandlerZoomex>();
  // The ban message takes the body's "msg" after a colon and the error keeps its code, -1003; with
  // an empty body the bare "IP banned by Binance" is left and there is no code.
  const std::string banned = R"({"code":-1003,"msg":"Way too many requests"})";
  const std::vector<Case> cases = {
      {binance, Exchange::BinanceSpot, 418, "",
       ExchangeError(ExchangeErrorType::rate_limit(), "IP banned by Binance")},
      {binance, Exchange::BinanceLinear, 418, banned,
       ExchangeError(ExchangeErrorType::rate_limit(), "IP banned by Binance: Way too many requests", -1003)},
      {binance, Exchange::BinanceInverse, 418, banned,
       ExchangeError(ExchangeErrorType::rate_limit(), "IP banned by Binance: Way too many requests", -1003)},
      // The options and spot-margin markets have no ban rule: the body speaks, else the fallback.
      {binance, Exchange::BinanceOption, 418, R"({"code":-1,"msg":"x"})", ExchangeError(ErrorKind::Unknown, "x", -1)},
      {binance, Exchange::BinanceSpotMargin, 418, "teapot",
       ExchangeError(ErrorKind::Unknown, "Unexpected HTTP status 418 with body: teapot")},
      {binance, Exchange::BinanceSpot, 403, "x",
       ExchangeError(ErrorKind::Unknown, "Unexpected HTTP status 403 with body: x")},
      // Every KuCoin kind alike, whatever the body.
      {kucoin, Exchange::KucoinSpot, 403, "x",
       ExchangeError(ExchangeErrorType::rate_limit(), "The request is forbidden or Access limit breached in kucoin.")},
      {kucoin, Exchange::KucoinSpotMargin, 403, R"({"code":"400001","msg":"no"})",
       ExchangeError(ExchangeErrorType::rate_limit(), "The request is forbidden or Access limit breached in kucoin.")},
      {kucoin, Exchange::KucoinLinear, 418, "x",
       ExchangeError(ErrorKind::Unknown, "Unexpected HTTP status 418 with body: x")},
      {zoomex, Exchange::ZoomexInverse, 403, "x",
       ExchangeError(ExchangeErrorType::rate_limit(seconds(1800)),
                     "Your IP has been either temporarily banned by Zoomex.")},
      {zoomex, Exchange::ZoomexLinear, 403, "x",
       ExchangeError(ExchangeErrorType::rate_limit(seconds(1800)),
                     "Your IP has been either temporarily banned by Zoomex.")},
  };
  // The status alone does not tell two rows apart, so the trace names the exchange as well.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " +
                 std::string(qz_core::domain::exchanges::entities::exchange_name(c.exchange)));
    ExchangeErrorHandler eh("acct-1", c.exchange, c.handler);
    RestResponse reply;
    reply.status = c.status;
    reply.content = c.body;
    // The capture is in place and the target opened to Debug before the call, since the record
    // looked for is written at that level during it.
    qz_core::testkit::LogCapture logs;
    qz_core::utils::log::set_target_level(kLogTarget, Level::Debug);
    EXPECT_EQ(eh.get_rest_error(reply, "symbol=BTCUSDT", "request-1"), c.expected);
    const auto lines = logs.messages(kLogTarget);
    // Both conditions are needed: KuCoin's 403 is a rate limit without being a Binance ban, and
    // 418 on Binance options is no rate limit. Either one logs a single record.
    const bool ban = c.status == 418 && c.expected.error_type == ErrorKind::RateLimit;
    ASSERT_EQ(lines.size(), ban ? 2u : 1u);
    if (ban) {
      // The ban's own record comes first and ends in "{}" because no header was set on this reply.
      EXPECT_EQ(lines[0], "Binance ip banned response status: 418, content: " + c.body + ", header: {}");
    }
    // The error is returned (and raised): its record is a detail, at DEBUG.
    EXPECT_EQ(logs.records().back().level, Level::Debug);
  }
}

// A ban keeps the wait the reply gives ("Retry-After").
TEST(VenueStatusRefusals, ABanKeepsTheRepliesWait) {
  ExchangeErrorHandler eh("acct", Exchange::BinanceSpot,
                          std::make_shared<const qz_exchanges::binance::error::ErrorHandlerBinance>());
  // The body stays empty, so the wait can come from the header alone.
  RestResponse reply;
  reply.status = 418;
  // Without this header the same 418 gives rate_limit() with no wait, as the first row of the
  // table above shows.
  reply.header.append("Retry-After", "3");
  auto e = eh.get_rest_error(reply, "", "request-1");
  // The result is optional; it must hold an error before it is read through.
  ASSERT_TRUE(e);
  EXPECT_EQ(e->error_type, ExchangeErrorType::rate_limit(std::chrono::seconds(3)));
}

}  // namespace
}  // namespace client_status_refusals_test
