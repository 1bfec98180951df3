/*
 * Checks how OKX swap orders become contract counts and request bodies, without any network:
 * requests go in, and counts, JSON text or error text come out. The sizing tests feed instrument
 * rows from small helpers straight to the sizing functions under the linear or the inverse rules.
 * The body tests use a fixture that holds one instrument per market, so that a placement also has
 * to find its instrument by pair. A last test covers the queries for open orders and balance. JSON
 * members and query keys come out in alphabetical order, and the expected literals must be written
 * that way.
 */
#include "qz-exchanges/src/okx/contract/orders.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

namespace okx = qz_exchanges::okx;
namespace swap = qz_exchanges::okx::contract;
namespace okm = qz_exchanges::okx::records;
namespace ent = qz_core::domain::exchanges::entities;
namespace json = qz_core::utils::json;
using swap::kInverseRules;
using swap::kLinearRules;
using K = ent::OrderType::Kind;

// Lot size and contract type stay at their defaults here; a test that needs them wraps the row in
// lots() or typed().
okm::SymbolInfoResult row(double ct_val, double ct_mult, double min_sz, double max_lmt, double max_mkt) {
  okm::SymbolInfoResult r;
  r.contract_value = ct_val;
  r.contract_multiplier = ct_mult;
  r.min_size = min_sz;
  r.max_limit_size = max_lmt;
  r.max_market_size = max_mkt;
  r.tick_size = 0.1;
  return r;
}

// The row counted in lots of `lot` contracts (lotSz).
okm::SymbolInfoResult lots(okm::SymbolInfoResult r, double lot) {
  r.lot_size = lot;
  return r;
}

// The row as OKX types it ("linear", "inverse", or none).
okm::SymbolInfoResult typed(okm::SymbolInfoResult r, const char* type) {
  r.contract_type = type;
  return r;
}

// The price is set for market orders too, which lets the body tests show that "px" is left out for
// them.
ent::OrderRequest order(double quantity, K kind = K::Limit, ent::OrderSide side = ent::OrderSide::Buy,
                        double price = 100) {
  ent::OrderRequest o;
  o.currency_pair = ent::CurrencyPair("BTC", "USDT");
  o.side = side;
  o.order_type = ent::OrderType(kind);
  o.quantity = quantity;
  o.price = price;
  return o;
}

