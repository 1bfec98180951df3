// The request bodies of the OKX option, spot and spot-margin clients: option instrument ids,
// contract sizing, and the placement objects per order type and side.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "qz-core/src/domain/exchanges/common.hpp"
#include "qz-exchanges/src/okx/option/orders.hpp"
#include "qz-exchanges/src/okx/spot/orders.hpp"
#include "qz-exchanges/tests/okx/fake_okx.hpp"

namespace okx_market_orders_test {

namespace okx = qz_exchanges::okx;
namespace okm = qz_exchanges::okx::records;
namespace opt = qz_exchanges::okx::option::orders;
namespace ent = qz_core::domain::exchanges::entities;
namespace json = qz_core::utils::json;
using K = ent::OrderType::Kind;
using ent::OrderSide;

// Midnight UTC exactly, so the id table can set it beside 1711670399999, one millisecond less, and
// see the date in the id move from 240329 to 240328.
constexpr const char* kMarch29 = "1711670400000";  // 2024-03-29T00:00:00Z

// Loads a recorded reply and keys its rows by instrument id, the form in which the body builders
// look instruments up. Should two rows share an id, the later one replaces the earlier.
okm::Instruments instruments_of(const char* file) {
  auto reply = json::from_str<okm::Response<okm::SymbolInfoResult>>(okx_test::data_file(file)).value();
  okm::Instruments out;
  for (auto& row : reply.result) out[row.instrument_id] = row;
  return out;
}

// Sets just the five fields that every case needs. Extras, the client order id and flags such as
// post_only keep their defaults, and tests that need them change the returned order.
ent::OrderRequest order(ent::CurrencyPair pair, K kind, OrderSide side, double quantity, double price) {
  ent::OrderRequest o;
  o.currency_pair = std::move(pair);
  o.order_type = ent::OrderType(kind);
  o.side = side;
  o.quantity = quantity;
  o.price = price;
  return o;
}

// Folds success and failure into one string, so a table can hold either outcome in a single
// column. A body begins with a brace and so can't be mistaken for the "error: " prefix. Comparing
// the whole text also proves which members are absent, and it relies on the keys coming out in
// alphabetical order.
std::string text_of(const qz_core::utils::Expected<okx::orders::Body>& body) {
  return body ? json::to_string(*body) : "error: " + body.error().display();
}

// ---- Options -------------------------------------------------------------------------------

TEST(OkxOptionIds, FromThePairAndTheExtras) {
  // An id is the pair, the date, the strike and the type joined by hyphens. A missing extra leaves
  // its place empty but keeps the hyphen, so a type alone gives "BTC-USD---C". A type that is
  // present but not a spelling of call comes out as P, even when it is empty, while an absent type
  // adds no letter.
  struct Case {
    ent::Params extra;
    const char* id;
  };
  const Case cases[] = {
      {{{"option_price", "60000"}, {"option_delivery_date", kMarch29}, {"option_type", "call"}},
       "BTC-USD-240329-60000-C"},
      {{{"option_type", "CALL"}}, "BTC-USD---C"},
      {{{"option_type", "Call"}}, "BTC-USD---C"},
      {{{"option_type", "c"}}, "BTC-USD---C"},
      {{{"option_type", "Put"}}, "BTC-USD---P"},
      {{{"option_type", "P"}}, "BTC-USD---P"},
      {{{"option_type", "x"}}, "BTC-USD---P"},
      {{{"option_type", ""}}, "BTC-USD---P"},
      // The strike as written; an empty map is no extras.
      {{{"option_price", "50000.0"}}, "BTC-USD--50000.0-"},
      {{}, "BTC-USD---"},
      // The UTC date: one millisecond before midnight is the day before.
      {{{"option_delivery_date", "1711670399999"}}, "BTC-USD-240328--"},
      {{{"option_delivery_date", "+1711670400000"}}, "BTC-USD-240329--"},
  };
  const ent::CurrencyPair pair("BTC", "USD");
  for (const auto& c : cases) EXPECT_EQ(opt::instrument_id(pair, c.extra).value(), c.id) << c.id;
  EXPECT_EQ(opt::instrument_id(pair, std::nullopt).value(), "BTC-USD---");
  EXPECT_EQ(opt::instrument_id(ent::CurrencyPair("ETH", ""), ent::Params{{"option_type", "c"}}).value(), "ETH---C");

  // A delivery date that is no whole number of milliseconds of a date in range is an error.
  for (const char* bad :
       {"soon", "1711670400000.0", "", " 1711670400000", "99999999999999999999", "9223372036854775807"}) {
    // The last two inputs fail differently: twenty nines don't fit in 64 signed bits, while
    // 9223372036854775807 does fit but lies far outside the range of dates. A leading plus is
    // accepted in the table above, whereas a leading space is refused here.
    auto id = opt::instrument_id(pair, ent::Params{{"option_delivery_date", bad}});
    // Has to be an ASSERT, because the next statement reads the error, which exists only when the
    // call failed.
    ASSERT_FALSE(id) << bad;
    EXPECT_EQ(id.error().display(), "Invalid option_delivery_date value: " + json::debug::str(bad) +
                                        ", expected milliseconds since the epoch");
  }
}

// Varies only the three numbers that the sizing depends on. The market maximum of 5000 is the
// upper bound the cases below run into: 5001 contracts are refused, though the limit maximum of
// 1e6 would admit them.
okm::SymbolInfoResult option_row(double ct_val, double ct_mult, double min_sz) {
  okm::SymbolInfoResult r;
  r.contract_value = ct_val;
  r.contract_multiplier = ct_mult;
  r.min_size = min_sz;
  r.max_limit_size = 1e6;
  r.max_market_size = 5000;
  r.lot_size = 1;
  return r;
}

TEST(OkxOptionSizing, PlacementAndAmendmentCountContracts) {
  // Each row is run through both paths, because they divide in opposite order. Placing takes the
  // whole part of quantity / contract value and then divides by the multiplier, while amending
  // takes the whole part of quantity / multiplier and then divides by the contract value.
  struct Case {
    okm::SymbolInfoResult row;
    double quantity;
    std::optional<double> placed;  // none: refused
    std::optional<double> amended;
  };
  // Traced for a value of 0.1 and a multiplier of 1: placing 1.5 gives 1.5 / 0.1 = 15, but
  // amending first cuts 1.5 / 1 to 1 and then gives 1 / 0.1 = 10. With 0.3 and 0.7 the second
  // division leaves a fraction, so a count need not be whole. A quotient whose whole part is 0
  // falls below the minimum and is refused.
  const Case cases[] = {
      // A contract value of 1: no second division when placing; amending divides by the multiplier.
      {option_row(1, 0.01, 1), 2.7, 2, 270},
      {option_row(0.1, 1, 1), 1.5, 15, 10},
      {option_row(0.3, 0.7, 1), 1, 3 / 0.7, 1 / 0.3},
      // Whole contracts of the decimal quotient (0.3 / 0.1 is 2.9999999999999996 as doubles).
      {option_row(0.1, 1, 1), 0.3, 3, std::nullopt},
      {option_row(1, 0.1, 1), 0.3, std::nullopt, 3},
      // Below the minimum, above the market maximum, not a number.
      {option_row(0.01, 1, 1), 0.005, std::nullopt, std::nullopt},
      {option_row(1, 1, 1), 5001, std::nullopt, std::nullopt},
      {option_row(1, 1, 1), std::nan(""), std::nullopt, std::nullopt},
      {option_row(std::nan(""), 1, 1), 5, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto placed = opt::place_contracts(c.row, c.quantity);
    auto amended = opt::amend_contracts(c.row, c.quantity);
    // Turning the result into an optional lets one comparison cover both the count and the
    // refusal. Equality is exact, with no tolerance, so expected values such as 3 / 0.7 are
    // written as the same division the sizing ends with.
    EXPECT_EQ(placed ? std::optional(*placed) : std::nullopt, c.placed) << c.quantity;
    EXPECT_EQ(amended ? std::optional(*amended) : std::nullopt, c.amended) << c.quantity;
  }
  // A refusal is an invalid order naming the quantity as given and the bound in its unit (minSz
  // contracts, or the maximum, times what a contract stands for on the path's count).
  const struct {
    // The calls run while the array is being built, so each element already holds its outcome when
    // the loop starts. In the third, a contract stands for 0.1 x 0.5 = 0.05 and the minimum is 2,
    // hence the bound 0.1. In the last, the maximum is 5000 x 0.01 = 50, so 51 is too much.
    qz_core::utils::Expected<double> refused;
    const char* text;
  } refusals[] = {
      {opt::place_contracts(option_row(0.01, 1, 1), 0.005),
       "The quantity is invalid: 0.005, one contract value is: 0.01, so quantity must be greater than: 0.01"},
      {opt::amend_contracts(option_row(1, 0.01, 1), 0.005),
       "The quantity is invalid: 0.005, one contract value is: 1.0, so quantity must be greater than: 0.01"},
      {opt::place_contracts(option_row(0.1, 0.5, 2), 0.06),
       "The quantity is invalid: 0.06, one contract value is: 0.1, so quantity must be greater than: 0.1"},
      {opt::amend_contracts(option_row(1, 0.01, 1), 51),
       "The quantity is invalid: 51.0, one contract value is: 1.0, so quantity must be at most: 50.0"},
  };
  for (const auto& r : refusals) {
    ASSERT_FALSE(r.refused) << r.text;
    EXPECT_EQ(r.refused.error().display(), r.text);
    // The text alone doesn't show how the error is classed. The typed payload does, and the
    // pointer must be checked before it is read, since an error with another payload would yield
    // null.
    const auto* e = r.refused.error().payload_as<qz_core::domain::exchanges::common::ExchangeError>();
    ASSERT_TRUE(e) << r.text;
    EXPECT_EQ(e->error_type.kind, qz_core::domain::exchanges::common::ExchangeErrorType::Kind::InvalidOrder);
  }
}

TEST(OkxOptionBodies, Placements) {
  const auto instruments = instruments_of("instruments_option_btc-usd.json");
  // These extras name a listed option, BTC-USD-241217-92000-C. The time is 08:00 UTC on
  // 2024-12-17, and only its day reaches the id.
  const ent::Params call{{"option_price", "92000"}, {"option_delivery_date", "1734422400000"}, {"option_type", "C"}};
  // Takes the order by value, so filling in the extras leaves the caller's copy alone. Only unset
  // extras are filled: a map that is set but empty stays empty, which the unlisted option case
  // further down depends on. Without an explicit price, the order's own price is used for
  // valuation.
  auto place = [&](ent::OrderRequest o, std::optional<double> price = std::nullopt) {
    if (!o.extra_params) o.extra_params = call;
    return text_of(opt::place_body(instruments, o, price.value_or(o.price)));
  };
  const ent::CurrencyPair btc("BTC", "USD");
  // Usable only where no key sorts before instId. Cases with clOrdId or banAmend therefore spell
  // out the whole body.
  const std::string head = R"({"instId":"BTC-USD-241217-92000-C",)";
  struct Case {
    ent::OrderRequest order;
    std::string body;
  };
  // The flag changes the ordType to post_only but not the sizing. The kind is still a market buy,
  // so 3 x 0.5 = 1.5 is sent as "1", without a px.
  auto post_only = order(btc, K::Market, OrderSide::Buy, 3, 0.5);
  post_only.post_only = true;
  auto reduce = order(btc, K::Limit, OrderSide::Sell, 3, 0.05);
  reduce.reduce_only = true;
  // Differs from the reduce case only in hedge mode, which shows that reduceOnly is left out of
  // the body once that mode is on.
  auto hedged = reduce;
  hedged.hedge_mode = true;
  auto with_id = order(btc, K::StopLimit, OrderSide::Buy, 3, 0.05);
  with_id.client_order_id = ent::ClientOrderId("any-text");
  // Of these kinds only Limit carries a px; the stop limit and limitmaker bodies have none. At the
  // bounds, 10 x 0.05 = 0.5 is under 1 and 4000 x 10 = 40000 is over 5000, while 500 x 10 lands on
  // 5000 and passes. A quantity of 0.5 is refused as a limit order, yet as a market buy at 10 it
  // is worth 5 and goes through.
  const Case cases[] = {
      {order(btc, K::Limit, OrderSide::Buy, 3, 0.05), head + R"("ordType":"limit","px":"0.05","side":"buy","sz":"3"})"},
      // A market buy sends the whole part of quantity x price; a market sell the contracts.
      {order(btc, K::Market, OrderSide::Buy, 30, 0.05), head + R"("ordType":"market","side":"buy","sz":"1"})"},
      {order(btc, K::Market, OrderSide::Sell, 30, 0.05), head + R"("ordType":"market","side":"sell","sz":"30"})"},
      // The decimal product: 180 x 0.35 is 62.99999999999999 as doubles.
      {order(btc, K::Market, OrderSide::Buy, 180, 0.35), head + R"("ordType":"market","side":"buy","sz":"63"})"},
      {post_only, head + R"("ordType":"post_only","side":"buy","sz":"1"})"},
      {order(btc, K::LimitMaker, OrderSide::Buy, 3, 0.05), head + R"("ordType":"limitmaker","side":"buy","sz":"3"})"},
      {with_id, R"({"clOrdId":"any-text","instId":"BTC-USD-241217-92000-C","ordType":"conditional","side":"buy",)"
                R"("sz":"3"})"},
      {reduce, head + R"("ordType":"limit","px":"0.05","reduceOnly":true,"side":"sell","sz":"3"})"},
      {hedged, head + R"("ordType":"limit","px":"0.05","side":"sell","sz":"3"})"},
      // A market buy is held to the bounds of what it sends: 1 (and minSz) to maxMktSz 5000, whatever
      // the contracts its quantity counts.
      {order(btc, K::Market, OrderSide::Buy, 10, 0.05),
       "error: The quantity is invalid: 10.0, in market order the quantity multiply market price must be more than: "
       "1.0"},
      {order(btc, K::Market, OrderSide::Buy, 4000, 10),
       "error: The quantity is invalid: 4000.0, in market order the quantity multiply market price must be at most: "
       "5000.0"},
      {order(btc, K::Market, OrderSide::Buy, 500, 10), head + R"("ordType":"market","side":"buy","sz":"5000"})"},
      {order(btc, K::Market, OrderSide::Buy, 0.5, 10), head + R"("ordType":"market","side":"buy","sz":"5"})"},
      {order(btc, K::Limit, OrderSide::Buy, 0.5, 0.05),
       "error: The quantity is invalid: 0.5, one contract value is: 1.0, so quantity must be greater than: 1.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(place(c.order), c.body) << c.body;

  // A market buy valued at a reference price (the client's best ask when the order has none).
  EXPECT_EQ(place(order(btc, K::Market, OrderSide::Buy, 30, 0), 0.07),
            head + R"("ordType":"market","side":"buy","sz":"2"})");

  // The extras passed on, and those not.
  auto extras = order(btc, K::Limit, OrderSide::Buy, 3, 0.05);
  // Set explicitly, because place only supplies the option's extras when there are none, and the
  // additions below would otherwise stand without a strike, date and type.
  extras.extra_params = call;
  // tradeMode becomes tdMode, and the one take profit price fills both tpOrdPx and tpTriggerPx.
  // The lower-case trademode and ccy must leave no trace: names are matched by exact case, and the
  // option body takes no ccy from the extras.
  extras.extra_params->insert({{"tradeMode", "cash"},
                               {"quickMgnType", "manual"},
                               {"banAmend", "true"},
                               {"tgtCcy", "quote_ccy"},
                               {"takeProfitPrice", "0.06"},
                               {"takeProfitTriggerType", "last"},
                               {"trademode", "isolated"},
                               {"ccy", "BTC"}});
  EXPECT_EQ(place(extras), R"({"banAmend":"true","instId":"BTC-USD-241217-92000-C","ordType":"limit","px":"0.05",)"
                           R"("quickMgnType":"manual","side":"buy","sz":"3","tdMode":"cash","tgtCcy":"quote_ccy",)"
                           R"("tpOrdPx":"0.06","tpTriggerPx":"0.06","tpTriggerPxType":"last"})");
  // Starts again from the plain extras, so the take profit members just added can't affect the
  // stop loss case. The stop loss equals the buy's own price of 0.05 and is refused.
  extras.extra_params = call;
  extras.extra_params->insert({"stopLossPrice", "0.05"});
  EXPECT_EQ(place(extras), "error: The sl price is invalid: \"0.05\"");

  // The option must be one the client lists.
  auto unnamed = order(btc, K::Limit, OrderSide::Buy, 3, 0.05);
  // Set but empty, so place doesn't fill in the call. The id becomes "BTC-USD---", which no
  // instrument has, and the error names the pair rather than the id.
  unnamed.extra_params = ent::Params{};
  EXPECT_EQ(place(unnamed), "error: This currency pair is invalid: CurrencyPair { base: \"BTC\", quote: \"USD\" }");
  auto bad_date = unnamed;
  // The id can't be built from this date, so the date error is reported instead of the unlisted
  // pair error, although strike and type are missing here too.
  bad_date.extra_params = ent::Params{{"option_delivery_date", "tomorrow"}};
  EXPECT_EQ(place(bad_date),
            "error: Invalid option_delivery_date value: \"tomorrow\", expected milliseconds since the epoch");
}

TEST(OkxOptionBodies, Amendments) {
  const auto instruments = instruments_of("instruments_option_btc-usd.json");
  // An amendment counts contracts on its own path: a quantity of 3 is sent as newSz 300, where
  // placing 3 on the same listing sends sz 3. The order is identified by its client order id,
  // under clOrdId.
  ent::ReplaceOrderRequest amend;
  amend.currency_pair = ent::CurrencyPair("BTC", "USD");
  amend.extra_params =
      ent::Params{{"option_price", "94000"}, {"option_delivery_date", "1734422400000"}, {"option_type", "put"}};
  amend.order_id = ent::ClientOrderId("abc");
  amend.quantity = 3;
  amend.price = 0.06;
  EXPECT_EQ(text_of(opt::amend_body(instruments, amend)),
            R"({"clOrdId":"abc","instId":"BTC-USD-241217-94000-P","newPx":"0.06","newSz":"300"})");
  // Without extras the id has no date, strike or type, so the lookup fails just as it does for a
  // placement.
  amend.extra_params.reset();
  EXPECT_EQ(text_of(opt::amend_body(instruments, amend)),
            "error: This currency pair is invalid: CurrencyPair { base: \"BTC\", quote: \"USD\" }");
}

// ---- Spot and spot margin ------------------------------------------------------------------

TEST(OkxSpotBodies, PerOrderTypeAndSide) {
  using okx::spot::kSpotMarginRules;
  using okx::spot::kSpotRules;
  const auto instruments = instruments_of("instruments_spot.json");  // BTC-USD: minSz 0.00001
  const ent::CurrencyPair btc("BTC", "USD");
  struct Case {
    // The rules are what separates the two clients. The same place_body serves both, and each row
    // points at the shared rules object.
    const okx::spot::Rules* rules;
    ent::OrderRequest order;
    std::string body;
  };
  // A market buy marked post only keeps tgtCcy in its body, whereas the limitmaker buy below has
  // none. The member follows the order's kind and side, not the ordType that is sent.
  auto post_only = order(btc, K::Market, OrderSide::Buy, 0.001, 50000);
  post_only.post_only = true;
  auto with_id = order(btc, K::Limit, OrderSide::Sell, 0.001, 50000);
  with_id.client_order_id = ent::ClientOrderId("abc123");
  // The margin market buy truncates twice. The quantity 0.0012345678 is first cut to 0.00123, then
  // 0.00123 x 50000.123456 = 61.50015185 is cut to the same five decimals, giving 61.50015.
  // Multiplying the uncut quantity would give about 61.7285 instead.
  const Case cases[] = {
      // The quantity is truncated to the decimals of the minimum size; the price is sent as given.
      {&kSpotRules, order(btc, K::Limit, OrderSide::Buy, 0.123456789, 50000.55),
       R"({"instId":"BTC-USD","ordType":"limit","px":"50000.55","side":"buy","sz":"0.12345","tdMode":"cross"})"},
      {&kSpotRules, order(btc, K::Market, OrderSide::Buy, 0.001, 50000),
       R"({"instId":"BTC-USD","ordType":"market","side":"buy","sz":"0.001","tdMode":"cross","tgtCcy":"base_ccy"})"},
      {&kSpotRules, order(btc, K::Market, OrderSide::Sell, 0.001, 50000),
       R"({"instId":"BTC-USD","ordType":"market","side":"sell","sz":"0.001","tdMode":"cross"})"},
      {&kSpotRules, post_only,
       R"({"instId":"BTC-USD","ordType":"post_only","side":"buy","sz":"0.001","tdMode":"cross","tgtCcy":"base_ccy"})"},
      {&kSpotRules, order(btc, K::LimitMaker, OrderSide::Buy, 0.001, 50000),
       R"({"instId":"BTC-USD","ordType":"limitmaker","side":"buy","sz":"0.001","tdMode":"cross"})"},
      {&kSpotRules, order(btc, K::StopMarket, OrderSide::Sell, 0.001, 50000),
       R"({"instId":"BTC-USD","ordType":"conditional","side":"sell","sz":"0.001","tdMode":"cross"})"},
      {&kSpotRules, with_id,
       R"({"clOrdId":"abc123","instId":"BTC-USD","ordType":"limit","px":"50000","side":"sell","sz":"0.001",)"
       R"("tdMode":"cross"})"},
      // Margin: the currency of the side, automatic borrowing, a market buy in the quote currency.
      {&kSpotMarginRules, order(btc, K::Limit, OrderSide::Sell, 0.12345, 50000),
       R"({"ccy":"BTC","instId":"BTC-USD","ordType":"limit","px":"50000","quickMgnType":"auto_borrow",)"
       R"("side":"sell","sz":"0.12345","tdMode":"cross"})"},
      {&kSpotMarginRules, order(btc, K::Market, OrderSide::Buy, 0.0012345678, 50000.123456),
       R"({"ccy":"USD","instId":"BTC-USD","ordType":"market","quickMgnType":"auto_borrow","side":"buy",)"
       R"("sz":"61.50015","tdMode":"cross"})"},
      {&kSpotMarginRules, order(btc, K::Market, OrderSide::Sell, 0.001, 50000),
       R"({"ccy":"BTC","instId":"BTC-USD","ordType":"market","quickMgnType":"auto_borrow","side":"sell",)"
       R"("sz":"0.001","tdMode":"cross"})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(text_of(okx::spot::place_body(*c.rules, instruments, c.order, c.order.price)), c.body) << c.body;
}

TEST(OkxSpotBodies, ExtrasAndChecks) {
  using okx::spot::kSpotMarginRules;
  using okx::spot::kSpotRules;
  const auto instruments = instruments_of("instruments_spot.json");
  const ent::CurrencyPair eth("ETH", "USD");  // minSz 0.0001, maxLmtSz 999999999999
  // Passes the order's own price as the valuation price, so a market buy is measured by quantity x
  // price as written in the table.
  auto place = [&](const okx::spot::Rules& rules, ent::OrderRequest o) {
    return text_of(okx::spot::place_body(rules, instruments, o, o.price));
  };
  struct Extra {
    const okx::spot::Rules* rules;
    ent::Params extra;
    const char* members;  // what the extras add or replace
  };
  // Under the margin rules auto_repay doesn't displace the automatic borrowing, but a given ccy
  // does replace the currency of the side. Trigger prices are copied as text, which is why "x"
  // comes through unchanged. The banAmend fragment runs on into instId, so a foo sorted between
  // the two would break the match.
  const Extra extras[] = {
      {&kSpotRules, {{"auto_borrow", "auto_borrow"}}, R"("quickMgnType":"auto_borrow")"},
      {&kSpotRules, {{"auto_repay", "auto_repay"}}, R"("quickMgnType":"auto_repay")"},
      {&kSpotMarginRules, {{"auto_repay", "auto_repay"}}, R"("quickMgnType":"auto_borrow")"},
      {&kSpotRules, {{"tgtCcy", "quote_ccy"}}, R"("tgtCcy":"quote_ccy")"},
      {&kSpotMarginRules, {{"ccy", "USDT"}}, R"("ccy":"USDT")"},
      {&kSpotRules, {{"stopLossPrice", "95"}}, R"("slOrdPx":"95","slTriggerPx":"95")"},
      {&kSpotRules,
       {{"takeProfitPrice", "x"}, {"takeProfitTriggerType", "mark"}},
       R"("tpOrdPx":"x","tpTriggerPx":"x","tpTriggerPxType":"mark")"},
      {&kSpotRules, {{"banAmend", "true"}, {"foo", "1"}, {"reduceOnly", "true"}}, R"("banAmend":"true","instId")"},
  };
  for (const auto& e : extras) {
    // Worth 0.01 x 2000 = 20, well above the minimum of 1, so no refusal can hide what the extras
    // do.
    auto o = order(eth, K::Market, OrderSide::Buy, 0.01, 2000);
    o.extra_params = e.extra;
    const auto text = place(*e.rules, o);
    // Only the affected members are searched for, since the rest of the body differs between the
    // two sets of rules. The two checks after it hold for each row, though only the last one
    // supplies foo and reduceOnly.
    EXPECT_NE(text.find(e.members), std::string::npos) << text;
    EXPECT_EQ(text.find("foo"), std::string::npos) << text;
    EXPECT_EQ(text.find("reduceOnly"), std::string::npos) << text;
  }

  struct Refusal {
    ent::OrderRequest order;
    const char* error;
  };
  // One character over the 32 that OKX allows. The dashed id is short enough but has a character
  // other than a letter or digit; the option client above passes "any-text" through.
  auto long_id = order(eth, K::Limit, OrderSide::Buy, 0.01, 2000);
  long_id.client_order_id = ent::ClientOrderId(std::string(33, 'a'));
  auto dashed = long_id;
  dashed.client_order_id = ent::ClientOrderId("a-b");
  // The last two market buys are worth 0.9999 and at most 0.95, so both miss the minimum of 1
  // although their quantities are within the size bounds. The message quotes the quantity as
  // given, 0.00019, not the value cut to four decimals.
  const Refusal refusals[] = {
      {order(eth, K::Limit, OrderSide::Buy, 0.00005, 2000),
       "The quantity is invalid: 5e-5, quantity must be within: 0.0001, and: 999999999999.0"},
      {order(eth, K::Limit, OrderSide::Buy, 1e12, 2000),
       "The quantity is invalid: 1000000000000.0, quantity must be within: 0.0001, and: 999999999999.0"},
      {order(eth, K::Limit, OrderSide::Buy, std::nan(""), 2000), "The quantity is invalid: NaN"},
      {order(eth, K::Market, OrderSide::Buy, 0.0001, 9999),
       "The quantity is invalid: 0.0001, in market order the quantity multiply market price must be more than 1.0"},
      {order(eth, K::Market, OrderSide::Buy, 0.00019, 5000),
       "The quantity is invalid: 0.00019, in market order the quantity multiply market price must be more than 1.0"},
      {long_id, "ClientOrderId can only exists"},
      {dashed, "ClientOrderId can only exists"},
      {order(ent::CurrencyPair("DOGE", "USD"), K::Limit, OrderSide::Buy, 1, 1),
       "This currency pair is invalid: CurrencyPair { base: \"DOGE\", quote: \"USD\" }"},
  };
  // Both clients must refuse alike, so each order runs under both sets of rules. Only the start of
  // the message is compared, which lets the table shorten the client order id text.
  for (const auto* rules : {&kSpotRules, &kSpotMarginRules})
    for (const auto& r : refusals) {
      const auto text = place(*rules, r.order);
      EXPECT_TRUE(text.starts_with(std::string("error: ") + r.error)) << text;
    }
  // Bounds are inclusive; a market buy worth exactly 1 passes.
  EXPECT_FALSE(place(kSpotRules, order(eth, K::Limit, OrderSide::Buy, 0.0001, 2000)).starts_with("error"));
  EXPECT_FALSE(place(kSpotRules, order(eth, K::Limit, OrderSide::Buy, 999999999999, 2000)).starts_with("error"));
  // 0.0001 x 10000 is exactly 1, and the margin rules send that quote amount as sz. The body thus
  // shows both that the bound is inclusive and that the amount isn't cut to 0 by a rounding error.
  EXPECT_EQ(place(kSpotMarginRules, order(eth, K::Market, OrderSide::Buy, 0.0001, 10000)),
            R"({"ccy":"USD","instId":"ETH-USD","ordType":"market","quickMgnType":"auto_borrow","side":"buy",)"
            R"("sz":"1","tdMode":"cross"})");
}

}  // namespace okx_market_orders_test
