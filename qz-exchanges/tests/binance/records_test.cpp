// Binance records: readers, writers (cache text, order JSON) and conversions into unified
// records, on the recorded replies and on tables of edge cases.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "qz-exchanges/src/binance/linear/records.hpp"
#include "qz-exchanges/src/binance/records.hpp"
#include "qz-exchanges/src/binance/spot/records.hpp"
#include "qz-exchanges/tests/binance/samples.hpp"

namespace {

namespace json = qz_core::utils::json;
namespace ent = qz_core::domain::exchanges::entities;
namespace bm = qz_exchanges::binance::records;
namespace spot = qz_exchanges::binance::spot::records;
namespace usdm = qz_exchanges::binance::linear::records;
using binance_test::data_file;

using binance_test::read_error;
using binance_test::read_ok;

// ---- Symbol filters ------------------------------------------------------------------------

struct FilterCase {
  // The JSON text of one filter. It also serves as the trace that names the case when an
  // expectation fails.
  const char* text;
  const char* error;  // a part of the error, or nullptr when the filter reads
};

// Runs a table of texts through the reader of one filter type. The type is a template parameter
// because the spot and USD-M variants share filter names but not their members, so each market has
// its own table.
template <class Filters>
void check_filters(const std::vector<FilterCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = json::from_str<Filters>(c.text);
    if (!c.error) {
      // The message is picked by a condition because the streamed expression is evaluated when the
      // expectation fails, and error() must be asked of a failed result alone.
      EXPECT_TRUE(r) << (r ? "" : r.error().message);
    } else {
      // An ASSERT leaves this function, not the calling test. A text that reads against
      // expectation therefore skips the rest of its table, while the checks after the call in the
      // test still run.
      ASSERT_FALSE(r);
      // A part of the message is enough, so a case can pin the words that matter, such as the
      // field's name, without fixing the position or the list of variants around them.
      EXPECT_NE(r.error().message.find(c.error), std::string::npos) << r.error().message;
    }
  }
}

// The table fixes how forgiving the reader is. The tag may stand anywhere in the object, prices
// and quantities may be texts or numbers, and unknown members are skipped, even nested ones.
// Counts must be whole JSON numbers: 200 reads, while "200", 200.0 and -1 do not. A known member
// given twice is refused even when both values agree. The list form gives the tag first and then
// the members in order, and it must be complete.
TEST(BinanceFilters, SpotReader) {
  check_filters<spot::SymbolFilters>({
      {R"({"filterType":"PRICE_FILTER","minPrice":"0.001","maxPrice":"9000","tickSize":"0.001"})", nullptr},
      {R"({"filterType":"PRICE_FILTER","minPrice":0.001,"maxPrice":9000,"tickSize":0.001})", nullptr},
      {R"({"minPrice":"0.001","maxPrice":"9000","tickSize":"0.001","filterType":"PRICE_FILTER"})", nullptr},
      {R"({"filterType":"lot_size","minQty":"1","maxQty":"2","stepSize":"1"})", "unknown variant `lot_size`"},
      {R"({"filterType":"POSITION_RISK_CONTROL"})", "expected one of `PRICE_FILTER`"},
      {R"({"minQty":"1","maxQty":"2","stepSize":"1"})", "missing field `filterType`"},
      {R"({"filterType":"LOT_SIZE","filterType":"LOT_SIZE","minQty":"1","maxQty":"2","stepSize":"1"})",
       "duplicate field `filterType`"},
      {R"({"filterType":7})", "expected variant identifier"},
      {R"("LOT_SIZE")", "expected internally tagged enum SymbolFilters"},
      {R"({"filterType":"LOT_SIZE","minQty":"1","maxQty":"2"})", "missing field `stepSize`"},
      {R"({"filterType":"LOT_SIZE","minQty":"1","maxQty":"2","stepSize":"1","tickSize":"5","x":{"y":[]}})", nullptr},
      {R"({"filterType":"LOT_SIZE","minQty":"1","minQty":"1","maxQty":"2","stepSize":"1"})", "duplicate field `minQty`"},
      {R"({"filterType":"LOT_SIZE","min_qty":"1","maxQty":"2","stepSize":"1"})", "missing field `minQty`"},
      {R"({"filterType":"MAX_NUM_ORDERS","maxNumOrders":200})", nullptr},
      {R"({"filterType":"MAX_NUM_ORDERS","maxNumOrders":"200"})", "invalid type"},
      {R"({"filterType":"MAX_NUM_ORDERS","maxNumOrders":200.0})", "invalid type"},
      {R"({"filterType":"MAX_NUM_ORDERS","maxNumOrders":-1})", "invalid value"},
      {R"({"filterType":"MIN_NOTIONAL","minNotional":"10","applyToMarket":"true","avgPriceMins":5})", "invalid type"},
      {R"({"filterType":"NOTIONAL","minNotional":"10","applyMinToMarket":true,"applyMaxToMarket":false})",
       "missing field `maxNotional`"},
      {R"({"filterType":"MAX_POSITION","maxPosition":""})", "error while parsing a float"},
      {R"({"filterType":"MAX_POSITION","maxPosition":null})", "data did not match any variant of untagged enum StringOrFloat"},
      {R"(["LOT_SIZE","0.001","9000","0.001"])", nullptr},
      {R"(["LOT_SIZE","0.001"])", "expected struct variant SymbolFilters::LotSize with 3 elements"},
      {R"(["ICEBERG_PARTS"])", "expected struct variant SymbolFilters::IcebergParts with 1 element"},
      {R"([])", "missing field `filterType`"},
  });
  // Commas that group digits are dropped before the number is read, so "1,000.5" gives 1000.5 and
  // does not stop at 1.
  auto thousands = json::from_str<spot::SymbolFilters>(R"({"filterType":"MAX_POSITION","maxPosition":"1,000.5"})");
  ASSERT_TRUE(thousands);
  EXPECT_EQ(std::get<spot::MaxPosition>(*thousands).max_position, 1000.5);
  // Infinity is a value the reader accepts as text. The conversions therefore have to guard
  // against it themselves, as the minQty case in ExchangeInformationFailures shows.
  auto inf = json::from_str<spot::SymbolFilters>(R"({"filterType":"MAX_POSITION","maxPosition":"INF"})");
  ASSERT_TRUE(inf);
  EXPECT_TRUE(std::isinf(std::get<spot::MaxPosition>(*inf).max_position));
}

// These cases mark where USD-M differs from spot. The order count sits under "limit", and the
// minimum under "notional". "multiplierDecimal" may be a number or a text, while "limit" must be a
// number. NOTIONAL is no variant here at all. In the LOT_SIZE case, "notional":"x" does no harm
// because a member foreign to the filter is skipped without reading it as a number.
TEST(BinanceFilters, UsdmReader) {
  check_filters<usdm::SymbolFilters>({
      {R"({"filterType":"PERCENT_PRICE","multiplierUp":"1.1","multiplierDown":"0.9","multiplierDecimal":4})", nullptr},
      {R"({"filterType":"PERCENT_PRICE","multiplierUp":"1.1","multiplierDown":"0.9","multiplierDecimal":"4"})", nullptr},
      {R"({"filterType":"MAX_NUM_ORDERS","limit":200})", nullptr},
      {R"({"filterType":"MAX_NUM_ORDERS","limit":"200"})", "invalid type"},
      {R"({"filterType":"MIN_NOTIONAL","notional":"5"})", nullptr},
      {R"({"filterType":"LOT_SIZE","minQty":"1","maxQty":"2","stepSize":"1","notional":"x"})", nullptr},
      {R"({"filterType":"NOTIONAL","minNotional":"5"})",
       "unknown variant `NOTIONAL`, expected one of `PRICE_FILTER`, `PERCENT_PRICE`, `LOT_SIZE`, `MIN_NOTIONAL`, "
       "`MARKET_LOT_SIZE`, `MAX_NUM_ORDERS`, `MAX_NUM_ALGO_ORDERS`"},
  });
}

