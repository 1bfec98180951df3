// Readers, writers and conversions of the V3 copy-trading records.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qz-core/src/utils/time.hpp"
#include "qz-core/testkit/log_capture.hpp"
#include "qz-exchanges/src/bybit/copy_trade/records.hpp"
#include "qz-exchanges/tests/bybit/fake_bybit.hpp"
#include "qz-exchanges/tests/bybit/record_checks.hpp"

namespace {

namespace ctm = qz_exchanges::bybit::copy_trade::records;
namespace ent = qz_core::domain::exchanges::entities;
namespace json = qz_core::utils::json;

using bybit_test::contains;
using bybit_test::read_error;

using CreateReply = ctm::Response<ctm::CreateOrderResult>;
// A valid result object, shared by the envelope texts so that a refusal comes from the envelope
// and not from the record inside it.
constexpr const char* kIds = R"({"orderId":"1","orderLinkId":"x"})";

// The head is retCode, retMsg and result, and a reply lacking one of them is refused. The tail,
// retExtInfo and time, may be absent or null. The result type is a template argument, so the other
// replies go through the same envelope.
TEST(CopyTradeEnvelope, OptionalTailAndStrictHead) {
  auto bare = json::from_str<CreateReply>(std::string(R"({"retCode":0,"retMsg":"OK","result":)") + kIds + "}");
  ASSERT_TRUE(bare) << bare.error().message;
  EXPECT_FALSE(bare->ret_ext_info);
  EXPECT_FALSE(bare->time);

  // The fields stand out of order, since they are matched by name. "RetCode" differs in case and
  // so counts as an unknown key: its text value is skipped rather than read as a second code. The
  // nested "other" shows that unknown values are skipped at depth.
  auto full = json::from_str<CreateReply>(std::string(R"({"time":7,"retExtInfo":{},"retCode":-3,"RetCode":"x",)") +
                                          R"("retMsg":"m","result":)" + kIds + R"(,"other":{"a":[1,{"b":null}]}})");
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_EQ(full->ret_code, -3);
  // An empty object is a present but empty map, unlike a missing or null retExtInfo, which both
  // give no value.
  ASSERT_TRUE(full->ret_ext_info);
  EXPECT_TRUE(full->ret_ext_info->empty());
  EXPECT_EQ(full->time, 7u);
  auto null_ext = json::from_str<CreateReply>(std::string(R"({"retCode":0,"retMsg":"","result":)") + kIds +
                                              R"(,"retExtInfo":null,"time":null})");
  ASSERT_TRUE(null_ext);
  EXPECT_FALSE(null_ext->ret_ext_info);
  EXPECT_FALSE(null_ext->time);
  // The envelope also reads from an array, by position: code, message, result, extra info, time.
  // Reordering the fields of the record would change the meaning of this form. An array of two
  // elements is refused below, with the expected count of five in the message.
  EXPECT_TRUE(json::from_str<CreateReply>(std::string("[0,\"OK\",") + kIds + ",{},1]"));

  // The literals are joined with +, which needs a std::string on one side; two character pointers
  // cannot be added.
  const std::string ids = kIds;
  // Number types are strict. 2147483648 is one more than the largest i32, and 0.0 and 1e3 are
  // refused although their values are whole, because they are not written as integers. Repeating a
  // known field is an error even when both values agree.
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {R"({"retMsg":"OK","result":)" + ids + "}", "missing field `retCode`"},
      {R"({"retCode":0,"result":)" + ids + "}", "missing field `retMsg`"},
      {R"({"retCode":0,"retMsg":"OK"})", "missing field `result`"},
      {R"({"RetCode":0,"retMsg":"OK","result":)" + ids + "}", "missing field `retCode`"},
      {R"({"retCode":"0","retMsg":"OK","result":)" + ids + "}", "expected i32"},
      {R"({"retCode":0.0,"retMsg":"OK","result":)" + ids + "}", "expected i32"},
      {R"({"retCode":2147483648,"retMsg":"OK","result":)" + ids + "}", "i32"},
      {R"({"retCode":0,"retMsg":1,"result":)" + ids + "}", "expected a string"},
      {R"({"retCode":0,"retMsg":"OK","result":)" + ids + R"(,"retExtInfo":[]})", "expected a map"},
      {R"({"retCode":0,"retMsg":"OK","result":)" + ids + R"(,"time":-1})", "u64"},
      {R"({"retCode":0,"retMsg":"OK","result":)" + ids + R"(,"time":1e3})", "u64"},
      {R"({"retCode":0,"retCode":0,"retMsg":"OK","result":)" + ids + "}", "duplicate field `retCode`"},
      {R"({"retCode":0,"retMsg":"OK","result":null})", "struct CreateOrderResult"},
      {R"({"retCode":0,"retMsg":"OK","result":{"orderId":"1"}})", "missing field `orderLinkId`"},
      {R"({"retCode":0,"retMsg":"OK","result":{"orderId":1,"orderLinkId":"x"}})", "expected a string"},
      {"[0,\"OK\"]", "invalid length 2, expected struct Response with 5 elements"},
      {"\"OK\"", "expected struct Response"},
  };
  // The expected text is a part of the message, not the whole, so position details around it may
  // change. On failure the full message is printed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_TRUE(contains(read_error<CreateReply>(c.text), c.error)) << read_error<CreateReply>(c.text);
  }
}

