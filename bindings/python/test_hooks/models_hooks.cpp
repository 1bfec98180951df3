// Hooks for the data model's tests (test build of the module only): the hidden module
// `maranthex._models_testing` (entered only in sys.modules) makes records that Python cannot
// construct and runs the engine-side conversions on records built from plain arguments.
#include "bindings/python/src/models_classes.hpp"
#include "bindings/python/src/modules.hpp"
#include "maranthex/src/models/convert_unified.hpp"
#include "maranthex/src/models/from_trader.hpp"
#include "maranthex/src/runtime/config.hpp"
#include "maranthex/src/trader/active_order.hpp"
#include "maranthex/src/trader/performance.hpp"
#include "maranthex/src/trader/trade.hpp"

namespace maranthex_py::models_py {

namespace models = maranthex::models;
namespace engine = qz_core::domain::exchanges::entities;

namespace {

// E appears only in the return type, so it cannot be deduced and callers name it, as in
// engine_enum<engine::TimeInForce>(tif). The lookup yields an optional-like result, which is
// dereferenced only after the check; an unknown name surfaces in Python as a KeyError carrying
// that name.
template <class E>
E engine_enum(const std::string& name) {
  auto e = qz_core::utils::json::enum_from_text<E>(name);
  if (!e) raise(PyExc_KeyError, name);
  return *e;
}

// Turns a status name into the engine's enum by its position in the table, so the table must keep
// the declaration order of engine::OrderStatus. For example, "Filled" sits at index 3 and becomes
// the enumerator whose value is 3. A status inserted or moved in the enum without the same change
// here would silently give tests a different status.
engine::OrderStatus engine_status(const std::string& name) {
  static const char* names[] = {"Created",   "PartiallyFilled", "PartiallyFilledCancelled", "Filled",
                                "Cancelled", "Untriggered",     "Triggered",                "Deactivated",
                                "Active",    "Rejected",        "Updated",                  "CancelRejected",
                                "ReplaceRejected", "UselessStatus"};
  // The bound is written out by hand and equals the number of names in the table. Adding a name
  // means raising it too, or the new last entry is never compared and ends in the KeyError below.
  for (int i = 0; i < 14; ++i)
    if (name == names[i]) return static_cast<engine::OrderStatus>(i);
  raise(PyExc_KeyError, name);
}

engine::Exchange engine_exchange(const std::string& name) {
  auto e = engine::exchange_from_spelling(name);
  if (!e) raise(PyExc_KeyError, name);
  return *e;
}

// Pairs each name with its enumerator explicitly, so unlike engine_status it does not depend on
// the enum's order. It returns just the kind; callers wrap it in engine::OrderType themselves.
engine::OrderType::Kind engine_order_type(const std::string& name) {
  using K = engine::OrderType::Kind;
  static const std::pair<const char*, K> kinds[] = {
      {"Market", K::Market},         {"Limit", K::Limit},           {"StopMarket", K::StopMarket},
      {"StopLimit", K::StopLimit},   {"LimitMaker", K::LimitMaker}, {"BlockTrade", K::BlockTrade},
      {"BlockTradeLimit", K::BlockTradeLimit}};
  for (auto [n, k] : kinds)
    if (name == n) return k;
  raise(PyExc_KeyError, name);
}

// Gives Python a value-initialized record of the named type, going through the same to_py
// conversion as filled ones. Names match exactly, including case, and a record type without a line
// here raises KeyError.
nb::object blank(const std::string& name) {
  if (name == "Candle") return to_py(models::Candle{});
  if (name == "Trade") return to_py(models::Trade{});
  if (name == "Level") return to_py(models::Level{});
  if (name == "LocalOrderBookUpdate") return to_py(models::LocalOrderBookUpdate{});
  if (name == "FloatWithTime") return to_py(models::FloatWithTime{});
  if (name == "OrderResponse") return to_py(models::OrderResponse{});
  if (name == "OrderUpdate") return to_py(models::OrderUpdate{});
  if (name == "Order") return to_py(models::Order{});
  if (name == "Position") return to_py(models::Position{});
  if (name == "PositionData") return to_py(models::PositionData{});
  if (name == "ExchangePosition") return to_py(models::ExchangePosition{});
  if (name == "Balance") return to_py(models::Balance{});
  if (name == "Performance") return to_py(models::Performance{});
  if (name == "ActiveOrder") return to_py(models::ActiveOrder{});
  if (name == "ActiveOrderParams") return to_py(models::ActiveOrderParams{});
  raise(PyExc_KeyError, name);
}

// The engine run configuration as a dict of what it carries.
nb::dict engine_config(const models::RuntimeConfig& cfg) {
  // The conversion from the Python-facing configuration can fail; its error text is passed on
  // after a fixed prefix, and nothing of the result is read before this check.
  auto r = maranthex::runtime::RuntimeConfig::try_from(cfg);
  if (!r) raise(PyExc_Exception, "Failed to parse config: " + r.error());
  nb::dict d;
  d["mode"] = std::string(models::mode_name(r->runtime_mode()));
  // The mode is a variant, so the lambda is instantiated once per configuration type. The if
  // constexpr branches discard the code for fields a type lacks, which a plain if would still have
  // to compile.
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        const auto& p = v.params;
        // Only the presence of a notifier is reported: True or None. Both arms are cast to
        // nb::object because the conditional operator finds no common type for bool_ and none.
        d["notifier"] = v.notifier ? nb::object(nb::bool_(true)) : nb::object(nb::none());
        d["datasource_topics"] = to_py(p.datasource_topics);
        d["candle_topics"] = to_py(p.candle_topics);
        d["data_count"] = static_cast<int>(p.data_count);
        d["hedge_mode"] = p.hedge_mode;
        d["active_order_interval"] = p.active_order_interval;
        d["api_key"] = p.api_key;
        d["api_secret"] = p.api_secret;
        if constexpr (std::is_same_v<V, maranthex::runtime::BacktestConfig>) {
          d["start_date"] = datetime_to_py(models::DateTime::from_sys(p.start_date));
          d["end_date"] = datetime_to_py(models::DateTime::from_sys(p.end_date));
          d["initial_capital"] = p.initial_capital;
          d["permutation_id"] = p.permutation_id;
        } else {
          // Every mode other than the back-test lands here, so a newly added mode must have
          // exchange_keys_path in its params or the visit stops compiling.
          d["exchange_keys_path"] = to_py(p.exchange_keys_path);
        }
        if constexpr (std::is_same_v<V, maranthex::runtime::LiveConfig> ||
                      std::is_same_v<V, maranthex::runtime::LiveTestnetConfig>) {
          d["secret_id"] = v.secret_id;
          d["access_token"] = v.access_token;
        }
      },
      r->mode);
  return d;
}