// Writes each filter, reads the text back and compares the two values. Equality is exact, so the
// writer has to print enough digits to recover the same double, as for 9000000.123456789.
// Not-a-number cannot go through here, since it never equals itself.
template <class Filters>
void round_trip(const std::vector<Filters>& filters) {
  for (const auto& f : filters) {
    const std::string text = json::to_string(f);
    SCOPED_TRACE(text);
    auto back = json::from_str<Filters>(text);
    // Must be an ASSERT: the next line takes the value out of the result, which a failed read does
    // not have.
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, f);
  }
}

TEST(BinanceFilters, WriterTextsReadBack) {
  // Prices and quantities are written as texts without padding zeros, so 9000 gives "9000" and not
  // "9000.0".
  EXPECT_EQ(json::to_string(spot::SymbolFilters(bm::LotSize{0.001, 9000, 0.001})),
            R"({"filterType":"LOT_SIZE","minQty":"0.001","maxQty":"9000","stepSize":"0.001"})");
  // Within one filter the kinds of value differ: the amount is quoted, while the flag and the
  // minute count stay bare, which is the form the reader demands of them.
  EXPECT_EQ(json::to_string(spot::SymbolFilters(spot::MinNotional{10, true, 5})),
            R"({"filterType":"MIN_NOTIONAL","minNotional":"10","applyToMarket":true,"avgPriceMins":5})");
  // The literals 0.00000001 and 1e-8 are the same double. Both come out in plain decimal notation,
  // so a small tick never turns into an exponent in the text.
  EXPECT_EQ(json::to_string(spot::SymbolFilters(bm::PriceFilter{0.00000001, 100, 1e-8})),
            R"({"filterType":"PRICE_FILTER","minPrice":"0.00000001","maxPrice":"100","tickSize":"0.00000001"})");
  // The decimal count is held as the number 4 but written as the text "4". It still reads back
  // because the USD-M reader takes either form for this member.
  EXPECT_EQ(json::to_string(usdm::SymbolFilters(bm::FuturesPercentPrice{1.05, 0.95, 4})),
            R"({"filterType":"PERCENT_PRICE","multiplierUp":"1.05","multiplierDown":"0.95","multiplierDecimal":"4"})");
  // The type is named in the call because a braced list gives the compiler nothing to deduce
  // Filters from. Infinity can stand in this list, as it equals itself.
  round_trip<spot::SymbolFilters>({
      bm::PriceFilter{0.01, 1000000, 0.01},
      spot::PercentPrice{5, 0.2, 5},
      spot::PercentPriceBySide{1.2, 0.8, 1.3, 0.7, 1},
      bm::LotSize{0.00001, 9000, 0.00001},
      spot::MinNotional{10, true, 5},
      spot::Notional{5, true, 9000000.123456789, false, 5},
      spot::IcebergParts{10},
      bm::MarketLotSize{0, 112.2110882, 0},
      spot::MaxNumOrders{200},
      spot::MaxNumAlgoOrders{5},
      spot::MaxNumIcebergOrders{100},
      spot::MaxPosition{std::numeric_limits<double>::infinity()},
      spot::TrailingDelta{10, 2000, 10, 2000},
  });
  round_trip<usdm::SymbolFilters>({
      bm::PriceFilter{556.8, 4529764, 0.1},
      bm::FuturesPercentPrice{1.15, 0.85, 4},
      bm::LotSize{0.001, 1000, 0.001},
      bm::FuturesMinNotional{5},
      bm::MarketLotSize{0.001, 120, 0.001},
      bm::FuturesMaxNumOrders{200},
      bm::FuturesMaxNumAlgoOrders{10},
  });
  // Not-a-number reads back as not-a-number.
  auto nan = json::from_str<spot::SymbolFilters>(json::to_string(spot::SymbolFilters(spot::MaxPosition{std::nan("")})));
  // Checked apart from round_trip, whose equality test would fail even on a correct result.
  ASSERT_TRUE(nan);
  EXPECT_TRUE(std::isnan(std::get<spot::MaxPosition>(*nan).max_position));
}

// ---- Spot exchange information -------------------------------------------------------------

TEST(BinanceSpotRecords, ExchangeInformation) {
  // As recorded: the symbols lack members no conversion reads, and list MIN_NOTIONAL alone.
  const auto recorded = read_ok<spot::SymbolInfoResult>(data_file("spot/exchange_info.json"));
  auto recorded_symbols = spot::into_unified(recorded);
  ASSERT_TRUE(recorded_symbols) << recorded_symbols.error().display();
  // The map is keyed by the venue's symbol name, so equal sizes show both that no symbol was
  // dropped and that no two of them fell on the same key.
  EXPECT_EQ(recorded_symbols->size(), recorded.symbols.size());
  EXPECT_FALSE(recorded.symbols[0].allow_trailing_stop);
  const auto info = read_ok<spot::SymbolInfoResult>(binance_test::spot_exchange_info());
  ASSERT_EQ(info.symbols.size(), 2u);
  EXPECT_EQ(info.rate_limits.size(), 4u);
  EXPECT_EQ(info.symbols[0].symbol_filters.size(), 9u);

  // The cache text: snake_case keys, filters as the venue writes them; it reads back equal.
  const std::string text = json::to_string(info);
  EXPECT_NE(text.find(R"("server_time":1634942465856)"), std::string::npos);
  // The filters keep the venue's own spelling inside a text whose other keys are snake_case. A
  // change to the key style of the records must therefore leave the filter writer alone, or cached
  // texts and replies would no longer share one filter reader.
  EXPECT_NE(text.find(R"("symbol_filters":[{"filterType":"PRICE_FILTER","minPrice":"0.01")"), std::string::npos);
  // The names of the symbol members must not slip through in camelCase. A single "baseAsset"
  // anywhere in the text would show that a member is written under the venue's key.
  EXPECT_EQ(text.find("baseAsset"), std::string::npos);
  // The same reader took the venue's camelCase reply above and takes the snake_case cache text
  // here, so a cached copy can stand in for a fresh reply.
  EXPECT_EQ(read_ok<spot::SymbolInfoResult>(text), info);

  auto unified = spot::into_unified(info);
  ASSERT_TRUE(unified) << unified.error().display();
  const auto& btc = unified->at("BTCUSDT");
  EXPECT_EQ(btc.symbol, ent::CurrencyPair("BTC", "USDT"));
  // The five places cannot come from the reported min_qty, which is 0.0 for this symbol. They are
  // taken from LOT_SIZE, while the limits below come from MARKET_LOT_SIZE; a symbol thus needs
  // LOT_SIZE even when the other filter supplies its limits.
  EXPECT_EQ(btc.quantity_precision, 5);
  // A smallest price of 0.01 has two decimal places, hence 2.
  EXPECT_EQ(btc.price_precision, 2);
  EXPECT_EQ(btc.tick_size, 0.01);
  EXPECT_EQ(btc.min_qty, 0.0);  // MARKET_LOT_SIZE wins over LOT_SIZE
  EXPECT_EQ(btc.max_qty, 112.2110882);
  EXPECT_EQ(btc.min_amount, 5.0);
  EXPECT_EQ(btc.max_amount, 9000000.0);
  EXPECT_EQ(btc.exchange, ent::Exchange::BinanceSpot);
  EXPECT_FALSE(btc.option_info);
  EXPECT_EQ(unified->at("ETHUSDT").quantity_precision, 4);
}

