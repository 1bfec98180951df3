// Positions and balances (Position, PositionData, ExchangePosition, Balance) and the strategy
// results (OpenedTrade, Performance, ActiveOrder, ActiveOrderParams).
#include "bindings/python/src/describe.hpp"
#include "bindings/python/src/models_classes.hpp"
#include "maranthex/src/models/summary.hpp"

namespace maranthex_py::models_py {

namespace models = maranthex::models;

// Registers positions, balances and the results of a strategy run, and turns a Performance into
// Python data. Most classes are plain property views of a C++ struct; OpenedTrade alone can be
// built from Python. A Performance holds the fills per symbol and offers them in two ways:
// `summary()` and `str()` both pass it through `models::summarise`, while `to_dataframe()` walks
// the fills itself and makes one row of each. Both views are worked out anew on each call and
// nothing is cached. In `add_performance` the methods have to be defined before their descriptions
// are attached.
void add_position(nb::module_& m) {
  using C = models::Position;
  auto cls = record<C>(m, "Position");
  no_constructor(cls);
  // `long` and `short` are C++ keywords, so the fields carry a trailing underscore; Python sees
  // the names without it.
  prop(cls, "long", &C::long_);
  prop(cls, "short", &C::short_);
  json_repr(cls);
  finish_class(cls);
  describe_class(cls, "The strategy's position in a symbol: its long and short legs (PositionData).");
}

// No side is exposed on a leg. Whether it is long or short follows from the property of Position
// it was read from, so keep that information when passing a leg on.
void add_position_data(nb::module_& m) {
  using C = models::PositionData;
  auto cls = record<C>(m, "PositionData");
  no_constructor(cls);
  prop(cls, "quantity", &C::quantity);
  prop(cls, "avg_price", &C::avg_price);
  json_repr(cls);
  finish_class(cls);
  describe_class(cls, "One leg of a position: quantity (base coin) and average entry price (quote currency).");
}

// `value` and the profit figures are read from stored fields. A quantity of 2 at an entry price of
// 100 shows 200 only because the struct already holds it; nothing is multiplied here.
void add_exchange_position(nb::module_& m) {
  using C = models::ExchangePosition;
  auto cls = record<C>(m, "ExchangePosition");
  no_constructor(cls);
  prop(cls, "symbol", &C::symbol, "Symbol of the currency pair.");
  prop(cls, "quantity", &C::quantity, "Quantity.");
  prop(cls, "value", &C::value, "Value. (quantity * entry_price)");
  prop(cls, "entry_price", &C::entry_price, "The price of the asset when entering the position.");
  prop(cls, "cumulative_realized_pnl", &C::cumulative_realized_pnl, "Accumulated profit and loss so far.");
  prop(cls, "unrealized_pnl", &C::unrealized_pnl, "Unrealized profit and loss.");
  prop(cls, "liquidation_price", &C::liquidation_price, "Liquidation price.");
  prop(cls, "position_side", &C::position_side, "Position side.");
  prop(cls, "margin", &C::margin, "Margin type; None where the venue does not give it.");
  prop(cls, "initial_margin", &C::initial_margin, "Initial margin.");
  prop(cls, "leverage", &C::leverage, "Leverage.");
  prop(cls, "exchange", &C::exchange, "Exchange interacted with.");
  json_repr(cls);
  finish_class(cls);
  describe_class(cls, "An open position at the exchange, as Trader.get_open_positions lists it: quantity in the base\n"
                 "coin, prices and profit and loss in the quote currency.");
}

void add_balance(nb::module_& m) {
  using C = models::Balance;
  auto cls = record<C>(m, "Balance");
  no_constructor(cls);
  prop(cls, "exchange", &C::exchange, "Exchange interacted with.");
  prop(cls, "coin", &C::coin, "The asset name");
  prop(cls, "wallet_balance", &C::wallet_balance, "wallet balance");
  prop(cls, "available_balance", &C::available_balance, "The available balance that can be withdrawn");
  prop(cls, "initial_margin", &C::initial_margin, "The initial margin");
  prop(cls, "margin_balance", &C::margin_balance, "The margin balance");
  prop(cls, "maintenance_margin", &C::maintenance_margin, "The maintenance margin");
  json_repr(cls);
  finish_class(cls);
  describe_class(cls, "The balance of one coin in an exchange account, in that coin.");
}

void add_opened_trade(nb::module_& m) {
  using C = models::OpenedTrade;
  auto cls = record<C>(m, "OpenedTrade");
  cls.def("__init__", [](C* self, nb::args a, nb::kwargs k) {
    // The first four names are required and `is_close` may be left out.
    static const Signature sig{"OpenedTrade", {"quantity", "side", "entry_price", "entry_time", "is_close"}, 4};
    auto h = bind_args(sig, a, k);
    auto quantity = arg<double>(h[0], "quantity");
    auto side = arg<models::OrderSide>(h[1], "side");
    auto price = arg<double>(h[2], "entry_price");
    // Python passes a datetime, but the struct keeps milliseconds since the epoch, hence
    // `millis()` below. The property therefore does not return what was passed in: one second
    // after the epoch goes in as a datetime and reads back as 1000.
    auto time = arg<models::DateTime>(h[3], "entry_time");
    // None and False both end as false, so a fill counts as opening unless the caller says
    // otherwise.
    auto closes = arg<std::optional<bool>>(h[4], "is_close").value_or(false);
    // The braces fill by position. Quantity and price are both doubles, so exchanging them would
    // compile without a complaint.
    new (self) C{quantity, side, price, time.millis(), closes};
  });
  prop(cls, "quantity", &C::quantity);
  prop(cls, "side", &C::side);
  prop(cls, "entry_price", &C::entry_price);
  prop(cls, "entry_time", &C::entry_time);
  prop(cls, "is_close", &C::is_close,
       "True when the fill reduced a position (in hedge mode: a reduce-only fill); not in the JSON text.");
  json_repr(cls);
  finish_class(cls);
  describe_class(cls, "A fill of the strategy: quantity (base coin), side, entry price (quote currency), entry time\n"
                 "(read back as milliseconds since the epoch, UTC: the moment the fill was made; in a back-test\n"
                 "the close of the candle that filled it, or for an order filled as it was placed the moment\n"
                 "of the handler call that placed it) and whether it closed a position.",
                 "(self, quantity: float, side: OrderSide, entry_price: float, entry_time: datetime.datetime, "
                 "is_close: bool | None = None)");
}

namespace {

// Builds the dict behind `summary()`. The figures come from `models::summarise`, the same source
// `__str__` uses, so both report the same numbers; this function only renames and nests them. Its
// keys are what Python callers index by and are listed in the method's description, so they have
// to change together.
nb::object summary_dict(const models::Performance& p) {
  const auto s = models::summarise(p);
  nb::dict open;
  // Makes one inner dict per symbol that `summarise` reports as open. An open long of 0.5 in
  // BTCUSDT with no short becomes {"BTCUSDT": {"long": 0.5, "short": 0}}; with nothing open the
  // outer dict stays empty but is still returned.
  for (const auto& [key, legs] : s.open_position) {
    nb::dict l;
    l["long"] = legs.long_quantity;
    l["short"] = legs.short_quantity;
    open[key.c_str()] = l;
  }
  nb::dict d;
  d["realised_pnl"] = s.realised_pnl;
  d["trades"] = s.trades;
  // The win rate and the final equity can be missing, and `to_py` turns a missing value into None.
  // A caller has to test for None before calculating with them.
  d["win_rate"] = to_py(s.win_rate);
  d["max_drawdown"] = s.max_drawdown;
  d["final_equity"] = to_py(s.final_equity);
  d["fills"] = s.fills;
  d["open_position"] = open;
  return d;
}

// The fills as a pandas DataFrame, one row per fill in time order per symbol; every column holds
// plain values (the side as its text), which pandas compares and writes as they are. A run
// without a fill gives the frame of one fill less its row: the columns and dtypes of any other
// run's frame (pandas reads empty columns as float64), so frames of a sweep concatenate as they
// are.
nb::object fills_frame(const models::Performance& p) {
  // pandas is imported on the call and not when the module loads, so the package works without it
  // and only this method needs it.
  nb::object pandas;
  try {
    pandas = nb::module_::import_("pandas");
  } catch (nb::python_error& e) {
    // Only an ImportError, including its subclass ModuleNotFoundError, is replaced by the
    // installation hint. Another exception raised while pandas loads is passed on unchanged, so
    // its real cause stays visible.
    if (!e.matches(PyExc_ImportError)) throw;
    raise(PyExc_ImportError, "Performance.to_dataframe() needs pandas: pip install pandas");
  }
  nb::list symbol, time, side, quantity, price, closes;
  // Appends exactly one entry to each of the six lists, which keeps them equally long; pandas
  // refuses columns of different lengths. A new column needs a list, an append here and an entry
  // in `columns`.
  auto add = [&](const std::string& key, const models::OpenedTrade& f) {
    symbol.append(nb::str(key.c_str()));
    // The stored milliseconds are turned back into a datetime, so the time column holds datetimes
    // while `OpenedTrade.entry_time` reads as a number.
    time.append(datetime_to_py(models::DateTime::from_millis(f.entry_time)));
    const std::string_view side_text = qz_core::utils::json::enum_text(f.side);  // "buy", as pandas compares
    // The length is passed along because a string_view need not end in a null character.
    side.append(nb::str(side_text.data(), side_text.size()));
    quantity.append(f.quantity);
    price.append(f.entry_price);
    closes.append(nb::bool_(f.is_close));
  };
  // Rows keep the order in which the fills are stored: all of one symbol, then all of the next.
  // Nothing is sorted here, so the frame as a whole is not in time order when there are several
  // symbols.
  for (const auto& [key, fills] : p.trades)
    for (const auto& f : fills) add(key, f);
  // Counts the rows made and not the symbols, because a symbol may be present with an empty list
  // of fills. {"BTCUSDT": []} has one symbol but no row and counts as none. The result has to be
  // taken before the placeholder is added, which would raise the count to 1.
  const bool none = symbol.size() == 0;
  // The placeholder passes through the same `add` as a real fill, so its columns get the same
  // Python types and pandas infers the same dtypes from them.
  if (none) add("", models::OpenedTrade{});
  // A dict keeps its insertion order, and pandas takes the column order from it.
  nb::dict columns;
  columns["symbol"] = symbol;
  columns["time"] = time;
  columns["side"] = side;
  columns["quantity"] = quantity;
  columns["price"] = price;
  columns["is_close"] = closes;
  nb::object frame = pandas.attr("DataFrame")(columns);
  // The slice 0:0 selects no rows, which removes the placeholder while columns and dtypes remain.
  if (none) frame = frame.attr("iloc")[nb::slice(0, 0, 1)];
  return frame;
}

}  // namespace

void add_performance(nb::module_& m) {
  using C = models::Performance;
  auto cls = record<C>(m, "Performance");
  no_constructor(cls);
  prop(cls, "trades", &C::trades);
  prop(cls, "hedge_mode", &C::hedge_mode, "The run's position mode (how its fills are matched); not in the JSON text.");
  prop(cls, "initial_capital", &C::initial_capital,
       "The run's starting capital (quote currency), None when not known; not in the JSON text.");
  json_repr(cls);
  cls.def("summary", &summary_dict);
  // `str()` gives the readable summary, while the JSON text from `json_repr` is left to `repr()`.
  cls.def("__str__", [](const C& self) { return models::summary_text(models::summarise(self)); });
  cls.def("to_dataframe", &fills_frame);
  finish_class(cls);
  describe_class(cls, "The result of a run: the strategy's trades per symbol ({\"BTCUSDT\": [OpenedTrade, ...]}); empty\n"
                 "after a live run. summary() reads them as a quant would; str() prints that summary, repr()\n"
                 "stays the JSON text.");
  // The class is fetched from the module by name, so this string has to equal the one given to
  // `record` above.
  nb::object perf = m.attr("Performance");
  describe_method(perf, "summary", "(self) -> dict[str, Any]",
                  "The summary of the fills, matched first in, first out per symbol (by side in one-way mode;\n"
                  "in hedge mode a closing fill reduces the opposite leg): \"realised_pnl\" (quote currency),\n"
                  "\"trades\" (closed round trips: an opening fill until the last of it is closed), \"win_rate\"\n"
                  "(round trips with a profit / trades; None without one), \"max_drawdown\" (the largest fall\n"
                  "of realised equity from an earlier peak, quote currency), \"final_equity\" (initial capital\n"
                  "+ realised PnL; None when the capital is not known), \"fills\" and \"open_position\"\n"
                  "({symbol: {\"long\": quantity, \"short\": quantity}} of the symbols still open).");
  describe_method(perf, "to_dataframe", "(self) -> Any",
                  "The fills as a pandas DataFrame (columns symbol, time, side, quantity, price, is_close),\n"
                  "of plain values: side is \"buy\" or \"sell\", time the moment of the fill (in a back-test, the\n"
                  "close of the candle that filled it). A run without a fill gives an empty frame of the same\n"
                  "columns and dtypes. Raises ImportError when pandas is not installed.");
}

// Each class has a block of its own, so that `C` and `cls` can be used again for the second one.
// ActiveOrder reaches the order details through `params`, next to the client order id.
void add_active_order_classes(nb::module_& m) {
  {
    using C = models::ActiveOrderParams;
    auto cls = record<C>(m, "ActiveOrderParams");
    no_constructor(cls);
    prop(cls, "quantity", &C::quantity);
    prop(cls, "take_profit", &C::take_profit);
    prop(cls, "stop_loss", &C::stop_loss);
    prop(cls, "side", &C::side);
    // Finished without `json_repr`, whereas ActiveOrder below does get it.
    finish_class(cls);
    describe_class(cls, "The order behind an active order: quantity (base coin), side, and take-profit and stop-loss\n"
                        "prices (quote currency).");
  }
  {
    using C = models::ActiveOrder;
    auto cls = record<C>(m, "ActiveOrder");
    no_constructor(cls);
    prop(cls, "params", &C::params);
    prop(cls, "client_order_id", &C::client_order_id);
    json_repr(cls);
    finish_class(cls);
    describe_class(cls, "An order of the strategy that is still open, as on_active_order_interval receives it.");
  }
}

}  // namespace maranthex_py::models_py
