// Order parameters: the spot filter checks and the futures order types x hedge mode x
// reduce-only table.
#include <cmath>

#include <gtest/gtest.h>

#include "qz-core/src/domain/exchanges/common.hpp"
#include "qz-exchanges/src/binance/contract/orders.hpp"
#include "qz-exchanges/src/binance/spot/orders.hpp"
#include "qz-exchanges/tests/binance/fake_binance.hpp"

namespace {

namespace ent = qz_core::domain::exchanges::entities;
namespace json = qz_core::utils::json;
namespace bm = qz_exchanges::binance::records;
namespace fo = qz_exchanges::binance::contract::orders;
namespace so = qz_exchanges::binance::spot::orders;
namespace spot = qz_exchanges::binance::spot::records;
using Query = std::map<std::string, std::string>;
using K = ent::OrderType::Kind;
using binance_test::order;
using Kind = qz_core::domain::exchanges::common::ExchangeErrorType::Kind;

// The kind of an ExchangeError failure (Unknown for a plain message error).
Kind invalid_kind(const qz_core::utils::Error& error) {
  const auto* e = error.payload_as<qz_core::domain::exchanges::common::ExchangeError>();
  return e ? e->error_type.kind : Kind::Unknown;
}

// Keys the sample's symbols by the venue's name, such as "BTCUSDT", which is how order_query's map
// is looked up. Each call builds a new map, so a test may change its filters freely.
so::SymbolMap spot_symbols() {
  auto info = json::from_str<spot::SymbolInfoResult>(binance_test::spot_exchange_info());
  EXPECT_TRUE(info);
  so::SymbolMap out;
  for (auto& s : info->symbols) out[s.symbol] = s;
  return out;
}

// One order and what order_query must make of it. value_price is the reference price for the
// minimum value check: without one the check is skipped, while a price of 0.0 is checked and
// fails, because the value is then 0.
struct SpotCase {
  const char* name;
  ent::OrderRequest order;
  std::optional<double> value_price;
  std::variant<Query, const char*> expected;  // the query, or the error text
};

TEST(BinanceSpotOrders, FilterChecksAndParameters) {
  const auto symbols = spot_symbols();
  // Takes the order by value, so the shared "limit" order stays as it is for the next row.
  auto with = [](ent::OrderRequest o, auto edit) {
    edit(o);
    return o;
  };
  // Worth 0.0015 x 30000 = 45, well above the minimum of 5, so rows built on it fail only for the
  // reason they name.
  const auto limit = order(K::Limit, ent::OrderSide::Buy, 0.0015, 30000);
  // Quantities are cut, not rounded: 0.123456789 becomes 0.12345, five decimals for the lot
  // minimum of 1e-5. The value is taken after the cut: 0.000169 becomes 0.00016, and 0.00016 x
  // 25000 is 4.0, below 5. At the bounds, 0.00001 x 500000 is exactly 5 and passes. For stops,
  // side and direction together choose the type: selling on the way down or buying on the way up
  // is a stop-loss, the other two pairs are take-profits. A stop-market order sends no price and
  // drops an extra "timeInForce".
  const SpotCase cases[] = {
      {"limit: truncated quantity, price and time in force as given",
       with(limit, [](auto& o) { o.client_order_id = ent::ClientOrderId("my-1"); }), 30000,
       Query{{"newClientOrderId", "my-1"}, {"price", "30000"}, {"quantity", "0.0015"}, {"side", "BUY"},
             {"symbol", "BTCUSDT"}, {"timeInForce", "GTC"}, {"type", "LIMIT"}}},
      {"quantity cut to the lot's decimals", order(K::Limit, ent::OrderSide::Sell, 0.123456789, 100), 100,
       Query{{"price", "100"}, {"quantity", "0.12345"}, {"side", "SELL"}, {"symbol", "BTCUSDT"},
             {"timeInForce", "GTC"}, {"type", "LIMIT"}}},
      {"market buy sends its own truncated quantity", order(K::Market, ent::OrderSide::Buy, 0.5, 100), 100,
       Query{{"quantity", "0.5"}, {"side", "BUY"}, {"symbol", "BTCUSDT"}, {"type", "MARKET"}}},
      {"market without a reference price: no value check", order(K::Market, ent::OrderSide::Sell, 0.001, 0),
       std::nullopt, Query{{"quantity", "0.001"}, {"side", "SELL"}, {"symbol", "BTCUSDT"}, {"type", "MARKET"}}},
      {"market below the minimum value", order(K::Market, ent::OrderSide::Sell, 0.001, 0), 0.0,
       "The order value is invalid: 0.0, order value must be at least: 5.0"},
      {"the value of the quantity sent below the minimum", order(K::Limit, ent::OrderSide::Buy, 0.000169, 25000),
       25000, "The order value is invalid: 4.0, order value must be at least: 5.0"},
      // The venue's own type names: LIMIT_MAKER with its price; a stop with its trigger as "stopPrice"
      // (an extra "stopPrice" still wins).
      {"limit maker", order(K::LimitMaker, ent::OrderSide::Buy, 0.01, 30000), 30000,
       Query{{"price", "30000"}, {"quantity", "0.01"}, {"side", "BUY"}, {"symbol", "BTCUSDT"}, {"type", "LIMIT_MAKER"}}},
      {"a selling stop-market order below the price is a stop-loss",
       with(order(ent::OrderType::stop_market(ent::Direction::Down, 25000), ent::OrderSide::Sell, 0.01, 30000),
            [](auto& o) { o.extra_params = ent::Params{{"stopPrice", "25001"}, {"timeInForce", "IOC"}}; }),
       30000,
       Query{{"quantity", "0.01"}, {"side", "SELL"}, {"stopPrice", "25001"}, {"symbol", "BTCUSDT"}, {"type", "STOP_LOSS"}}},
      {"a buying stop-limit order above the price is a stop-loss",
       order(ent::OrderType::stop_limit(ent::Direction::Up, 35000), ent::OrderSide::Buy, 0.01, 35100), 35100,
       Query{{"price", "35100"}, {"quantity", "0.01"}, {"side", "BUY"}, {"stopPrice", "35000"}, {"symbol", "BTCUSDT"},
             {"timeInForce", "GTC"}, {"type", "STOP_LOSS_LIMIT"}}},
      {"a buying stop-market order below the price is a take-profit",
       order(ent::OrderType::stop_market(ent::Direction::Down, 20000), ent::OrderSide::Buy, 0.01, 0), 20000,
       Query{{"quantity", "0.01"}, {"side", "BUY"}, {"stopPrice", "20000"}, {"symbol", "BTCUSDT"}, {"type", "TAKE_PROFIT"}}},
      {"a selling stop-limit order above the price is a take-profit",
       order(ent::OrderType::stop_limit(ent::Direction::Up, 40000), ent::OrderSide::Sell, 0.01, 39900), 39900,
       Query{{"price", "39900"}, {"quantity", "0.01"}, {"side", "SELL"}, {"stopPrice", "40000"}, {"symbol", "BTCUSDT"},
             {"timeInForce", "GTC"}, {"type", "TAKE_PROFIT_LIMIT"}}},
      {"post-only limit: the time in force as given, the flag unused",
       with(limit, [](auto& o) {
         o.time_in_force = ent::TimeInForce::PostOnly;
         o.post_only = true;
       }),
       30000,
       Query{{"price", "30000"}, {"quantity", "0.0015"}, {"side", "BUY"}, {"symbol", "BTCUSDT"},
             {"timeInForce", "PostOnly"}, {"type", "LIMIT"}}},
      {"the venue's extras pass, others do not",
       with(order(K::Market, ent::OrderSide::Buy, 0.01, 30000),
            [](auto& o) { o.extra_params = ent::Params{{"quoteOrderQty", "100"}, {"Referer", "x"}}; }),
       30000,
       Query{{"quantity", "0.01"}, {"quoteOrderQty", "100"}, {"side", "BUY"}, {"symbol", "BTCUSDT"}, {"type", "MARKET"}}},
      {"quantity equal to the bounds passes", order(K::Limit, ent::OrderSide::Buy, 0.00001, 500000), 500000,
       Query{{"price", "500000"}, {"quantity", "0.00001"}, {"side", "BUY"}, {"symbol", "BTCUSDT"},
             {"timeInForce", "GTC"}, {"type", "LIMIT"}}},
      // The bounds named are those of both lots: LOT_SIZE from 1e-5, MARKET_LOT_SIZE up to 112.2110882.
      {"above the market maximum, limit orders too", order(K::Limit, ent::OrderSide::Buy, 200, 30000), 30000,
       "The quantity is invalid: 200.0, quantity must be within: 1e-5, and: 112.2110882"},
      {"not a number", order(K::Limit, ent::OrderSide::Buy, std::nan(""), 30000), 30000,
       "The quantity is invalid: NaN, quantity must be within: 1e-5, and: 112.2110882"},
      {"unknown pair",
       with(limit, [](auto& o) { o.currency_pair = ent::CurrencyPair("XRP", "USDT"); }), 30000,
       "This currency pair is invalid: CurrencyPair { base: \"XRP\", quote: \"USDT\" }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The reference price is handed in separately and not read from the order, which is how a
    // market order with price 0 can still be checked for its value.
    auto q = so::order_query(symbols, c.order, c.value_price);
    // The alternative held by the variant decides the branch: a Query means the order must pass
    // with exactly these parameters, no more and no fewer, and a text means it must be refused.
    if (const auto* expected = std::get_if<Query>(&c.expected)) {
      ASSERT_TRUE(q) << q.error().display();
      EXPECT_EQ(*q, *expected);
    } else {
      ASSERT_FALSE(q);
      EXPECT_EQ(q.error().display(), std::get<const char*>(c.expected));
      // Messages that start with "The " are those for a broken bound and must carry the
      // InvalidOrder kind, so that callers can tell them by kind without reading the text. "This
      // currency pair..." does not match the prefix and is left out.
      if (std::string_view(std::get<const char*>(c.expected)).starts_with("The "))
        EXPECT_EQ(invalid_kind(q.error()), Kind::InvalidOrder);
    }
  }
  // Of these three, only the market order at price 0 has to look up a price first. A market order
  // that brings a price uses it, and the limit order needs no lookup even at 0.
  EXPECT_TRUE(so::needs_reference_price(order(K::Market, ent::OrderSide::Buy, 1, 0)));
  EXPECT_FALSE(so::needs_reference_price(order(K::Market, ent::OrderSide::Buy, 1, 10)));
  EXPECT_FALSE(so::needs_reference_price(order(K::Limit, ent::OrderSide::Buy, 1, 0)));
}

TEST(BinanceSpotOrders, MissingFiltersInTheirOrder) {
  auto base = spot_symbols();
  struct Case {
    // Returns true for the filters to take away from BTCUSDT. Each case works on its own copy of
    // the symbols.
    std::function<bool(const spot::SymbolFilters&)> drop;
    const char* error;
  } cases[] = {
      {[](const auto& f) { return std::holds_alternative<bm::MarketLotSize>(f); }, "no market_min_qty"},
      {[](const auto& f) { return std::holds_alternative<bm::PriceFilter>(f); }, "no min_price"},
      {[](const auto& f) { return std::holds_alternative<bm::LotSize>(f); }, "no min_qty"},
      {[](const auto& f) {
         // Either kind can supply the minimum value, so both are removed. The case then holds
         // whichever of them the sample uses.
         return std::holds_alternative<spot::Notional>(f) || std::holds_alternative<spot::MinNotional>(f);
       },
       "no min_notional"},
      {[](const auto&) { return true; }, "no market_min_qty"},
  };
  for (const auto& c : cases) {
    auto symbols = base;
    std::erase_if(symbols.at("BTCUSDT").symbol_filters, c.drop);
    // The order itself is valid, worth 0.01 x 30000 = 300, so the missing filter is the only thing
    // that can fail. With every filter gone, the error names the market lot, which shows that it
    // is looked for first.
    auto q = so::order_query(symbols, order(K::Limit, ent::OrderSide::Buy, 0.01, 30000), 30000);
    ASSERT_FALSE(q);
    EXPECT_EQ(q.error().display(), c.error);
  }
  // A lot minimum of 0 truncates to whole units.
  auto whole = base;
  // Only min_qty changes and the other fields of the filter stay, so the number of decimals
  // follows the minimum.
  for (auto& f : whole.at("BTCUSDT").symbol_filters)
    if (auto* lot = std::get_if<bm::LotSize>(&f)) lot->min_qty = 0;
  auto q = so::order_query(whole, order(K::Limit, ent::OrderSide::Buy, 2.7, 30000), 30000);
  ASSERT_TRUE(q);
  // 2.7 is cut to 2 and not rounded up to 3.
  EXPECT_EQ(q->at("quantity"), "2");
}

// Round numbers for the futures tests. The lot's minimum of 0.001 sets three decimals and the
// lower bound. The upper bound in force is the market lot's 120, far below the lot's own 1000, so
// a test can tell which of the two was used. All four parts are set here, and the refusal tests
// take them away one at a time.
bm::FuturesRules futures_rules() {
  bm::FuturesRules r;
  r.price = bm::PriceFilter{0.1, 100000, 0.1};
  r.lot = bm::LotSize{0.001, 1000, 0.001};
  r.market_lot = bm::MarketLotSize{0.001, 120, 0.001};
  r.min_notional = bm::FuturesMinNotional{5};
  return r;
}

TEST(BinanceFuturesOrders, TypesHedgeModeAndReduceOnly) {
  const auto rules = futures_rules();
  struct Case {
    const char* name;
    ent::OrderRequest order;
    Query expected;
  };
  // The order is a copy, so market_buy and market_sell keep their one-way, opening form for the
  // other rows.
  auto with = [](ent::OrderRequest o, bool hedge, bool reduce_only) {
    o.hedge_mode = hedge;
    o.reduce_only = reduce_only;
    return o;
  };
  // 0.0019 has one decimal more than the lot allows, so a market order must send 0.001. The limit
  // row further down uses the same quantity and sends it whole.
  const auto market_buy = order(K::Market, ent::OrderSide::Buy, 0.0019, 30000);
  const auto market_sell = order(K::Market, ent::OrderSide::Sell, 0.0019, 30000);
  const Query market_base{{"quantity", "0.001"}, {"symbol", "BTCUSDT"}, {"type", "MARKET"}};
  // Joins two parameter sets; where both have a key, the second one wins. Both are copies, so
  // market_base does not change.
  auto plus = [](Query q, Query more) {
    for (auto& [k, v] : more) q[k] = v;
    return q;
  };
  // In one-way mode the position side is BOTH and "reduceOnly" is sent. In hedge mode the position
  // side carries that meaning and "reduceOnly" is not sent: a buy opens LONG and a sell opens
  // SHORT, while with reduce-only a sell closes LONG and a buy closes SHORT. Taking the position
  // side from the order side alone would open a new position where one should be closed.
  const Case cases[] = {
      {"market: truncated quantity", market_buy, plus(market_base, {{"positionSide", "BOTH"}, {"side", "BUY"}})},
      {"one-way reduce-only", with(market_sell, false, true),
       plus(market_base, {{"positionSide", "BOTH"}, {"reduceOnly", "true"}, {"side", "SELL"}})},
      {"hedge buy opens long", with(market_buy, true, false), plus(market_base, {{"positionSide", "LONG"}, {"side", "BUY"}})},
      {"hedge sell opens short", with(market_sell, true, false),
       plus(market_base, {{"positionSide", "SHORT"}, {"side", "SELL"}})},
      {"hedge reduce-only sell closes long", with(market_sell, true, true),
       plus(market_base, {{"positionSide", "LONG"}, {"side", "SELL"}})},
      {"hedge reduce-only buy closes short", with(market_buy, true, true),
       plus(market_base, {{"positionSide", "SHORT"}, {"side", "BUY"}})},
      {"limit: the quantity as given", order(K::Limit, ent::OrderSide::Buy, 0.0019, 30000),
       Query{{"positionSide", "BOTH"}, {"price", "30000"}, {"quantity", "0.0019"}, {"side", "BUY"}, {"symbol", "BTCUSDT"},
             {"timeInForce", "GTC"}, {"type", "LIMIT"}}},
      {"post-only limit is GTX",
       [&] {
         auto o = order(K::Limit, ent::OrderSide::Buy, 0.01, 30000);
         // Set to IOC on purpose: post_only must win over the time in force, and the order goes
         // out as GTX.
         o.time_in_force = ent::TimeInForce::IOC;
         o.post_only = true;
         o.client_order_id = ent::ClientOrderId("c-1");
         return o;
       }(),
       Query{{"newClientOrderId", "c-1"}, {"positionSide", "BOTH"}, {"price", "30000"}, {"quantity", "0.01"},
             {"side", "BUY"}, {"symbol", "BTCUSDT"}, {"timeInForce", "GTX"}, {"type", "LIMIT"}}},
      {"stop market closes the whole position",
       order(ent::OrderType::stop_market(ent::Direction::Down, 25000.5), ent::OrderSide::Sell, 0.01, 0),
       Query{{"closePosition", "true"}, {"positionSide", "BOTH"}, {"side", "SELL"}, {"stopPrice", "25000.5"},
             {"symbol", "BTCUSDT"}, {"type", "STOP_MARKET"}}},
      {"stop limit", order(ent::OrderType::stop_limit(ent::Direction::Up, 31000), ent::OrderSide::Buy, 0.01, 31100),
       Query{{"positionSide", "BOTH"}, {"price", "31100"}, {"quantity", "0.01"}, {"side", "BUY"}, {"stopPrice", "31000"},
             {"symbol", "BTCUSDT"}, {"type", "STOP"}}},
      {"the venue's extras replace, others are ignored",
       [&] {
         // Among these extras "stopPrice" and "closePosition" replace the computed values and
         // "workingType" is added. "positionSide" and "reduceOnly" are ignored, so the extras
         // cannot change which position the order acts on. "timeInForce" has no place on a
         // stop-market order and is dropped too.
         auto o = order(ent::OrderType::stop_market(ent::Direction::Down, 25000), ent::OrderSide::Sell, 0.01, 0);
         o.extra_params = ent::Params{{"stopPrice", "24000"}, {"closePosition", "false"}, {"workingType", "MARK_PRICE"},
                                      {"timeInForce", "FOK"}, {"Referer", "x"}, {"positionSide", "LONG"},
                                      {"reduceOnly", "true"}};
         return o;
       }(),
       Query{{"closePosition", "false"}, {"positionSide", "BOTH"}, {"side", "SELL"}, {"stopPrice", "24000"},
             {"symbol", "BTCUSDT"}, {"type", "STOP_MARKET"}, {"workingType", "MARK_PRICE"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Takes the value price from the order itself where it has one, such as the trigger of a
    // stop-market order with price 0, and 30000 otherwise.
    auto p = fo::order_params(rules, c.order, fo::own_value_price(c.order).value_or(30000), ent::Exchange::BinanceLinear);
    ASSERT_TRUE(p) << p.error().display();
    EXPECT_EQ(*p, c.expected);
  }
}

TEST(BinanceFuturesOrders, Refusals) {
  const auto rules = futures_rules();
  struct Case {
    const char* name;
    // Nothing here stands for a contract without known rules. That gives the currency pair error,
    // unlike rules that are present but lack one filter.
    std::optional<bm::FuturesRules> rules;
    ent::OrderRequest order;
    std::optional<double> value_price;
    const char* error;
  };
  // Copies the full rules and lets the edit remove a part, so each row lacks exactly one filter.
  auto without = [&](auto edit) {
    auto r = rules;
    edit(r);
    return std::optional<bm::FuturesRules>(r);
  };
  // 500 is within the lot's 1000 but above the market lot's 120, and the lower limit applies to
  // limit orders as well. In the value rows, the market order's 0.0019 is cut to 0.001, so its
  // value is 0.001 x 3000 = 3.0. The limit order's 0.0016 is kept, which gives 4.8; a cut quantity
  // would have given 3.0 there too, so the row tells the two apart.
  const Case cases[] = {
      {"unknown contract", std::nullopt, order(K::Market, ent::OrderSide::Buy, 0.01, 30000), 30000,
       "This currency pair is invalid: CurrencyPair { base: \"BTC\", quote: \"USDT\" }"},
      {"no price filter", without([](auto& r) { r.price.reset(); }), order(K::Market, ent::OrderSide::Buy, 0.01, 30000),
       30000, "no min_price"},
      {"no market lot", without([](auto& r) { r.market_lot.reset(); }), order(K::Market, ent::OrderSide::Buy, 0.01, 30000),
       30000, "no market_min_qty"},
      {"no lot", without([](auto& r) { r.lot.reset(); }), order(K::Market, ent::OrderSide::Buy, 0.01, 30000), 30000,
       "no min_qty"},
      {"no minimum notional", without([](auto& r) { r.min_notional.reset(); }),
       order(K::Market, ent::OrderSide::Buy, 0.01, 30000), 30000, "no min_notional"},
      {"above the market lot, limit too", rules, order(K::Limit, ent::OrderSide::Buy, 500, 30000), 30000,
       "The quantity is invalid: 500.0, quantity must be within: 0.001 and: 120.0"},
      {"below the lot", rules, order(K::Limit, ent::OrderSide::Buy, 0.0001, 30000), 30000,
       "The quantity is invalid: 0.0001, quantity must be within: 0.001 and: 120.0"},
      {"market at price 0 against a zero reference", rules, order(K::Market, ent::OrderSide::Buy, 0.01, 0), 0.0,
       "The order value is invalid: 0.0, order value must be greater than: 5.0"},
      // The value of the quantity sent: a market order's truncated to the lot's decimals.
      {"value below the notional", rules, order(K::Market, ent::OrderSide::Buy, 0.0019, 3000), 3000,
       "The order value is invalid: 3.0, order value must be greater than: 5.0"},
      {"a limit order's as given", rules, order(K::Limit, ent::OrderSide::Buy, 0.0016, 3000), 3000,
       "The order value is invalid: 4.8, order value must be greater than: 5.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = fo::order_params(c.rules, c.order, c.value_price, ent::Exchange::BinanceLinear);
    ASSERT_FALSE(p);
    // The kind is checked below only where the rules are complete. A missing filter or an unknown
    // contract is a gap in the venue's data and not a bound that the order breaks, so those rows
    // are left out.
    EXPECT_EQ(p.error().display(), c.error);
    // A bound the order breaks is an InvalidOrder, as the venue's own refusal is.
    if (c.rules && c.rules->lot && c.rules->market_lot && c.rules->min_notional && c.rules->price)
      EXPECT_EQ(invalid_kind(p.error()), Kind::InvalidOrder);
  }
  // A limit order's value at its quantity as given: 0.0019 x 3000 is 5.7.
  EXPECT_TRUE(fo::order_params(rules, order(K::Limit, ent::OrderSide::Buy, 0.0019, 3000), 3000,
                               ent::Exchange::BinanceLinear));
  // Bounds and the notional themselves pass; a market order without a reference skips the value check.
  EXPECT_TRUE(fo::order_params(rules, order(K::Limit, ent::OrderSide::Buy, 120, 1), 1, ent::Exchange::BinanceLinear));
  // 0.001 is the smallest lot, and 0.001 x 5000 is exactly the notional of 5. The order above it
  // sits at the upper bound of 120.
  EXPECT_TRUE(fo::order_params(rules, order(K::Limit, ent::OrderSide::Buy, 0.001, 5000), 5000, ent::Exchange::BinanceLinear));
  // The same quantity with no reference at all. A reference of 0.0 would be refused, as the table
  // shows, so callers must not pass 0 for an unknown price.
  EXPECT_TRUE(fo::order_params(rules, order(K::Market, ent::OrderSide::Buy, 0.001, 0), std::nullopt,
                               ent::Exchange::BinanceLinear));
  // A market order at price 0 has no price to value it by. A stop-market order has its trigger,
  // here 7, even though its price is 0.
  EXPECT_EQ(fo::own_value_price(order(K::Market, ent::OrderSide::Buy, 1, 0)), std::nullopt);
  EXPECT_EQ(fo::own_value_price(order(ent::OrderType::stop_market(ent::Direction::Up, 7), ent::OrderSide::Buy, 1, 0)), 7);
}

TEST(BinanceFuturesOrders, Modifications) {
  // Reduce-only, hedge mode and post-only are all set to show that a modification sends none of
  // them: the expected query has the five parameters and nothing else.
  ent::ReplaceOrderRequest r;
  r.currency_pair = ent::CurrencyPair("BTC", "USDT");
  r.side = ent::OrderSide::Sell;
  r.quantity = 2.0;
  r.price = 0.1;
  r.order_id = ent::ExchangeOrderId("42");
  r.reduce_only = true;
  r.hedge_mode = true;
  r.post_only = true;
  EXPECT_EQ(fo::modify_params(r, ent::Exchange::BinanceLinear),
            (Query{{"orderId", "42"}, {"price", "0.1"}, {"quantity", "2"}, {"side", "SELL"}, {"symbol", "BTCUSDT"}}));
  // A client order id wins over the order id; a client id held as the order id goes as orderId.
  r.client_order_id = ent::ClientOrderId("c-1");
  // The order id is still "42" here. It must be left out, so that the request names its order in
  // one way only.
  EXPECT_EQ(fo::modify_params(r, ent::Exchange::BinanceLinear).count("orderId"), 0u);
  EXPECT_EQ(fo::modify_params(r, ent::Exchange::BinanceLinear).at("origClientOrderId"), "c-1");
  r.client_order_id.reset();
  // The type of the id held in order_id does not change the parameter's name. Only the
  // client_order_id field leads to "origClientOrderId".
  r.order_id = ent::ClientOrderId("c-2");
  EXPECT_EQ(fo::modify_params(r, ent::Exchange::BinanceLinear).at("orderId"), "c-2");

  // Keys come out in the map's order, so "quantity" stands before "symbol" however they were
  // given. Values stay texts, and an order without parameters still gets its own empty object,
  // which keeps the positions in the batch.
  EXPECT_EQ(fo::batch_text({{{"symbol", "BTCUSDT"}, {"quantity", "1"}}, {}}), R"([{"quantity":"1","symbol":"BTCUSDT"},{}])");
  EXPECT_EQ(fo::batch_text({}), "[]");
}

TEST(BinanceFuturesOrders, BatchCancellation) {
  // The pair is optional because a request may lack one, and the id may be of either kind. The
  // refusal cases below use both.
  auto cancel = [](std::optional<ent::CurrencyPair> pair, ent::OrderId id) {
    ent::CancelOrderRequest r;
    r.currency_pair = std::move(pair);
    r.order_id = std::move(id);
    return r;
  };
  const ent::CurrencyPair btc("BTC", "USDT");
  const ent::CurrencyPair eth("ETH", "USDT");
  // Takes the requests by value, so the rows can pass lists written in place. The exchange is the
  // same for all of them.
  auto params = [](std::vector<ent::CancelOrderRequest> rs) {
    return fo::cancel_batch_params(rs, ent::Exchange::BinanceLinear);
  };
  auto by_id = params({cancel(btc, ent::ExchangeOrderId("12")), cancel(btc, ent::ExchangeOrderId("34"))});
  ASSERT_TRUE(by_id);
  // Exchange ids are written as bare numbers in the list, which is why they have to parse as
  // integers. The symbol is sent once for the whole batch.
  EXPECT_EQ(*by_id, (Query{{"orderIdList", "[12,34]"}, {"symbol", "BTCUSDT"}}));
  auto by_client = params({cancel(btc, ent::ClientOrderId("a&b")), cancel(btc, ent::ClientOrderId("c"))});
  ASSERT_TRUE(by_client);
  // Client ids are free text and are written as JSON strings. The "&" stays as it is: this text is
  // not yet encoded for a URL.
  EXPECT_EQ(*by_client, (Query{{"origClientOrderIdList", R"(["a&b","c"])"}, {"symbol", "BTCUSDT"}}));

  // Each row is refused as a whole and no partial query comes back. Every request is checked and
  // not just the first, as the row with a later missing pair shows. One request carries one symbol
  // and one kind of id list, so mixed pairs or mixed ids cannot share a batch. An id must be a
  // number to its end: "12a" is not read as 12. The last id is one above the largest unsigned
  // 64-bit value, 18446744073709551615, and must fail instead of wrapping round to 0.
  struct Case {
    const char* name;
    std::vector<ent::CancelOrderRequest> requests;
    const char* error;
  } cases[] = {
      {"empty", {}, "A batch cancel needs at least one order"},
      {"no pair", {cancel(std::nullopt, ent::ExchangeOrderId("1"))}, "Symbol is required!"},
      {"a later request without a pair", {cancel(btc, ent::ExchangeOrderId("1")), cancel(std::nullopt, ent::ExchangeOrderId("2"))},
       "Symbol is required!"},
      {"two pairs",
       {cancel(btc, ent::ExchangeOrderId("1")), cancel(eth, ent::ExchangeOrderId("2"))},
       "A batch cancel takes the orders of one currency pair: BTC/USDT and ETH/USDT need one batch each"},
      {"both kinds of id",
       {cancel(btc, ent::ExchangeOrderId("1")), cancel(btc, ent::ClientOrderId("x"))},
       "A batch cancel takes either exchange order ids or client order ids: the two kinds need one batch each"},
      {"an exchange id that is no number",
       {cancel(btc, ent::ExchangeOrderId("12a"))},
       "Type: ParsingError Message: Unable to parse batch cancel exchange order id to u64: \"12a\": invalid digit found in "
       "string Code None"},
      {"an exchange id beyond 64 bits",
       {cancel(btc, ent::ExchangeOrderId("18446744073709551616"))},
       "Type: ParsingError Message: Unable to parse batch cancel exchange order id to u64: \"18446744073709551616\": "
       "number too large to fit in target type Code None"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = params(c.requests);
    ASSERT_FALSE(p);
    // The whole message is compared, so the pairs and ids it quotes are pinned too. A caller can
    // then see from the text which part of the batch to split or correct.
    EXPECT_EQ(p.error().display(), c.error);
  }
}

}  // namespace
