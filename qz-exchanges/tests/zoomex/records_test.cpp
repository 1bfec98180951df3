// Zoomex reply bodies: the error check, the records of both markets and their conversions.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "qz-core/src/utils/json.hpp"
#include "qz-core/testkit/log_capture.hpp"
#include "qz-exchanges/src/zoomex/error.hpp"
#include "qz-exchanges/src/zoomex/records.hpp"
#include "qz-exchanges/tests/zoomex/fake_zoomex.hpp"

namespace zoomex_records_test {

namespace json = qz_core::utils::json;
namespace ent = qz_core::domain::exchanges::entities;
namespace zr = qz_exchanges::zoomex::records;
using namespace std::chrono_literals;
using Kind = qz_core::domain::exchanges::common::ExchangeErrorType::Kind;
using qz_exchanges::zoomex::error::check_body;

// The fixed "now" handed to check_body, so that waits come out exact: a reset at 1700000001500 is
// 1500 ms away whatever the real clock says.
const auto kNow = std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000000));

// A ret_code of 0 is no error, even next to the text "Too many visits!" and a reset time. Code
// 10006 is a rate limit whose wait is the reset time minus kNow, held at zero once that time has
// passed: 1600000000000 gives 0ns, not a negative wait. Without a reset field the wait is absent,
// which is not the same as 0ns. Code 7 with a near copy of the text stays Unknown and gets no
// wait.
TEST(ZoomexErrorCheck, Bodies) {
  struct Case {
    std::string body;
    std::optional<Kind> kind;  // none: no error
    std::optional<std::int64_t> code;
    std::string message;
    std::optional<std::chrono::nanoseconds> wait;
  } cases[] = {
      {R"({"ret_code":0,"ret_msg":"Too many visits!","rate_limit_reset_ms":1})", std::nullopt, {}, "", {}},
      // Public replies carry no rate-limit fields.
      {R"({"ret_code":0,"ret_msg":"OK","ext_code":"","result":[]})", std::nullopt, {}, "", {}},
      // The rate-limit refusal keeps the venue's code and message.
      {R"({"ret_code":10006,"ret_msg":"Too many visits!","rate_limit_status":0,"rate_limit":100,)"
       R"("rate_limit_reset_ms":1700000001500})",
       Kind::RateLimit, 10006, "Too many visits!", 1500ms},
      {R"({"ret_code":10006,"ret_msg":"Too many visits!","rate_limit_reset_ms":1700000000000})", Kind::RateLimit,
       10006, "Too many visits!", 0ns},
      {R"({"ret_code":10006,"ret_msg":"Too many visits!","rate_limit_reset_ms":1600000000000})", Kind::RateLimit,
       10006, "Too many visits!", 0ns},
      {R"({"ret_code":10006,"ret_msg":"Too many visits!"})", Kind::RateLimit, 10006, "Too many visits!",
       std::nullopt},
      {R"({"ret_code":7,"ret_msg":"too many visits!","rate_limit_reset_ms":1700000001500})", Kind::Unknown, 7,
       "too many visits!", std::nullopt},
      {R"({"ret_code":7,"ret_msg":"Too many visits! ","rate_limit_reset_ms":1})", Kind::Unknown, 7, "Too many visits! ",
       std::nullopt},
      {R"({"ret_code":10004,"ret_msg":"error sign!","rate_limit_reset_ms":1,"unknown":[{"x":null}]})", Kind::Unknown,
       10004, "error sign!", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto e = check_body(c.body, kNow);
    // This must be an assertion: the lines below dereference both e and c.kind, so a mismatch has
    // to end the test here.
    ASSERT_EQ(e.has_value(), c.kind.has_value());
    if (!e) continue;
    EXPECT_EQ(e->error_type.kind, *c.kind);
    EXPECT_EQ(e->code, c.code);
    EXPECT_EQ(e->message, c.message);
    EXPECT_EQ(e->error_type.retry_after, c.wait);
  }
}

// A code sent as text, a page that is not JSON and a repeated ret_code all count as unreadable, so
// none passes as success even where the code looks like zero.
TEST(ZoomexErrorCheck, UnreadableBodiesQuoteTheBody) {
  for (std::string body : {std::string(R"({"ret_code":"0","ret_msg":"OK"})"), std::string("<html>busy</html>"),
                           std::string(""), std::string(R"({"ret_code":0,"ret_code":0})"),
                           zoomex_test::data_file("v3_order_create.vendordoc.json")}) {
    SCOPED_TRACE(body);
    auto e = check_body(body, kNow);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->error_type.kind, Kind::ParsingError);
    EXPECT_EQ(e->code, std::nullopt);
    EXPECT_TRUE(e->message.starts_with("Unable to parse response.content: ")) << e->message;
    // The quote follows a line break and is cut at 512 bytes. substr clamps its count, so a
    // shorter body is expected whole.
    EXPECT_TRUE(e->message.ends_with("\n" + body.substr(0, 512))) << e->message;
  }
}

