// Market records: Symbol, Candle, Trade, Level, LocalOrderBookUpdate, FloatWithTime,
// ExchangeConfig, OrderBookSubscriptionParams.
#include "bindings/python/src/describe.hpp"
#include "bindings/python/src/models_classes.hpp"

namespace maranthex_py::models_py {

namespace models = maranthex::models;

// Registers the market-data records as Python classes, one function per class, each adding its
// class to the module `m` it is given. All follow the same path: `record` opens the class, then
// either an `__init__` or `no_constructor` settles how Python may create it, `prop` ties Python
// names to struct fields, and `json_repr`, `finish_class` and `describe_class` close it in that
// order. Symbol, ExchangeConfig and OrderBookSubscriptionParams take constructor arguments; the
// other records here have no Python constructor. The functions share no state besides the module.
void add_symbol(nb::module_& m) {
  auto cls = record<models::Symbol>(m, "Symbol");
  cls.def("__init__", [](models::Symbol* self, nb::args a, nb::kwargs k) {
    // The trailing number counts the parameters a caller must give, here both. Names, the `h`
    // indexes below and the signature text passed to `describe_class` describe the same parameter
    // list, so a change to one has to be made in all three. The static is built on the first call
    // and reused afterwards.
    static const Signature sig{"Symbol", {"base", "quote"}, 2};
    auto h = bind_args(sig, a, k);
    auto base = arg<std::string>(h[0], "base");
    auto quote = arg<std::string>(h[1], "quote");
    // nanobind hands `__init__` raw storage, so the struct is built in place with placement new
    // rather than assigned. Both arguments are converted first: if one conversion throws, no
    // half-built Symbol exists. The braces fill by position and both values are strings, so
    // swapping them would still compile and turn BTC/USDT into USDT/BTC.
    new (self) models::Symbol{std::move(base), std::move(quote)};
  });
  prop(cls, "base", &models::Symbol::base);
  prop(cls, "quote", &models::Symbol::quote);
  json_repr(cls);
  finish_class(cls);
  describe_class(cls, "A currency pair: the base and the quote coin (\"BTC\", \"USDT\").",
                 "(self, base: str, quote: str)");
}

// Python code gets candles from the library and cannot build one, hence `no_constructor`. Each
// property is bound to a struct field by member pointer, so a renamed C++ field breaks the build
// here while the Python name stays under this function's control.
void add_candle(nb::module_& m) {
  using C = models::Candle;
  auto cls = record<C>(m, "Candle");
  no_constructor(cls);
  prop(cls, "start_time", &C::start_time, "The beginning timestamp of the candle.");
  prop(cls, "end_time", &C::end_time, "The ending timestamp of the candle.");
  prop(cls, "open", &C::open, "The opening price of the candle.");
  prop(cls, "high", &C::high, "The highest price of the candle.");
  prop(cls, "low", &C::low, "The lowest price of the candle.");
  prop(cls, "close", &C::close, "The closing price of the candle.");
  prop(cls, "volume", &C::volume, "The volume of the base asset.");
  prop(cls, "trade_count", &C::trade_count, "The number of trades occurred within the candle.");
  prop(cls, "is_closed", &C::is_closed, "Indicate whether the candle is closed");
  prop(cls, "symbol", &C::symbol, "The symbol of the candle.");
  prop(cls, "exchange", &C::exchange, "The exchange that the trade occurred on.");
  prop(cls, "interval", &C::interval, "The interval that the candle closed on.");
  json_repr(cls);
  finish_class(cls);
  describe_class(cls, "One candle of a symbol at an exchange: prices in the quote currency, volume in the base coin,\n"
                 "times in UTC.");
}

void add_trade(nb::module_& m) {
  using C = models::Trade;
  auto cls = record<C>(m, "Trade");
  no_constructor(cls);
  prop(cls, "id", &C::id, "The unique identifier of the trade.");
  prop(cls, "price", &C::price, "The price of the trade.");
  prop(cls, "quantity", &C::quantity, "The quantity of the trade.");
  prop(cls, "side", &C::side, "The order side of the trade.");
  prop(cls, "order_type", &C::order_type, "The order type of the trade.");
  prop(cls, "symbol", &C::symbol);
  prop(cls, "exchange", &C::exchange, "The exchange that the trade occurred on.");
  prop(cls, "timestamp", &C::timestamp);
  json_repr(cls);
  finish_class(cls);
  describe_class(cls, "One trade at an exchange: price in the quote currency, quantity in the base coin, time in UTC.");
}

void add_level(nb::module_& m) {
  using C = models::Level;
  auto cls = record<C>(m, "Level");
  no_constructor(cls);
  prop(cls, "price", &C::price);
  prop(cls, "quantity", &C::quantity);
  json_repr(cls);
  finish_class(cls);
  describe_class(cls, "One price level of an order book: price (quote currency) and quantity (base coin).");
}

// Best prices, spread and depth are read from their own fields and not worked out from `bids` and
// `asks` here. With a best bid of 100 and a best ask of 101, the spread of 1 has to be stored
// already by whoever filled the struct.
void add_local_order_book_update(nb::module_& m) {
  using C = models::LocalOrderBookUpdate;
  auto cls = record<C>(m, "LocalOrderBookUpdate");
  no_constructor(cls);
  prop(cls, "best_bid", &C::best_bid, "The best bid price.");
  prop(cls, "bids", &C::bids, "The bids in the local order book up to N depth.");
  prop(cls, "best_ask", &C::best_ask, "The best ask price.");
  prop(cls, "asks", &C::asks, "The asks in the local order book up to N depth.");
  prop(cls, "spread", &C::spread, "The difference between the best bid and ask price.");
  prop(cls, "depth", &C::depth,
       "The depth level of the current local order book update.\n"
       "This is the number of bids and asks that are included in the update.");
  prop(cls, "exchange", &C::exchange, "The exchange that the orders occurred on.");
  json_repr(cls);
  finish_class(cls);
  describe_class(cls, "A local order book: the best bid and ask, the levels of each side and the spread (quote\n"
                 "currency).");
}

void add_float_with_time(nb::module_& m) {
  using C = models::FloatWithTime;
  auto cls = record<C>(m, "FloatWithTime");
  no_constructor(cls);
  prop(cls, "value", &C::value);
  prop(cls, "timestamp", &C::timestamp);
  json_repr(cls);
  finish_class(cls);
  describe_class(cls, "A value with the time (UTC) it belongs to.");
}

void add_exchange_config(nb::module_& m) {
  using C = models::ExchangeConfig;
  auto cls = record<C>(m, "ExchangeConfig");
  cls.def("__init__", [](C* self, nb::args a, nb::kwargs k) {
    static const Signature sig{"ExchangeConfig", {"exchange", "environment"}, 2};
    auto h = bind_args(sig, a, k);
    auto ex = arg<models::Exchange>(h[0], "exchange");
    auto env = arg<models::Environment>(h[1], "environment");
    // Both values are converted before the object is built in place, in the order exchange,
    // environment that the braces expect.
    new (self) C{ex, env};
  });
  prop(cls, "exchange", &C::exchange);
  prop(cls, "environment", &C::environment);
  json_repr(cls);
  finish_class(cls);
  describe_class(cls, "An exchange kind on one of its networks.",
                 "(self, exchange: Exchange, environment: Environment)");
}

void add_order_book_subscription_params(nb::module_& m) {
  using C = models::OrderBookSubscriptionParams;
  auto cls = record<C>(m, "OrderBookSubscriptionParams");
  cls.def("__init__", [](C* self, nb::args a, nb::kwargs k) {
    // Only the first of the three names is required, so `OrderBookSubscriptionParams(50)` is a
    // complete call. Optional parameters have to stay behind the required ones, because the count
    // covers the front of the list.
    static const Signature sig{"OrderBookSubscriptionParams", {"depth", "speed", "extra_params"}, 1};
    auto h = bind_args(sig, a, k);
    auto depth = arg<std::uint64_t>(h[0], "depth");
    // The optional keeps "no speed given" distinct from a speed of 0; no default is filled in
    // here.
    auto speed = arg<std::optional<std::uint64_t>>(h[1], "speed");
    // As with the speed, no map at all is a different value from an empty map, and the difference
    // is kept in the struct.
    auto extra = arg<std::optional<std::map<std::string, std::string>>>(h[2], "extra_params");
    // `extra` is moved since the local map is not used again; the two numbers are simply copied.
    new (self) C{depth, speed, std::move(extra)};
  });
  prop(cls, "depth", &C::depth, "The depth of the order book.");
  prop(cls, "speed", &C::speed, "The speed of the order book updates.");
  prop(cls, "extra_params", &C::extra_params, "Extra Parameters for the subscription.");
  json_repr(cls);
  finish_class(cls);
  describe_class(cls, "How to follow an order book: its depth (levels per side), an optional update speed in the\n"
                 "venue's terms and extra venue parameters.",
                 "(self, depth: int, speed: int | None = None, extra_params: dict[str, str] | None = None)");
}

}  // namespace maranthex_py::models_py