TEST(OkxSizing, Contracts) {
  // NaN compares false with every bound, so range checks alone would let it through; the rows that
  // use it expect a refusal, as does the one with an infinite contract value.
  const double nan = std::nan("");
  struct Case {
    const swap::Rules* rules;
    okm::SymbolInfoResult instrument;
    double quantity;
    // The kind decides which maximum an inverse order meets. A quantity of 1000 at 100 per
    // contract is 10 contracts: with a limit cap of 100 and a market cap of 5, the limit order
    // passes and the market order is refused.
    K kind;
    // A row sets either the count or the error, and the loop picks its branch by whether the count
    // is there.
    std::optional<double> count;
    // Only the start of the message is compared, so a short text such as "The quantity is invalid:
    // 11.0" leaves the rest of it open.
    const char* error;
  };
  // Some rows traced: 0.0299 / 0.01 is 2.99, cut to 2. With a multiplier of 10, 25 / 1 is 25 and
  // then 25 / 10 is 2.5, which is kept. 0.0009 / 0.1 is 0.009 contracts, less than one lot of
  // 0.01, and the bound named is 0.01 x 0.1 = 0.001. The inverse rules leave the multiplier out:
  // 2500 / 100 is 25 even where it is 10.
  const Case cases[] = {
      // The decimal quotient truncated: 0.3 / 0.1 is 3 contracts (2.9999999999999996 as doubles).
      {&kLinearRules, row(0.1, 1, 1, 1e9, 1e9), 0.3, K::Limit, 3, nullptr},
      {&kLinearRules, row(0.1, 1, 1, 1e9, 1e9), 0.29, K::Limit, 2, nullptr},
      {&kLinearRules, row(0.01, 1, 1, 1e9, 1e9), 0.5, K::Market, 50, nullptr},
      {&kLinearRules, row(0.01, 1, 1, 1e9, 1e9), 0.0299, K::Limit, 2, nullptr},
      // The multiplier divides after the truncation.
      {&kLinearRules, row(1, 10, 1, 1e9, 1e9), 25, K::Limit, 2.5, nullptr},
      // A refusal names the quantity as given and the bound in its unit: minSz x ctVal x ctMult (or one
      // lot where that is more), the maximum likewise.
      {&kLinearRules, row(0.01, 1, 1, 1e9, 1e9), 0.001, K::Limit, std::nullopt,
       "The quantity is invalid: 0.001, one contract value is: 0.01, so quantity must be greater than: 0.01"},
      {&kLinearRules, lots(row(0.1, 1, 0.01, 1e9, 1e9), 0.01), 0.0009, K::Limit, std::nullopt,
       "The quantity is invalid: 0.0009, one contract value is: 0.1, so quantity must be greater than: 0.001"},
      {&kLinearRules, lots(row(0.1, 1, 0.001, 1e9, 1e9), 0.01), 0.0009, K::Limit, std::nullopt,
       "The quantity is invalid: 0.0009, one contract value is: 0.1, so quantity must be greater than: 0.001"},
      {&kLinearRules, row(1, 10, 1, 1e9, 1e9), 5, K::Limit, std::nullopt,
       "The quantity is invalid: 5.0, one contract value is: 1.0, so quantity must be greater than: 10.0"},
      // Every bound applies to every order type, the market maximum included.
      {&kLinearRules, row(1, 1, 1, 1e9, 10), 11, K::Limit, std::nullopt,
       "The quantity is invalid: 11.0, one contract value is: 1.0, so quantity must be at most: 10.0"},
      {&kLinearRules, row(1, 1, 1, 10, 1e9), 11, K::StopMarket, std::nullopt, "The quantity is invalid: 11.0"},
      {&kLinearRules, row(1, nan, 1, 1e9, 1e9), 5, K::Limit, std::nullopt, "The quantity is invalid: 5.0"},
      {&kLinearRules, row(std::numeric_limits<double>::infinity(), 1, 1, 1e9, 1e9), 5, K::Limit, std::nullopt,
       "The quantity is invalid: 5.0"},
      // Inverse: whole contracts, the market cap only for market orders, no other types.
      {&kInverseRules, row(100, 1, 1, 1e9, 1e9), 250, K::Limit, 2, nullptr},
      {&kInverseRules, row(100, 10, 1, 1e9, 1e9), 2500, K::Limit, 25, nullptr},
      {&kInverseRules, row(100, 1, 1, 1e9, 1e9), 99, K::Limit, std::nullopt,
       "The quantity is invalid: 99.0, one contract value is: 100.0, so quantity must be greater than: 100.0"},
      {&kInverseRules, row(100, 1, 1, 5, 1e9), 1000, K::Limit, std::nullopt,
       "The quantity is invalid: 1000.0, one contract value is: 100.0, so quantity must be at most: 500.0"},
      {&kInverseRules, row(100, 1, 1, 100, 5), 1000, K::Limit, 10, nullptr},
      // A market order above maxMktSz is told by the quantity as given and the bound in its unit.
      {&kInverseRules, row(100, 1, 1, 100, 5), 1000, K::Market, std::nullopt,
       "The quantity is invalid: 1000.0, one contract value is: 100.0, so market order quantity must be at most: "
       "500.0"},
      {&kInverseRules, row(100, 1, 1, 100, 5), 500, K::Market, 5, nullptr},
      {&kInverseRules, row(100, 1, 1, 100, 50), 1000, K::StopLimit, std::nullopt,
       "OkxInverse takes market and limit orders only, not StopLimit"},
      {&kInverseRules, row(100, 1, 1, 100, 50), 1000, K::LimitMaker, std::nullopt,
       "OkxInverse takes market and limit orders only, not LimitMaker"},
  };
  for (const auto& c : cases) {
    auto count = swap::place_contracts(*c.rules, c.instrument, order(c.quantity, c.kind));
    if (c.count) {
      ASSERT_TRUE(count) << c.quantity << ": " << count.error().display();
      // The comparison is exact, so a count of 2.9999999999999996 fails here instead of passing
      // for 3.
      EXPECT_EQ(*count, *c.count) << c.quantity;
    } else {
      ASSERT_FALSE(count) << c.quantity;
      EXPECT_TRUE(count.error().display().starts_with(c.error)) << count.error().display();
    }
  }
  // An amendment always uses the multiplied count with all three bounds.
  EXPECT_EQ(swap::amend_contracts(row(100, 10, 1, 1e9, 1e9), 2500).value(), 2.5);
  // The amendment above divides by the multiplier as well, 2500 / 100 / 10 = 2.5, where an inverse
  // placement of the same quantity on the same row came to 25. No rules are passed in, so the
  // result cannot depend on the market. Here 99 falls short of one contract of 100.
  EXPECT_EQ(swap::amend_contracts(row(100, 1, 1, 1e9, 1e9), 99).error().display(),
            "The quantity is invalid: 99.0, one contract value is: 100.0, so quantity must be greater than: 100.0");
}

