// Readers and writers of the Bybit V5 records.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "qz-exchanges/src/bybit/records.hpp"
#include "qz-exchanges/tests/bybit/record_checks.hpp"

namespace {

namespace bm = qz_exchanges::bybit::records;
namespace json = qz_core::utils::json;
using bybit_test::contains;
using bybit_test::read_error;

using Create = bm::Response<bm::CreateOrderResult>;
// A complete result object, spliced into the envelope texts below so that a refusal there comes
// from the envelope member under test and not from the result.
constexpr const char* kResult = R"({"orderId":"a","orderLinkId":"b"})";

// Walks the reply envelope from accepted texts to refused ones. The order-creation result stands
// in the template slot, so errors inside the result are seen to surface through the envelope as
// well.
TEST(BybitEnvelope, ReadsAndRefuses) {
  // Unknown keys are skipped at both levels: "x" inside the result and "extra" beside it do not
  // fail the reading. An empty retExtInfo object reads as an empty map.
  auto ok = json::from_str<Create>(
      R"({"retCode":0,"retMsg":"OK","result":{"orderId":"a","orderLinkId":"b","x":1},"retExtInfo":{},"time":7,"extra":[1]})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->result.order_id, "a");
  EXPECT_TRUE(ok->ret_ext_info.empty());
  EXPECT_EQ(ok->time, 7u);

  // A negative code is a normal value here, not a reading error. Members of retExtInfo keep
  // whatever JSON they carry, including arrays and a nested null, which is why the list can be
  // serialized back to the same text below.
  auto nested = json::from_str<Create>(std::string(R"({"retCode":-1,"retMsg":"","result":)") + kResult +
                                       R"(,"retExtInfo":{"list":[{"code":1,"msg":"m"}],"o":{"a":null}},"time":1})");
  ASSERT_TRUE(nested);
  EXPECT_EQ(nested->ret_code, -1);
  EXPECT_EQ(json::serialize(nested->ret_ext_info.at("list")), R"([{"code":1,"msg":"m"}])");

  // Each text breaks one rule of the envelope or its result. For the integer range, 2147483648 is
  // one more than the largest signed 32-bit value, 2147483647, so the reader must refuse it and
  // not wrap to a negative code. A repeated key is refused even when both values agree, and a
  // quoted time is not converted to a number.
  struct Case {
    std::string text;
    // A part of the expected message, not the whole, because the cases differ in how much text
    // surrounds the telling words.
    const char* error;
  } cases[] = {
      {std::string(R"({"retCode":0,"retMsg":"OK","result":)") + kResult + R"(,"retExtInfo":{}})", "missing field `time`"},
      {R"({"retMsg":"OK","retExtInfo":{}})", "missing field `retCode`"},
      {R"({"retCode":0,"retMsg":"OK","result":null,"retExtInfo":{},"time":1})", "struct CreateOrderResult"},
      {std::string(R"({"retCode":2147483648,"retMsg":"OK","result":)") + kResult + R"(,"retExtInfo":{},"time":1})", "i32"},
      {std::string(R"({"retCode":0,"retMsg":"OK","result":)") + kResult + R"(,"retExtInfo":{},"time":"1"})", "u64"},
      {std::string(R"({"retCode":0,"retMsg":"OK","result":)") + kResult + R"(,"retExtInfo":[],"time":1})", "a map"},
      {std::string(R"({"retCode":0,"retCode":0,"retMsg":"OK","result":)") + kResult + R"(,"retExtInfo":{},"time":1})",
       "duplicate field `retCode`"},
      {std::string(R"([0,"OK",)") + kResult + ",{}]", "invalid length 4, expected struct Response with 5 elements"},
      {R"({"retCode":0,"retMsg":"OK","result":{"orderId":"a"},"retExtInfo":{},"time":1})", "missing field `orderLinkId`"},
      {R"({"retCode":0,"retMsg":"OK","result":["a"],"retExtInfo":{},"time":1})",
       "invalid length 1, expected struct CreateOrderResult with 2 elements"},
  };
  // The trace names the failing text, and the second read prints the full message when the
  // expected part is not in it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_TRUE(contains(read_error<Create>(c.text), c.error)) << read_error<Create>(c.text);
  }
  // The array form is accepted when it holds all five values in member order: code, message,
  // result, extra map, time. The table above drops the last one and gets the length error.
  EXPECT_TRUE(json::from_str<Create>(std::string("[0,\"OK\",") + kResult + ",{},1]"));
}

// One instrument row mixing the number spellings the reader must take: quoted with trailing zeros
// ("100.00"), quoted with thousands separators ("1,999,999.80") and bare (tickSize). The unknown
// "extra" member is there to be skipped. The tests below edit this row by text search, so a change
// to its spelling must be repeated in their search strings.
constexpr const char* kFuturesRow =
    R"({"symbol":"BTCUSDT","contractType":"LinearPerpetual","status":"Trading","baseCoin":"BTC","quoteCoin":"USDT",)"
    R"("launchTime":"1699990000000","deliveryTime":"0","deliveryFeeRate":"","priceScale":"2",)"
    R"("leverageFilter":{"minLeverage":"1","maxLeverage":"100.00","leverageStep":"0.01"},)"
    R"("priceFilter":{"minPrice":"0.10","maxPrice":"1,999,999.80","tickSize":0.1},)"
    R"("lotSizeFilter":{"maxOrderQty":"100.000","minOrderQty":"0.001","qtyStep":"0.001","postOnlyMaxOrderQty":"1000"},)"
    R"("unifiedMarginTrade":true,"fundingInterval":480,"settleCoin":"USDT","extra":{"a":[1]}})";

// Reads a venue row, writes it as cache text and reads that back. The cache text need not equal
// the venue's text, but it must yield equal records.
TEST(BybitFuturesInstruments, CacheTextRoundTrip) {
  auto row = json::from_str<bm::GetFuturesSymbolData>(kFuturesRow);
  ASSERT_TRUE(row) << row.error().message;
  // The separators are dropped before the number is parsed, so "1,999,999.80" gives 1999999.8. The
  // bare 0.1 on the next line gives the same kind of value as a quoted one.
  EXPECT_EQ(row->price_filter.max_price, 1999999.8);
  EXPECT_EQ(row->price_filter.tick_size, 0.1);
  // Two rows, the second renamed, so the final comparison would notice a lost, repeated or
  // reordered row.
  bm::GetFuturesSymbolResult result{"linear", {*row, *row}};
  result.list[1].symbol = "ETHUSDT";
  // Writing normalizes the prices and sizes: "100.00" becomes "100", "0.10" becomes "0.1", and the
  // bare 0.1 comes out quoted. Members held as text, such as the times, keep their spelling, and
  // fundingInterval stays a bare number.
  const auto text = bm::write_cache_text(result);
  // The prefix fixes the key order and runs through the first row's closing brace. That brace
  // directly after settleCoin shows that the unknown "extra" member was not carried into the
  // cache.
  EXPECT_TRUE(text.starts_with(
      R"({"category":"linear","list":[{"symbol":"BTCUSDT","contractType":"LinearPerpetual","status":"Trading",)"
      R"("baseCoin":"BTC","quoteCoin":"USDT","launchTime":"1699990000000","deliveryTime":"0","deliveryFeeRate":"",)"
      R"("priceScale":"2","leverageFilter":{"minLeverage":"1","maxLeverage":"100","leverageStep":"0.01"},)"
      R"("priceFilter":{"minPrice":"0.1","maxPrice":"1999999.8","tickSize":"0.1"},)"
      R"("lotSizeFilter":{"maxOrderQty":"100","minOrderQty":"0.001","qtyStep":"0.001","postOnlyMaxOrderQty":"1000"},)"
      R"("unifiedMarginTrade":true,"fundingInterval":480,"settleCoin":"USDT"})"))
      << text;
  // The reader used for the venue's reply also reads the cache, so whatever the writer emits must
  // stay within what that reader accepts.
  auto back = json::from_str<bm::GetFuturesSymbolResult>(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, result);
}

// Each refusal changes one member of the accepted row, so the error can come from that change
// alone.
TEST(BybitFuturesInstruments, RefusedRows) {
  // Swaps the first occurrence of a piece of the row and returns the reading error, or "<read>" if
  // the row was still accepted. The piece must occur exactly as written: otherwise find returns
  // npos and replace throws std::out_of_range.
  auto with = [](std::string_view from, std::string_view to) {
    std::string s = kFuturesRow;
    s.replace(s.find(from), from.size(), to);
    return read_error<bm::GetFuturesSymbolData>(s);
  };
  // The leniency about quotes covers prices and sizes, not every member: a quoted interval and a
  // quoted boolean are both refused.
  EXPECT_TRUE(contains(with(R"("fundingInterval":480)", R"("fundingInterval":"480")"), "invalid type"));
  EXPECT_TRUE(contains(with(R"("unifiedMarginTrade":true)", R"("unifiedMarginTrade":"true")"), "a boolean"));
  // The comma is removed together with the key, which keeps the text valid JSON, so the error is
  // about the missing member and not about syntax.
  EXPECT_EQ(with(R"(,"postOnlyMaxOrderQty":"1000")", ""), "missing field `postOnlyMaxOrderQty`");
  EXPECT_EQ(with(R"(,"settleCoin":"USDT")", ""), "missing field `settleCoin`");
  // Null is neither of the two accepted forms, text or number, so it is refused instead of
  // becoming zero.
  EXPECT_EQ(with(R"("tickSize":0.1)", R"("tickSize":null)"),
            "data did not match any variant of untagged enum StringOrFloat");
  // Nested records can be read from arrays too, under the same rule of an exact length.
  EXPECT_EQ(read_error<bm::GetLinearPriceFilter>(R"(["1","2"])"),
            "invalid length 2, expected struct GetLinearPriceFilter with 3 elements");
  // Text after a complete value fails the reading. Only the failure is checked, not its wording.
  EXPECT_NE(read_error<bm::GetFuturesSymbolResult>(R"({"category":"linear","list":[]} x)"), "<read>");
}

TEST(BybitOpenOrders, RowReading) {
  // A row with deliberately uneven spelling: price and updatedTime are bare while their neighbours
  // are quoted, the side is in capitals, orderIv is null, and "smp" is an extra member.
  std::string row = R"({"orderId":"1","orderLinkId":"","blockTradeId":"","symbol":"ETHUSDT","price":3930.41,"qty":"0.010",)"
                    R"("side":"BUY","isLeverage":"0","positionIdx":0,"orderStatus":"New","cancelType":"","rejectReason":"",)"
                    R"("avgPrice":"","leavesQty":"0.010","leavesValue":"39.3","cumExecQty":"0","cumExecValue":"0",)"
                    R"("cumExecFee":"0","timeInForce":"GOOD_TILL_CANCELED","orderType":"Limit","stopOrderType":"",)"
                    R"("orderIv":null,"triggerPrice":"0","takeProfit":"0","stopLoss":"0","tpTriggerBy":"LastPrice",)"
                    R"("slTriggerBy":"LastPrice","triggerDirection":0,"triggerBy":"LastPrice","lastPriceOnCreated":"3936.41",)"
                    R"("reduceOnly":false,"closeOnTrigger":false,"createdTime":"1761355905606","updatedTime":1761355905606,"smp":1})";
  auto r = json::from_str<bm::GetOrderData>(row);
  ASSERT_TRUE(r) << r.error().message;
  // Names are matched in more than one spelling: "BUY" gives Buy, and the long
  // "GOOD_TILL_CANCELED" gives GTC.
  EXPECT_EQ(r->side, bm::OrderSide::Buy);
  EXPECT_EQ(r->time_in_force, bm::TimeInForce::GTC);
  // A blank average price reads as no value. Reading it as 0 would look like a real price to a
  // caller.
  EXPECT_FALSE(r->avg_price.has_value());
  EXPECT_EQ(r->price, 3930.41);
  // Same editing helper as for the instruments, on the local row. It replaces one piece and
  // reports the error, or "<read>" when the order is kept.
  auto with = [&](std::string_view from, std::string_view to) {
    std::string s = row;
    s.replace(s.find(from), from.size(), to);
    return read_error<bm::GetOrderData>(s);
  };
  // The venue sends null for these texts (real replies): null reads as empty, never failing
  // the row.
  EXPECT_EQ(with(R"("avgPrice":"")", R"("avgPrice":null)"), "<read>");
  EXPECT_EQ(with(R"("blockTradeId":"")", R"("blockTradeId":null)"), "<read>");
  // Only what identifies the order must read: a describing field that does not reads as unknown.
  EXPECT_EQ(with(R"("positionIdx":0)", R"("positionIdx":"0")"), "<read>");
  // The side and the quantity belong to what must read, so an unknown side or a null quantity
  // refuses the whole row, while a wrongly typed positionIdx just above does not.
  EXPECT_TRUE(contains(with(R"("side":"BUY")", R"("side":"Long")"), "unknown variant"));
  EXPECT_TRUE(contains(with(R"("qty":"0.010")", R"("qty":null)"), "expected a value identifying the row"));
  // A type or time in force without a name here (Bybit's "RPI") only describes the order: it
  // reads as none (unknown), and the row is kept.
  for (const auto& [from, to] : {std::pair{R"("orderType":"Limit")", R"("orderType":"StopMarket")"},
                                 std::pair{R"("timeInForce":"GOOD_TILL_CANCELED")", R"("timeInForce":"RPI")"}}) {
    // The pair holds plain character pointers, so the length to replace has to come from a
    // string_view of the search text.
    std::string s = row;
    s.replace(s.find(from), std::string_view(from).size(), to);
    auto kept = json::from_str<bm::GetOrderData>(s);
    ASSERT_TRUE(kept) << to;
    // The two members show an unknown name differently: the order type is left empty, the time in
    // force becomes UNKNOWN. In the first pass the time in force is still the one read as GTC
    // above, so that pass succeeds only through the empty order type.
    EXPECT_TRUE(!kept->order_type || kept->time_in_force == bm::TimeInForce::UNKNOWN) << to;
  }
  // These two keys may be missing altogether, not just blank or null. The order id may not, since
  // nothing else in the row can replace it.
  EXPECT_EQ(with(R"("lastPriceOnCreated":"3936.41",)", ""), "<read>");
  EXPECT_EQ(with(R"("orderIv":null,)", ""), "<read>");
  EXPECT_EQ(with(R"("orderId":"1",)", ""), "missing field `orderId`");
  // A reduce-only flag the row does not give is unknown, never false.
  EXPECT_EQ(json::from_str<bm::GetOrderData>(row)->reduce_only, false);
  std::string untold = row;
  untold.replace(untold.find(R"("reduceOnly":false,)"), std::string_view(R"("reduceOnly":false,)").size(), "");
  // An optional equals false only when it holds a value, so the earlier comparison and this one
  // tell the three states apart: given true, given false, and not given.
  EXPECT_EQ(json::from_str<bm::GetOrderData>(untold)->reduce_only, std::nullopt);
}

// Covers the level pairs of a book snapshot and the keys it cannot do without. Empty sides on both
// ends still make a valid book.
TEST(BybitOrderBook, Levels) {
  EXPECT_TRUE(json::from_str<bm::OrderBookSnapShotData>(R"({"s":"BTCUSDT","b":[],"a":[],"u":1,"ts":2,"seq":3})"));
  // Both halves of a level must be text. A bare 2 is refused here, although instrument prices
  // accept bare numbers.
  EXPECT_EQ(read_error<bm::OrderBookSnapShotData>(R"({"s":"BTCUSDT","b":[["1",2]],"a":[],"u":1,"ts":2})"),
            "invalid type: integer `2`, expected a string");
  // A level has exactly two elements. A third is refused and not ignored, unlike an unknown key in
  // an object, and a single one is refused as well.
  EXPECT_NE(read_error<bm::OrderBookSnapShotData>(R"({"s":"BTCUSDT","b":[["1","2","3"]],"a":[],"u":1,"ts":2})"), "<read>");
  EXPECT_EQ(read_error<bm::OrderBookSnapShotData>(R"({"s":"BTCUSDT","b":[["1"]],"a":[],"u":1,"ts":2})"),
            "invalid length 1, expected tuple struct Level with 2 elements");
  EXPECT_EQ(read_error<bm::OrderBookSnapShotData>(R"({"s":"BTCUSDT","b":[],"a":[],"ts":2})"), "missing field `u`");
}

// Batch replies are lists of entries, and one bad entry fails the reading of the whole list.
TEST(BybitBatch, EntryReading) {
  EXPECT_EQ(read_error<bm::CreateBatchOrderInfo>(R"({"list":[{"orderId":"1","orderLinkId":"","category":"linear","symbol":"X"}]})"),
            "missing field `createAt`");
  // For a created order createAt is required and must be quoted: leaving it out fails above, and
  // the bare number 1 fails here.
  EXPECT_NE(read_error<bm::CreateBatchOrderInfo>(
                R"({"list":[{"orderId":"1","orderLinkId":"","category":"linear","symbol":"X","createAt":1}]})"),
            "<read>");
  // The cancellation reader accepts an entry carrying the quoted createAt.
  EXPECT_EQ(read_error<bm::CancelBatchOrderInfo>(
                R"({"list":[{"orderId":"1","orderLinkId":"","category":"linear","symbol":"X","createAt":"1"}]})"),
            "<read>");
}

// A position as the private stream spells it, with positionIM, positionMM, liqPrice and bustPrice.
// Blank leverage and blank liquidation price stand for values the venue did not give.
constexpr const char* kPushRow =
    R"({"positionIdx":2,"tradeMode":0,"riskId":1,"riskLimitValue":"150","symbol":"BTCUSDT","side":"Buy","size":"0.5",)"
    R"("entryPrice":"30000","markPrice":"30100","leverage":"","positionValue":"15000","positionBalance":"0",)"
    R"("autoAddMargin":0,"positionIM":"1500","positionMM":"100","takeProfit":"0","stopLoss":"0","trailingStop":"0",)"
    R"("unrealisedPnl":"50","cumRealisedPnl":"-2","createdTime":"1676538056258","updatedTime":"1697673600012",)"
    R"("tpslMode":"Full","liqPrice":"","bustPrice":"","category":"linear","positionStatus":"Normal"})";

// Some position members have two key spellings that fill one field. The test checks that both lead
// to the same place, that errors use the first spelling, and how the stream row and the REST row
// differ in what may be blank.
TEST(BybitPositions, SecondSpellingsAndRequiredKeys) {
  auto p = json::from_str<bm::Position>(kPushRow);
  ASSERT_TRUE(p) << p.error().message;
  EXPECT_EQ(p->position_idx, 2);
  EXPECT_EQ(p->position_im, 1500.0);
  // Blank text gives an empty optional, so a caller has to test for a value before using the
  // leverage or the liquidation price.
  EXPECT_FALSE(p->leverage);
  EXPECT_FALSE(p->liquidation_price);
  auto with = [](std::string_view from, std::string_view to) {
    std::string s = kPushRow;
    s.replace(s.find(from), from.size(), to);
    return read_error<bm::Position>(s);
  };
  // The message names positionIm although the row used positionIM, so a search of the venue's text
  // for the reported name may find nothing.
  EXPECT_EQ(with(R"("positionIM":"1500",)", ""), "missing field `positionIm`");
  // Both spellings in one row count as the same field given twice. The reader refuses the row
  // instead of letting "2" silently replace "1".
  EXPECT_EQ(with(R"("liqPrice":"",)", R"("liqPrice":"1","liquidationPrice":"2",)"), "duplicate field `liquidationPrice`");
  // Size takes quoted text only, riskId takes a bare number only, and the stream row's updatedTime
  // may not be blank. The REST row below does allow a blank time.
  EXPECT_EQ(with(R"("size":"0.5")", R"("size":0.5)"), "invalid type: floating point `0.5`, expected a string");
  EXPECT_NE(with(R"("riskId":1)", R"("riskId":"1")"), "<read>");
  EXPECT_NE(with(R"("updatedTime":"1697673600012")", R"("updatedTime":"")"), "<read>");

  // The REST row: optional numbers are required keys that may be blank.
  std::string rest = R"({"positionIdx":0,"tradeMode":0,"riskId":1,"riskLimitValue":"150","symbol":"BTCUSDT","side":"Buy",)"
                     R"("size":"2","markPrice":"","avgPrice":"30000","leverage":"10","positionValue":"",)"
                     R"("positionIM":"","positionMM":"","takeProfit":"","stopLoss":"","trailingStop":"","unrealisedPnl":"",)"
                     R"("cumRealisedPnl":"","createdTime":"","updatedTime":"","tpslMode":"Full","liqPrice":"","bustPrice":""})";
  auto info = json::from_str<bm::PositionInfo>(rest);
  ASSERT_TRUE(info) << info.error().message;
  // The REST row's avgPrice fills the average entry price. The row has no positionStatus key at
  // all, which is accepted and leaves the status empty.
  EXPECT_EQ(info->average_entry_price, 30000.0);
  EXPECT_FALSE(info->position_status);
  EXPECT_FALSE(info->updated_time);
  // Erases the key together with its value. A blank markPrice was accepted a few lines up, so this
  // separates "present but blank" from "absent", and only the second is an error.
  std::string no_mark = rest;
  no_mark.erase(no_mark.find(R"("markPrice":"",)"), std::string_view(R"("markPrice":"",)").size());
  EXPECT_EQ(read_error<bm::PositionInfo>(no_mark), "missing field `markPrice`");
}

// Gathers the ways a coin row can lack a number: blank text, null, the word "UNKNOWN" and a key
// that is not there (bonus). None of them may fail the row.
constexpr const char* kCoin =
    R"({"coin":"USDT","equity":"1","usdValue":"1","walletBalance":"","borrowAmount":"0","availableToBorrow":"0",)"
    R"("availableToWithdraw":null,"accruedInterest":"0","totalOrderIM":"0","totalPositionIM":"0","totalPositionMM":"0",)"
    R"("unrealisedPnl":"0","cumRealisedPnl":"UNKNOWN"})";

TEST(BybitBalance, CoinRows) {
  auto c = json::from_str<bm::GetBalanceData>(kCoin);
  ASSERT_TRUE(c) << c.error().message;
  // Blank, null and missing all end as an empty optional, never as a zero balance.
  EXPECT_FALSE(c->wallet_balance);
  EXPECT_FALSE(c->available_to_withdraw);
  EXPECT_FALSE(c->bonus);
  std::string s = kCoin;
  // Cutting off the last character removes the closing brace so that one more member can be
  // appended. The bonus may be missing or null, but a bare number is refused.
  EXPECT_NE(read_error<bm::GetBalanceData>(s.substr(0, s.size() - 1) + R"(,"bonus":1})"), "<read>");
  EXPECT_EQ(read_error<bm::GetBalanceData>(s.substr(0, s.size() - 1) + R"(,"bonus":null})"), "<read>");
  // Unlike the bonus, accruedInterest is a required key: it can be removed only at the price of
  // the whole row.
  s.erase(s.find(R"("accruedInterest":"0",)"), std::string_view(R"("accruedInterest":"0",)").size());
  EXPECT_EQ(read_error<bm::GetBalanceData>(s), "missing field `accruedInterest`");
}

// Collateral rows are stricter than balance rows: the borrow rate has to be a number, and the
// flags have to be real booleans.
TEST(BybitCollateral, Rows) {
  std::string row = R"({"currency":"BTC","hourlyBorrowRate":"0.0000015","maxBorrowingAmount":"8","freeBorrowingAmount":"100",)"
                    R"("freeBorrowingLimit":"0","freeBorrowAmount":"0","borrowAmount":"0","availableToBorrow":"8",)"
                    R"("borrowable":true,"borrowUsageRate":"0","marginCollateral":true,"collateralSwitch":true,"collateralRatio":"0.5"})";
  auto r = json::from_str<bm::GetCollateralInfo>(row);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->collateral_ratio, 0.5);
  // This amount is kept as the venue's text while the ratio above is parsed to a number, hence the
  // comparison with a string.
  EXPECT_EQ(r->free_borrowing_amount, "100");
  auto with = [&](std::string_view from, std::string_view to) {
    std::string s = row;
    s.replace(s.find(from), from.size(), to);
    return read_error<bm::GetCollateralInfo>(s);
  };
  // A blank rate is an error and not an empty value. Were it read as 0, borrowing would appear to
  // be free.
  EXPECT_EQ(with(R"("hourlyBorrowRate":"0.0000015")", R"("hourlyBorrowRate":"")"), "error while parsing a float");
  EXPECT_NE(with(R"("freeBorrowingAmount":"100")", R"("freeBorrowingAmount":100)"), "<read>");
  EXPECT_NE(with(R"("borrowable":true)", R"("borrowable":"true")"), "<read>");
}