TEST(BinanceSpotRecords, ExchangeInformationFailures) {
  auto base = read_ok<spot::SymbolInfoResult>(binance_test::spot_exchange_info());
  // Builds a failing input from a good one. Each call edits its own copy, so the cases do not
  // affect one another. The filter is removed from the second symbol, ETHUSDT, while BTCUSDT stays
  // complete.
  auto without = [&](auto pred) {
    auto info = base;
    auto& f = info.symbols[1].symbol_filters;
    std::erase_if(f, pred);
    return spot::into_unified(info);
  };
  auto no_lot = without([](const spot::SymbolFilters& f) { return std::holds_alternative<bm::LotSize>(f); });
  ASSERT_FALSE(no_lot);
  // One symbol without its lot size fails the whole conversion. The complete first symbol is not
  // returned on its own, so a caller gets the full list or an error.
  EXPECT_EQ(no_lot.error().display(), "Unable to find 'minQty' in SymbolFilters");
  auto no_price = without([](const spot::SymbolFilters& f) { return std::holds_alternative<bm::PriceFilter>(f); });
  ASSERT_FALSE(no_price);
  EXPECT_EQ(no_price.error().display(), "Unable to find 'minPrice' in SymbolFilters");
  // No NOTIONAL: the older MIN_NOTIONAL's minimum, no maximum; not a failure.
  auto no_notional = without([](const spot::SymbolFilters& f) { return std::holds_alternative<spot::Notional>(f); });
  ASSERT_TRUE(no_notional);
  EXPECT_EQ(no_notional->at("ETHUSDT").min_amount, 10.0);
  // The largest double stands for "no maximum". A comparison of an order's amount against the
  // limit then works without a special case.
  EXPECT_EQ(no_notional->at("ETHUSDT").max_amount, std::numeric_limits<double>::max());
  // A minimum quantity that is no finite number is refused, not crashed on.
  auto inf = base;
  // std::get throws when the variant holds another filter, so this line relies on LOT_SIZE being
  // the third filter of the first symbol in the sample. Reordering the sample's filters means
  // changing the index.
  std::get<bm::LotSize>(inf.symbols[0].symbol_filters[2]).min_qty = std::numeric_limits<double>::infinity();
  auto bad = spot::into_unified(inf);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "The minQty of LOT_SIZE is not a finite number: inf");

  // The two spellings are one field, so giving both is a duplicate even when the values agree. The
  // error names the snake_case form, whichever spelling the text used.
  EXPECT_EQ(read_error<spot::SymbolInfoResult>(
                R"({"timezone":"UTC","serverTime":1,"server_time":1,"rateLimits":[],"exchangeFilters":[],"symbols":[]})"),
            "duplicate field `server_time`");
  // Empty lists are valid. A reply without symbols reads as a record with none, which is different
  // from a reply that leaves the list out.
  EXPECT_EQ(read_ok<spot::SymbolInfoResult>(
                R"({"timezone":"UTC","serverTime":1,"rateLimits":[],"exchangeFilters":[],"symbols":[]})")
                .symbols.size(),
            0u);
}

// ---- Spot orders and balances --------------------------------------------------------------

TEST(BinanceSpotRecords, OrderReplies) {
  const auto created = read_ok<spot::CreateOrderResult>(data_file("spot/new_order_full_response.json"));
  EXPECT_EQ(created.order_id, 28u);
  // The list id is signed because -1 is sent for an order that belongs to no list; an unsigned
  // field would refuse it.
  EXPECT_EQ(created.order_list_id, -1);
  // The executed quantity stays the venue's text, trailing zeros included, so it is compared as a
  // string. The price of the same record is held as a number.
  EXPECT_EQ(created.executed_quantity, "10.00000000");
  EXPECT_EQ(created.order_type.kind, ent::OrderType::market());
  // The type is kept twice, as the kind the system knows and as the text the venue sent. The text
  // is what remains when a type has no kind of its own.
  EXPECT_EQ(created.order_type.text, "MARKET");
  EXPECT_EQ(created.side, ent::OrderSide::Sell);

  // Written with snake_case keys in sorted order; it reads back equal.
  const json::Value written = json::sort_keys(json::write(created));
  // The count changes when a member is added to the record or taken from it, which also changes
  // the cached text.
  EXPECT_EQ(written.size(), 15u);
  // The venue sent "0.00000000". Read as a number and written again, it loses its padding and
  // becomes "0".
  EXPECT_EQ(json::serialize(*written.find("price")), R"("0")");
  // The kind is written under the system's own name, not as the venue's "MARKET". The read back
  // below therefore needs a reader that takes both spellings.
  EXPECT_EQ(json::serialize(*written.find("order_type")), R"("Market")");
  EXPECT_EQ(json::serialize(*written.find("side")), R"("Sell")");
  EXPECT_EQ(written.as_object().front().first, "client_order_id");
  EXPECT_EQ(read_ok<spot::CreateOrderResult>(json::serialize(written)), created);

  auto u = spot::into_unified(created);
  EXPECT_EQ(u.exchange_order_id.value, "28");
  EXPECT_EQ(u.client_order_id.value, "6gCrw2kRUAF9CvJDGP16IP");
  EXPECT_EQ(u.exchange, ent::Exchange::BinanceSpot);
  EXPECT_FALSE(u.is_reduce_only);
  EXPECT_EQ(u.quantity, 10.0);

  const auto cancelled = read_ok<spot::CancelOrderResult>(data_file("spot/cancel_order_response.json"));
  auto c = spot::into_unified(cancelled);
  EXPECT_EQ(c.client_order_id.value, "myOrder1");  // the cancelled order's id, not the cancel's
  // The converted order keeps the raw reply in orig, so the id of the cancel request itself can
  // still be found there.
  EXPECT_EQ(c.orig.client_order_id, "cancelMyOrder1");
  EXPECT_EQ(read_ok<spot::CancelOrderResult>(json::to_string(cancelled)), cancelled);

  const auto open = read_ok<std::vector<spot::GetOrderResult>>(data_file("spot/open_orders_response.json"));
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].price, 0.1);
  EXPECT_TRUE(open[0].is_working);
}

