/*
 * Checks how engine order updates, order responses, positions and balances become records of the
 * Python data model. Each test fills an engine struct, passes it through a converter and compares
 * the JSON text, the fields or the error that comes back. The order tests start from one complete
 * update and then alter it. An enum value without a counterpart makes a single conversion return
 * an error, while convert_all drops that record and logs a line.
 */
#include <gtest/gtest.h>

#include "maranthex/src/models/convert_unified.hpp"
#include "qz-core/src/utils/log.hpp"

namespace m = maranthex::models;
namespace engine = qz_core::domain::exchanges::entities;
namespace rc = qz_core::domain::exchanges::rest_caller;

namespace {

using std::chrono::nanoseconds;
using std::chrono::sys_time;

// Builds a fresh, convertible update on each call, so a test may spoil its own without affecting
// another. The hedge mode flag is not set here, and the expected JSON shows it as false.
engine::market::UnifiedOrderUpdate stop_market_update() {
  engine::market::UnifiedOrderUpdate u;
  u.symbol = engine::CurrencyPair("BTC", "USDT");
  u.order_type = engine::OrderType(engine::OrderType::Kind::StopMarket);
  u.order_type.trigger_price = 25000;
  u.side = engine::OrderSide::Sell;
  u.time_in_force = engine::TimeInForce::FOK;
  u.exchange_order_id = "e1";
  u.order_time = sys_time<nanoseconds>(nanoseconds(1'700'000'000'000'000'000LL));
  // The trailing 1 ns shows whether precision survives: 1'700'000'000 s plus 500'000'001 ns has to
  // print as 22:13:20.500000001Z, which a trip through microseconds or milliseconds would cut
  // short.
  u.updated_time = sys_time<nanoseconds>(nanoseconds(1'700'000'000'500'000'001LL));
  u.size = 2;
  u.filled_size = 0.5;
  u.remain_size = 1.5;
  // JSON has no NaN, so a price that is not a number has to show as null.
  u.price = std::nan("");
  u.client_order_id = "c1";
  u.status = engine::OrderStatus::Rejected;
  u.exchange = engine::Exchange::ZoomexLinear;
  u.is_reduce_only = true;
  return u;
}

TEST(UnifiedConversion, OrderUpdateMapsByNameAndKeepsNanoseconds) {
  auto r = m::order_update_from(stop_market_update());
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*m::to_json(*r),
            R"({"symbol":{"base":"BTC","quote":"USDT"},"orderType":"market","side":"sell","timeInForce":"f_o_k",)"
            R"("exchangeOrderId":"e1","orderTime":"2023-11-14T22:13:20Z","updatedTime":"2023-11-14T22:13:20.500000001Z",)"
            R"("size":2.0,"filledSize":0.5,"remainSize":1.5,"price":null,"clientOrderId":"c1","status":"rejected",)"
            R"("exchange":"zoomex_linear","isReduceOnly":true,"isHedgeMode":false})");
}

TEST(UnifiedConversion, UnconvertibleRecordsAreErrorValues) {
  struct Case {
    // A plain function pointer is enough because the lambdas capture nothing; each generic lambda
    // takes its parameter type from this signature.
    void (*spoil)(engine::market::UnifiedOrderUpdate&);
    const char* message;
  } cases[] = {
      {[](auto& u) { u.exchange = engine::Exchange::BitmartSpotMargin; },
       "Exchange BitmartSpotMargin has no counterpart in the Python data model"},
      {[](auto& u) { u.time_in_force = engine::TimeInForce::UNKNOWN; },
       "Time in force UNKNOWN has no counterpart in the Python data model"},
      {[](auto& u) { u.status = engine::OrderStatus::UselessStatus; },
       "Order status UselessStatus has no counterpart in the Python data model"},
  };
  for (const auto& c : cases) {
    // A new record per case keeps one spoiled field from adding to the next, so the message has to
    // name the field under test.
    auto u = stop_market_update();
    c.spoil(u);
    auto r = m::order_update_from(u);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.message);
  }
}

