// RuntimeConfig: the constructor validates and normalises (maranthex::models::RuntimeConfig::
// create); the setters convert, the numbers' with the constructor's checks.
#include "bindings/python/src/describe.hpp"
#include "bindings/python/src/errors.hpp"
#include "bindings/python/src/models_classes.hpp"

#include <limits>
#include <optional>
#include <string>

namespace maranthex_py::models_py {

namespace models = maranthex::models;

namespace {

// Type check of one argument before any conversion; a mismatch names the argument.
void require(bool ok, nb::handle h, const char* expected, const char* name) {
  if (ok) return;
  try {
    raise_mismatch(h, expected);
  } catch (nb::python_error& e) {
    e.restore();
    prefix_type_error(name);
    throw nb::python_error();
  }
}

// A whole number (checked by `is_integer`) that fits T, else OverflowError naming the argument,
// its value and `range` (what it must be).
template <class T>
T whole_in_range(nb::handle h, const char* name, const char* range) {
  nb::object i = nb::steal(PyNumber_Index(h.ptr()));
  if (!i.is_valid()) {
    prefix_type_error(name);  // an array of more than one value, say
    throw nb::python_error();
  }
  const int negative = PyObject_RichCompareBool(i.ptr(), nb::int_(0).ptr(), Py_LT);
  if (negative < 0) throw nb::python_error();
  bool fits = !negative;
  unsigned long long v = 0;
  if (fits) {
    v = PyLong_AsUnsignedLongLong(i.ptr());
    if (PyErr_Occurred()) {
      if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw nb::python_error();
      PyErr_Clear();
      fits = false;
    }
  }
  if (!fits || v > std::numeric_limits<T>::max())
    raise(PyExc_OverflowError, std::string("argument '") + name + "': " + nb::cast<std::string>(nb::str(i)) +
                                   " is out of range: it must be " + range);
  return static_cast<T>(v);
}

// The numbers of a configuration, checked alike by the constructor and the setters.
constexpr const char* kIntervalRange = "a number of minutes from 1 to 18446744073709551615";

std::uint64_t interval_arg(nb::handle h) {
  require(is_integer(h), h, "PyInt", "active_order_interval");
  return whole_in_range<std::uint64_t>(h, "active_order_interval", kIntervalRange);
}

std::uint16_t count_arg(nb::handle h) {
  require(is_integer(h), h, "PyInt", "data_count");
  return whole_in_range<std::uint16_t>(h, "data_count", "from 0 to 65535");
}

std::optional<double> capital_arg(nb::handle h) {
  if (h.is_none()) return std::nullopt;
  require(is_real(h), h, "PyFloat", "initial_capital");
  return arg<double>(h, "initial_capital");
}

// The setters' own: a zero interval is refused as the constructor refuses it.
std::uint64_t set_interval(nb::handle h) {
  const std::uint64_t minutes = interval_arg(h);
  if (minutes == 0) errors_py::raise(errors_py::config_error(models::kZeroActiveOrderInterval));
  return minutes;
}

std::optional<std::uint16_t> set_count(nb::handle h) {
  if (h.is_none()) return std::nullopt;
  return count_arg(h);
}

bool is_datetime(nb::handle h) {
  static PyObject* cls = nb::object(nb::module_::import_("datetime").attr("datetime")).release().ptr();
  return PyObject_IsInstance(h.ptr(), cls) == 1;
}

}  // namespace

void add_runtime_config(nb::module_& m) {
  using C = models::RuntimeConfig;
  auto cls = record<C>(m, "RuntimeConfig");
  cls.def("__init__", [](C* self, nb::args a, nb::kwargs k) {
    static const Signature sig{"RuntimeConfig",
                               {"mode", "datasource_topics", "candle_topics", "hedge_mode", "active_order_interval",
                                "permutation_id", "api_key", "api_secret", "exchange_keys", "initial_capital",
                                "start_time", "end_time", "data_count", "secret_id", "access_token"},
                               5};
    auto h = bind_args(sig, a, k);
    models::RuntimeConfigArgs r;
    r.mode = arg<models::RuntimeMode>(h[0], "mode");
    r.datasource_topics = arg<std::vector<std::string>>(h[1], "datasource_topics");
    r.candle_topics = arg<std::vector<std::string>>(h[2], "candle_topics");
    r.hedge_mode = arg<bool>(h[3], "hedge_mode");
    // Whole numbers, not bools (Python's or numpy's), in their ranges (an interval of 0 minutes is
    // refused with the checks of the configuration).
    r.active_order_interval = interval_arg(h[4]);
    r.permutation_id = arg<std::optional<std::string>>(h[5], "permutation_id");
    r.api_key = arg<std::optional<std::string>>(h[6], "api_key");
    r.api_secret = arg<std::optional<std::string>>(h[7], "api_secret");
    if (h[8].is_valid()) require(PyUnicode_Check(h[8].ptr()), h[8], "PyString", "exchange_keys");
    if (h[9].is_valid()) r.initial_capital = capital_arg(h[9]);
    if (h[10].is_valid()) require(is_datetime(h[10]), h[10], "PyDateTime", "start_time");
    if (h[11].is_valid()) require(is_datetime(h[11]), h[11], "PyDateTime", "end_time");
    if (h[12].is_valid()) require(is_integer(h[12]), h[12], "PyInt", "data_count");
    r.secret_id = arg<std::optional<std::string>>(h[13], "secret_id");
    r.access_token = arg<std::optional<std::string>>(h[14], "access_token");
    // The conversions of the date-times, the history depth and the keys file run before the
    // checks of the configuration; their errors are raised as they come.
    if (h[10].is_valid()) r.start_time = arg<models::DateTime>(h[10], "start_time");
    if (h[11].is_valid()) r.end_time = arg<models::DateTime>(h[11], "end_time");
    if (h[12].is_valid()) r.data_count = count_arg(h[12]);
    if (h[8].is_valid()) r.exchange_keys = Conv<std::string>::from(h[8]);
    auto made = C::create(std::move(r));
    if (!made) errors_py::raise(errors_py::config_error(made.error()));
    new (self) C(std::move(*made));
  });
  prop(cls, "mode", &C::mode);
  prop(cls, "datasource_topics", &C::datasource_topics);
  prop(cls, "initial_capital", &C::initial_capital, nullptr, &capital_arg);
  prop(cls, "candle_topics", &C::candle_topics);
  prop(cls, "active_order_interval", &C::active_order_interval, nullptr, &set_interval);
  prop(cls, "api_key", &C::api_key);
  prop(cls, "api_secret", &C::api_secret);
  prop(cls, "permutation_id", &C::permutation_id, "First permutation id");
  prop(cls, "hedge_mode", &C::hedge_mode,
       "hedge_Mode is required for both [`RuntimeMode.Backtest`] and [`RuntimeMode.Live`]");
  prop(cls, "exchange_keys", &C::exchange_keys, "required to run livetestnet locally.");
  prop(cls, "start_time", &C::start_time, "start_time is required when `mode` is [`RuntimeMode.Backtest`]");
  prop(cls, "end_time", &C::end_time, "end_time is required when `mode` is [`RuntimeMode.Backtest`]");
  prop(cls, "data_count", &C::data_count, "candle_length is required when `mode` is [`RuntimeMode.Live`]",
       &set_count);
  prop(cls, "secret_id", &C::secret_id, "secret_id is required when `mode` is [`RuntimeMode.Live`]");
  prop(cls, "access_token", &C::access_token, "access_token is required when `mode` is [`RuntimeMode.Live`]");
  cls.def("__repr__", [](const C& self) { return self.to_json(); });
  finish_class(cls);
  describe_class(cls, "How a run is made, for Runtime.connect: its mode, topics, window and credentials. Numbers may\n"
                 "be any real number (numpy's too; a bool is refused). Raises TypeError for an argument of the\n"
                 "wrong type and maranthex.errors.ConfigError (a ValueError) for an inconsistent configuration (a\n"
                 "back-test without start_time, say).",
                 "(self, mode: RuntimeMode, datasource_topics: list[str], candle_topics: list[str], hedge_mode: bool, "
                 "active_order_interval: SupportsIndex, permutation_id: str | None = None, api_key: str | None = None, "
                 "api_secret: str | None = None, exchange_keys: str | None = None, "
                 "initial_capital: SupportsFloat | None = None, start_time: datetime.datetime | None = None, "
                 "end_time: datetime.datetime | None = None, data_count: SupportsIndex | None = None, "
                 "secret_id: str | None = None, access_token: str | None = None)");
}

}  // namespace maranthex_py::models_py