TEST(BinanceSpotRecords, OrderReaderRules) {
  auto text = data_file("spot/new_order_full_response.json");
  // Edits a copy of the recorded reply. If the text to replace is not found, find gives npos and
  // replace throws std::out_of_range, so a changed sample cannot leave a case running on an
  // unedited reply. The text must match the sample's spacing exactly.
  auto replace = [&](const std::string& from, const std::string& to) {
    auto t = text;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  // The text is an owning string, unlike in FilterCase, because each case is put together at run
  // time. The last members show the edges: 2147483648 is one more than a signed 32-bit list id can
  // hold, and "028" has a number's value but not its own spelling.
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {replace(R"("orderId": 28,)", R"("orderId": 28, "order_id": 28,)"), "duplicate field `order_id`"},
      {replace(R"("side": "SELL",)", R"("side": "SELL", "side": "BUY",)"), "duplicate field `side`"},
      {replace(R"("orderId": 28,)", ""), "missing field `order_id`"},
      // The order id as a text other than the number's own names no order.
      {replace(R"("orderId": 28,)", R"("orderId": "028",)"), "invalid order id text \"028\""},
      {replace(R"("orderListId": -1,)", R"("orderListId": 2147483648,)"), "invalid value"},
      {"7", "expected struct CreateOrderResult"},
  };
  for (const auto& c : cases) EXPECT_NE(read_error<spot::CreateOrderResult>(c.text).find(c.error), std::string::npos) << c.text;
  // A type or time in force without a name here only describes the order: it reads as none (its
  // text kept) or UNKNOWN.
  for (const char* type : {"STOP", "STOP_MARKET"}) {
    const auto unnamed =
        read_ok<spot::CreateOrderResult>(replace(R"("type": "MARKET",)", R"("type": ")" + std::string(type) + R"(",)"));
    EXPECT_EQ(unnamed.order_type.kind, std::nullopt) << type;
    EXPECT_EQ(unnamed.order_type.text, type);
  }
  EXPECT_EQ(
      read_ok<spot::CreateOrderResult>(replace(R"("timeInForce": "GTC",)", R"("timeInForce": "GTD",)")).time_in_force,
      ent::TimeInForce::UNKNOWN);
  // Either spelling, and a mixture, read alike; a price as a number reads as the text does.
  auto snake = read_ok<spot::CreateOrderResult>(replace(R"("orderId": 28,)", R"("order_id": 28,)"));
  // Comparing whole records shows that the spelling of one key among many changes nothing else in
  // the result.
  EXPECT_EQ(snake, read_ok<spot::CreateOrderResult>(text));
  // The order id as the number's own text reads as the number.
  EXPECT_EQ(read_ok<spot::CreateOrderResult>(replace(R"("orderId": 28,)", R"("orderId": "28",)")),
            read_ok<spot::CreateOrderResult>(text));
  // An order's price may come as a bare number. The balances below are stricter, where "free" must
  // be a text.
  EXPECT_EQ(read_ok<spot::CreateOrderResult>(replace(R"("price": "0.00000000",)", R"("price": 0.5,)")).price, 0.5);
  // A reply needs only the order's identity and what the conversion reads.
  EXPECT_EQ(read_ok<spot::CreateOrderResult>(replace(R"("workingTime": 1507725176595,)", "")).working_time, 0);
  EXPECT_EQ(read_ok<spot::CreateOrderResult>(replace(R"("selfTradePreventionMode": "NONE",)", "")).order_id, 28u);
  // An open order needs its id, symbol, side and quantity; what else it holds reads as unknown
  // when it does not read.
  auto open = data_file("spot/open_orders_response.json");
  // 17 is the length of the replaced text, "isWorking": true with its quotes and space. The flag
  // becomes the text "true", which is no JSON boolean, so it falls back to false and the row is
  // kept.
  open.replace(open.find(R"("isWorking": true)"), 17, R"("isWorking": "true")");
  EXPECT_EQ(read_ok<std::vector<spot::GetOrderResult>>(open).at(0).is_working, false);
  // This edit is made on top of the previous one, which by itself gave no error, so the failure
  // below comes from the quantity alone. 16 is the length of the replaced text. A null quantity is
  // refused because an order of unknown size must not be listed as if it were known.
  open.replace(open.find(R"("origQty": "1.0")"), 16, R"("origQty": null)");
  EXPECT_NE(read_error<std::vector<spot::GetOrderResult>>(open).find("a value identifying the row"), std::string::npos);
}

// An order id is a number or the number's own text: another text names no order.
TEST(BinanceRecords, AnOrderIdTextIsTheNumbersOwn) {
  // The last value is 2^64 - 1, the largest id the 64-bit type holds. Comparing the printed number
  // with the text checks that nothing was rounded, as would happen if the id passed through a
  // double.
  for (const char* id : {"4", "0", "283194212", "18446744073709551615"}) {
    auto read = bm::OrderIdNumber::read(json::Value(std::string(id)));
    ASSERT_TRUE(read) << id;
    EXPECT_EQ(std::to_string(*read), id);
  }
  EXPECT_EQ(bm::OrderIdNumber::read(*json::parse("4")).value(), 4u);
  // Several of these would give 4 in a lenient number parser, but none is the text that printing
  // the number yields. The last is 2^64, one past the range, and must be refused, not wrapped to
  // 0.
  for (const char* id : {"04", "+4", " 4", "4 ", "", "4.0", "0x4", "INF", "-4", "18446744073709551616"})
    EXPECT_FALSE(bm::OrderIdNumber::read(json::Value(std::string(id)))) << id;
  // The writer for ids sent as texts: the number 4 becomes the quoted "4", which OrderIdNumber
  // reads again.
  EXPECT_EQ(json::serialize(bm::OrderIdText::write(4)), R"("4")");
}

// A cancellation's status: CANCELED is done, FILLED the order filled, any other state unknown.
TEST(BinanceRecords, ACancellationsStatusGivesTheOrdersState) {
  using K = ent::CancelState::Kind;
  for (auto [status, kind] :
       {std::pair{"CANCELED", K::Cancelled}, std::pair{"FILLED", K::Filled}, std::pair{"NEW", K::Other},
        std::pair{"PARTIALLY_FILLED", K::Other}, std::pair{"REJECTED", K::Other}, std::pair{"EXPIRED", K::Other},
        std::pair{"", K::Other}}) {
    // A default reply with nothing but the status set shows that the other members play no part in
    // the state.
    spot::CancelOrderResult reply;
    reply.status = status;
    // cancel_state is found through the namespace of its argument, so no qualifier is needed. The
    // state carries the status in words for every kind; an empty status gives the text status ""
    // and the kind Other.
    EXPECT_EQ(cancel_state(reply), (ent::CancelState{kind, "status \"" + std::string(status) + "\""})) << status;
  }
}