// The quantity a contract stands for, in which an order's size is listed: by the sizing of the
// market the instrument belongs to (OKX lists both swap markets' orders to either kind).
TEST(OkxSizing, AContractInItsOwnMarketsUnit) {
  // The linear size is contract value times multiplier (0.1 x 10 = 1), the inverse size the
  // contract value alone (0.1). A contract type on the row overrides the rules passed in: under
  // the linear rules, a row typed "inverse" gives 100 and not 1000. Without a type the rules
  // decide.
  const struct {
    const swap::Rules* rules;
    okm::SymbolInfoResult instrument;
    // Empty where no usable size exists: a NaN multiplier or a contract value of 0 yields nothing,
    // not a size of NaN or 0.
    std::optional<double> size;
  } cases[] = {
      {&kLinearRules, row(0.1, 10, 1, 1e9, 1e9), 1},
      {&kInverseRules, row(0.1, 10, 1, 1e9, 1e9), 0.1},
      {&kInverseRules, typed(row(0.1, 10, 1, 1e9, 1e9), "linear"), 1},
      {&kLinearRules, typed(row(100, 10, 1, 1e9, 1e9), "inverse"), 100},
      {&kLinearRules, row(0.1, std::nan(""), 1, 1e9, 1e9), std::nullopt},
      {&kInverseRules, row(0, 1, 1, 1e9, 1e9), std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(swap::contract_size(*c.rules, c.instrument), c.size) << c.instrument.contract_value.value_or(0);
}

// The instruments are keyed by OKX's instrument id. One linear contract stands for 0.01 and one
// inverse contract for 100, which is what the "sz" values below are worked out from.
class OkxBodies : public ::testing::Test {
 protected:
  OkxBodies() {
    instruments_["BTC-USDT-SWAP"] = row(0.01, 1, 1, 1e9, 1e9);
    instruments_["BTC-USD-SWAP"] = row(100, 1, 1, 1e9, 1e9);
  }
  // Folds both outcomes into one string so that a test can compare either with a literal; the
  // "error: " prefix keeps a message from being taken for a body. The request comes by value
  // because the pair may be replaced.
  std::string place(const swap::Rules& rules, ent::OrderRequest o) {
    // order() builds BTC/USDT, but the inverse instrument is BTC-USD-SWAP, so the lookup would
    // miss without this change. It also means that another inverse pair cannot be tried through
    // this helper.
    if (rules.market.exchange == ent::Exchange::OkxInverse) o.currency_pair = ent::CurrencyPair("BTC", "USD");
    auto body = swap::place_body(rules, instruments_, o);
    return body ? json::to_string(*body) : "error: " + body.error().display();
  }
  swap::Instruments instruments_;
};

TEST_F(OkxBodies, Placements) {
  // 0.5 / 0.01 gives the 50 contracts in "sz". Price and size travel as strings.
  auto o = order(0.5);
  EXPECT_EQ(place(kLinearRules, o),
            R"({"instId":"BTC-USDT-SWAP","ordType":"limit","px":"100","side":"buy","sz":"50","tdMode":"cross"})");
  // 250 / 100 is 2.5, cut to 2 whole contracts.
  o = order(250, K::Market, ent::OrderSide::Sell, 27000.5);
  EXPECT_EQ(place(kInverseRules, o),
            R"({"instId":"BTC-USD-SWAP","ordType":"market","side":"sell","sz":"2","tdMode":"cross"})");

  struct Case {
    const swap::Rules* rules;
    bool hedge;
    bool reduce;
    ent::OrderSide side;
    const char* members;  // the members that differ from a plain order
  };
  // In hedge mode the leg follows from side and reduce flag together: a buy that opens and a sell
  // that reduces both belong to the long leg, the other two combinations to the short leg. The
  // linear rules then drop "reduceOnly", since the leg already says it; the inverse rules keep it,
  // and write it as the string "true" where the linear ones write a boolean.
  const Case cases[] = {
      {&kLinearRules, false, true, ent::OrderSide::Sell, R"("reduceOnly":true)"},
      {&kLinearRules, true, true, ent::OrderSide::Sell, R"("posSide":"long")"},
      {&kLinearRules, true, false, ent::OrderSide::Buy, R"("posSide":"long")"},
      {&kLinearRules, true, false, ent::OrderSide::Sell, R"("posSide":"short")"},
      {&kLinearRules, true, true, ent::OrderSide::Buy, R"("posSide":"short")"},
      {&kInverseRules, false, true, ent::OrderSide::Sell, R"("reduceOnly":"true")"},
      {&kInverseRules, true, true, ent::OrderSide::Sell, R"("posSide":"long","reduceOnly":"true")"},
  };
  for (const auto& c : cases) {
    auto req = order(500, K::Market, c.side);
    req.hedge_mode = c.hedge;
    req.reduce_only = c.reduce;
    auto text = place(*c.rules, req);
    // Members that belong together are adjacent in the sorted text, so one search finds "posSide"
    // and "reduceOnly" as a single run.
    EXPECT_NE(text.find(c.members), std::string::npos) << text;
    // One-way mode has no legs, so a "posSide" must not turn up even when the order reduces.
    if (!c.hedge) {
      EXPECT_EQ(text.find("posSide"), std::string::npos) << text;
    }
    if (c.hedge && c.rules == &kLinearRules) {
      EXPECT_EQ(text.find("reduceOnly"), std::string::npos) << text;
    }
  }

  // Post-only wins over the type; only limit orders carry a price; stops send no trigger.
  auto post = order(500, K::Market);
  post.post_only = true;
  EXPECT_EQ(place(kLinearRules, post),
            R"({"instId":"BTC-USDT-SWAP","ordType":"post_only","side":"buy","sz":"50000","tdMode":"cross"})");
  // Only the type changes from the order before, and with it the price of 100 appears.
  post.order_type = ent::OrderType::limit();
  EXPECT_NE(place(kLinearRules, post).find(R"("ordType":"post_only","px":"100")"), std::string::npos);
  auto stop = order(1);
  stop.order_type = ent::OrderType::stop_market(ent::Direction::Down, 90);
  EXPECT_EQ(place(kLinearRules, stop),
            R"({"instId":"BTC-USDT-SWAP","ordType":"conditional","side":"buy","sz":"100","tdMode":"cross"})");

  // Client order ids: checked for the inverse swap only.
  auto with_id = order(500);
  with_id.client_order_id = ent::ClientOrderId("has-dash");
  EXPECT_NE(place(kLinearRules, with_id).find(R"("clOrdId":"has-dash")"), std::string::npos);
  EXPECT_EQ(place(kInverseRules, with_id),
            "error: ClientOrderId can only exists a combination of case-sensitive alphanumerics, all numbers, or "
            "all letters of up to 32 characters.");

  auto unknown = order(1);
  // The fixture has no DOGE-USDT-SWAP, so there is no contract value to size the order with, and
  // the error names the pair.
  unknown.currency_pair = ent::CurrencyPair("DOGE", "USDT");
  EXPECT_EQ(place(kLinearRules, unknown),
            "error: This currency pair is invalid: CurrencyPair { base: \"DOGE\", quote: \"USDT\" }");
}

TEST_F(OkxBodies, StopLossAndTakeProfitAreCheckedAsNumbers) {
  struct Case {
    ent::OrderSide side;
    double price;
    const char* key;
    // The value arrives as text and must read as a finite number. Plain comparison would not be
    // enough: "inf" lies above any price and would pass as the stop loss of a sell.
    const char* value;
    const char* result;  // the added members, or the error
  };
  // A buy needs its stop loss below the price: at 100, 99.5 passes and 100 is refused. Its take
  // profit may equal the price, so 100 passes there. A sell is the mirror image: a stop loss of
  // 100.5 passes, a take profit of 100.5 does not. An accepted price fills both the order price
  // and the trigger price with the same value.
  const Case cases[] = {
      {ent::OrderSide::Buy, 100, "stopLossPrice", "99.5", R"("slOrdPx":"99.5","slTriggerPx":"99.5")"},
      {ent::OrderSide::Buy, 100, "stopLossPrice", "100", "error: The sl price is invalid: \"100\""},
      {ent::OrderSide::Sell, 100, "stopLossPrice", "100.5", R"("slOrdPx":"100.5")"},
      {ent::OrderSide::Buy, 100, "takeProfitPrice", "100", R"("tpOrdPx":"100","tpTriggerPx":"100")"},
      {ent::OrderSide::Sell, 100, "takeProfitPrice", "100.5", "error: The tp price is invalid: \"100.5\""},
      // Not a number: refused, whatever the price.
      {ent::OrderSide::Buy, 2, "stopLossPrice", "abc", "error: The sl price is invalid: \"abc\""},
      {ent::OrderSide::Buy, 1, "stopLossPrice", "abc", "error: The sl price is invalid: \"abc\""},
      {ent::OrderSide::Buy, -1, "takeProfitPrice", "", "error: The tp price is invalid: \"\""},
      {ent::OrderSide::Buy, 100, "takeProfitPrice", "nan", "error: The tp price is invalid: \"nan\""},
      {ent::OrderSide::Sell, 100, "stopLossPrice", "inf", "error: The sl price is invalid: \"inf\""},
      // No price switches the check off.
      {ent::OrderSide::Buy, 1, "stopLossPrice", "5", "error: The sl price is invalid: \"5\""},
      {ent::OrderSide::Buy, -1, "stopLossPrice", "5", "error: The sl price is invalid: \"5\""},
      // Other keys pass through as given; unknown ones and other spellings are dropped.
      {ent::OrderSide::Buy, 100, "stopLossTriggerType", "mark", R"("slTriggerPxType":"mark")"},
      {ent::OrderSide::Buy, 100, "takeProfitTriggerType", "last", R"("tpTriggerPxType":"last")"},
      {ent::OrderSide::Buy, 100, "tgtCcy", "base_ccy", R"("tgtCcy":"base_ccy")"},
  };
  // Both markets must give the same result for every row; the only difference in extra parameters,
  // "ccy", is tested after the loop.
  for (const auto* rules : {&kLinearRules, &kInverseRules})
    for (const auto& c : cases) {
      auto req = order(500, K::Limit, c.side, c.price);
      // Two stray entries go along with each row: a known key in another spelling and an unknown
      // one. Neither may reach the body or disturb the real key.
      req.extra_params = ent::Params{{c.key, c.value}, {"StopLossPrice", "1"}, {"Referer", "x"}};
      auto text = place(*rules, req);
      EXPECT_NE(text.find(c.result), std::string::npos) << c.key << "=" << c.value << ": " << text;
      EXPECT_EQ(text.find("Referer"), std::string::npos);
      // A quoted 1 could only come from the misspelt "StopLossPrice": "sz" is "50000" or "5" here,
      // and the rows with a price of 1 end in an error without a "px".
      EXPECT_EQ(text.find(R"("1")"), std::string::npos) << text;
    }
  auto ccy = order(500);
  ccy.extra_params = ent::Params{{"ccy", "USDT"}};
  EXPECT_EQ(place(kLinearRules, ccy).find("ccy"), std::string::npos);
  EXPECT_NE(place(kInverseRules, ccy).find(R"("ccy":"USDT")"), std::string::npos);
}

// Amendments look the instrument up and size the quantity as placements do, while a cancellation
// needs just an instrument id and an order id.
TEST_F(OkxBodies, AmendmentsAndCancellations) {
  ent::ReplaceOrderRequest amend;
  amend.currency_pair = ent::CurrencyPair("BTC", "USD");
  amend.order_id = ent::ClientOrderId("abc");
  amend.quantity = 250;
  // A price of 0 counts as given and goes out as "0"; it is not taken for a missing one.
  amend.price = 0;
  // An amendment has no member for this flag, so the expected body does not show it.
  amend.reduce_only = true;
  EXPECT_EQ(json::to_string(swap::amend_body(kInverseRules, instruments_, amend).value()),
            R"({"clOrdId":"abc","instId":"BTC-USD-SWAP","newPx":"0","newSz":"2"})");
  amend.currency_pair = ent::CurrencyPair("ETH", "USD");
  EXPECT_EQ(swap::amend_body(kInverseRules, instruments_, amend).error().display(),
            "This currency pair is invalid: CurrencyPair { base: \"ETH\", quote: \"USD\" }");

  // The pair is sent as given (no change of case).
  const auto id = ent::CurrencyPair("eth", "usd").symbol_by_exchange(ent::Exchange::OkxInverse);
  // The type of the id chooses the member: an exchange order id goes into "ordId", a client order
  // id into "clOrdId".
  EXPECT_EQ(json::to_string(okx::orders::cancel_body(id, ent::ExchangeOrderId("123"))),
            R"({"instId":"eth-usd-SWAP","ordId":"123"})");
  EXPECT_EQ(json::to_string(okx::orders::cancel_body(id, ent::ClientOrderId("abc"))),
            R"({"clOrdId":"abc","instId":"eth-usd-SWAP"})");
}

TEST(OkxQueries, OpenOrdersAndBalance) {
  // Writes the query as "key=value;" pairs in the order of the returned container, so one literal
  // checks content and completeness: an extra parameter fails the comparison as surely as a
  // missing one.
  auto q = [](std::optional<ent::CurrencyPair> pair, std::optional<ent::Params> params) {
    std::optional<std::string> id;
    if (pair) id = pair->symbol_by_exchange(ent::Exchange::OkxLinear);
    auto r = okx::orders::open_orders_query("SWAP", id, params);
    if (!r) return "error: " + r.error().display();
    std::string out;
    for (const auto& [k, v] : *r) out += k + "=" + v + ";";
    return out;
  };
  EXPECT_EQ(q(std::nullopt, std::nullopt), "instType=SWAP;");
  // The arguments win over parameters of the same name. If "instType" or "instId" from the caller
  // got through, the query could ask for another market or instrument.
  EXPECT_EQ(q(ent::CurrencyPair("BTC", "USD"), ent::Params{{"instType", "SPOT"}, {"instId", "X"}, {"foo", "1"}}),
            "instId=BTC-USD-SWAP;instType=SWAP;");
  EXPECT_EQ(q(std::nullopt, ent::Params{{"state", "live"}, {"ordType", "limit"}, {"after", "1"}}),
            "after=1;instType=SWAP;ordType=limit;state=live;");
  struct Limit {
    const char* text;
    const char* result;
  };
  // The text is parsed first and checked against 1 to 100 afterwards, so 101 and 256 fail with
  // different messages: 101 parses and misses the range, 256 already overflows in parsing. An
  // accepted text is sent as written, "+20" with its sign.
  const Limit limits[] = {
      {"1", "instType=SWAP;limit=1;"},
      {"100", "instType=SWAP;limit=100;"},
      {"+20", "instType=SWAP;limit=+20;"},
      {"0", "error: Invalid limit request params input, must within 1 to 100!"},
      {"101", "error: Invalid limit request params input, must within 1 to 100!"},
      {"256", "error: Unable to parse limit value: \"256\", error: ParseIntError { kind: PosOverflow }"},
      {"ten", "error: Unable to parse limit value: \"ten\", error: ParseIntError { kind: InvalidDigit }"},
      {"", "error: Unable to parse limit value: \"\", error: ParseIntError { kind: Empty }"},
  };
  for (const auto& l : limits) EXPECT_EQ(q(std::nullopt, ent::Params{{"limit", l.text}}), l.result) << l.text;

  EXPECT_TRUE(okx::orders::balance_query(std::nullopt).empty());
  // at() throws on a missing key, so these lines also prove that "ccy" is present once a list is
  // given, even an empty one.
  EXPECT_EQ(okx::orders::balance_query(std::vector<std::string>{"BTC", "ETH"}).at("ccy"), "BTC,ETH");
  EXPECT_EQ(okx::orders::balance_query(std::vector<std::string>{}).at("ccy"), "");
}

}  // namespace