TEST(UnifiedConversion, ListsSkipAndLogUnconvertibleRecords) {
  std::vector<std::string> lines;
  // The sink writes into the local vector by reference, so it has to be removed before the vector
  // goes away. That happens ahead of the assertions, because a failed ASSERT returns at once and
  // would leave the sink installed.
  qz_core::utils::log::install_sink([&](qz_core::utils::log::Record&& r) { lines.push_back(r.message); }, true);
  auto bad = stop_market_update();
  bad.exchange = engine::Exchange::BitmartSpotMargin;
  std::vector<engine::market::UnifiedOrderUpdate> list{stop_market_update(), bad, stop_market_update()};
  auto out = m::convert_all<m::OrderUpdate>(list, m::order_update_from, "order update");
  qz_core::utils::log::remove_sink();
  EXPECT_EQ(out.size(), 2u);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Skipping order update: Exchange BitmartSpotMargin has no counterpart in the Python data model");
}

TEST(UnifiedConversion, MakerOnlyOrderUpdatesShowAsPostOnlyLimitOrders) {
  auto u = stop_market_update();
  u.order_type = engine::OrderType(engine::OrderType::Kind::LimitMaker);
  // The maker kind is told through two fields: the type becomes Limit and the time in force
  // becomes PostOnly, which replaces the GTC set here.
  u.time_in_force = engine::TimeInForce::GTC;
  auto r = m::order_update_from(u);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->order_type, m::OrderType::Limit);
  EXPECT_EQ(r->time_in_force, m::TimeInForce::PostOnly);
}

TEST(UnifiedConversion, OrderResponsePositionAndBalance) {
  rc::OrderResponse resp;
  resp.exchange = engine::Exchange::GateIoLinear;
  resp.exchange_order_id.value = "x";
  resp.client_order_id.value = "y";
  // orig has no place in the converted record: the expected text holds just the exchange and the
  // two ids.
  resp.orig = qz_core::utils::json::Value(nullptr);
  EXPECT_EQ(*m::to_json(*m::order_response_from(resp)),
            R"({"exchange":"gate_io_linear","exchangeOrderId":"x","clientOrderId":"y"})");
  resp.exchange = engine::Exchange::BitmartSpotMargin;
  EXPECT_FALSE(m::order_response_from(resp).has_value());

  engine::UnifiedPosition p;
  p.symbol = engine::CurrencyPair("ETH", "USD");
  p.quantity = 3;
  p.value = 6;
  p.entry_price = 2;
  p.unrealized_pnl = -1;
  p.liquidation_price = 0.5;
  p.position_side = engine::PositionSide::HedgeShort;
  p.margin = engine::PositionMargin::Isolated;
  p.initial_margin = 1;
  // An explicit NaN and the realized PnL that this test leaves unset both come out as null.
  p.leverage = std::nan("");
  p.exchange = engine::Exchange::GateIoInverse;
  auto pos = m::exchange_position_from(p);
  ASSERT_TRUE(pos.has_value());
  EXPECT_EQ(*m::to_json(*pos),
            R"({"symbol":{"base":"ETH","quote":"USD"},"quantity":3.0,"value":6.0,"entryPrice":2.0,)"
            R"("cumulativeRealizedPnl":null,"unrealizedPnl":-1.0,"liquidationPrice":0.5,"positionSide":"hedge_short",)"
            R"("margin":"isolated","initialMargin":1.0,"leverage":null,"exchange":"gate_io_inverse"})");
  // A margin the venue did not give is None.
  p.margin = std::nullopt;
  EXPECT_EQ(m::exchange_position_from(p)->margin, std::nullopt);
  p.position_side = engine::PositionSide::Closed;
  p.exchange = engine::Exchange::ZoomexInverse;
  EXPECT_EQ(m::exchange_position_from(p)->position_side, m::PositionSide::Closed);
  EXPECT_EQ(m::index_of(m::exchange_position_from(p)->exchange), 16);

  engine::UnifiedBalance b;
  // The initial and maintenance margins are left unset and have to read null rather than 0.0,
  // which would be a real amount.
  b.exchange = engine::Exchange::OkxSpot;
  b.coin = "USDT";
  b.wallet_balance = 10;
  b.available_balance = 7.5;
  b.margin_balance = 1;
  EXPECT_EQ(*m::to_json(*m::balance_from(b)),
            R"({"exchange":"okx_spot","coin":"USDT","walletBalance":10.0,"availableBalance":7.5,)"
            R"("initialMargin":null,"marginBalance":1.0,"maintenanceMargin":null})");
  b.exchange = engine::Exchange::BitmartSpotMargin;
  EXPECT_FALSE(m::balance_from(b).has_value());
}

}  // namespace
