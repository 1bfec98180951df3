// The twelve enumeration classes: class attributes per variant, no constructor, __int__,
// == and != against integers and values of the same class, the JSON text as repr; only
// Interval hashes.
#include "bindings/python/src/describe.hpp"
#include "bindings/python/src/models_classes.hpp"

namespace maranthex_py::models_py {

namespace models = maranthex::models;
namespace json = qz_core::utils::json;

namespace {

template <class E>
nb::object compare(const EnumBox<E>& a, nb::handle b, bool eq) {
  // Integers (and whatever implements the index protocol) first, then values of the class.
  PyObject* idx = PyNumber_Index(b.ptr());
  if (idx) {
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(idx, &overflow);
    Py_DECREF(idx);
    if (!(v == -1 && PyErr_Occurred()) && overflow == 0) {
      bool same = v == static_cast<long long>(models::index_of(a.value));
      return nb::bool_(eq ? same : !same);
    }
  }
  PyErr_Clear();
  if (nb::isinstance<EnumBox<E>>(b)) {
    bool same = nb::inst_ptr<EnumBox<E>>(b)->value == a.value;
    return nb::bool_(eq ? same : !same);
  }
  return nb::borrow(Py_NotImplemented);
}

template <class E>
void add_enum(nb::module_& m, const char* doc) {
  const char* name = json::EnumInfo<E>::type_name.data();
  nb::class_<EnumBox<E>> cls(m, name, nb::is_final());
  cls.def("__init__", [](nb::handle, nb::args, nb::kwargs) { throw nb::type_error("No constructor defined"); });
  cls.def("__int__", [](const EnumBox<E>& e) { return static_cast<int>(models::index_of(e.value)); });
  cls.def("__eq__", [](const EnumBox<E>& a, nb::handle b) { return compare(a, b, true); }, nb::arg("other").none());
  cls.def("__ne__", [](const EnumBox<E>& a, nb::handle b) { return compare(a, b, false); }, nb::arg("other").none());
  cls.def("__repr__", [](const EnumBox<E>& e) { return models::enum_repr(e.value); });
  if constexpr (std::is_same_v<E, models::Interval>) {
    cls.def("__hash__", [](const EnumBox<E>& e) { return models::interval_hash(e.value); });
  } else {
    nb::setattr(cls, "__hash__", nb::none());
  }
  for (const auto& v : json::EnumInfo<E>::variants)
    nb::setattr(cls, std::string(v.name).c_str(), nb::cast(EnumBox<E>{v.value}, nb::rv_policy::move));
  finish_class(cls);
  describe_class(cls, doc);
}

}  // namespace

void add_enums(nb::module_& m) {
  // Shared by every enumeration's docstring.
#define MX_ENUM_DOC(what, values)                                                                  \
  what "\n\nThe values are class attributes (" values ").\nThey cannot be constructed; int() gives a " \
       "value's index, repr() its JSON text, and ==\ncompares with values and integers."
  add_enum<models::Exchange>(m, MX_ENUM_DOC("An exchange and market kind.", "Exchange.BybitLinear, Exchange.BinanceSpot, ..."));
  add_enum<models::Environment>(m, MX_ENUM_DOC("An exchange network.", "Testnet, Demo, Mainnet"));
  add_enum<models::OrderSide>(m, MX_ENUM_DOC("The side of an order or trade.", "Buy, Sell"));
  add_enum<models::OrderType>(m, MX_ENUM_DOC("The type of an order.", "Market, Limit"));
  add_enum<models::OrderStatus>(m, MX_ENUM_DOC("The state of an order at the exchange.",
                                               "Created, PartiallyFilled, Filled, Cancelled, Rejected, ..."));
  add_enum<models::TimeInForce>(m, MX_ENUM_DOC("How long an order stays open.", "GTC, IOC, FOK, PostOnly"));
  add_enum<models::PositionSide>(m, MX_ENUM_DOC("The side of an exchange position.",
                                                "Closed, OneWayLong, OneWayShort, HedgeLong, HedgeShort"));
  add_enum<models::PositionMargin>(m, MX_ENUM_DOC("The margin mode of a position.", "Cross, Isolated"));
  add_enum<models::Interval>(m, MX_ENUM_DOC("A candle interval; hashable, so usable as a dict key.",
                                            "OneMinute, FiveMinute, OneHour, OneDay, ..."));
  add_enum<models::Direction>(m, MX_ENUM_DOC("The direction in which a stop order's trigger price is crossed.",
                                             "Up, Down"));
  add_enum<models::RuntimeMode>(m, MX_ENUM_DOC("How a run trades: a back-test or live on the main or test network "
                                               "(Paper is refused).", "Backtest, Paper, Live, LiveTestnet"));
  add_enum<models::OrderSizeUnit>(m, MX_ENUM_DOC("The unit of an OrderSize: base coin, quote coin or a "
                                                 "percentage of the balance.", "Base, Quote, Percentage"));
#undef MX_ENUM_DOC
}

}  // namespace maranthex_py::models_py