TEST(CopyTradeSymbolList, RecordedReplyRoundTripsThroughTheCacheText) {
  // Starts from a recorded reply and follows the path that the contract list takes: read, written
  // as text, read again, then converted to the common contract map.
  auto reply = json::from_str<ctm::Response<ctm::GetFuturesSymbolResult>>(bybit_test::data_file("copytrade_symbol_list.json"));
  ASSERT_TRUE(reply) << reply.error().message;
  const auto& list = reply->result.list;
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].price_filter.tick_size, 0.5);
  EXPECT_EQ(list[1].price_scale, 2.0);  // a JSON number and a numeric text read alike

  // Writing gives the numeric filters as text whichever way they arrived, with the camel-case keys
  // of the exchange. The field order is pinned too, and the client test expects the start of this
  // same text in the cache.
  const auto text = json::to_string(reply->result);
  EXPECT_TRUE(text.starts_with(
      R"({"list":[{"symbol":"BTCUSDT","baseCurrency":"BTC","quoteCurrency":"USDT","priceScale":"2",)"
      R"("takerFee":"0.0006","makerFee":"0.0001","leverageFilter":{"minLeverage":"1","maxLeverage":"100"},)"
      R"("priceFilter":{"minPrice":"0.5","maxPrice":"999999","tickSize":"0.5"},)"
      R"("lotSizeFilter":{"maxOrderQty":"100","minOrderQty":"0.001","qtyStep":"0.001"},"fundingInterval":"480"})"))
      << text;
  // What is written must read back to an equal record. A field that the writer forgot or the
  // reader named differently would break clients built from the cache, while a fresh download
  // would still work.
  auto back = json::from_str<ctm::GetFuturesSymbolResult>(text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, reply->result);

  auto unified = ctm::into_unified(reply->result);
  ASSERT_TRUE(unified) << unified.error().display();
  const auto& btc = unified->at("BTCUSDT");
  EXPECT_EQ(btc.symbol, ent::CurrencyPair("BTC", "USDT"));
  EXPECT_EQ(btc.exchange, ent::Exchange::BybitLinear);
  // The precisions are counts of decimal places: the minimum quantity 0.001 gives 3 and the tick
  // size 0.5 gives 1. The price scale of 2 in the same row is not used for this.
  EXPECT_EQ(btc.quantity_precision, 3);
  EXPECT_EQ(btc.price_precision, 1);
  EXPECT_EQ(btc.min_qty, 0.001);
  EXPECT_EQ(btc.max_qty, 100);
  // The row has no limits on the order's amount, so the conversion supplies fixed ones: at least
  // 1.0, and the largest double to mean no upper bound.
  EXPECT_EQ(btc.min_amount, 1.0);
  EXPECT_EQ(btc.max_amount, std::numeric_limits<double>::max());
  EXPECT_FALSE(btc.option_info);
  EXPECT_EQ(unified->at("ETHUSDT").quantity_precision, 2);
}