TEST(BinanceSpotRecords, EveryDocumentedOrderTypeReadsAndConverts) {
  using K = ent::OrderType::Kind;
  // The expected direction follows from side and kind. A stop loss that sells fires when the price
  // falls, so Down, and one that buys fires when it rises, so Up. Take profit is the reverse:
  // selling waits for a rise, buying for a fall.
  struct Case {
    const char* type;
    const char* side;
    ent::OrderType expected;
  } cases[] = {
      {"LIMIT", "BUY", ent::OrderType::limit()},
      {"MARKET", "SELL", ent::OrderType::market()},
      {"LIMIT_MAKER", "BUY", ent::OrderType(K::LimitMaker)},
      {"STOP_LOSS", "SELL", ent::OrderType::stop_market(ent::Direction::Down, 9000)},
      {"STOP_LOSS", "BUY", ent::OrderType::stop_market(ent::Direction::Up, 9000)},
      {"STOP_LOSS_LIMIT", "SELL", ent::OrderType::stop_limit(ent::Direction::Down, 9000)},
      {"TAKE_PROFIT", "SELL", ent::OrderType::stop_market(ent::Direction::Up, 9000)},
      {"TAKE_PROFIT_LIMIT", "BUY", ent::OrderType::stop_limit(ent::Direction::Down, 9000)},
  };
  for (const auto& c : cases) {
    // The recorded open order (a LIMIT row) as one of the venue's other types, untriggered.
    auto text = binance_test::edited("spot/open_orders_response.json", [&](json::Value& v) {
      // A reference, not a copy: the assignments below have to reach the document that is written
      // out again as the sample's text.
      auto& row = v.as_array()[0];
      row["type"] = json::Value(c.type);
      row["side"] = json::Value(c.side);
      // The stop price is set for each type, LIMIT and LIMIT_MAKER included. Their expected values
      // carry no trigger, so these two rows show that the price is ignored for types that are not
      // stops.
      row["stopPrice"] = json::Value("9000.00000000");
      row["workingTime"] = json::Value(std::int64_t{-1});
    });
    const auto rows = read_ok<std::vector<spot::GetOrderResult>>(text);
    ASSERT_EQ(rows.size(), 1u) << c.type;
    EXPECT_EQ(rows[0].order_type.text, c.type);
    EXPECT_EQ(rows[0].working_time, -1) << c.type;
    // The trigger "9000.00000000" compares equal to 9000 because it is converted to a number
    // first.
    EXPECT_EQ(spot::into_unified(rows[0]).order_type, c.expected) << c.type << " " << c.side;
    // The order's JSON names the kind; it reads back.
    EXPECT_EQ(read_ok<spot::GetOrderResult>(json::to_string(rows[0])), rows[0]) << c.type;
  }
  // A type without a name here: the order is kept, its type none.
  const auto oco =
      read_ok<spot::GetOrderResult>(binance_test::edited("spot/open_orders_response.json", [](json::Value& v) {
        v = v.as_array()[0];
        v["type"] = json::Value("OCO");
      }));
  // The missing type does not fail the conversion. An order the system cannot classify is still an
  // open order, and dropping it would hide it from whoever lists them.
  EXPECT_EQ(spot::into_unified(oco).order_type, std::nullopt);
  EXPECT_EQ(oco.order_type.text, "OCO");
}

TEST(BinanceSpotRecords, Balances) {
  // As recorded: the networks lack members no conversion reads.
  const auto recorded = read_ok<spot::BalanceResultResponse>(data_file("spot/capital_config_getall.json"));
  EXPECT_FALSE(recorded.empty());
  const auto coins = read_ok<spot::BalanceResultResponse>(binance_test::spot_balances());
  ASSERT_EQ(coins.size(), 1u);
  EXPECT_FALSE(coins[0].network_list[1].deposit_desc);
  auto balances = spot::into_unified(coins);
  ASSERT_EQ(balances.size(), 1u);
  EXPECT_EQ(balances[0].coin, "BTC");
  EXPECT_EQ(balances[0].wallet_balance, 0.08074558);
  // Wallet and available balance agree here; the made-up coin below has a locked part and pulls
  // the two figures apart.
  EXPECT_EQ(balances[0].available_balance, 0.08074558);
  EXPECT_FALSE(balances[0].initial_margin);

  const char* coin = R"({"coin":"X","depositAllEnable":true,"free":"1.5","freeze":"9","ipoable":"0","ipoing":"0",
    "isLegalMoney":false,"locked":"0.25","name":"x","networkList":[]})";
  auto one = spot::into_unified(read_ok<spot::BalanceResultResponse>(std::string("[") + coin + "]"));
  // The wallet balance is free plus locked: 1.5 + 0.25 = 1.75. The coin also has "freeze":"9",
  // which would show in the sum at once if it were counted.
  EXPECT_EQ(one[0].wallet_balance, 1.75);
  EXPECT_EQ(one[0].available_balance, 1.5);
  std::string number_free(coin);
  // Replaces the five characters of the quoted "1.5" by a bare 1.5, to show that a balance amount
  // has to be a text.
  number_free.replace(number_free.find(R"("1.5")"), 5, "1.5");
  EXPECT_NE(read_error<spot::BalanceResultResponse>("[" + number_free + "]").find("invalid type"), std::string::npos);
  // Counts beyond 64 bits read; negative ones do not.
  EXPECT_EQ(json::from_str<spot::u128>("340282366920938463463374607431768211455").value(), ~spot::u128(0));
  EXPECT_FALSE(json::from_str<spot::u128>("340282366920938463463374607431768211456"));
  EXPECT_FALSE(json::from_str<spot::u128>("-1"));
  // A quoted number is refused too, so this type has none of the leniency that the order ids have.
  EXPECT_FALSE(json::from_str<spot::u128>("\"5\""));
}

// ---- Shared futures records ----------------------------------------------------------------

ent::SymbolInfoMap btc_map(ent::Exchange exchange) {
  // Sets just the pair and the exchange and leaves the other members at their defaults, which is
  // enough for the futures conversions tested here. The key is the venue's name for the symbol,
  // the one the rows carry.
  ent::UnifiedSymbolInfo info;
  info.symbol = ent::CurrencyPair("BTC", "USDT");
  info.exchange = exchange;
  return {{"BTCUSDT", info}};
}

// Builds one position row as the venue spells it, with each figure as a text. The entry price 100,
// the mark price 101 and the leverage 20 are chosen so that a test can tell which of them a result
// was computed from.
std::string position_row(const std::string& amount, const std::string& side, const std::string& margin = "cross",
                         const std::string& leverage = "20", const std::string& symbol = "BTCUSDT") {
  return R"({"entryPrice":"100","marginType":")" + margin + R"(","isAutoAddMargin":"false","isolatedMargin":"0",)"
         R"("leverage":")" + leverage + R"(","liquidationPrice":"50","markPrice":"101","positionAmt":")" + amount +
         R"(","symbol":")" + symbol + R"(","unRealizedProfit":"1.5","positionSide":")" + side + R"(","updateTime":0})";
}