// Ticker rows combine lenient prices with a strict funding rate and strict times.
TEST(BybitTickers, Rows) {
  std::string row = R"({"symbol":"BTCUSDT","lastPrice":"1","indexPrice":35000,"markPrice":"35000.5","prevPrice24h":"1",)"
                    R"("price24hPcnt":"1","highPrice24h":"1,234.5","lowPrice24h":"INF","prevPrice1h":"1","openInterest":"1",)"
                    R"("openInterestValue":"1","turnover24h":"1","volume24h":"1","fundingRate":"0.0001","nextFundingTime":"1500",)"
                    R"("predictedDeliveryPrice":"","basisRate":"","deliveryFeeRate":"","deliveryTime":"0","basis":"",)"
                    R"("ask1Size":"1","bid1Price":"1","ask1Price":"1","bid1Size":"1"})";
  auto r = json::from_str<bm::RecentFundingRate>(row);
  ASSERT_TRUE(r) << r.error().message;
  // "1,234.5" loses its separator as instrument prices do, and "INF" is accepted as infinity, so
  // code using these prices cannot assume they are finite.
  EXPECT_EQ(r->high_price_24h, 1234.5);
  EXPECT_TRUE(std::isinf(r->low_price_24h));
  auto with = [&](std::string_view from, std::string_view to) {
    std::string s = row;
    s.replace(s.find(from), from.size(), to);
    return read_error<bm::RecentFundingRate>(s);
  };
  // The blank basis and delivery members in the row above are accepted, but a blank funding rate
  // or a blank next funding time refuses the row.
  EXPECT_EQ(with(R"("fundingRate":"0.0001")", R"("fundingRate":"")"), "error while parsing a float");
  EXPECT_EQ(with(R"("nextFundingTime":"1500")", R"("nextFundingTime":"")"), "cannot parse integer from empty string");
  EXPECT_NE(with(R"("deliveryTime":"0")", R"("deliveryTime":0)"), "<read>");
  EXPECT_EQ(with(R"(,"bid1Size":"1")", ""), "missing field `bid1Size`");
}

}  // namespace