TEST(CopyTradeSymbolList, RefusedRowsAndContracts) {
  // A row that reads as it stands. The cases below change one piece of it, so the error found
  // belongs to that change.
  const std::string row =
      R"({"symbol":"BTCUSDT","baseCurrency":"BTC","quoteCurrency":"USDT","priceScale":"2","takerFee":"0.0006",)"
      R"("makerFee":"0.0001","leverageFilter":{"minLeverage":"1","maxLeverage":"100"},)"
      R"("priceFilter":{"minPrice":"0.5","maxPrice":"1","tickSize":"0.5"},)"
      R"("lotSizeFilter":{"maxOrderQty":"1","minOrderQty":"0.001","qtyStep":"0.001"},"fundingInterval":"480"})";
  // Captures row by reference and returns an altered copy, so the replacements do not add up from
  // case to case.
  auto with = [&](std::string_view from, std::string_view to) { return bybit_test::replaced(row, from, to); };
  // Fees and the funding interval must be JSON text, so an unquoted 0.0006 or 480 is refused. The
  // filter values take a number or text, and just something else, such as true, fails there. Keys
  // must match exactly: min_order_qty does not stand in for minOrderQty.
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {with(R"(,"fundingInterval":"480")", ""), "missing field `fundingInterval`"},
      {with(R"("takerFee":"0.0006")", R"("takerFee":0.0006)"), "expected a string"},
      {with(R"("fundingInterval":"480")", R"("fundingInterval":480)"), "expected a string"},
      {with(R"("minOrderQty")", R"("min_order_qty")"), "missing field `minOrderQty`"},
      {with(R"("tickSize":"0.5")", R"("tickSize":true)"), "untagged enum StringOrFloat"},
      {with(R"("symbol":"BTCUSDT")", R"("symbol":"BTCUSDT","symbol":"X")"), "duplicate field `symbol`"},
      {R"(["BTCUSDT"])", "invalid length 1, expected struct GetFuturesSymbolData with 10 elements"},
      {"7", "expected struct GetFuturesSymbolData"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_TRUE(contains(read_error<ctm::GetFuturesSymbolData>(c.text), c.error))
        << read_error<ctm::GetFuturesSymbolData>(c.text);
  }
  // An empty array is taken as the positional form of the record with its one element missing, not
  // as an empty contract list.
  EXPECT_TRUE(contains(read_error<ctm::GetFuturesSymbolResult>("[]"), "struct GetFuturesSymbolResult with 1 element"));

  // A step without a decimal form fails the conversion instead of giving a precision.
  auto inf = json::from_str<ctm::GetFuturesSymbolData>(with(R"("minOrderQty":"0.001")", R"("minOrderQty":"INF")"));
  ASSERT_TRUE(inf);
  auto r = ctm::into_unified(ctm::GetFuturesSymbolResult{{*inf}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Unable to count the decimal places of minOrderQty inf of BTCUSDT");
  // No contracts is a success with an empty map and not an error.
  EXPECT_TRUE(ctm::into_unified(ctm::GetFuturesSymbolResult{}).value().empty());
}

TEST(CopyTradeOrders, RecordedListAndItsConversion) {
  // The two recorded rows differ on purpose in what they leave out: the first has a leverage and a
  // used-up leavesQty, the second has no leverage and a blank leavesQty.
  auto reply = json::from_str<ctm::Response<ctm::GetOrderResult>>(bybit_test::data_file("copytrade_order_list.json"));
  ASSERT_TRUE(reply) << reply.error().message;
  ASSERT_EQ(reply->result.list.size(), 2u);
  // A reference into reply, which must stay alive and unchanged while the row is used as a model
  // further down.
  const auto& filled = reply->result.list[0];
  EXPECT_TRUE(ctm::is_open_order_filled(filled));
  EXPECT_EQ(filled.leverage, std::optional<std::string>("10"));
  EXPECT_EQ(filled.stop_loss, std::optional<double>(21000));
  EXPECT_FALSE(filled.take_profit);
  EXPECT_EQ(filled.time_in_force, ent::TimeInForce::IOC);
  EXPECT_EQ(filled.updated_time, 1670836410410u);
  EXPECT_FALSE(ctm::is_open_order_filled(reply->result.list[1]));
  EXPECT_FALSE(reply->result.list[1].leverage);

  // This conversion returns a plain vector and cannot fail as a whole. A row that cannot be
  // converted is dropped, so callers must not rely on the result having as many rows as the reply.
  auto orders = ctm::into_unified(reply->result);
  ASSERT_EQ(orders.size(), 2u);
  const auto& a = orders[0];
  EXPECT_EQ(a.exchange_order_id.value, "ct-filled-sell-1");
  EXPECT_EQ(a.side, ent::OrderSide::Sell);
  EXPECT_EQ(a.exchange, ent::Exchange::BybitLinear);
  EXPECT_EQ(a.quantity, 0.0);  // leavesQty "0" wins over qty
  EXPECT_EQ(a.price, 19950.5);
  // The order type is left unset in the common order, while the untouched row stays available in
  // orig.
  EXPECT_FALSE(a.order_type);
  EXPECT_EQ(json::serialize(json::write(a.orig)), json::serialize(json::write(filled)));  // its own row
  EXPECT_EQ(orders[1].quantity, 0.2);  // blank leavesQty: qty
  EXPECT_EQ(orders[1].client_order_id.value, "client-ct-2");

  // A row whose side is neither buy nor sell is left out with a WARN; the others are listed.
  struct SideCase {
    // The side is matched in any letter case, so "bUY" and "SELL" are fine. "None" and the empty
    // text are refused by the conversion, although a row can hold them.
    const char* side;
    std::optional<ent::OrderSide> expected;
    const char* warning;
  } sides[] = {{"bUY", ent::OrderSide::Buy, ""},
               {"SELL", ent::OrderSide::Sell, ""},
               {"None", std::nullopt, "Skipped the unreadable row 1 of a list: Unknown order side: \"None\""},
               {"", std::nullopt, "Skipped the unreadable row 1 of a list: Unknown order side: \"\""}};
  for (const auto& c : sides) {
    SCOPED_TRACE(c.side);
    ctm::GetOrderResult r;
    // Three equal rows with only the middle one changed show that rows on both sides of a bad one
    // survive. Rows are counted from zero, which is why the warning says row 1.
    r.list = {filled, filled, filled};
    r.list[1].side = c.side;
    qz_core::testkit::LogCapture logs;
    auto converted = ctm::into_unified(r);
    if (c.expected) {
      ASSERT_EQ(converted.size(), 3u);
      EXPECT_EQ(converted[1].side, c.expected);
      EXPECT_TRUE(logs.messages().empty());
    } else {
      ASSERT_EQ(converted.size(), 2u);
      // The whole log is compared, so the dropped row must cause exactly one message.
      EXPECT_EQ(logs.messages(), std::vector<std::string>{c.warning});
    }
  }
  EXPECT_TRUE(ctm::into_unified(ctm::GetOrderResult{}).empty());
}

TEST(CopyTradeOrders, RowsThatDoNotRead) {
  auto reply = json::from_str<ctm::Response<ctm::GetOrderResult>>(bybit_test::data_file("copytrade_order_list.json"));
  ASSERT_TRUE(reply);
  auto row = json::write(reply->result.list[0]);
  // Rewrites the value under one key and gives the row back as text. A key that is not in the row
  // leaves it unchanged and would make a case pass or fail for the wrong reason, so the keys must
  // match the written names.
  auto text_with = [&](std::string_view key, json::Value v) {
    // Works on a copy, so each text starts from the recorded row and not from the previous change.
    json::Object o = row.as_object();
    for (auto& [k, val] : o)
      if (k == key) val = std::move(v);
    return json::serialize(json::Value(std::move(o)));
  };
  // Only the id, symbol, side and quantity must read; a describing field that does not reads as
  // unknown (its empty value).
  struct Case {
    // A list of orders is more useful with an unknown detail than without the order, yet a row
    // without identity is of no use. So a bad leavesQty or createdTime is tolerated, while a
    // numeric orderId, a null side or a blank symbol is refused.
    const char* key;
    json::Value value;
    const char* error;  // "": the row reads
  } cases[] = {
      {"leavesQty", json::Value(1.5), ""},
      {"leavesQty", json::Value("abc"), ""},
      {"isIsolated", json::Value("true"), ""},
      {"createdTime", json::Value(true), ""},
      {"orderId", json::Value(5), "expected a string"},
      {"qty", json::Value("abc"), "error while parsing a float"},
      {"side", json::Value(), "a value identifying the row"},
      {"symbol", json::Value(""), "a value identifying the row"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const std::string text = text_with(c.key, c.value);
    if (*c.error) {
      EXPECT_TRUE(contains(read_error<ctm::GetOrderData>(text), c.error)) << read_error<ctm::GetOrderData>(text);
      continue;
    }
    auto read = json::from_str<ctm::GetOrderData>(text);
    ASSERT_TRUE(read) << read.error().display();
    // Tolerating one field must not disturb the rest, so the id is compared with the recorded one.
    EXPECT_EQ(read->order_id, reply->result.list[0].order_id);
  }
  // leavesQty is expected as text, so the bare number 1.5 reads as unknown and not as 1.5.
  auto unknown = json::from_str<ctm::GetOrderData>(text_with("leavesQty", json::Value(1.5)));
  EXPECT_FALSE(unknown->leaves_qty);
  // The tolerance is for fields inside a row. The list itself must be an array, so null is not
  // taken as "no orders".
  EXPECT_TRUE(contains(read_error<ctm::GetOrderResult>(R"({"list":null})"), "expected a sequence"));
  // A blank-accepting number sent as null reads as absent, as the empty text does.
  auto null_tp = json::from_str<ctm::GetOrderData>(text_with("takeProfit", json::Value()));
  ASSERT_TRUE(null_tp) << null_tp.error().message;
  EXPECT_FALSE(null_tp->take_profit);
}

TEST(CopyTradeOrders, PlacedClosedAndCancelledConversions) {
  ent::OrderRequest request;
  // The empty quote matters: the symbol is then written as "BTC" with no trailing slash, while a
  // full pair gives "BTC/USDT" in the close case below.
  request.currency_pair = ent::CurrencyPair("BTC", "");
  request.side = ent::OrderSide::Sell;
  request.order_type = ent::OrderType::limit();
  request.time_in_force = ent::TimeInForce::FOK;
  request.quantity = 0.5;
  request.price = 100;
  request.reduce_only = true;
  // Aggregate initialisation follows the member order: code, message, result with its two ids,
  // then the optional tail. A new or moved member in the record changes what these braces mean.
  ctm::Response<ctm::CreateOrderResult> created{0, "OK", {"9", "c9"}, std::nullopt, std::nullopt};
  // The reply carries nothing but the two ids, so price, quantity, time in force and the
  // reduce-only flag are taken from the request. They describe what was asked for, not what was
  // filled.
  auto placed = ctm::into_unified(created, request, ent::Exchange::BybitCopyTrade);
  EXPECT_EQ(placed.symbol, "BTC");
  EXPECT_EQ(placed.exchange_order_id.value, "9");
  EXPECT_EQ(placed.client_order_id.value, "c9");
  EXPECT_EQ(placed.exchange, ent::Exchange::BybitCopyTrade);
  EXPECT_EQ(placed.time_in_force, ent::TimeInForce::FOK);
  EXPECT_EQ(placed.price, 100);
  EXPECT_EQ(placed.quantity, 0.5);
  EXPECT_EQ(placed.is_reduce_only, true);

  ctm::Response<ctm::CloseOrderResult> closed{0, "OK", {"7", ""}, std::nullopt, std::nullopt};
  // A close is known by its parent order and pair alone, so the side and the other order details
  // stay unset instead of being guessed.
  auto close = ctm::into_unified(closed, ent::CurrencyPair("BTC", "USDT"), ent::Exchange::BybitCopyTrade);
  EXPECT_EQ(close.symbol, "BTC/USDT");
  EXPECT_FALSE(close.side);
  // Pins the debug text in full, including the field order, the None for unset values and the
  // quoting. Adding a member to the order or to the close result means updating this text as well.
  EXPECT_EQ(ctm::debug(close),
            "UnifiedOrder { exchange_order_id: ExchangeOrderId(\"7\"), client_order_id: ClientOrderId(\"\"), "
            "symbol: Some(\"BTC/USDT\"), time_in_force: None, side: None, order_type: None, exchange: BybitCopyTrade, "
            "price: None, quantity: None, is_reduce_only: None, "
            "orig: CloseOrderResult { order_id: \"7\", order_link_id: \"\" } }");

  ctm::Response<ctm::CancelOrderResult> cancelled{0, "OK", {"5", "c5"}, std::nullopt, std::nullopt};
  // The cancel conversion is given no pair, so even the symbol stays empty. The ids come from the
  // reply.
  auto cancel = ctm::cancel_into_unified(cancelled, ent::Exchange::BybitCopyTrade);
  EXPECT_FALSE(cancel.symbol);
  EXPECT_FALSE(cancel.price);
  EXPECT_EQ(cancel.orig.order_id, "5");

  // Made without any reply, for the case where closing filled orders covers the whole request and
  // nothing is created. The client test expects the same two placeholder ids, so both must change
  // together.
  auto report = ctm::close_position_report(ent::Exchange::BybitCopyTrade);
  EXPECT_EQ(report.exchange_order_id.value, "ClosePosition");
  EXPECT_EQ(report.client_order_id.value, "ClosePosition");
  EXPECT_EQ(report.orig, ctm::CreateOrderResult{});
  EXPECT_FALSE(report.symbol);
}

TEST(CopyTradePositions, RecordedListSpellingsAndSides) {
  auto reply = json::from_str<ctm::Response<ctm::GetPositionResult>>(bybit_test::data_file("copytrade_position_list.json"));
  ASSERT_TRUE(reply) << reply.error().message;
  ASSERT_EQ(reply->result.list.size(), 2u);
  // The conversion looks contracts up by the exchange's symbol text. Indexing the map creates
  // default entries, and setting the pair is enough for the checks here.
  ent::SymbolInfoMap symbols;
  symbols["BTCUSDT"].symbol = ent::CurrencyPair("BTC", "USDT");
  symbols["ETHUSDT"].symbol = ent::CurrencyPair("ETH", "USDT");

  auto short_hedge = ctm::into_unified(reply->result.list[0], ent::Exchange::BybitCopyTrade, symbols);
  ASSERT_TRUE(short_hedge) << short_hedge.error().display();
  EXPECT_EQ(short_hedge->position_side, ent::PositionSide::HedgeShort);
  EXPECT_EQ(short_hedge->margin, ent::PositionMargin::Isolated);
  EXPECT_EQ(short_hedge->liquidation_price, 21840.5);
  // The initial margin is worked out and not read: 0.4 * 19950.5 / 10 gives 798.02. The comparison
  // allows for floating-point rounding because the result is computed.
  EXPECT_DOUBLE_EQ(short_hedge->initial_margin, 0.4 * 19950.5 / 10);
  EXPECT_EQ(short_hedge->cumulative_realized_pnl, -4.78812);
  EXPECT_EQ(short_hedge->unrealized_pnl, 0.0);
  EXPECT_EQ(short_hedge->exchange, ent::Exchange::BybitCopyTrade);
  EXPECT_EQ(qz_core::utils::time::to_millis(*short_hedge->updated_time), 1670836410410);

  auto closed = ctm::into_unified(reply->result.list[1], ent::Exchange::BybitCopyTrade, symbols);
  ASSERT_TRUE(closed) << closed.error().display();
  // A recorded position can be closed. Its missing liquidation price becomes 0.0, so zero here
  // must not be read as a real price level.
  EXPECT_EQ(closed->position_side, ent::PositionSide::Closed);
  EXPECT_EQ(closed->leverage, 1.0);
  EXPECT_EQ(closed->liquidation_price, 0.0);

  // Index and side decide together. Index 0 is one-way and index 1 with Buy is a hedge long, while
  // "None" means closed even at the unusual index 5. Here the side is case-sensitive: "buy" is
  // refused, although the order conversion accepts "bUY".
  struct SideCase {
    std::uint64_t index;
    const char* side;
    std::optional<ent::PositionSide> expected;
  } sides[] = {{0, "Buy", ent::PositionSide::OneWayLong}, {0, "Sell", ent::PositionSide::OneWayShort},
               {1, "Buy", ent::PositionSide::HedgeLong},  {5, "None", ent::PositionSide::Closed},
               {5, "Buy", std::nullopt},                  {0, "buy", std::nullopt},
               {0, "", std::nullopt}};
  for (const auto& c : sides) {
    SCOPED_TRACE(std::to_string(c.index) + c.side);
    auto row = reply->result.list[0];
    row.position_index = c.index;
    row.side = c.side;
    row.symbol = "MISSING";  // the side is judged before the symbol
    // For refused sides the map is empty, so the symbol lookup is bound to fail too. Getting the
    // index error anyway proves the order of the two checks.
    auto p = ctm::into_unified(row, ent::Exchange::BybitCopyTrade, c.expected ? symbols : ent::SymbolInfoMap{});
    if (c.expected) {
      ASSERT_FALSE(p);
      EXPECT_EQ(p.error().display(), "cannot find symbol info for symbol: MISSING");
      row.symbol = "BTCUSDT";
      // The same row with a known symbol now converts, which shows that the lookup was the only
      // thing in its way.
      EXPECT_EQ(ctm::into_unified(row, ent::Exchange::BybitCopyTrade, symbols)->position_side, *c.expected);
    } else {
      ASSERT_FALSE(p);
      // The message names just the index, even when the side is what did not match: index 0 with
      // "buy" gives "invalid position index: 0".
      EXPECT_EQ(p.error().display(), "invalid position index: " + std::to_string(c.index));
    }
  }

  // An update time beyond the date range is an error, not a crash.
  auto row = reply->result.list[0];
  // The largest u64 does not fit a signed 64-bit time and would turn into -1 if cast. The error
  // must show the full unsigned number, 18446744073709551615.
  row.updated_time = std::numeric_limits<std::uint64_t>::max();
  auto late = ctm::into_unified(row, ent::Exchange::BybitCopyTrade, symbols);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().display(), "Timestamp out of range: 18446744073709551615");
}

TEST(CopyTradePositions, RowsThatDoNotRead) {
  // This row uses the short spellings such as liqPrice and bustPrice, and gives the index as text.
  // Blank text is allowed for the margin, closing fee and both of those prices.
  const std::string row =
      R"({"positionIdx":"1","positionValue":"1","symbol":"BTCUSDT","side":"Buy","size":"1","markPrice":"1",)"
      R"("entryPrice":"1","leverage":"2","isIsolated":false,"positionMargin":"","occClosingFee":"","occFundingFee":"0",)"
      R"("freeQty":"0","cumRealisedPnl":"0","createdTime":"1","updatedTime":"1","liqPrice":"","bustPrice":""})";
  auto read = json::from_str<ctm::PositionInfo>(row);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->position_index, 1u);
  auto with = [&](std::string_view from, std::string_view to) { return bybit_test::replaced(row, from, to); };
  // Two spellings lead to one field, so liqPrice next to liquidationPrice is a duplicate, and
  // leaving out bustPrice is reported under the long name bankruptcyPrice. Unlike the margin, the
  // size may not be blank: a position without a size cannot be interpreted. Size and leverage must
  // be text, and isIsolated a real boolean.
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {with(R"("liqPrice":"")", R"("liqPrice":"","liquidationPrice":"")"), "duplicate field `liquidationPrice`"},
      {with(R"("size":"1")", R"("size":1)"), "expected a string"},
      {with(R"("size":"1")", R"("size":"")"), "cannot parse float from empty string"},
      {with(R"("leverage":"2")", R"("leverage":2)"), "expected a string"},
      {with(R"("isIsolated":false)", R"("isIsolated":"false")"), "expected a boolean"},
      {with(R"(,"bustPrice":"")", ""), "missing field `bankruptcyPrice`"},
      {with(R"("positionIdx":"1")", R"("positionIdx":-1)"), "StringOrU64"},
      {R"([1])", "invalid length 1, expected struct PositionInfo with 18 elements"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_TRUE(contains(read_error<ctm::PositionInfo>(c.text), c.error)) << read_error<ctm::PositionInfo>(c.text);
  }
  // An infinite index given as text ends at the largest u64. Converting an infinite double to an
  // integer directly is undefined in C++, so the reader has to cap the value itself.
  EXPECT_EQ(json::from_str<ctm::PositionInfo>(with(R"("positionIdx":"1")", R"("positionIdx":"INF")")) ->position_index,
            std::numeric_limits<std::uint64_t>::max());
  // A result without its list is an error, so a changed reply is not mistaken for an account
  // without positions.
  EXPECT_TRUE(contains(read_error<ctm::GetPositionResult>("{}"), "missing field `list`"));
}

TEST(CopyTradeBalance, RecordedReplyAndBlankWallet) {
  auto reply = json::from_str<ctm::Response<ctm::GetBalanceResult>>(bybit_test::data_file("copytrade_wallet_balance.json"));
  ASSERT_TRUE(reply) << reply.error().message;
  auto balances = ctm::into_unified(reply->result, ent::Exchange::BybitCopyTrade);
  // The reply describes a single wallet and not a list, so the conversion gives one entry. Its
  // initial margin is left unset rather than filled from the margins in the reply.
  ASSERT_EQ(balances.size(), 1u);
  EXPECT_EQ(balances[0].coin, "USDT");
  EXPECT_EQ(balances[0].wallet_balance, 9812.84);
  EXPECT_EQ(balances[0].available_balance, 9014.82);
  EXPECT_FALSE(balances[0].initial_margin);
  EXPECT_EQ(balances[0].exchange, ent::Exchange::BybitCopyTrade);

  // Text that is no number, blank text and null are three ways to have no wallet balance. The
  // record still reads, and the conversion turns each into 0.0.
  for (const char* wallet : {R"("UNKNOWN")", R"("")", "null"}) {
    SCOPED_TRACE(wallet);
    // The comma in "1,234.5" is a thousands separator and is dropped, giving 1234.5. Reading up to
    // the comma would give 1 instead.
    auto text = std::string(R"({"availableBalance":"1,234.5","usedMargin":null,"orderMargin":"","positionMargin":"",)") +
                R"("walletBalance":)" + wallet +
                R"(,"realisedPnl":"","unrealisedPnl":"","cumRealisedPnl":"","equity":"","coin":"BTC"})";
    auto r = json::from_str<ctm::GetBalanceResult>(text);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->available_balance, 1234.5);
    EXPECT_EQ(ctm::into_unified(*r, ent::Exchange::BybitCopyTrade)[0].wallet_balance, 0.0);
  }
  // A wallet balance may be null but its key must be there. The unquoted 12.5 before it causes no
  // error of its own, since the message is about the missing key.
  EXPECT_TRUE(contains(read_error<ctm::GetBalanceResult>(R"({"availableBalance":12.5,"usedMargin":"","orderMargin":"",)"
                                                         R"("positionMargin":"","realisedPnl":"","unrealisedPnl":"",)"
                                                         R"("cumRealisedPnl":"","equity":"","coin":"BTC"})"),
                       "missing field `walletBalance`"));
}

}  // namespace
