// Conversions of the Bybit V5 records into unified records.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "qz-core/src/utils/time.hpp"
#include "qz-exchanges/src/bybit/records.hpp"

namespace {

namespace bm = qz_exchanges::bybit::records;
namespace ent = qz_core::domain::exchanges::entities;
namespace json = qz_core::utils::json;
using qz_core::utils::time::DateTime;
using namespace std::chrono;

// The date is taken as UTC, since sys_days counts from the Unix epoch. The option names in these
// tests carry the day but no hour, so the default of 8 shows up in delivery-time comparisons and
// never in a symbol.
DateTime at(int y, unsigned m, unsigned d, int hour = 8) {
  return DateTime(sys_days(year(y) / month(m) / day(d)) + hours(hour));
}
// Turns a test date into the epoch milliseconds that the records and the extra order parameters
// carry.
std::int64_t ms(DateTime t) { return qz_core::utils::time::to_millis(t); }

// The symbol is cut after three characters, so "BTCUSDT" gives BTC and USDT. A base coin of
// another length would be split in the wrong place, and a symbol shorter than three characters
// makes substr throw. The quantity step stays at 0.1 whatever min_qty is, which lets the precision
// checks tell the two apart.
bm::GetFuturesSymbolData row(std::string symbol, double min_qty, double tick) {
  bm::GetFuturesSymbolData r;
  r.symbol = symbol;
  r.base_coin = symbol.substr(0, 3);
  r.quote_coin = symbol.substr(3);
  r.lot_size_filter.min_order_qty = min_qty;
  r.lot_size_filter.max_order_qty = 100;
  r.lot_size_filter.qty_step = 0.1;
  r.price_filter.tick_size = tick;
  return r;
}

TEST(BybitConversions, FuturesInstruments) {
  // A known category with no rows is a success that yields an empty map, not an error.
  EXPECT_TRUE(bm::into_unified(bm::GetFuturesSymbolResult{"linear", {}})->empty());
  // The category is matched with its case, so "Linear" fails just as "spot" does. The lists are
  // empty here, which shows that the category is checked even when there is no row to convert.
  for (const char* category : {"spot", "Linear"}) {
    auto bad = bm::into_unified(bm::GetFuturesSymbolResult{category, {}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().display(), std::string("Unknown category: ") + category);
  }
  // Inputs and expected decimal places: qp for the quantity, pp for the price. The first three
  // cases keep the default scale of 4 and still expect 1, 1 and 2 places, so a tick size, when
  // there is one, wins over the scale.
  struct Case {
    // Places are counted from the value itself: 0.001 gives 3, 0.25 gives 2 and a minimum of 0
    // gives 0. With a tick of 0 the scale decides: 2 gives 2 places, while 2.5 is not a whole
    // number and gives 0.
    double min_qty, tick;
    int qp, pp;
    double scale = 4;  // the listing's price scale: the decimal places where it has no tick size
  } cases[] = {{0.001, 0.1, 3, 1}, {1, 0.5, 0, 1}, {0, 0.25, 0, 2}, {0.001, 0, 3, 2, 2}, {0.001, 0, 3, 0, 0},
               {0.001, 0, 3, 0, 2.5}};
  for (const auto& c : cases) {
    auto r = row("BTCUSD", c.min_qty, c.tick);
    r.price_scale = c.scale;
    auto m = bm::into_unified(bm::GetFuturesSymbolResult{"inverse", {r}});
    ASSERT_TRUE(m);
    const auto& info = m->at("BTCUSD");
    // The expected places follow the minimum quantity. The step of 0.1 set by row() would give 1
    // in all these cases, not 3 or 0.
    EXPECT_EQ(info.quantity_precision, c.qp);
    EXPECT_EQ(info.price_precision, c.pp);
    EXPECT_EQ(info.exchange, ent::Exchange::BybitInverse);
    EXPECT_EQ(info.symbol, ent::CurrencyPair("BTC", "USD"));
    // The order limits of the row do not reach the amount bounds: max_order_qty is 100, yet the
    // maximum is the largest double and the minimum is a fixed 1.0, even for a minimum quantity of
    // 0.
    EXPECT_EQ(info.max_amount, std::numeric_limits<double>::max());
    EXPECT_EQ(info.min_amount, 1.0);
    EXPECT_FALSE(info.option_info);
    EXPECT_FALSE(info.quanto_multiplier);
  }
  // Two rows with the same symbol must end as one entry. The later one replaces the earlier, so
  // min_qty becomes 0.01, and its "Closed" status does not keep it out of the map.
  auto first = row("BTCUSDT", 0.001, 0.1), later = row("BTCUSDT", 0.01, 0.5);
  later.status = "Closed";
  auto m = bm::into_unified(bm::GetFuturesSymbolResult{"linear", {first, later}});
  ASSERT_EQ(m->size(), 1u);
  EXPECT_EQ(m->at("BTCUSDT").min_qty, 0.01);
  // A step that is not a finite number fails the conversion instead of guessing.
  EXPECT_FALSE(bm::into_unified(bm::GetFuturesSymbolResult{"linear", {row("BTCUSDT", 0.001, INFINITY)}}));
}

TEST(BybitConversions, SpotAndOptionInstruments) {
  bm::GetSpotSymbolData s;
  s.symbol = "BTCUSDT";
  s.base_coin = "BTC";
  s.quote_coin = "USDT";
  // For spot the quantity places come from the base precision: 0.000001 gives 6.
  s.lot_size_filter.base_precision = 0.000001;
  s.lot_size_filter.max_order_amt = 2e6;
  s.lot_size_filter.min_order_amt = 1;
  s.price_filter.tick_size = 0.01;
  auto converted = bm::into_unified(bm::GetSpotSymbolResult{"spot", {s}});
  // The streamed text is evaluated just when the assertion fails, so error() is not called on a
  // successful result.
  ASSERT_TRUE(converted) << converted.error().display();
  const auto& spot = *converted;
  EXPECT_EQ(spot.at("BTCUSDT").quantity_precision, 6);
  EXPECT_EQ(spot.at("BTCUSDT").price_precision, 2);
  EXPECT_EQ(spot.at("BTCUSDT").exchange, ent::Exchange::BybitSpot);
  // Unlike the futures rows, a spot row does pass its own largest order amount on to max_amount.
  EXPECT_EQ(spot.at("BTCUSDT").max_amount, 2e6);

  bm::GetOptionSymbolData o;
  o.symbol = "BTC-29MAR24-500-C";
  // The type is accepted in capitals here, while the failing cases below use "Call".
  o.options_type = "CALL";
  o.base_coin = "BTC";
  o.quote_coin = "USD";
  o.settle_coin = "USDC";
  // The field is a double, and the added 0.9 ms must be cut off, not rounded up. Rounding would
  // put the delivery time one millisecond past the expected date.
  o.delivery_time = static_cast<double>(ms(at(2024, 3, 29))) + 0.9;
  o.lot_size_filter.qty_step = 0.01;
  o.price_filter.tick_size = 5;
  auto info = bm::into_unified(o);
  ASSERT_TRUE(info) << info.error().display();
  ASSERT_TRUE(info->option_info);
  EXPECT_EQ(info->option_info->option_type, ent::OptionType::Call);
  // The strike is not a field of the record; it is read from the third dash-separated part of the
  // symbol.
  EXPECT_EQ(info->option_info->price, 500);
  EXPECT_EQ(info->option_info->delivery_time, at(2024, 3, 29));
  EXPECT_EQ(info->quantity_precision, 2);
  // The quote is rebuilt from the parsed date, strike and type, without the base coin. A whole
  // strike prints as 500, with no decimal point, so that the text matches the symbol again.
  EXPECT_EQ(bm::option_quote(*info->option_info), "29MAR24-500-C");

  // Symbols that cannot give a strike. Three parts are too few to split, an empty third part fails
  // as an empty number, and "x5" fails as a malformed one.
  struct Case {
    std::string symbol, type, error;
  } cases[] = {{"BTC-29MAR24-500", "Call", "Failed to extract option info from symbol BTC-29MAR24-500"},
               {"BTC-29MAR24--C", "Call", "cannot parse float from empty string"},
               {"BTC-29MAR24-x5-C", "Call", "invalid float literal"}};
  for (const auto& c : cases) {
    o.symbol = c.symbol;
    // The list form is used here, so a row that fails must surface as an error of the entire call,
    // not as an entry missing from the map.
    auto r = bm::into_unified(bm::GetOptionSymbolResult{"option", {o}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.error);
  }
  // A fifth part after the type letter is tolerated.
  o.symbol = "BTC-29MAR24-500-C-extra";
  // The type comes from this field and not from the symbol: the name still has a C, yet an empty
  // type gives a Put.
  o.options_type = "";
  auto put = bm::into_unified(o);
  ASSERT_TRUE(put);
  EXPECT_EQ(put->option_info->option_type, ent::OptionType::Put);
}

TEST(BybitConversions, OrderReplies) {
  // The reply holds little more than the two ids. Side, price, quantity and the reduce-only flag
  // of the unified order have to come from the request.
  bm::Response<bm::CreateOrderResult> created{0, "OK", {"abc", "def"}, {}, 1};
  ent::OrderRequest req{.currency_pair = ent::CurrencyPair("BTC", "USDT"),
                        .side = ent::OrderSide::Sell,
                        .order_type = ent::OrderType::market(),
                        .quantity = 0.5,
                        .price = 100,
                        .reduce_only = true};
  auto o = bm::into_unified(created, req, ent::Exchange::BybitLinear);
  EXPECT_EQ(o.exchange_order_id.value, "abc");
  EXPECT_EQ(o.client_order_id.value, "def");
  EXPECT_EQ(o.symbol, "BTC/USDT");
  EXPECT_EQ(o.price, 100);
  EXPECT_EQ(o.quantity, 0.5);
  EXPECT_EQ(o.is_reduce_only, true);
  // The raw result stays attached as orig and serializes with the exchange's own key names.
  EXPECT_EQ(json::serialize(bm::to_value(o.orig)), R"({"orderId":"abc","orderLinkId":"def"})");

  // Option symbols come from the request's extra parameters.
  struct Case {
    // A missing parameter leaves its part of the name empty, but the dashes stay: a lone strike of
    // 1 gives "BTC--1-", and no parameters at all give "BTC---".
    std::optional<ent::Params> extra;
    std::string symbol;
  } cases[] = {
      {ent::Params{{"option_price", "50000"}, {"option_delivery_date", std::to_string(ms(at(2024, 12, 27)))},
                   {"option_type", "Call"}},
       "BTC-27DEC24-50000-C"},
      {ent::Params{{"option_price", "50000"}, {"option_delivery_date", std::to_string(ms(at(2025, 1, 5)))},
                   {"option_type", "x"}},
       "BTC-5JAN25-50000-P"},
      {ent::Params{{"option_type", "c"}}, "BTC---C"},
      {ent::Params{{"option_price", "1"}}, "BTC--1-"},
      {std::nullopt, "BTC---"},
  };
  // The name takes the base coin alone; the USDT quote is dropped. The date is given in
  // milliseconds and printed without a leading zero, so 5 January 2025 becomes 5JAN25. "Call" and
  // "c" both give C, the unknown "x" gives P, and an absent type gives no letter.
  for (const auto& c : cases) {
    req.extra_params = c.extra;
    EXPECT_EQ(bm::into_unified(created, req, ent::Exchange::BybitOption).symbol, c.symbol);
  }
  // With an empty quote the slash is left out too, giving "BTC" and not "BTC/".
  req.currency_pair = ent::CurrencyPair("BTC", "");
  req.extra_params.reset();
  EXPECT_EQ(bm::into_unified(created, req, ent::Exchange::BybitLinear).symbol, "BTC");

  ent::ReplaceOrderRequest amend;
  amend.currency_pair = ent::CurrencyPair("ETH", "USDT");
  amend.side = ent::OrderSide::Buy;
  amend.order_type = ent::OrderType::limit();
  amend.time_in_force = ent::TimeInForce::FOK;
  auto a = bm::into_unified(bm::Response<bm::ReplaceOrderResult>{0, "", {"1", "2"}, {}, 1}, amend, ent::Exchange::BybitLinear);
  // Order type and time in force stay empty even though the amend request sets both; side and
  // symbol are still copied from it.
  EXPECT_FALSE(a.order_type);
  EXPECT_FALSE(a.time_in_force);
  EXPECT_EQ(a.side, ent::OrderSide::Buy);
  EXPECT_EQ(a.symbol, "ETH/USDT");

  // A cancel conversion gets no request, so the ids and the exchange argument are all it can fill
  // in.
  auto c = bm::cancel_into_unified(bm::Response<bm::CancelOrderResult>{0, "", {"1", ""}, {}, 1}, ent::Exchange::BybitInverse);
  EXPECT_EQ(c.exchange, ent::Exchange::BybitInverse);
  EXPECT_EQ(c.client_order_id.value, "");
  // The optionals are tested for presence, not value: a reduce-only flag that held false would
  // still fail this check.
  EXPECT_FALSE(c.symbol || c.side || c.order_type || c.time_in_force || c.price || c.quantity || c.is_reduce_only);
}

// Symbol table for the tests below, holding BTCUSDT alone. Lookups of XRPUSDT rely on its absence
// to reach the error path, so adding that symbol here would break them.
bm::SymbolInfoMap symbols() {
  auto m = bm::into_unified(bm::GetFuturesSymbolResult{"linear", {row("BTCUSDT", 0.001, 0.1)}});
  return *m;
}

TEST(BybitConversions, FundingRate) {
  bm::RecentFundingRate r;
  r.symbol = "BTCUSDT";
  r.funding_rate = 0.0001;
  r.next_funding_time = 1500;
  r.mark_price = 35000.5;
  r.index_price = 35000;
  // The pair is found through the symbol table; the name itself is not split. That is why XRPUSDT
  // below fails although its coins could be read from the text.
  auto f = bm::into_unified(r, ent::Exchange::BybitLinear, symbols());
  ASSERT_TRUE(f);
  EXPECT_EQ(f->symbol, ent::CurrencyPair("BTC", "USDT"));
  EXPECT_EQ(f->next_funding_time, DateTime(milliseconds(1500)));
  EXPECT_EQ(f->mark_price, 35000.5);
  EXPECT_EQ(f->index_price, 35000);
  r.symbol = "XRPUSDT";
  EXPECT_EQ(bm::into_unified(r, ent::Exchange::BybitLinear, symbols()).error().display(),
            "cannot find symbol info for symbol: XRPUSDT");
}

TEST(BybitConversions, OpenOrders) {
  const bm::GetOrderData d{.order_id = "1",
                           .symbol = "BTCUSDT",
                           .price = 10,
                           .qty = 2,
                           .side = ent::OrderSide::Sell,
                           .time_in_force = ent::TimeInForce::IOC,
                           .order_type = ent::OrderType::limit(),
                           .reduce_only = true};
  bm::GetOrderResult r{"cursor", "linear", {d, d, d}};
  // The three rows start as copies of d, and just the last gets a new id. A conversion that shared
  // one row between the orders would show the wrong id in orig.
  r.list[2].order_id = "3";
  auto orders = bm::into_unified(r);
  ASSERT_TRUE(orders);
  ASSERT_EQ(orders->size(), 3u);
  EXPECT_EQ((*orders)[2].exchange_order_id.value, "3");
  EXPECT_EQ((*orders)[2].orig.order_id, "3");  // each order keeps its own row
  EXPECT_EQ((*orders)[0].exchange, ent::Exchange::BybitLinear);
  EXPECT_EQ((*orders)[0].price, 10);
  EXPECT_EQ((*orders)[0].is_reduce_only, true);
  // The exchange is derived from the category of the reply, which covers all its rows; this
  // conversion takes no exchange argument.
  for (auto [category, kind] : {std::pair{"spot", ent::Exchange::BybitSpot}, std::pair{"inverse", ent::Exchange::BybitInverse},
                                std::pair{"option", ent::Exchange::BybitOption}}) {
    r.category = category;
    EXPECT_EQ((*bm::into_unified(r))[0].exchange, kind);
  }
  // The unknown category is an error even with no orders, and its name appears in quotes here,
  // unlike in the instrument conversion.
  r.category = "Spot";
  r.list.clear();
  EXPECT_EQ(bm::into_unified(r).error().display(), "Unknown category: \"Spot\"");
}

TEST(BybitConversions, OrderBook) {
  bm::Response<bm::OrderBookSnapShotData> reply;
  // Levels are price then quantity. The second bid has quantity 0 and must survive the conversion,
  // since dropping it would hide an emptied level from the reader of the book.
  reply.result = {"BTCUSDT", {{2, 1}, {3, 0}}, {{1, 5}}, 42, 1500};
  auto book = bm::into_unified(reply, ent::Exchange::BybitLinear, symbols());
  ASSERT_TRUE(book);
  EXPECT_EQ(book->symbol, ent::CurrencyPair("BTC", "USDT"));
  ASSERT_EQ(book->bids.size(), 2u);
  EXPECT_EQ(book->bids[0], (ent::Level{2, 1, ent::LevelAction::Update}));
  EXPECT_EQ(book->bids[1].quantity, 0);
  EXPECT_EQ(book->update_id, 42u);
  EXPECT_EQ(book->timestamp, DateTime(milliseconds(1500)));
  // The book as a whole is marked as a snapshot, although its levels carry the Update action.
  EXPECT_EQ(book->data_type, ent::OrderBookDataType::Snapshot);

  bm::SymbolInfoMap options;
  ent::UnifiedSymbolInfo call;
  call.symbol = ent::CurrencyPair("BTC", "USDC");
  call.option_info = ent::UnifiedOptionInfo{500, "USDC", ent::OptionType::Call, at(2024, 3, 29)};
  // The map stores a copy, so call can be changed and reused for the next entry without touching
  // this one.
  options["BTC-29MAR24-500-C"] = call;
  call.option_info->delivery_time = at(2025, 1, 5);
  call.option_info->option_type = ent::OptionType::Put;
  call.option_info->price = 0.5;
  options["BTC-5JAN25-0.5-P"] = call;
  call.option_info.reset();
  options["NOINFO"] = call;
  reply.result.s = "BTC-29MAR24-500-C";
  // For an option the quote of the table entry, USDC, is replaced by the text built from its
  // option info, so that contracts on the same coin stay distinct.
  EXPECT_EQ(bm::into_unified(reply, ent::Exchange::BybitOption, options)->symbol,
            ent::CurrencyPair("BTC", "29MAR24-500-C"));
  reply.result.s = "BTC-5JAN25-0.5-P";
  // A fractional strike keeps its decimals: 0.5 prints as "0.5".
  EXPECT_EQ(bm::into_unified(reply, ent::Exchange::BybitOption, options)->symbol.quote, "5JAN25-0.5-P");
  reply.result.s = "NOINFO";
  EXPECT_TRUE(bm::into_unified(reply, ent::Exchange::BybitOption, options).error().display().starts_with("invalid option info: "));
  // The same entry passes as linear: option info is required just when the exchange is the option
  // one.
  EXPECT_TRUE(bm::into_unified(reply, ent::Exchange::BybitLinear, options));
  reply.result.s = "ETHUSDT";
  EXPECT_EQ(bm::into_unified(reply, ent::Exchange::BybitLinear, {}).error().display(),
            "cannot find symbol info for symbol: ETHUSDT");
}

TEST(BybitConversions, BatchRepliesMarkRejectedEntries) {
  bm::Response<bm::CreateBatchOrderInfo> reply;
  // The second entry has an empty order id, as a refused order would. It must stay in the output
  // so that results still line up with the requests.
  reply.result.list = {{"1", "a", "option", "BTCUSDT", "100", {}}, {"", "b", "linear", "ETHUSDT", "", {}},
                       {"3", "c", "linear", "XRPUSDT", "300", {}}};
  auto plain = bm::into_unified(reply, ent::Exchange::BybitLinear);
  ASSERT_EQ(plain.size(), 3u);
  // The exchange comes from the argument, not from the entry, whose own category is "option".
  EXPECT_EQ(plain[0].exchange, ent::Exchange::BybitLinear);
  EXPECT_EQ(plain[0].symbol, "BTCUSDT");
  EXPECT_FALSE(plain[0].price || plain[0].quantity || plain[0].side || plain[0].order_type || plain[0].is_reduce_only);
  EXPECT_EQ(json::serialize(bm::to_value(plain[0].orig)),
            R"({"category":"option","createAt":"100","orderId":"1","orderLinkId":"a","symbol":"BTCUSDT"})");

  // The verdicts carry no id and are matched to the entries by position: the second one, with code
  // 110007, marks entry 1. Code 0 leaves an entry unmarked. Reordering or filtering the entries
  // before this match would blame the wrong order.
  reply.ret_ext_info["list"] = *json::parse(R"([{"code":0,"msg":"OK"},{"code":110007,"msg":"no money"},{"code":0,"msg":"OK"}])");
  auto marked = bm::into_unified(reply, ent::Exchange::BybitLinear);
  ASSERT_EQ(marked.size(), 3u);
  EXPECT_FALSE(marked[0].orig.rejection);
  ASSERT_TRUE(marked[1].orig.rejection);
  EXPECT_EQ(marked[1].orig.rejection->code, 110007);
  EXPECT_EQ(marked[1].exchange_order_id.value, "");
  EXPECT_EQ(marked[1].client_order_id.value, "b");
  // A rejected entry gains the keys code and msg; the unmarked one above is written without them.
  EXPECT_EQ(json::serialize(bm::to_value(marked[1].orig)),
            R"({"category":"linear","code":110007,"createAt":"","msg":"no money","orderId":"","orderLinkId":"b","symbol":"ETHUSDT"})");
  EXPECT_EQ(marked[2].exchange_order_id.value, "3");

  bm::Response<bm::CancelBatchOrderInfo> cancel;
  cancel.result.list = {{"9", "z", "linear", "BTCUSDT", {}}};
  EXPECT_EQ(json::serialize(bm::to_value(bm::cancel_into_unified(cancel, ent::Exchange::BybitLinear)[0].orig)),
            R"({"category":"linear","orderId":"9","orderLinkId":"z","symbol":"BTCUSDT"})");
  EXPECT_TRUE(bm::replace_into_unified(bm::Response<bm::ReplaceBatchOrderInfo>{}, ent::Exchange::BybitLinear).empty());
}

TEST(BybitConversions, PositionSidesAndMargins) {
  struct Case {
    // Side names are matched with their case, so index 0 with "buy" fails, and the message blames
    // the index although the side is at fault. An unknown index is an error when a side is open,
    // as with 3 and "Sell", but 7 with "None" is just a closed position.
    int idx;
    std::string side;
    std::optional<ent::PositionSide> expected;  // none: "invalid position index: <idx>"
  } cases[] = {{0, "Buy", ent::PositionSide::OneWayLong},   {0, "Sell", ent::PositionSide::OneWayShort},
               {2, "Buy", ent::PositionSide::HedgeLong},    {1, "Sell", ent::PositionSide::HedgeShort},
               {7, "None", ent::PositionSide::Closed},      {0, "", ent::PositionSide::Closed},
               // A closed hedge leg (no side) is named by its index: the other leg stays open.
               {1, "", ent::PositionSide::HedgeLong},       {2, "", ent::PositionSide::HedgeShort},
               {2, "None", ent::PositionSide::HedgeShort},
               {3, "Sell", std::nullopt},                   {0, "buy", std::nullopt}};
  for (const auto& c : cases) {
    // The cases share their assertions, so this adds the index and side to a failure message.
    SCOPED_TRACE(std::to_string(c.idx) + " " + c.side);
    bm::PositionInfo p;
    p.symbol = "BTCUSDT";
    p.position_idx = static_cast<std::uint8_t>(c.idx);
    p.side = c.side;
    auto r = bm::into_unified(p, ent::Exchange::BybitLinear, symbols());
    if (c.expected) {
      ASSERT_TRUE(r);
      EXPECT_EQ(r->position_side, *c.expected);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().display(), "invalid position index: " + std::to_string(c.idx));
    }
  }
  // The order of the checks differs between the REST row and the push row.
  bm::PositionInfo rest;
  rest.symbol = "XRPUSDT";
  rest.trade_mode = 2;
  // The row has two faults, an unlisted symbol and a bad trade mode; the message shows which check
  // runs first. Here it is the trade mode.
  EXPECT_EQ(bm::into_unified(rest, ent::Exchange::BybitLinear, symbols()).error().display(), "invalid trade mode: 2");
  bm::Position push;
  push.symbol = "XRPUSDT";
  push.trade_mode = 2;
  // With the same two faults the push row reports the symbol first, in a wording of its own that
  // also names the exchange.
  EXPECT_EQ(bm::into_unified(push, ent::Exchange::BybitLinear, symbols()).error().display(),
            "Cannot find symbol info for XRPUSDT in exchange bybit_linear");
  rest.symbol = "XRPUSDT";
  // With a valid trade mode the REST row gets as far as the symbol lookup.
  rest.trade_mode = 1;
  EXPECT_EQ(bm::into_unified(rest, ent::Exchange::BybitLinear, symbols()).error().display(),
            "cannot find symbol info for symbol: XRPUSDT");
}

TEST(BybitConversions, PositionValues) {
  bm::PositionInfo rest;
  rest.symbol = "BTCUSDT";
  rest.side = "Buy";
  rest.size = 2;
  rest.average_entry_price = 30000.0;
  rest.leverage = 10.0;
  rest.trade_mode = 1;
  rest.updated_time = std::uint64_t{1500};
  auto p = bm::into_unified(rest, ent::Exchange::BybitLinear, symbols());
  ASSERT_TRUE(p);
  EXPECT_EQ(p->entry_price, 30000);
  // Initial margin is entry price times size divided by leverage: 30000 * 2 / 10 = 6000.
  EXPECT_EQ(p->initial_margin, 6000);
  EXPECT_EQ(p->margin, ent::PositionMargin::Isolated);
  EXPECT_EQ(p->updated_time, DateTime(milliseconds(1500)));
  // A REST row leaves the cumulative realized profit empty, while the push row below fills it.
  EXPECT_FALSE(p->cumulative_realized_pnl);
  rest.average_entry_price = std::nullopt;
  rest.leverage = std::nullopt;
  rest.updated_time = std::nullopt;
  p = bm::into_unified(rest, ent::Exchange::BybitLinear, symbols());
  // A missing entry price counts as 0 and a missing leverage as 1, so the margin is 0 * 2 / 1 = 0
  // and there is no division by zero. The update time has no such default and stays empty.
  EXPECT_EQ(p->entry_price, 0);
  EXPECT_EQ(p->initial_margin, 0);
  EXPECT_EQ(p->leverage, 1.0);
  EXPECT_FALSE(p->updated_time);

  bm::Position push;
  push.symbol = "BTC-5JAN25-50000-C";
  push.side = "Sell";
  push.size = 1.5;
  push.entry_price = 100;
  push.cum_realised_pnl = -2;
  push.updated_time = 1500;
  bm::SymbolInfoMap options;
  ent::UnifiedSymbolInfo call;
  call.symbol = ent::CurrencyPair("BTC", "USDC");
  call.option_info = ent::UnifiedOptionInfo{50000, "USDC", ent::OptionType::Call, at(2025, 1, 5)};
  options[push.symbol] = call;
  auto o = bm::into_unified(push, ent::Exchange::BybitOption, options);
  ASSERT_TRUE(o) << o.error().display();
  EXPECT_EQ(o->symbol, ent::CurrencyPair("BTC", "5JAN25-50000-C"));
  // No leverage is set on the push row, so 1 applies: 100 * 1.5 / 1 = 150.
  EXPECT_EQ(o->initial_margin, 150);
  EXPECT_EQ(o->leverage, 1.0);
  EXPECT_EQ(o->cumulative_realized_pnl, -2);
  EXPECT_EQ(o->position_side, ent::PositionSide::OneWayShort);
  // A read's row of the same option names it alike (the position a push names, not its coin and
  // settle coin).
  bm::PositionInfo read;
  read.symbol = push.symbol;
  read.side = "Sell";
  read.size = 1.5;
  auto listed = bm::into_unified(read, ent::Exchange::BybitOption, options);
  ASSERT_TRUE(listed) << listed.error().display();
  EXPECT_EQ(listed->symbol.to_string(), o->symbol.to_string());
  // The symbol is still in the table but no longer has option info. Both kinds of row must then
  // fail and not fall back to the BTC/USDC pair.
  options[push.symbol].option_info.reset();
  EXPECT_TRUE(bm::into_unified(push, ent::Exchange::BybitOption, options).error().display().starts_with("invalid option info: {"));
  EXPECT_TRUE(bm::into_unified(read, ent::Exchange::BybitOption, options).error().display().starts_with("invalid option info: {"));
}

TEST(BybitConversions, WalletBalance) {
  // The sample mixes the forms a number can take: empty text, "INF", a comma inside the digits and
  // a bare JSON number. Parsing must accept them all before the conversion runs.
  auto result = json::from_str<bm::GetBalanceResult>(R"({"list":[
    {"accountType":"UNIFIED","accountIMRate":"","accountMMRate":"","totalEquity":"","totalWalletBalance":"",
     "totalMarginBalance":"1,5","totalAvailableBalance":"","totalPerpUPL":"","totalInitialMargin":"",
     "totalMaintenanceMargin":"0.2","coin":[
       {"coin":"USDT","equity":"","usdValue":"","walletBalance":"INF","borrowAmount":"","availableToBorrow":"9",
        "availableToWithdraw":"","accruedInterest":"","totalOrderIM":"","totalPositionIM":"","totalPositionMM":"",
        "unrealisedPnl":"","cumRealisedPnl":""},
       {"coin":"BTC","equity":"","usdValue":"","walletBalance":12,"borrowAmount":"","availableToBorrow":"",
        "availableToWithdraw":"0.5","accruedInterest":"","totalOrderIM":"","totalPositionIM":"","totalPositionMM":"",
        "unrealisedPnl":"","cumRealisedPnl":""}]},
    {"accountType":"CONTRACT","accountIMRate":"","accountMMRate":"","totalEquity":"","totalWalletBalance":"",
     "totalMarginBalance":"","totalAvailableBalance":"","totalPerpUPL":"","totalInitialMargin":"3",
     "totalMaintenanceMargin":"","coin":[]}]})");
  ASSERT_TRUE(result) << result.error().message;
  auto rows = bm::into_unified(*result, ent::Exchange::BybitInverse);
  // Rows are made per coin, not per account: the first account gives two, and the second, with an
  // empty coin list, gives none.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(std::isinf(rows[0].wallet_balance));
  // The available balance follows availableToWithdraw, which is empty and counts as 0; the 9 in
  // availableToBorrow is not used.
  EXPECT_EQ(rows[0].available_balance, 0);
  // The comma is removed as a separator and not read as a decimal point, so "1,5" becomes 15. The
  // value belongs to the account and is carried onto the coin's row.
  EXPECT_EQ(rows[0].margin_balance, 15);
  // Empty text means "no value" for the initial margin, whereas an empty balance becomes 0. The 3
  // of the second account must not leak into this row.
  EXPECT_FALSE(rows[0].initial_margin);
  EXPECT_EQ(rows[0].maintenance_margin, 0.2);
  EXPECT_EQ(rows[1].wallet_balance, 12);
  EXPECT_EQ(rows[1].available_balance, 0.5);
  EXPECT_EQ(rows[1].exchange, ent::Exchange::BybitInverse);
  EXPECT_TRUE(bm::into_unified(bm::GetBalanceResult{}, ent::Exchange::BybitLinear).empty());
}

}  // namespace