TEST(BinanceFuturesRecords, PositionConversion) {
  // The map knows BTCUSDT alone, so a row for ETHUSDT exercises the failed lookup.
  const auto symbols = btc_map(ent::Exchange::BinanceLinear);
  struct Case {
    std::string row;
    std::optional<ent::PositionSide> side;  // none: the conversion fails with `error`
    const char* error;
    // The size without its sign, since the side carries the direction. It has no meaning in rows
    // that expect an error.
    double quantity;
  } cases[] = {
      // A hedge leg names its leg also once closed; a one-way row of 0 is closed.
      {position_row("0", "LONG"), ent::PositionSide::HedgeLong, nullptr, 0},
      {position_row("0", "SHORT"), ent::PositionSide::HedgeShort, nullptr, 0},
      {position_row("0", "BOTH"), ent::PositionSide::Closed, nullptr, 0},
      {position_row("-0.001", "BOTH"), ent::PositionSide::OneWayShort, nullptr, 0.001},
      {position_row("0.5", "SHORT"), ent::PositionSide::HedgeShort, nullptr, 0.5},
      {position_row("2", "BOTH"), ent::PositionSide::OneWayLong, nullptr, 2},
      {position_row("nan", "LONG"), ent::PositionSide::HedgeLong, nullptr, 0},
      {position_row("nan", "BOTH"), std::nullopt, "Unable to determine position side", 0},
      {position_row("1", "BOTH", "Cross"), std::nullopt, "Unknown margin type: Cross", 0},
      {position_row("1", "BOTH", "cross", "x"), std::nullopt, "invalid float literal", 0},
      {position_row("1", "BOTH", "cross", "x", "ETHUSDT"), std::nullopt, "Symbol ETHUSDT not found", 0},
  };
  // Each row must read even where its conversion fails: the margin type and the leverage are kept
  // as text until bm::into_unified interprets them. The order of its checks shows in the last row,
  // where both the symbol and the leverage are bad and the symbol is the one reported. With "nan",
  // a hedge leg still has its side by name, while a BOTH row has no sign to decide by and fails.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    auto row = read_ok<bm::PositionRisk>(c.row);
    auto p = bm::into_unified(row, ent::Exchange::BinanceLinear, symbols);
    if (!c.side) {
      ASSERT_FALSE(p);
      EXPECT_EQ(p.error().display(), c.error);
      // A failed result has no position, so the checks below must be skipped for this row; the
      // loop then goes on with the next one.
      continue;
    }
    ASSERT_TRUE(p) << p.error().display();
    EXPECT_EQ(p->position_side, *c.side);
    // Not-a-number equals nothing, itself included, so comparing the quantity would fail for the
    // "nan" row, whose side is the point of the case.
    if (!std::isnan(row.position_amount)) {
      EXPECT_EQ(p->quantity, c.quantity);
    }
  }
  auto p = bm::into_unified(read_ok<bm::PositionRisk>(position_row("-3", "BOTH")), ent::Exchange::BinanceLinear, symbols);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->quantity, 3);
  // Size times entry price: 3 × 100 = 300. The mark price of 101 would have given 303.
  EXPECT_EQ(p->value, 300);
  // The value divided by the leverage: 300 / 20 = 15.
  EXPECT_EQ(p->initial_margin, 15);
  EXPECT_EQ(p->leverage, 20);
  EXPECT_EQ(p->unrealized_pnl, 1.5);
  EXPECT_EQ(p->exchange, ent::Exchange::BinanceLinear);
  EXPECT_EQ(p->updated_time, qz_core::utils::time::get_datetime_from_millis(0));

  // Readers: the two spellings of the amount, strings only, optional figures.
  EXPECT_EQ(read_ok<bm::PositionRisk>(position_row("1", "BOTH")),
            read_ok<bm::PositionRisk>([] {
              auto r = position_row("1", "BOTH");
              // 11 is the length of "positionAmt". The key occurs once in the row, so nothing else
              // is touched.
              r.replace(r.find("positionAmt"), 11, "positionAmount");
              return r;
            }()));
  auto both = position_row("1", "BOTH");
  // Position 1 is just behind the opening brace, so the added member comes first and the row stays
  // valid JSON. Both spellings then name one field, which is a duplicate.
  both.insert(1, R"("positionAmount":"1",)");
  EXPECT_EQ(read_error<bm::PositionRisk>(both), "duplicate field `positionAmount`");
  auto number = position_row("1", "BOTH");
  // The first quoted "100" is the entry price. Without its quotes it is refused: futures figures
  // must be texts, unlike a spot order's price.
  number.replace(number.find(R"("100")"), 5, "100");
  EXPECT_NE(read_error<bm::PositionRisk>(number).find("expected a string"), std::string::npos);
  // Sides are matched by exact case, and an unknown one fails the read instead of being taken for
  // a one-way position.
  auto lower = position_row("1", "both");
  EXPECT_NE(read_error<bm::PositionRisk>(lower).find("unknown variant `both`, expected one of `BOTH`, `LONG`, `SHORT`"),
            std::string::npos);
  for (const char* f : {"usdm/position_risk.json", "usdm/position_risk_hedge.json", "usdm/position_risk_one_way.json"})
    EXPECT_FALSE(read_ok<std::vector<bm::PositionRisk>>(data_file(f)).empty()) << f;
}

TEST(BinanceFuturesRecords, OrderBook) {
  auto spot_book = read_ok<bm::OrderBookSnapshot>(data_file("spot/depth_response.json"));
  // The spot reply has no transaction time, so the field reads as 0 and the converted book below
  // carries the epoch as its timestamp. A zero time thus means "not given", not an old book.
  EXPECT_EQ(spot_book.transaction_time, 0u);
  // The test fills in the symbol after the read. Whoever reads a book has to set it before
  // converting, as the conversion looks the symbol up in the map.
  spot_book.symbol = "BTCUSDT";
  auto u = bm::into_unified(spot_book, btc_map(ent::Exchange::BinanceSpot), ent::Exchange::BinanceSpot);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->update_id, 1027024u);
  ASSERT_EQ(u->bids.size(), 1u);
  // A price and quantity pair becomes a level, here 4.0 and 431.0. The levels of a snapshot carry
  // the action Update.
  EXPECT_EQ(u->bids[0], (ent::Level{4.0, 431.0, ent::LevelAction::Update}));
  EXPECT_EQ(u->asks[0].price, 4.000002);
  EXPECT_EQ(u->timestamp, qz_core::utils::time::get_datetime_from_millis(0));

  auto futures = read_ok<bm::OrderBookSnapshot>(data_file("usdm/depth.json"));
  EXPECT_EQ(futures.message_output_time, 1589436922972u);
  EXPECT_EQ(futures.transaction_time, 1589436922959u);
  futures.symbol = "BTCUSDT";
  // The reply has two times, 13 milliseconds apart. The converted book takes the transaction time
  // ending in 959, not the output time ending in 972.
  EXPECT_EQ(bm::into_unified(futures, btc_map(ent::Exchange::BinanceLinear), ent::Exchange::BinanceLinear)->timestamp,
            qz_core::utils::time::get_datetime_from_millis(1589436922959));
  futures.symbol = "ETHUSDT";
  auto missing = bm::into_unified(futures, btc_map(ent::Exchange::BinanceLinear), ent::Exchange::BinanceLinear);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "Symbol not found");
  // A book whose symbol was never set fails like one with an unknown symbol; the empty value is
  // not dereferenced.
  futures.symbol.reset();
  EXPECT_FALSE(bm::into_unified(futures, btc_map(ent::Exchange::BinanceLinear), ent::Exchange::BinanceLinear));

  EXPECT_NE(read_error<bm::OrderBookSnapshot>(R"({"lastUpdateId":1,"bids":[[4.0,1.0]],"asks":[]})").find("expected a string"),
            std::string::npos);
  // A level is exactly a price and a quantity. A third element is an error and is not quietly
  // dropped.
  EXPECT_EQ(read_error<bm::OrderBookSnapshot>(R"({"lastUpdateId":1,"bids":[["1","2","3"]],"asks":[]})"),
            "invalid length 3, expected 2 elements in sequence");
  EXPECT_NE(read_error<bm::OrderBookSnapshot>(R"({"lastUpdateId":1,"bids":[{"p":"1"}],"asks":[]})").find("tuple struct Level"),
            std::string::npos);
}

