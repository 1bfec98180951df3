// The request pieces of the Gate.io futures clients: contract sizing, time in force and queries.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "qz-exchanges/src/gateio/contract/rules.hpp"
#include "qz-exchanges/src/gateio/orders.hpp"
#include "qz-exchanges/tests/gateio/fake_gateio.hpp"

namespace {

namespace orders = qz_exchanges::gateio::orders;
namespace records = qz_exchanges::gateio::records;
namespace futures = qz_exchanges::gateio::contract;
namespace ent = qz_core::domain::exchanges::entities;
using ent::OrderSide;
using gateio_test::contract;

// Checks how order requests become what the exchange receives: a signed whole number of contracts,
// a time-in-force text and the query parameters. The first two tests run tables of cases through
// one pure call per row, while the last compares whole queries, so an extra parameter fails as
// surely as a missing one. The sizing test reads its limits from a contract row and its market
// terms from the linear or inverse rules. The tests share no state and can run in any order.
TEST(GateIoOrders, ContractSizing) {
  struct Case {
    const futures::Rules* rules;
    // The quantity is in the order's own unit, while min and max count contracts. A refusal
    // therefore quotes the bound times the multiplier: 5 contracts of 0.0001 read as 0.0005.
    double multiplier, min, max, quantity;
    OrderSide side;
    // Zero can mark a refusal because an accepted order holds at least one contract, even where
    // the minimum is 0.
    std::int64_t count;  // 0: refused with `refusal`
    const char* refusal;
  };
  const auto* linear = &futures::kLinearRules;
  const auto* inverse = &futures::kInverseRules;
  // Division alone gives 2.9999999999999996 for 0.0003 / 0.0001, so plain truncation would lose a
  // contract, yet 0.00015 must still give 1. NaN has to fail the lower bound and infinity the
  // upper one. 1e18 / 0.0001 is 1e22 contracts, more than an int64 holds, so the limit must act
  // before the conversion to an integer. An inverse multiplier of 0 counts as 1, but 10 is used as
  // given.
  const Case cases[] = {
      {linear, 0.0001, 1, 1000000, 1.0, OrderSide::Buy, 10000, ""},
      {linear, 0.0001, 1, 1000000, 1.0, OrderSide::Sell, -10000, ""},
      {linear, 0.0001, 1, 1000000, 0.00015, OrderSide::Buy, 1, ""},   // truncated, never rounded up
      {linear, 0.0001, 1, 1000000, 0.0001, OrderSide::Buy, 1, ""},    // exactly one contract
      {linear, 0.0001, 1, 1000000, 0.0003, OrderSide::Buy, 3, ""},    // 2.9999999999999996 in binary
      {linear, 0.1, 1, 1000000, 0.7, OrderSide::Sell, -7, ""},        // 6.999999999999999 in binary
      {linear, 10, 0, 100, 25, OrderSide::Buy, 2, ""},                // a minimum of 0 is one contract
      {linear, 0.0001, 1, 1000000, 0.00005, OrderSide::Buy, 0,
       "The quantity is invalid: 5e-5, quantity must be greater: 0.0001"},
      {linear, 0.0001, 1, 1000000, std::nan(""), OrderSide::Buy, 0,
       "The quantity is invalid: NaN, quantity must be greater: 0.0001"},
      // A count outside the bounds: the quantity as given and the bound in its unit, that many contracts.
      {linear, 0.0001, 5, 1000000, 0.0004, OrderSide::Buy, 0,
       "The quantity is invalid: 0.0004, quantity must be greater: 0.0005"},
      {linear, 0.0001, 1, 10, 0.0011, OrderSide::Buy, 0,
       "The quantity is invalid: 0.0011, quantity must be at most: 0.001"},
      {linear, 0.0001, 1, 1000000, 1e18, OrderSide::Buy, 0,
       "The quantity is invalid: 1e18, quantity must be at most: 100.0"},
      {inverse, 0, 1, 1000000, 40.9, OrderSide::Sell, -40, ""},       // one contract is one USD
      {inverse, 0, 1, 1000000, 1000000, OrderSide::Buy, 1000000, ""},
      {inverse, 0, 1, 1000000, 0.5, OrderSide::Buy, 0, "The quantity is invalid: 0.5, quantity must be greater: 1.0"},
      {inverse, 0, 1, 1000000, -1, OrderSide::Sell, 0, "The quantity is invalid: -1.0, quantity must be greater: 1.0"},
      {inverse, 10, 1, 1000000, 5, OrderSide::Buy, 0, "The quantity is invalid: 5.0, quantity must be greater: 10.0"},
      {inverse, 0, 1, 1000000, INFINITY, OrderSide::Buy, 0,
       "The quantity is invalid: inf, quantity must be at most: 1000000.0"},
  };
  for (const auto& c : cases) {
    const auto row = contract("X_Y", c.multiplier, 0.1, c.min, c.max);
    const auto count = orders::signed_count(row, c.quantity, c.side, c.rules->terms);
    if (c.count != 0) {
      // A failed ASSERT leaves the whole test, so the count is not dereferenced when it holds an
      // error, and later rows do not run.
      ASSERT_TRUE(count) << c.quantity << " " << count.error().display();
      EXPECT_EQ(*count, c.count) << c.quantity;
    } else {
      ASSERT_FALSE(count) << c.quantity;
      EXPECT_EQ(count.error().display(), c.refusal);
    }
  }
}

TEST(GateIoOrders, TimeInForce) {
  struct Case {
    ent::OrderType::Kind kind;
    ent::TimeInForce tif;
    bool post_only;
    const char* sent;
  };
  using K = ent::OrderType::Kind;
  using T = ent::TimeInForce;
  // The order kind outranks the flags: a market order is sent as "ioc" despite GTC and post_only.
  // For limit orders "poc" has two sources, the post_only flag over GTC or the PostOnly value
  // itself. An unknown value falls back to "gtc".
  const Case cases[] = {
      {K::Market, T::GTC, true, "ioc"},      {K::Limit, T::GTC, false, "gtc"},  {K::Limit, T::GTC, true, "poc"},
      {K::Limit, T::FOK, false, "fok"},      {K::Limit, T::IOC, false, "ioc"},  {K::Limit, T::PostOnly, false, "poc"},
      {K::Limit, T::UNKNOWN, false, "gtc"},  {K::LimitMaker, T::GTC, false, "poc"},
  };
  for (const auto& c : cases) {
    ent::OrderRequest o;
    o.order_type = c.kind;
    o.time_in_force = c.tif;
    o.post_only = c.post_only;
    EXPECT_EQ(orders::tif_of(o), c.sent);
  }
}

TEST(GateIoOrders, QueriesSendOnlyWhatGateIoReads) {
  // The unlisted "x" is dropped, the lower-case pair keeps its case, and "settle" is expected
  // although the caller's parameters do not give it.
  const auto all = orders::cancel_all_query({ent::CurrencyPair("btc", "usdt"), ent::Params{{"side", "ask"}, {"x", "1"}}},
                                            futures::kInverseRules.terms);
  EXPECT_EQ(all, (orders::Query{{"contract", "btc_usdt"}, {"settle", "btc"}, {"side", "ask"}}));
  // The caller's "finished" must be replaced by "open", or the call would ask for orders that are
  // no longer open. The paging keys pass through unchanged.
  const auto open = orders::open_orders_query(
      ent::CurrencyPair("BTC", "USD"), ent::Params{{"last_id", "9"}, {"page", "2"}, {"status", "finished"}});
  EXPECT_EQ(open, (orders::Query{{"contract", "BTC_USD"}, {"last_id", "9"}, {"page", "2"}, {"status", "open"}}));
}

}  // namespace