namespace {

// Reads a whole stream message from the test data. QZ_SOURCE_DIR has to be set by the build to the
// source root. If the file cannot be opened the text stays empty, and the test stops at the first
// assertion with the reader's message.
TEST(BybitPositions, PrivateStreamPush) {
  std::ifstream in(std::string(QZ_SOURCE_DIR) + "/qz-exchanges/tests/data/bybit/ws_account_position.json");
  std::stringstream ss;
  ss << in.rdbuf();
  auto push = json::from_str<bm::PrivateWsResponse<std::vector<bm::Position>>>(ss.str());
  ASSERT_TRUE(push) << push.error().message;
  EXPECT_EQ(push->topic, "position");
  // Stops the test before the first element is taken from an empty list.
  ASSERT_EQ(push->data.size(), 1u);
  const auto& p = push->data[0];
  EXPECT_EQ(p.symbol, "ETHUSDT");
  EXPECT_EQ(p.liquidation_price, 51764.83003276);
  EXPECT_FALSE(p.bankruptcy_price);
  EXPECT_EQ(p.position_im, 1.23480936);
  // The message's own members are required even when it carries no positions.
  EXPECT_EQ(read_error<bm::PrivateWsResponse<std::vector<bm::Position>>>(R"({"id":"1","topic":"position","data":[]})"),
            "missing field `creationTime`");
}

// The same write-and-read-back rule for the two other instrument kinds, whose filters have
// different members from the futures ones.
TEST(BybitSpotOptionInstruments, CacheTextRoundTrip) {
  auto spot = json::from_str<bm::GetSpotSymbolResult>(
      R"({"category":"spot","list":[{"symbol":"BTCUSDT","baseCoin":"BTC","quoteCoin":"USDT","innovation":"0","status":"Trading",)"
      R"("lotSizeFilter":{"basePrecision":0.000001,"quotePrecision":"0.00000001","minOrderQty":"0.000048",)"
      R"("maxOrderQty":"71.73956243","minOrderAmt":"1","maxOrderAmt":"2000000"},"priceFilter":{"tickSize":"100"}}]})");
  ASSERT_TRUE(spot) << spot.error().message;
  const auto text = bm::write_cache_text(*spot);
  // Small steps must be written as plain decimals. A shorter scientific form such as 1e-06 would
  // change the cache text, and the bare 0.000001 read above has to come out quoted.
  EXPECT_NE(text.find(R"("basePrecision":"0.000001","quotePrecision":"0.00000001")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("priceFilter":{"tickSize":"100"})"), std::string::npos) << text;
  EXPECT_EQ(*json::from_str<bm::GetSpotSymbolResult>(text), *spot);
  // Only the venue's key spelling counts: tick_size is treated as an unknown key, so tickSize is
  // reported missing.
  EXPECT_EQ(read_error<bm::GetSpotPriceFilter>(R"({"tick_size":"1"})"), "missing field `tickSize`");

  auto option = json::from_str<bm::GetOptionSymbolResult>(
      R"({"category":"option","list":[{"symbol":"BTC-29MAR24-500-C","optionsType":"Call","status":"Trading",)"
      R"("baseCoin":"BTC","quoteCoin":"USD","launchTime":1699990000000,"deliveryTime":"1711699200000",)"
      R"("deliveryFeeRate":"0.00015","priceFilter":{"minPrice":"5","maxPrice":"10000000","tickSize":"5"},)"
      R"("lotSizeFilter":{"maxOrderQty":"500","minOrderQty":"0.01","qtyStep":"0.01"},"settleCoin":"USDC"}]})");
  ASSERT_TRUE(option) << option.error().message;
  const auto otext = bm::write_cache_text(*option);
  // The launch time arrived as a bare number and the delivery time as text. Both are written
  // quoted, which gives the cache one form for times.
  EXPECT_NE(otext.find(R"("launchTime":"1699990000000","deliveryTime":"1711699200000")"), std::string::npos) << otext;
  EXPECT_EQ(*json::from_str<bm::GetOptionSymbolResult>(otext), *option);
}

}  // namespace
