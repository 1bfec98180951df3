// Order requests (OrderSize, StopParams, OrderParams) and order records (OrderResponse,
// OrderUpdate, Order).
#include "bindings/python/src/describe.hpp"
#include "bindings/python/src/models_classes.hpp"

namespace maranthex_py::models_py {

namespace models = maranthex::models;

// Registers the order classes in two groups: requests that Python code builds (OrderSize,
// StopParams, OrderParams) and records that it only receives (OrderResponse, OrderUpdate, Order).
// A request's `__init__` matches the Python arguments to a static parameter list, converts each
// one to its C++ type and only then constructs the struct in the storage nanobind supplies. A
// record gets `no_constructor` and properties alone. An OrderParams can carry a StopParams in its
// `stop` argument, which is how the two request types fit together.
void add_order_size(nb::module_& m) {
  using C = models::OrderSize;
  auto cls = record<C>(m, "OrderSize");
  cls.def("__init__", [](C* self, nb::args a, nb::kwargs k) {
    static const Signature sig{"OrderSize", {"unit", "value"}, 2};
    auto h = bind_args(sig, a, k);
    auto unit = arg<models::OrderSizeUnit>(h[0], "unit");
    auto value = arg<double>(h[1], "value");  // a real number (numpy's too), not a bool
    // Braces fill by position, so unit comes before value as in the parameter list. The value is
    // stored as given; no range is checked here, and its meaning depends wholly on the unit.
    new (self) C{unit, value};
  });
  prop(cls, "unit", &C::unit);
  prop(cls, "value", &C::value);
  json_repr(cls);
  finish_class(cls);
  describe_class(cls, "An order size: a value in a unit (base coin, quote coin or percentage). The constructor takes\n"
                 "`value` as a real number only: a float, an int or numpy's numbers (TypeError for a bool).",
                 "(self, unit: OrderSizeUnit, value: SupportsFloat)");
}

// Both parts of the trigger are required, since a price without a direction does not say from
// which side the market has to reach it. With a trigger price of 100, the direction decides
// whether a rise to 100 or a fall to 100 is meant.
void add_stop_params(nb::module_& m) {
  using C = models::StopParams;
  auto cls = record<C>(m, "StopParams");
  cls.def("__init__", [](C* self, nb::args a, nb::kwargs k) {
    static const Signature sig{"StopParams", {"trigger_price", "trigger_direction"}, 2};
    auto h = bind_args(sig, a, k);
    auto price = arg<double>(h[0], "trigger_price");
    auto dir = arg<models::Direction>(h[1], "trigger_direction");
    new (self) C{price, dir};
  });
  prop(cls, "trigger_price", &C::trigger_price);
  prop(cls, "trigger_direction", &C::trigger_direction);
  // `json_repr` is not called for this class, unlike the other classes of this group, so do not
  // rely on a JSON text from a StopParams on its own.
  finish_class(cls);
  describe_class(cls, "The trigger of a stop order: the price (quote currency) and the direction in which the market\n"
                 "must cross it.",
                 "(self, trigger_price: SupportsFloat, trigger_direction: Direction)");
}

void add_order_params(nb::module_& m) {
  using C = models::OrderParams;
  auto cls = record<C>(m, "OrderParams");
  cls.def("__init__", [](C* self, nb::args a, nb::kwargs k) {
    // The first four of the eight names are required: side, quantity, symbol and exchange. The
    // remaining four may be left out or passed as None. A new optional parameter belongs at the
    // end, because inserting one earlier would shift the `h` indexes and change the meaning of
    // existing positional calls.
    static const Signature sig{
        "OrderParams", {"side", "quantity", "symbol", "exchange", "limit", "stop", "reduce", "market_price"}, 4};
    auto h = bind_args(sig, a, k);
    // With eight fields, a local struct filled by name is used instead of a braced list, so the
    // order of the assignments need not follow the struct's declaration. Any conversion that
    // throws destroys only this local, and the storage behind `self` is still untouched.
    C r;
    r.side = arg<models::OrderSide>(h[0], "side");
    // A plain number in the base coin, not an OrderSize; a size in another unit has to be
    // converted before it gets here.
    r.quantity = arg<double>(h[1], "quantity");
    r.symbol = arg<models::Symbol>(h[2], "symbol");
    r.exchange = arg<models::Exchange>(h[3], "exchange");
    // An empty optional means that no limit price was given, which is different from a limit of 0.
    // The same holds for `stop` and `market_price`.
    r.limit = arg<std::optional<double>>(h[4], "limit");
    r.stop = arg<std::optional<models::StopParams>>(h[5], "stop");
    // The argument has three states but the field only two: True stays true, while False and None
    // both end as false. Reading `reduce` back therefore gives False after None was passed.
    r.reduce = arg<std::optional<bool>>(h[6], "reduce").value_or(false);
    r.market_price = arg<std::optional<double>>(h[7], "market_price");
    // The finished struct is moved into the Python object's storage as the last step, after every
    // argument has been converted.
    new (self) C(std::move(r));
  });
  prop(cls, "side", &C::side);
  prop(cls, "quantity", &C::quantity);
  prop(cls, "limit", &C::limit);
  prop(cls, "stop", &C::stop);
  prop(cls, "reduce", &C::reduce);
  prop(cls, "symbol", &C::symbol);
  prop(cls, "exchange", &C::exchange);
  prop(cls, "market_price", &C::market_price,
       "This is only useful for backtest / paper trade where it allows the users\n"
       "to override the current market price.\n"
       "\n"
       "NOTE: Use with care because if this price is an obsurd value then it can\n"
       "      affect the performance to be very drifted from the actual expectation.");
  json_repr(cls);
  finish_class(cls);
  // The signature text is written by hand and is not derived from the parameter list above, so
  // names, order and defaults have to be kept equal in both places.
  describe_class(cls, "An order for StrategyTrader.order: side, quantity (base coin), symbol and exchange. A limit price\n"
                 "(quote currency) makes a limit order, `stop` a stop order; `reduce` only reduces a position\n"
                 "(False when None).",
                 "(self, side: OrderSide, quantity: SupportsFloat, symbol: Symbol, exchange: Exchange, "
                 "limit: SupportsFloat | None = None, stop: StopParams | None = None, reduce: bool | None = None, "
                 "market_price: SupportsFloat | None = None)");
}

// The two ids come from different sides: one is given by the exchange, the other by the client, so
// a lookup has to use the matching one.
void add_order_response(nb::module_& m) {
  using C = models::OrderResponse;
  auto cls = record<C>(m, "OrderResponse");
  no_constructor(cls);
  prop(cls, "exchange", &C::exchange, "The exchange that the order was created on.");
  prop(cls, "exchange_order_id", &C::exchange_order_id, "The exchange's order ID.");
  prop(cls, "client_order_id", &C::client_order_id, "The client's order ID.");
  json_repr(cls);
  finish_class(cls);
  describe_class(cls, "The exchange's answer to an order or a cancellation: the exchange, the exchange's order id and\n"
                 "the client order id.");
}

// The three sizes are separate fields and nothing here ties them together. For an order of 2 with
// 0.5 filled, the remaining 1.5 is read from `remain_size` and not calculated from the other two.
void add_order_update(nb::module_& m) {
  using C = models::OrderUpdate;
  auto cls = record<C>(m, "OrderUpdate");
  no_constructor(cls);
  prop(cls, "symbol", &C::symbol, "The trading pair of the order.");
  prop(cls, "order_type", &C::order_type, "The type of the order.");
  prop(cls, "side", &C::side, "The side of the order.");
  prop(cls, "time_in_force", &C::time_in_force, "The time in force for the order.");
  prop(cls, "exchange_order_id", &C::exchange_order_id, "The unique identifier of the order.");
  prop(cls, "order_time", &C::order_time, "The timestamp when the order was created.");
  prop(cls, "updated_time", &C::updated_time, "The timestamp when the order was last updated.");
  prop(cls, "size", &C::size, "The quantity of the order.");
  prop(cls, "filled_size", &C::filled_size, "The quantity of the order that has been filled.");
  prop(cls, "remain_size", &C::remain_size, "The quantity of the order that has not been filled.");
  prop(cls, "price", &C::price, "The price of the order.");
  prop(cls, "client_order_id", &C::client_order_id, "The tracking id of the order.");
  prop(cls, "status", &C::status, "The status of the order.");
  prop(cls, "exchange", &C::exchange, "The exchange that the trade occurred on.");
  prop(cls, "is_reduce_only", &C::is_reduce_only,
       "Is reduce only, if this is true then this reduce the position we have made");
  prop(cls, "is_hedge_mode", &C::is_hedge_mode, "Is hedge mode, if this is true then this is a hedging order.");
  json_repr(cls);
  finish_class(cls);
  describe_class(cls, "An update of an order at the exchange: its state, sizes (base coin), price (quote currency) and\n"
                 "times (UTC).");
}

// The order's amount is called `quantity` here but `size` in OrderUpdate, so Python code that
// handles both classes cannot read it through one name. This class also exposes no filled or
// remaining amount and no status.
void add_order(nb::module_& m) {
  using C = models::Order;
  auto cls = record<C>(m, "Order");
  no_constructor(cls);
  prop(cls, "exchange_order_id", &C::exchange_order_id, "Order id returned from the exchange.");
  prop(cls, "client_order_id", &C::client_order_id, "Order id specified by the client.");
  prop(cls, "symbol", &C::symbol, "Symbol of the currency pair.");
  prop(cls, "time_in_force", &C::time_in_force,
       "Time in force of the order.\n"
       "\n"
       "See reference: <https://www.investopedia.com/terms/t/timeinforce.asp>");
  prop(cls, "side", &C::side, "Side of the order.");
  prop(cls, "order_type", &C::order_type, "Type of the order.");
  prop(cls, "exchange", &C::exchange, "Exchange interacted with.");
  prop(cls, "price", &C::price, "Price level of the order placed");
  prop(cls, "quantity", &C::quantity, "Quantity of the order placed");
  prop(cls, "is_reduce_only", &C::is_reduce_only, "Check if the order is reduce position order or not");
  json_repr(cls);
  finish_class(cls);
  describe_class(cls, "An open order at the exchange, as Trader.get_open_orders lists it: price in the quote currency,\n"
                 "quantity in the base coin.");
}

}  // namespace maranthex_py::models_py