// Builds the module separately and ignores the package module it is handed, so nothing here
// becomes an attribute of the package.
void add_testing_module(nb::module_&) {
  // PyModule_New returns a new reference, which steal takes over without another increment. On
  // failure it returns null with a Python error set, which python_error then carries onward.
  nb::module_ t = nb::steal<nb::module_>(PyModule_New("maranthex._models_testing"));
  if (!t.is_valid()) throw nb::python_error();
  t.def("blank", &blank);
  t.def("engine_config", &engine_config);
  t.def("exchange_from_engine",
        [](const std::string& name) { return to_py(ok_or_raise(models::from_engine(engine_exchange(name)))); });
  t.def("order_update_from_engine", [](const std::string& exchange, const std::string& order_type,
                                       const std::string& tif, const std::string& status, std::int64_t order_ns) {
    engine::market::UnifiedOrderUpdate u;
    u.symbol = engine::CurrencyPair("BTC", "USDT");
    u.order_type = engine::OrderType(engine_order_type(order_type));
    u.side = engine::OrderSide::Sell;
    u.time_in_force = engine_enum<engine::TimeInForce>(tif);
    u.exchange_order_id = "ex-1";
    // order_ns counts nanoseconds from the Unix epoch: 1500000000 means one and a half seconds
    // after it. The update time is set equal to it.
    u.order_time = std::chrono::sys_time<std::chrono::nanoseconds>(std::chrono::nanoseconds(order_ns));
    u.updated_time = u.order_time;
    u.size = 1;
    u.remain_size = 1;
    u.price = 100;
    u.client_order_id = "cl-1";
    u.status = engine_status(status);
    u.exchange = engine_exchange(exchange);
    return to_py(ok_or_raise(models::order_update_from(std::move(u))));
  });
  // Builds one order per exchange name, in the order given, with the name in its id: a name N
  // gives "ex-N", and a repeated name gives a repeated id. An unknown name raises KeyError before
  // any order is converted.
  t.def("open_orders_from_engine", [](nb::handle names) {
    std::vector<engine::UnifiedGetOrder> list;
    for (const auto& e : from_py<std::vector<std::string>>(names)) {
      engine::UnifiedGetOrder o;
      o.exchange_order_id.value = "ex-" + e;
      o.exchange = engine_exchange(e);
      list.push_back(std::move(o));
    }
    // The list goes through convert_all as a whole, with no ok_or_raise around it, unlike the
    // single-order hook below, which raises when its one conversion fails.
    return to_py(models::convert_all<models::Order>(std::move(list), models::order_from, "open order"));
  });
  // One open order of the given engine type and time in force, as Trader.get_open_orders lists it.
  t.def("open_order_from_engine", [](const std::string& order_type, const std::string& tif) {
    engine::UnifiedGetOrder o;
    o.exchange_order_id.value = "ex-1";
    o.exchange = engine::Exchange::BinanceSpot;
    o.order_type = engine::OrderType(engine_order_type(order_type));
    o.time_in_force = engine_enum<engine::TimeInForce>(tif);
    return to_py(ok_or_raise(models::order_from(std::move(o))));
  });
  // The exchange and side vary by argument while the pair stays ETH/USD; the remaining fields keep
  // the defaults of the engine's record.
  t.def("exchange_position_from_engine", [](const std::string& exchange, const std::string& side) {
    engine::UnifiedPosition p;
    p.symbol = engine::CurrencyPair("ETH", "USD");
    p.exchange = engine_exchange(exchange);
    p.position_side = engine_enum<engine::PositionSide>(side);
    return to_py(ok_or_raise(models::exchange_position_from(std::move(p))));
  });
  t.def("balance_from_engine", [](const std::string& exchange) {
    engine::UnifiedBalance b;
    b.exchange = engine_exchange(exchange);
    b.coin = "USDT";
    return to_py(ok_or_raise(models::balance_from(std::move(b))));
  });
  // The trader's own records: a performance record of two pairs and an active-order snapshot.
  t.def("performance_from_trader", []() {
    maranthex::statistics::Performance p;
    maranthex::trader::Trade t1;
    t1.quantity = 1.5;
    t1.side = engine::OrderSide::Sell;
    t1.entry_price = 100;
    t1.entry_time = 1'700'000'000'123;
    // One pair holds two equal trades and the other an empty list, so the conversion meets both a
    // repeated trade and a pair without trades.
    p.trades[engine::CurrencyPair("BTC", "USDT")] = {t1, t1};
    p.trades[engine::CurrencyPair("ETH", "USDT")] = {};
    return to_py(models::performance_from(p));
  });
  t.def("active_orders_from_trader", []() {
    std::vector<maranthex::trader::ActiveOrder> list(2);
    list[0].params.quantity = 2;
    list[0].client_order_id = "a";
    // Sets all four parameters of the second order, whereas the first sets just its quantity and
    // leaves the others at their defaults.
    list[1].params = {3, 4.0, 5.0, engine::OrderSide::Sell};
    list[1].client_order_id = "b";
    return to_py(models::active_orders_from(list));
  });
  // Entering the module in sys.modules is what lets an import by its full name find it, as there
  // is no file behind it. This comes last, so an error while the functions are being defined
  // leaves no half-filled entry.
  nb::module_::import_("sys").attr("modules")["maranthex._models_testing"] = t;
}

// The initializer is run for its side effect: it registers the function during static
// initialization, when the library is loaded. The bool merely gives the call a place at namespace
// scope.
const bool registered = maranthex_py::add_module_extension(&add_testing_module);

}  // namespace

}  // namespace maranthex_py::models_py
