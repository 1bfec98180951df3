// The twelve enumeration classes: plain Python classes (base object, final, no instance
// dictionary) whose values are class attributes, one object per variant. A value converts to
// int (its index), compares with == and != against integers and values of its class, hashes
// (Interval by its published SipHash, the others as their index), shows as
// `Exchange.BybitLinear` in repr, as its JSON text in str, and pickles as its class attribute.
// The classes iterate over their values in index order (`list(Exchange)`), through their
// metaclass `_EnumType`.
#include "bindings/python/src/describe.hpp"
#include "bindings/python/src/models_classes.hpp"

namespace maranthex_py::models_py {

namespace models = maranthex::models;
namespace json = qz_core::utils::json;

namespace {

// Run once in the models module; `_make_enum` builds one class.
constexpr const char* kEnumSource = R"PY(
import operator as _operator


class _EnumType(type):
    """The class of the enumeration classes: each iterates over its values in index order."""

    def __iter__(cls):
        return iter(cls._values_)

    def __reversed__(cls):
        return reversed(cls._values_)

    def __len__(cls):
        return len(cls._values_)

    def __contains__(cls, value):
        return type(value) is cls


_INT64 = 1 << 63


def _index_of(other):
    try:
        i = _operator.index(other)
    except Exception:
        return None
    return i if -_INT64 <= i < _INT64 else None


class _Methods:
    """What every enumeration class has (copied into each, whose only base is object)."""

    __slots__ = ()

    def __new__(cls, *args: object, **kwargs: object) -> "_Methods":
        raise TypeError("No constructor defined")

    def __init_subclass__(cls, **kwargs: object) -> None:
        raise TypeError(f"type '{cls.__mro__[1].__name__}' is not an acceptable base type")

    def __setattr__(self, name: str, value: object) -> None:
        raise AttributeError(f"'{type(self).__name__}' object attribute '{name}' is read-only")

    def __delattr__(self, name: str) -> None:
        raise AttributeError(f"'{type(self).__name__}' object attribute '{name}' is read-only")

    def __int__(self) -> int:
        return self._index

    def __eq__(self, other: object) -> bool:
        # A value of the class first: no integer reading of it is tried (it has none).
        if type(other) is type(self):
            return self._index == other._index
        i = _index_of(other)
        if i is not None:
            return self._index == i
        return NotImplemented

    def __ne__(self, other: object) -> bool:
        same = self.__eq__(other)
        return same if same is NotImplemented else not same

    def __hash__(self) -> int:
        return self._hash

    def __repr__(self) -> str:
        return f"{type(self).__name__}.{self._name}"

    def __str__(self) -> str:
        return self._text

    def __reduce__(self) -> tuple:
        return (getattr, (type(self), self._name))

    def __copy__(self) -> object:
        return self

    def __deepcopy__(self, memo: object) -> object:
        return self


_METHODS = {name: value for name, value in vars(_Methods).items()
            if name not in ("__slots__", "__doc__", "__module__", "__qualname__", "__dict__", "__weakref__")}


def _make_enum(name, doc, variants):
    """`variants`: (name, JSON text, hash) per variant, in index order."""
    namespace = dict(_METHODS)
    namespace.update({
        "__slots__": ("_index", "_name", "_text", "_hash"),
        "__doc__": doc,
        "__module__": __name__,
        "__qualname__": name,
        "__nb_signature__": f"class {name}(metaclass=_EnumType)",
    })
    cls = _EnumType(name, (), namespace)
    values = []
    for index, (variant, text, hashed) in enumerate(variants):
        value = object.__new__(cls)
        for slot, v in (("_index", index), ("_name", variant), ("_text", text), ("_hash", hashed)):
            object.__setattr__(value, slot, v)
        type.__setattr__(cls, variant, value)
        values.append(value)
    type.__setattr__(cls, "_values_", tuple(values))
    return cls
)PY";

// The class maker, run in a namespace of its own that reports the module's name; the
// metaclass is also entered into the module.
nb::object& make_enum(nb::module_& m) {
  static nb::object* fn = nullptr;  // kept for the life of the process
  if (!fn) {
    nb::dict ns;
    ns["__name__"] = m.attr("__name__");
    ns["__builtins__"] = nb::module_::import_("builtins");
    nb::object r = nb::steal(PyRun_String(kEnumSource, Py_file_input, ns.ptr(), ns.ptr()));
    if (!r.is_valid()) throw nb::python_error();
    m.attr("_EnumType") = ns["_EnumType"];
    fn = new nb::object(ns["_make_enum"]);
  }
  return *fn;
}

template <class E>
void add_enum(nb::module_& m, const char* doc) {
  nb::list variants;
  for (const auto& v : json::EnumInfo<E>::variants) {
    std::int64_t hashed = models::index_of(v.value);
    if constexpr (std::is_same_v<E, models::Interval>) hashed = models::interval_hash(v.value);
    variants.append(nb::make_tuple(nb::str(v.name.data(), v.name.size()), nb::str(models::enum_repr(v.value).c_str()),
                                   hashed));
  }
  const char* name = json::EnumInfo<E>::type_name.data();
  nb::object cls = make_enum(m)(name, doc, variants);
  m.attr(name) = cls;
  EnumClass<E>::type = cls.inc_ref().ptr();  // the module and this table hold the class for good
  for (nb::handle v : nb::borrow<nb::tuple>(cls.attr("_values_"))) EnumClass<E>::values.push_back(v.ptr());
  describe_class(cls, doc);
}

}  // namespace

void add_enums(nb::module_& m) {
  // Shared by every enumeration's docstring.
#define MX_ENUM_DOC(what, values)                                                                            \
  what "\n\nThe values are class attributes (" values ").\nThey cannot be constructed; int() gives a "       \
       "value's index, repr() its name (Exchange.BybitLinear),\nstr() its JSON text, and == compares with " \
       "values and integers. The class iterates over its\nvalues in index order (list(Exchange))."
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
  add_enum<models::Interval>(m, MX_ENUM_DOC("A candle interval.", "OneMinute, FiveMinute, OneHour, OneDay, ..."));
  add_enum<models::Direction>(m, MX_ENUM_DOC("The direction in which a stop order's trigger price is crossed.",
                                             "Up, Down"));
  add_enum<models::RuntimeMode>(m, MX_ENUM_DOC("How a run trades: a back-test or live on the main or test network "
                                               "(Paper is refused).", "Backtest, Paper, Live, LiveTestnet"));
  add_enum<models::OrderSizeUnit>(m, MX_ENUM_DOC("The unit of an OrderSize: base coin, quote coin or a "
                                                 "percentage of the balance.", "Base, Quote, Percentage"));
#undef MX_ENUM_DOC
}

}  // namespace maranthex_py::models_py