TEST(ZoomexRecords, OrderRowsOfBothMarkets) {
  // Aliases fill the same field; a field twice is a duplicate under its first key.
  auto inverse = json::from_str<zr::CreateOrderResult>(
      R"({"order_id":"a","leaves_qty":"1,000.5","cum_exec_fee":"0.1","user_id":"INF","price":"26,000.5",)"
      R"("reduce_only":true,"tp_trigger_by":"","position_idx":1})");
  ASSERT_TRUE(inverse) << inverse.error().display();
  // Commas between digit groups are dropped, so "1,000.5" reads as 1000.5.
  EXPECT_EQ(inverse->leaves_quantity, 1000.5);
  EXPECT_EQ(inverse->cumulative_executed_fee, 0.1);
  // "INF" in an unsigned whole-number field becomes the largest value of its type, not an error.
  // The written form below shows it as 18446744073709551615.
  EXPECT_EQ(inverse->user_id, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(inverse->price, 26000.5);
  EXPECT_EQ(inverse->tp_trigger_by, std::nullopt);
  // Both keys fill one field, so the second is refused even though the two values agree. The
  // message gives the long key although the short one comes first in the body.
  auto twice = json::from_str<zr::GetOrderResultData>(R"({"order_id":"a","cum_exec_qty":0,"cumulative_executed_quantity":0})");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message, "duplicate field `cumulative_executed_quantity`");
  auto no_id = json::from_str<zr::CreateOrderResult>(R"({"symbol":"BTCUSDT"})");
  ASSERT_FALSE(no_id);
  EXPECT_EQ(no_id.error().message, "missing field `order_id`");
  // A trigger without a name here only describes the order: it reads as absent.
  auto unnamed = json::from_str<zr::CreateOrderResult>(R"({"order_id":"a","tp_trigger_by":"Mark"})");
  ASSERT_TRUE(unnamed);
  EXPECT_EQ(unnamed->tp_trigger_by, std::nullopt);
  EXPECT_FALSE(json::from_str<zr::CreateOrderResult>(R"({"order_id":"a","position_idx":"1"})"));

  // The unified order keeps what was sent; the written form carries amounts as texts.
  auto unified = zr::into_unified(*inverse, ent::Exchange::ZoomexInverse);
  EXPECT_EQ(unified.exchange_order_id.value, "a");
  EXPECT_EQ(unified.client_order_id.value, "");
  EXPECT_EQ(unified.is_reduce_only, true);
  EXPECT_EQ(unified.symbol, std::nullopt);
  // Keys follow the record's order, not the body's: user_id was sent fourth and is written first.
  // Aliases turn into the long names and absent fields such as symbol are skipped. The flag and
  // the position index keep their JSON types.
  EXPECT_EQ(json::serialize(json::write(unified.orig)),
            R"({"user_id":"18446744073709551615","order_id":"a","price":"26000.5","leaves_quantity":"1000.5",)"
            R"("cumulative_executed_fee":"0.1","reduce_only":true,"position_idx":1})");

  // An open order without its id, symbol, side or quantity is left out with a WARN; the others
  // stay, in order, whatever else they hold.
  qz_core::testkit::LogCapture capture;
  // The capture already exists here, so a warning is caught whether parsing or into_unified raises
  // it. Row two has no order_id and row three a blank qty, so both go. Row four stays: its blank
  // price and its position_idx sent as text are not among the fields a row needs.
  auto list = json::from_str<zr::Response<zr::GetOrderResult>>(
      R"({"ret_code":0,"result":{"data":[{"order_id":"1","symbol":"BTCUSDT","side":"Buy","qty":1},)"
      R"({"symbol":"BTCUSDT","side":"Sell","qty":1},{"order_id":"3","symbol":"BTCUSDT","side":"Sell","qty":""},)"
      R"({"order_id":"4","symbol":"BTCUSDT","side":"Sell","qty":2,"price":"","position_idx":"1"}]}})");
  ASSERT_TRUE(list) << list.error().display();
  auto orders = zr::into_unified(std::move(list->result), ent::Exchange::ZoomexLinear);
  ASSERT_EQ(orders.size(), 2u);
  EXPECT_EQ(orders[1].exchange_order_id.value, "4");
  EXPECT_EQ(orders[1].quantity, 2.0);
  EXPECT_EQ(orders[1].price, std::nullopt);  // a blank number is absent
  EXPECT_TRUE(capture.contains("missing field `order_id`"));
  EXPECT_TRUE(capture.contains("expected a value identifying the row, in field `qty`"));
}