TEST(BinanceFuturesRecords, AccountUpdateEvents) {
  const auto event = read_ok<bm::AccountUpdateEvent>(data_file("user_data/account_update.json"));
  EXPECT_EQ(event.event_type, "ACCOUNT_UPDATE");
  EXPECT_EQ(event.transaction_time, 1564745798939u);  // "T": when its positions changed
  ASSERT_EQ(event.data.balances.size(), 1u);
  ASSERT_EQ(event.data.positions.size(), 3u);
  EXPECT_EQ(event.data.positions[1].position_amount, 20);
  // The short leg keeps its side in the event, in an enumeration separate from the unified
  // PositionSide.
  EXPECT_EQ(event.data.positions[2].position_side, bm::EventPositionSide::Short);

  const char* long_keys = R"({"eventType":"ACCOUNT_UPDATE","eventTime":1,"data":{"reason":"ORDER","balances":[
    {"asset":"USDT","walletBalance":"1","crossWalletBalance":"2","balanceChange":"3"}],"positions":[
    {"symbol":"BTCUSDT","positionAmount":"1","entryPrice":"2","accumulatedRealized":"3","unrealizedPnl":"4",
     "marginType":"cross","isolatedWallet":"0","positionSide":"LONG"}]}})";
  // The same event as long_keys in the venue's one and two letter keys. The values differ from
  // member to member, so two keys mapped the wrong way round would break the equality below.
  const char* short_keys = R"({"e":"ACCOUNT_UPDATE","E":1,"a":{"m":"ORDER","B":[{"a":"USDT","wb":"1","cw":"2","bc":"3"}],
    "P":[{"s":"BTCUSDT","pa":"1","ep":"2","cr":"3","up":"4","mt":"cross","iw":"0","ps":"LONG"}]}})";
  EXPECT_EQ(read_ok<bm::AccountUpdateEvent>(long_keys), read_ok<bm::AccountUpdateEvent>(short_keys));
  // The text lacks the member "a", yet the error says data: errors use the long name whichever
  // spelling is in use.
  EXPECT_EQ(read_error<bm::AccountUpdateEvent>(R"({"e":"x","E":1})"), "missing field `data`");
  EXPECT_EQ(read_ok<bm::AccountUpdateEvent>(short_keys).transaction_time, 0u);  // none given
  // A push row needs only its asset or symbol and what the listener reads.
  EXPECT_EQ(read_ok<bm::EventBalance>(R"({"a":"USDT","wb":"1","cw":"2"})").balance_change, 0.0);
  EXPECT_EQ(read_error<bm::EventBalance>(R"({"wb":"1","cw":"2","bc":"3"})"), "missing field `asset`");
  EXPECT_EQ(read_error<bm::EventPosition>(
                R"({"s":"B","symbol":"B","pa":"1","ep":"2","cr":"3","up":"4","mt":"c","iw":"0","ps":"LONG"})"),
            "duplicate field `symbol`");
}

// ---- USD-M records -------------------------------------------------------------------------

TEST(BinanceUsdmRecords, ExchangeInformation) {
  // As recorded (without "maxMoveOrderLimit", which no conversion reads).
  EXPECT_EQ(read_ok<usdm::SymbolInfoResult>(data_file("usdm/exchange_info.json")).symbols.size(), 3u);
  const auto info = read_ok<usdm::SymbolInfoResult>(binance_test::usdm_exchange_info());
  ASSERT_EQ(info.symbols.size(), 3u);
  EXPECT_EQ(info.assets.size(), 5u);
  const std::string text = json::to_string(info);
  EXPECT_NE(text.find(R"("futures_type":"U_MARGINED")"), std::string::npos);
  // The decimal count comes out quoted, in line with the writer test for PERCENT_PRICE, so the
  // cache text does not depend on the form the venue sent.
  EXPECT_NE(text.find(R"({"filterType":"PERCENT_PRICE","multiplierUp":"1.1","multiplierDown":"0.5454","multiplierDecimal":"4"})"),
            std::string::npos);
  EXPECT_EQ(read_ok<usdm::SymbolInfoResult>(text), info);

  auto unified = usdm::into_unified(info);
  ASSERT_TRUE(unified) << unified.error().display();
  EXPECT_EQ(unified->size(), 3u);  // the delivery contract as well
  const auto& btc = unified->at("BTCUSDT");
  EXPECT_EQ(btc.price_precision, 0);  // from minPrice 402, not from the tick 0.10
  EXPECT_EQ(btc.tick_size, 0.1);
  EXPECT_EQ(btc.quantity_precision, 3);
  EXPECT_EQ(btc.min_amount, 10);
  // The USD-M filter holds a minimum alone, so the upper bound is the largest double, as for a
  // spot symbol without NOTIONAL.
  EXPECT_EQ(btc.max_amount, std::numeric_limits<double>::max());
  EXPECT_EQ(btc.exchange, ent::Exchange::BinanceLinear);
  EXPECT_EQ(unified->at("ETHUSDT").price_precision, 2);
  // The delivery contract has the same pair as BTCUSDT, so the pair does not tell the two apart.
  // Look contracts up by the map's key.
  EXPECT_EQ(unified->at("BTCUSDT_220325").symbol, ent::CurrencyPair("BTC", "USDT"));

  EXPECT_EQ(read_error<usdm::SymbolInfoResult>(R"({"timezone":"UTC","server_time":1})"), "missing field `symbols`");
  // A null is not the same as an absent member: the value must be a text.
  EXPECT_NE(read_error<usdm::AssetsData>(R"({"asset":"x","marginAvailable":true,"autoAssetExchange":null})").find("invalid type"),
            std::string::npos);
}

TEST(BinanceUsdmRecords, OrderReplies) {
  // As recorded (without "cumQty", which no conversion reads).
  EXPECT_EQ(read_ok<usdm::CreateOrderResult>(data_file("usdm/order_response.json")).order_id, 12345678u);
  const auto created = read_ok<usdm::CreateOrderResult>(binance_test::usdm_order_create());
  const json::Value written = json::sort_keys(json::write(created));
  // The number of members in the written record; like the counts for the cancel and replace
  // records below, it has to follow a change of the fields.
  EXPECT_EQ(written.size(), 21u);
  EXPECT_EQ(written.as_object()[0].first, "avg_price");
  EXPECT_EQ(json::serialize(*written.find("price")), R"("50000")");
  EXPECT_EQ(read_ok<usdm::CreateOrderResult>(json::serialize(written)), created);
  auto u = usdm::into_unified(created, ent::Exchange::BinanceLinear);
  EXPECT_EQ(u.exchange_order_id.value, "12345678");
  // Given by the reply itself; the exchange is passed to the conversion because a USD-M record
  // does not name it.
  EXPECT_EQ(u.is_reduce_only, false);
  EXPECT_EQ(u.quantity, 0.001);

  // A cancelled trailing stop, as recorded: a stop-market order whose trigger is its stop price.
  const auto trailing = usdm::into_unified(read_ok<usdm::CancelOrderResult>(data_file("usdm/order_cancel.json")),
                                           ent::Exchange::BinanceLinear);
  // The trigger 9300 is the order's stop price, and it is kept although the order has been
  // cancelled.
  EXPECT_EQ(trailing.order_type, ent::OrderType::stop_market(ent::Direction::Up, 9300));
  const auto cancelled = read_ok<usdm::CancelOrderResult>(binance_test::usdm_order_cancel());
  EXPECT_EQ(json::write(cancelled).size(), 20u);
  EXPECT_EQ(read_ok<usdm::CancelOrderResult>(json::to_string(cancelled)), cancelled);

  EXPECT_EQ(read_ok<usdm::ReplaceOrderResult>(data_file("usdm/order_modify.json")).order_id, 20072994037u);
  const auto replaced = read_ok<usdm::ReplaceOrderResult>(binance_test::usdm_order_modify());
  EXPECT_EQ(json::write(replaced).size(), 24u);
  EXPECT_EQ(read_ok<usdm::ReplaceOrderResult>(json::to_string(replaced)), replaced);
  EXPECT_EQ(usdm::into_unified(replaced, ent::Exchange::BinanceLinear).exchange_order_id.value, "20072994037");

  std::string two_keys = binance_test::usdm_order_create();
  // "type" and "order_type" are two names for one field. With the member already in the reply, the
  // inserted pair must be refused, since the reader could not tell which value counts.
  two_keys.insert(1, R"("type":"LIMIT","order_type":"LIMIT",)");
  EXPECT_NE(read_error<usdm::CreateOrderResult>(two_keys).find("duplicate field"), std::string::npos);
  auto gtx = read_ok<usdm::CreateOrderResult>([] {
    auto t = binance_test::usdm_order_create();
    // 19 is the length of "timeInForce":"GTC" with its quotes and without a space, as this sample
    // is written.
    t.replace(t.find(R"("timeInForce":"GTC")"), 19, R"("timeInForce":"GTX")");
    return t;
  }());
  // GTX is the venue's name for an order that must rest in the book, so it maps to PostOnly and
  // not to UNKNOWN.
  EXPECT_EQ(gtx.time_in_force, ent::TimeInForce::PostOnly);
}

