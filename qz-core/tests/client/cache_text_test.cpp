// Golden texts of the JSON the exchange layer writes for its own use: the symbol-information
// cache text and the order type / time-in-force values inside `orig` order records.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qz-core/src/domain/exchanges/entities/market.hpp"
#include "qz-core/src/domain/exchanges/entities/order.hpp"
#include "qz-core/src/utils/json.hpp"
#include "qz-core/src/utils/time.hpp"

namespace {

using namespace qz_core::domain::exchanges::entities;
using market::SymbolInfoMap;
using market::UnifiedOptionInfo;
using market::UnifiedSymbolInfo;
using order::Direction;
using order::OrderType;
using order::TimeInForce;
namespace json = qz_core::utils::json;

// A venue order result record in the shape the connectors keep in `orig`.
struct VenueOrderResult {
  std::string order_id;
  TimeInForce time_in_force = TimeInForce::GTC;
  OrderType order_type;
};

}  // namespace

// Tells the JSON writer which members the record has and under what names. The anonymous namespace
// is closed around it because a specialization has to stand in a namespace that encloses its
// template, and it has to come before the first json::write of the type.
template <>
struct qz_core::utils::json::RecordInfo<VenueOrderResult> {
  using T = VenueOrderResult;
  static constexpr std::string_view type_name = "VenueOrderResult";
  static constexpr auto fields = std::make_tuple(field("order_id", &T::order_id),
                                                 field("time_in_force", &T::time_in_force),
                                                 field("order_type", &T::order_type));
};

namespace {

// An entry without option data whose numbers cover the awkward texts: 1e16 and 1e-7 print with an
// exponent, 1000000.0 keeps its ".0", and the NaN multiplier and the unset option_info print as
// null.
UnifiedSymbolInfo linear() {
  UnifiedSymbolInfo s;
  s.symbol = CurrencyPair("BTC", "USDT");
  s.quantity_precision = 3;
  s.price_precision = 1;
  s.exchange = Exchange::GateIoLinear;
  s.tick_size = 0.1;
  s.max_qty = 1000000.0;
  s.min_qty = 0.001;
  s.max_amount = 1e16;
  s.min_amount = 1e-7;
  s.quanto_multiplier = std::numeric_limits<double>::quiet_NaN();
  return s;
}

// The counterpart with option data: a negative zero that has to keep its sign, and a delivery time
// given with ".5" seconds that is written back as ".500".
UnifiedSymbolInfo option() {
  UnifiedSymbolInfo s;
  s.symbol = CurrencyPair("BTC", "USDT");
  s.quantity_precision = 0;
  s.price_precision = 255;
  s.exchange = Exchange::GateIoOption;
  s.tick_size = 5.0;
  s.max_qty = 100.0;
  s.min_qty = 1.0;
  s.max_amount = 1.5;
  s.min_amount = -0.0;
  s.quanto_multiplier = 0.0001;
  UnifiedOptionInfo o;
  o.price = 70000.0;
  o.settle_coin = "USDT";
  o.option_type = market::OptionType::Call;
  o.delivery_time = *qz_core::utils::time::parse_rfc3339("2024-03-29T08:00:00.5Z");
  s.option_info = o;
  return s;
}

// Each case is written, compared with its exact text and read back. The maps hold one entry each,
// so the order of entries plays no part in the text.
TEST(SymbolInfoCacheText, GoldenOneEntryMaps) {
  struct Case {
    std::string key;
    UnifiedSymbolInfo info;
    std::string text;
  } cases[] = {
      {"BTC_USDT", linear(),
       R"({"BTC_USDT":{"symbol":"BTC/USDT","quantity_precision":3,"price_precision":1,"option_info":null,)"
       R"("exchange":"gate_io_linear","tick_size":0.1,"max_qty":1000000.0,"min_qty":0.001,"max_amount":1e16,)"
       R"("min_amount":1e-7,"quanto_multiplier":null}})"},
      {"BTC_USDT-20240329-70000-C", option(),
       R"({"BTC_USDT-20240329-70000-C":{"symbol":"BTC/USDT","quantity_precision":0,"price_precision":255,)"
       R"("option_info":{"price":70000.0,"settle_coin":"USDT","option_type":"Call","delivery_time":"2024-03-29T08:00:00.500Z"},)"
       R"("exchange":"gate_io_option","tick_size":5.0,"max_qty":100.0,"min_qty":1.0,"max_amount":1.5,)"
       R"("min_amount":-0.0,"quanto_multiplier":0.0001}})"},
  };
  for (const auto& c : cases) {
    SymbolInfoMap m{{c.key, c.info}};
    EXPECT_EQ(market::write_symbol_info_map(m), c.text);
    auto back = market::read_symbol_info_map(c.text);
    ASSERT_TRUE(back) << back.error().message;
    ASSERT_EQ(back->size(), 1u);
    // Members are compared one by one, and quanto_multiplier is left out: it is NaN in linear(),
    // and NaN equals nothing, not even itself.
    const auto& r = back->at(c.key);
    EXPECT_EQ(r.symbol, c.info.symbol);
    EXPECT_EQ(r.option_info, c.info.option_info);
    // -0.0 == 0.0 holds, so only the sign bit shows whether the minus survived the round trip.
    EXPECT_EQ(std::signbit(r.min_amount), std::signbit(c.info.min_amount));
    EXPECT_EQ(r.max_amount, c.info.max_amount);
  }
  EXPECT_EQ(market::write_symbol_info_map({}), "{}");
}

// JSON has no infinity, so tick_size is written as null, and the reader refuses a null there. The
// null quanto_multiplier in the golden text above does read, so it is the field that decides, not
// the null.
TEST(SymbolInfoCacheText, NonFiniteRequiredNumberMakesTheTextUnreadable) {
  auto s = linear();
  s.tick_size = std::numeric_limits<double>::infinity();
  auto text = market::write_symbol_info_map({{"X", s}});
  EXPECT_NE(text.find(R"("tick_size":null)"), std::string::npos);
  EXPECT_FALSE(market::read_symbol_info_map(text));  // an error value, never an abort
}

TEST(OrigJsonValues, OrderTypeAndTimeInForce) {
  // Order types that carry a trigger print as an object under their name, those without data as a
  // bare string. A NaN trigger price becomes null, as it does in the cache text.
  EXPECT_EQ(json::serialize(json::write(OrderType::stop_market(Direction::Down, 100.5))),
            R"({"StopMarket":{"trigger_direction":"Down","trigger_price":100.5}})");
  EXPECT_EQ(json::serialize(json::write(OrderType::stop_limit(Direction::Up, std::nan("")))),
            R"({"StopLimit":{"trigger_direction":"Up","trigger_price":null}})");
  EXPECT_EQ(json::serialize(json::write(OrderType::market())), R"("Market")");
  EXPECT_EQ(json::serialize(json::write(TimeInForce::UNKNOWN)), R"("UNKNOWN")");
  EXPECT_EQ(json::serialize(json::write(TimeInForce::PostOnly)), R"("PostOnly")");
}

TEST(OrigJsonValues, RecordMembersPrintInKeyOrder) {
  VenueOrderResult r{"42", TimeInForce::PostOnly, OrderType::limit()};
  // RecordInfo lists time_in_force before order_type, and the expected text has them the other way
  // round, so the order comes from serialize_sorted and not from the declaration.
  EXPECT_EQ(json::serialize_sorted(json::write(r)),
            R"({"order_id":"42","order_type":"Limit","time_in_force":"PostOnly"})");
}

}  // namespace