TEST(ZoomexRecords, WalletAndInstruments) {
  qz_core::testkit::LogCapture capture;
  auto wallet = json::from_str<zr::Response<zr::Wallet>>(
      R"({"ret_code":0,"result":{"USDT":{"wallet_balance":"10","available_balance":5},"BTC":{"wallet_balance":1}}})");
  ASSERT_TRUE(wallet) << wallet.error().display();
  auto balances = zr::into_unified(wallet->result, ent::Exchange::ZoomexLinear);
  ASSERT_EQ(balances.size(), 1u);  // BTC lacks its available balance
  EXPECT_EQ(balances[0].coin, "USDT");
  EXPECT_EQ(balances[0].wallet_balance, 10);
  EXPECT_TRUE(capture.contains("Wallet coin BTC left out"));

  // Parsing drops B, because 256 is one more than an 8-bit number can hold. That leaves row 0 as
  // A, row 1 as C in USD and row 2 as C in USDT, and the indexes further down rely on this order.
  // A gets through because "INF" reads as a number; it falls out only in into_unified.
  auto list = json::from_str<zr::SymbolList>(std::string(R"([{"name":"A","base_currency":"A","quote_currency":"USDT",)"
                                             R"("price_filter":{"tick_size":"INF"},)"
                                             R"("lot_size_filter":{"max_trading_qty":1,"min_trading_qty":0.1}},)"
                                             R"({"name":"B","base_currency":"B","quote_currency":"USDT","price_scale":256,)"
                                             R"("price_filter":{"tick_size":0.5},"lot_size_filter":{"max_trading_qty":1,"min_trading_qty":0.1}},)"
                                             R"({"name":"C","base_currency":"C","quote_currency":"USD",)"
                                             R"("price_filter":{"tick_size":"0.05"},)"
                                             R"("lot_size_filter":{"max_trading_qty":1,"min_trading_qty":1,"qty_step":1}},)"
                                             R"({"name":"C","base_currency":"C","quote_currency":"USDT",)"
                                             R"("price_filter":{"tick_size":0.5},)"
                                             R"("lot_size_filter":{"max_trading_quantity":10,"min_trading_quantity":0.001}}])"));
  ASSERT_TRUE(list) << list.error().display();
  ASSERT_EQ(list->rows.size(), 3u);  // B's price scale does not fit
  auto unified = zr::into_unified(*list, ent::Exchange::ZoomexLinear, "test");
  ASSERT_EQ(unified.size(), 1u);  // A's tick has no decimal places; the later C replaces the earlier
  const auto& c = unified.at("C");
  EXPECT_EQ(c.symbol, ent::CurrencyPair("C", "USDT"));
  // This row has no qty_step; the three places match its smallest quantity, 0.001. The price
  // precision of 1 follows from the tick of 0.5.
  EXPECT_EQ(c.quantity_precision, 3);
  EXPECT_EQ(c.price_precision, 1);
  // The row's own bounds, 10 and 0.001, do not reach the unified record, which carries the widest
  // upper limit a double allows and a lower limit of 0.
  EXPECT_EQ(c.max_qty, std::numeric_limits<double>::max());
  EXPECT_EQ(c.min_qty, 0);
  EXPECT_EQ(c.min_amount, 1);
  EXPECT_TRUE(capture.contains("Instrument A left out"));

  // The cached text reads back as the same list (steps as texts, bounds as numbers).
  const auto text = json::to_string(*list);
  // This text belongs to row 1, the earlier C, which is still in the list: replacing by name
  // happens only in the unified map. The key sent as max_trading_qty is written under its long
  // name.
  EXPECT_NE(text.find(R"("price_filter":{"tick_size":"0.05"},"lot_size_filter":{"max_trading_quantity":1.0,)"),
            std::string::npos)
      << text;
  auto back = json::from_str<zr::SymbolList>(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->rows.size(), 3u);
  EXPECT_EQ(back->rows[2], list->rows[2]);
  // The infinite tick has to survive the round trip, so that a list read back from the text still
  // holds the value for which A is left out.
  EXPECT_TRUE(std::isinf(back->rows[0].price_filter.tick_size));
}

}  // namespace zoomex_records_test
