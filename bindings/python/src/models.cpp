// The maranthex.models module: the classes of the data model in their registration order,
// listed in __all__, and last ActiveOrderParams and ActiveOrder (what on_active_order_interval
// receives), which importing and pickling need by name like the others.
#include "bindings/python/src/models_classes.hpp"
#include "bindings/python/src/modules.hpp"

namespace maranthex_py {

void build_models(nanobind::module_& m) {
  namespace nb = nanobind;
  using namespace models_py;
  // The enumeration classes hold their values as class attributes until the interpreter ends;
  // nanobind would report them as leaked at exit.
  nb::set_leak_warnings(false);
  nb::list all;
  m.attr("__all__") = all;
  add_enums(m);
  add_exchange_config(m);
  add_order_book_subscription_params(m);
  add_symbol(m);
  add_candle(m);
  add_trade(m);
  add_order_response(m);
  add_order_update(m);
  add_position(m);
  add_position_data(m);
  add_exchange_position(m);
  add_balance(m);
  add_order(m);
  add_level(m);
  add_local_order_book_update(m);
  add_order_size(m);
  add_runtime_config(m);
  add_stop_params(m);
  add_order_params(m);
  add_opened_trade(m);
  add_float_with_time(m);
  add_performance(m);
  add_active_order_classes(m);
  for (const char* name :
       {"Exchange",       "Environment",      "OrderSide",  "OrderType",       "OrderStatus",
        "TimeInForce",    "PositionSide",     "PositionMargin", "Interval",    "Direction",
        "RuntimeMode",    "OrderSizeUnit",    "ExchangeConfig", "OrderBookSubscriptionParams",
        "Symbol",         "Candle",           "Trade",      "OrderResponse",   "OrderUpdate",
        "Position",       "PositionData",     "ExchangePosition", "Balance",   "Order",
        "Level",          "LocalOrderBookUpdate", "OrderSize", "RuntimeConfig", "StopParams",
        "OrderParams",    "OpenedTrade",      "FloatWithTime", "Performance", "ActiveOrderParams", "ActiveOrder"})
    all.append(name);
}

}  // namespace maranthex_py