// The venue's conditional order types read as stop orders (a placed stop is reported, not
// "Unable to parse order"); the trigger is the stop price, its direction follows side and kind.
TEST(BinanceUsdmRecords, StopOrderTypesRead) {
  // The rule matches the spot one, but the names differ. Here a type ending in _MARKET gives a
  // stop-market order, and plain STOP and TAKE_PROFIT are stop-limit orders, while on spot
  // TAKE_PROFIT is a stop-market order. The trailing stop takes its direction like a stop: a sell
  // fires on the way down.
  struct Case {
    const char* type;
    const char* side;
    ent::OrderType expected;
  } cases[] = {
      {"STOP_MARKET", "BUY", ent::OrderType::stop_market(ent::Direction::Up, 9300)},
      {"STOP_MARKET", "SELL", ent::OrderType::stop_market(ent::Direction::Down, 9300)},
      {"TAKE_PROFIT_MARKET", "BUY", ent::OrderType::stop_market(ent::Direction::Down, 9300)},
      {"TAKE_PROFIT_MARKET", "SELL", ent::OrderType::stop_market(ent::Direction::Up, 9300)},
      {"TRAILING_STOP_MARKET", "SELL", ent::OrderType::stop_market(ent::Direction::Down, 9300)},
      {"STOP", "SELL", ent::OrderType::stop_limit(ent::Direction::Down, 9300)},
      {"TAKE_PROFIT", "BUY", ent::OrderType::stop_limit(ent::Direction::Down, 9300)},
      {"LIMIT", "BUY", ent::OrderType::limit()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type + std::string(" ") + c.side);
    const auto text = binance_test::edited("usdm/order_response.json", [&](json::Value& v) {
      v["cumQty"] = json::Value("0");
      v["type"] = json::Value(c.type);
      // The original type is set along with the type, so the record does not contradict itself
      // whichever of the two the conversion reads.
      v["origType"] = json::Value(c.type);
      v["side"] = json::Value(c.side);
      // The LIMIT row gets this price too and must still convert to a plain limit order without a
      // trigger.
      v["stopPrice"] = json::Value("9300");
    });
    const auto record = read_ok<usdm::CreateOrderResult>(text);
    EXPECT_EQ(usdm::into_unified(record, ent::Exchange::BinanceLinear).order_type, c.expected);
    // The written record reads back the same.
    EXPECT_EQ(read_ok<usdm::CreateOrderResult>(json::to_string(record)), record);
  }
  // A type or time in force without a name here: the order is kept, its type none, its time in
  // force UNKNOWN ("GTD": good till a date).
  const auto unnamed =
      read_ok<usdm::CreateOrderResult>(binance_test::edited("usdm/order_response.json", [](json::Value& v) {
        v["cumQty"] = json::Value("0");
        v["type"] = json::Value("ICEBERG");
        v["timeInForce"] = json::Value("GTD");
      }));
  const auto order = usdm::into_unified(unnamed, ent::Exchange::BinanceLinear);
  // Both fallbacks are needed together: either unknown word alone must not cost the caller the
  // order.
  EXPECT_EQ(order.order_type, std::nullopt);
  EXPECT_EQ(order.time_in_force, ent::TimeInForce::UNKNOWN);
}

TEST(BinanceUsdmRecords, AccountAndFunding) {
  const auto account = read_ok<usdm::GetBalanceResult>(data_file("usdm/account_info_v2.json"));
  auto balances = usdm::into_unified(account, ent::Exchange::BinanceLinear);
  ASSERT_EQ(balances.size(), 1u);
  EXPECT_EQ(balances[0].coin, "USDT");
  EXPECT_EQ(balances[0].wallet_balance, 23.72469206);
  EXPECT_EQ(balances[0].available_balance, 23.72469206);
  // The other recording sends its integers as strings ("feeTier": "0", "updateTime": "0"): they read.
  const auto texts = read_ok<usdm::GetBalanceResult>(data_file("usdm/account_v2.json"));
  // The reader takes the quoted integers of this recording as well as the bare ones of the other,
  // so both forms of the account reply give a balance.
  EXPECT_EQ(usdm::into_unified(texts, ent::Exchange::BinanceLinear).at(0).wallet_balance, 31.022612);

  const auto row = read_ok<usdm::FundingRateData>(data_file("usdm/premium_index.json"));
  auto rate = usdm::into_unified(row, ent::Exchange::BinanceLinear, btc_map(ent::Exchange::BinanceLinear));
  ASSERT_TRUE(rate);
  EXPECT_EQ(rate->funding_rate, 0.00038246);
  EXPECT_EQ(rate->mark_price, 11793.63104562);
  EXPECT_EQ(rate->next_funding_time, qz_core::utils::time::get_datetime_from_millis(1597392000000));
  // With an empty map the rate cannot be tied to a unified symbol, so the conversion fails and
  // names the symbol it looked for.
  auto missing = usdm::into_unified(row, ent::Exchange::BinanceLinear, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "cannot find symbol info for symbol: BTCUSDT");
}

TEST(BinanceRecords, BatchEntriesReadPerElement) {
  const auto entries =
      read_ok<std::vector<bm::BatchEntry<usdm::ReplaceOrderResult>>>(binance_test::edited(
          "usdm/batchOrders_modify_mixed_error.json", [](json::Value& v) { v.as_array()[0]["cumQuote"] = json::Value("0"); }));
  ASSERT_EQ(entries.size(), 2u);
  // Each element is either a record or a rejection. The ASSERT guards the access below, which
  // needs the record to be there.
  ASSERT_TRUE(entries[0].record);
  EXPECT_EQ(entries[0].record->order_id, 20072994037u);
  // The rejected order does not fail the list: it keeps its place as the second element, so a
  // caller can match results to requests by position.
  ASSERT_TRUE(entries[1].rejection);
  EXPECT_EQ(entries[1].rejection->code, -2022);
  EXPECT_EQ(entries[1].rejection->msg, "ReduceOnly Order is rejected.");
  // A rejection is written as its code and message alone, in the shape the venue uses, with no
  // trace of the empty record.
  EXPECT_EQ(json::to_string(entries[1]), R"({"code":-2022,"msg":"ReduceOnly Order is rejected."})");
}

}  // namespace
