#include "bindings/python/src/models_common.hpp"

#include <datetime.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

namespace maranthex_py::models_py {

namespace models = maranthex::models;

void raise(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  throw nb::python_error();
}

std::string type_name(nb::handle h) { return class_name(nb::handle(reinterpret_cast<PyObject*>(Py_TYPE(h.ptr())))); }

std::string class_name(nb::handle type) {
  nb::object n = nb::steal(PyObject_GetAttrString(type.ptr(), "__name__"));
  if (!n.is_valid() || !PyUnicode_Check(n.ptr())) {
    PyErr_Clear();
    return reinterpret_cast<PyTypeObject*>(type.ptr())->tp_name;
  }
  return nb::cast<std::string>(n);
}

namespace {
// The kind and width of a number that carries a numpy dtype (numpy's scalars and 0-d arrays, and
// whatever else describes itself that way): kind 'b' is a bool, 'f' a binary floating-point number.
struct DType {
  char kind = 0;
  long itemsize = 0;
};
std::optional<DType> dtype_of(nb::handle h) {
  nb::object dtype = nb::steal(PyObject_GetAttrString(h.ptr(), "dtype"));
  if (!dtype.is_valid()) {
    PyErr_Clear();
    return std::nullopt;
  }
  nb::object kind = nb::steal(PyObject_GetAttrString(dtype.ptr(), "kind"));
  nb::object size = nb::steal(PyObject_GetAttrString(dtype.ptr(), "itemsize"));
  if (!kind.is_valid() || !size.is_valid()) {
    PyErr_Clear();
    return std::nullopt;
  }
  if (!PyUnicode_Check(kind.ptr()) || PyUnicode_GetLength(kind.ptr()) != 1 || !PyLong_Check(size.ptr()))
    return std::nullopt;
  const long bytes = PyLong_AsLong(size.ptr());
  if (bytes == -1 && PyErr_Occurred()) {
    PyErr_Clear();
    return std::nullopt;
  }
  const Py_UCS4 k = PyUnicode_ReadChar(kind.ptr(), 0);
  return DType{k < 0x80 ? static_cast<char>(k) : '?', bytes};
}

// A truth value: Python's bool, or a number whose dtype is a bool (numpy's `bool`, a 0-d bool
// array), which converts to a number but is none.
bool is_truth_value(nb::handle h) {
  if (PyBool_Check(h.ptr())) return true;
  if (PyFloat_Check(h.ptr()) || PyLong_Check(h.ptr())) return false;
  const auto dtype = dtype_of(h);
  return dtype && dtype->kind == 'b';
}
}  // namespace

namespace {
// A class of the `numbers` module, kept for the life of the process.
PyObject* numbers_class(const char* name) {
  return nb::object(nb::module_::import_("numbers").attr(name)).release().ptr();
}

bool instance_of(nb::handle h, PyObject* cls) {
  const int r = PyObject_IsInstance(h.ptr(), cls);
  if (r < 0) throw nb::python_error();
  return r == 1;
}

// The decimal digits of a number, without trailing zeros (one digit at least), and the power of
// ten of the first: 1250 is ("125", 3).
std::pair<std::string, int> significant(std::string digits, int first_power) {
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  return {std::move(digits), first_power};
}

// Whether the decimal `m` * 10^`q` is exactly the double `v`.
bool is_exactly(std::uint64_t m, int q, double v) {
  // Enough digits for the exact value of the midpoints of a narrower format's values.
  char text[400];
  auto r = std::to_chars(text, text + sizeof text, v, std::chars_format::scientific, 300);
  const std::string_view t(text, static_cast<std::size_t>(r.ptr - text));
  const std::size_t mark = t.find('e');
  std::string digits;
  for (char c : t.substr(0, mark))
    if (c != '.') digits += c;
  int power = 0;
  std::from_chars(t.data() + mark + 1 + (t[mark + 1] == '+'), r.ptr, power);
  const std::string mine = std::to_string(m);
  return significant(mine, q + static_cast<int>(mine.size()) - 1) == significant(digits, power);
}

// The shortest decimal that reads back as the value `a` (finite, positive, exact in the format)
// of a binary floating-point format of `bits` significand bits whose normal numbers reach down
// to 2^`min_exp`, rounding to nearest, ties to even; of the shortest, the nearest to `a`. Read as
// a double.
double shortest_decimal(double a, int bits, int min_exp) {
  int e = 0;
  std::frexp(a, &e);  // a = m * 2^e, m in [0.5, 1)
  const int binade = std::max(e - 1, min_exp);
  const double ulp = std::ldexp(1.0, binade - bits + 1);
  // At a power of two the next value down is half as far.
  const double below = (a == std::ldexp(1.0, e - 1) && e - 1 > min_exp) ? ulp / 2 : ulp;
  const double lo = a - below / 2, hi = a + ulp / 2;  // exact: a few bits more than the format's
  const bool even = std::fmod(a / ulp, 2.0) == 0.0;
  // Whether the decimal `m` * 10^`q` (as a double: `value`) reads back as `a`: strictly between
  // the midpoints to its neighbours, or exactly on one when `a` is the even one.
  auto reads_back = [&](std::uint64_t m, int q, double& value) {
    char text[48];
    char* end = std::to_chars(text, text + sizeof text, m).ptr;
    *end++ = 'e';
    end = std::to_chars(end, text + sizeof text, q).ptr;
    std::from_chars(text, end, value);
    if (value > lo && value < hi) return true;
    return even && (value == lo || value == hi) && is_exactly(m, q, value);
  };
  std::uint64_t power_of_ten = 1;  // 10^(n-1)
  for (int n = 1; n <= 17; ++n) {
    // The nearest decimal of n digits, then its neighbour on the other side of `a`.
    char text[48];
    auto r = std::to_chars(text, text + sizeof text, a, std::chars_format::scientific, n - 1);
    std::uint64_t m = 0;
    const char* p = text;
    for (; p < r.ptr && *p != 'e'; ++p)
      if (*p != '.') m = m * 10 + static_cast<std::uint64_t>(*p - '0');
    int exp10 = 0;
    std::from_chars(p + 1 + (p[1] == '+'), r.ptr, exp10);
    const int q = exp10 - (n - 1);
    double value = 0;
    if (reads_back(m, q, value)) return value;
    if (value < a) {
      if (reads_back(m + 1, q, value)) return value;
    } else if (m == power_of_ten) {
      // Below a power of ten the decimals of n digits are ten times as close.
      if (reads_back(m * 10 - 1, q - 1, value)) return value;
    } else if (reads_back(m - 1, q, value)) {
      return value;
    }
    power_of_ten *= 10;
  }
  return a;
}

// The decimal a number of a binary floating-point type narrower than a double means: the shortest
// one that reads back as the same value of that type, the decimal numpy prints (str(np.float32(
// 0.01)) is "0.01"), built here so that no print option changes it; nothing for any other
// number. `d` is its value as a double (exact).
std::optional<double> narrow_binary_decimal(nb::handle h, double d) {
  if (!std::isfinite(d) || d == 0.0) return std::nullopt;
  const auto dtype = dtype_of(h);
  if (!dtype || dtype->kind != 'f') return std::nullopt;
  double a = std::fabs(d);
  if (dtype->itemsize == 4) {
    // float32: the shortest decimal that reads back as the same float (in scientific notation:
    // a fixed one may write more digits, 370305204224 for 3.703052e+11).
    char text[32];
    auto r = std::to_chars(text, text + sizeof text, static_cast<float>(a), std::chars_format::scientific);
    std::from_chars(text, r.ptr, a);
  } else if (dtype->itemsize == 2) {
    a = shortest_decimal(a, 11, -14);  // IEEE half precision
  } else {
    return std::nullopt;
  }
  return std::copysign(a, d);
}
}  // namespace

bool is_complex(nb::handle h) {
  if (PyComplex_Check(h.ptr())) return true;
  if (PyFloat_Check(h.ptr()) || PyLong_Check(h.ptr())) return false;
  static PyObject* complex = numbers_class("Complex");
  static PyObject* real = numbers_class("Real");
  return instance_of(h, complex) && !instance_of(h, real);
}

bool is_real(nb::handle h) {
  if (PyFloat_Check(h.ptr())) return true;
  if (PyLong_Check(h.ptr())) return !PyBool_Check(h.ptr());
  if (is_complex(h)) return false;
  const PyNumberMethods* number = Py_TYPE(h.ptr())->tp_as_number;
  return number && (number->nb_float || number->nb_index) && !is_truth_value(h);
}

bool is_integer(nb::handle h) {
  if (PyLong_Check(h.ptr())) return !PyBool_Check(h.ptr());
  return PyIndex_Check(h.ptr()) && !is_truth_value(h);
}

void raise_mismatch(nb::handle given, const char* expected) {
  std::string text = "'" + models_py::type_name(given) + "' object cannot be converted to '" + expected + "'";
  // The Python types behind the numbers' names.
  const std::string_view kind(expected);
  if (kind == "PyFloat") text += ": give a real number (a float, an int, a Decimal, a Fraction or NumPy's)";
  else if (kind == "PyInt") text += ": give a whole number (an int or NumPy's)";
  else if (kind == "PyBool") text += ": give True or False";
  else if (kind == "PyString") text += ": give a str";
  raise(PyExc_TypeError, text);
}

std::string Conv<std::string>::from(nb::handle h) {
  if (!PyUnicode_Check(h.ptr())) raise_mismatch(h, "PyString");
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(h.ptr(), &n);
  if (!s) throw nb::python_error();
  return std::string(s, static_cast<std::size_t>(n));
}

double Conv<double>::from(nb::handle h) {
  if (PyFloat_Check(h.ptr())) return PyFloat_AS_DOUBLE(h.ptr());
  // A complex number's imaginary part would be dropped; a bool is no number.
  if (!is_real(h)) raise_mismatch(h, "PyFloat");
  double d = PyFloat_AsDouble(h.ptr());
  if (d == -1.0 && PyErr_Occurred()) throw nb::python_error();
  if (PyLong_Check(h.ptr())) return d;
  // A narrower binary number means the decimal it shows: float32's 0.01 is 0.0099999998 as a
  // double, which a quantity step of 0.001 would cut to 0.009.
  if (auto shown = narrow_binary_decimal(h, d)) d = *shown;
  // A finite value beyond a double's range (Decimal("1e400")) does not turn into infinity.
  if (std::isinf(d)) {
    nb::object as_float = nb::steal(PyFloat_FromDouble(d));
    const int same = PyObject_RichCompareBool(h.ptr(), as_float.ptr(), Py_EQ);
    if (same < 0) throw nb::python_error();
    if (!same) {
      nb::object shown = nb::steal(PyObject_Str(h.ptr()));
      if (!shown.is_valid()) throw nb::python_error();
      raise(PyExc_OverflowError, nb::cast<std::string>(shown) +
                                     " does not fit a float (whose finite values reach 1.7976931348623157e+308)");
    }
  }
  return d;
}

std::uint64_t Conv<std::uint64_t>::from(nb::handle h) {
  if (!is_integer(h)) raise_mismatch(h, "PyInt");
  nb::object i = nb::steal(PyNumber_Index(h.ptr()));
  if (!i.is_valid()) throw nb::python_error();
  unsigned long long v = PyLong_AsUnsignedLongLong(i.ptr());
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw nb::python_error();
  return v;
}

std::int64_t Conv<std::int64_t>::from(nb::handle h) {
  if (!is_integer(h)) raise_mismatch(h, "PyInt");
  nb::object i = nb::steal(PyNumber_Index(h.ptr()));
  if (!i.is_valid()) throw nb::python_error();
  long long v = PyLong_AsLongLong(i.ptr());
  if (v == -1 && PyErr_Occurred()) throw nb::python_error();
  return v;
}

std::uint16_t Conv<std::uint16_t>::from(nb::handle h) {
  if (!is_integer(h)) raise_mismatch(h, "PyInt");
  nb::object i = nb::steal(PyNumber_Index(h.ptr()));
  if (!i.is_valid()) throw nb::python_error();
  long long v = PyLong_AsLongLong(i.ptr());
  if (v == -1 && PyErr_Occurred()) {
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw nb::python_error();
    PyErr_Clear();
    v = -1;
  }
  if (v < 0 || v > std::numeric_limits<std::uint16_t>::max())
    raise(PyExc_OverflowError, "out of range integral type conversion attempted");
  return static_cast<std::uint16_t>(v);
}

bool Conv<bool>::from(nb::handle h) {
  if (h.ptr() == Py_True) return true;
  if (h.ptr() == Py_False) return false;
  raise_mismatch(h, "PyBool");
}

void check_list(nb::handle h) {
  if (PyUnicode_Check(h.ptr())) raise(PyExc_TypeError, "Can't extract `str` to `Vec`");
  if (!PySequence_Check(h.ptr())) raise_mismatch(h, "Sequence");
}

// ---- Date-times ----------------------------------------------------------------------------

namespace {
void ensure_datetime_api() {
  if (!PyDateTimeAPI) {
    PyDateTime_IMPORT;
    if (!PyDateTimeAPI) throw nb::python_error();
  }
}
}  // namespace

// A time in UTC: any aware datetime whose offset from UTC is zero (timezone.utc,
// ZoneInfo("UTC"), ...); its fields are then the UTC time.
models::DateTime datetime_from_py(nb::handle h) {
  ensure_datetime_api();
  if (!PyDateTime_Check(h.ptr())) raise_mismatch(h, "PyDateTime");
  nb::object tz = nb::steal(PyObject_GetAttrString(h.ptr(), "tzinfo"));
  if (!tz.is_valid()) throw nb::python_error();
  constexpr const char* kNaive =
      "Not datetime.timezone.utc: a naive datetime (no tzinfo); give it tzinfo=datetime.timezone.utc";
  if (tz.is_none()) raise(PyExc_TypeError, kNaive);
  if (!PyTZInfo_Check(tz.ptr())) raise_mismatch(tz, "PyTzInfo");
  nb::object offset = nb::steal(PyObject_CallMethod(h.ptr(), "utcoffset", nullptr));
  if (!offset.is_valid()) throw nb::python_error();
  if (offset.is_none()) raise(PyExc_TypeError, kNaive);  // a tzinfo that gives no offset
  if (PyDateTime_DELTA_GET_DAYS(offset.ptr()) != 0 || PyDateTime_DELTA_GET_SECONDS(offset.ptr()) != 0 ||
      PyDateTime_DELTA_GET_MICROSECONDS(offset.ptr()) != 0)
    raise(PyExc_TypeError, "Not datetime.timezone.utc: its offset from UTC is " +
                               nb::cast<std::string>(nb::str(offset)) +
                               "; convert it with .astimezone(datetime.timezone.utc)");
  PyObject* p = h.ptr();
  std::uint32_t nanos = static_cast<std::uint32_t>(PyDateTime_DATE_GET_MICROSECOND(p)) * 1000u;
  // A folded 59th second stands for a leap second.
  if (PyDateTime_DATE_GET_FOLD(p)) nanos += 1'000'000'000u;
  auto r = models::DateTime::from_civil(PyDateTime_GET_YEAR(p), PyDateTime_GET_MONTH(p), PyDateTime_GET_DAY(p),
                                        PyDateTime_DATE_GET_HOUR(p), PyDateTime_DATE_GET_MINUTE(p),
                                        PyDateTime_DATE_GET_SECOND(p), nanos);
  if (!r) raise(PyExc_ValueError, r.error());
  return *r;
}

nb::object datetime_to_py(const models::DateTime& t) {
  ensure_datetime_api();
  auto c = t.civil();
  int fold = 0;
  std::uint32_t nanos = c.nanos;
  if (nanos >= 1'000'000'000u) {
    nanos -= 1'000'000'000u;
    fold = 1;
  }
  PyObject* o = PyDateTimeAPI->DateTime_FromDateAndTimeAndFold(
      c.year, c.month, c.day, c.hour, c.minute, c.second, static_cast<int>(nanos / 1000), PyDateTime_TimeZone_UTC,
      fold, PyDateTimeAPI->DateTimeType);
  if (!o) throw nb::python_error();
  return nb::steal(o);
}

// ---- Class helpers -------------------------------------------------------------------------

void add_property(nb::handle cls, const char* name, nb::object getter, nb::object setter, const char* doc) {
  // Kept for the life of the process (never released, so nothing runs after finalisation).
  static PyObject* deleter =
      nb::cpp_function([](nb::handle) { raise(PyExc_AttributeError, "can't delete attribute"); }).release().ptr();
  nb::object property = nb::module_::import_("builtins").attr("property");
  nb::object p = property(getter, setter, nb::handle(deleter), doc ? nb::object(nb::str(doc)) : nb::none());
  nb::setattr(cls, name, p);
}

void set_module(nb::handle cls) { nb::setattr(cls, "__module__", nb::str("maranthex.models")); }

nb::object hash_key(nb::handle value) {
  if (PyList_Check(value.ptr())) {
    nb::list items;
    for (nb::handle x : nb::borrow<nb::list>(value)) items.append(hash_key(x));
    return nb::tuple(items);
  }
  if (PyDict_Check(value.ptr())) {
    nb::list items;
    for (auto [k, v] : nb::borrow<nb::dict>(value)) items.append(nb::make_tuple(k, hash_key(v)));
    return nb::frozenset(items);
  }
  return nb::borrow(value);
}

std::size_t enum_index(nb::handle value) {
  static PyObject* name = PyUnicode_InternFromString("_index");  // kept for the life of the process
  nb::object index = nb::steal(PyObject_GetAttr(value.ptr(), name));
  if (!index.is_valid()) throw nb::python_error();
  return nb::cast<std::size_t>(index);
}

std::vector<nb::handle> bind_args(const Signature& sig, nb::args args, nb::kwargs kwargs) {
  const std::string fn = sig.call ? std::string(sig.call) : std::string(sig.cls) + ".__new__()";
  std::vector<nb::handle> out(sig.names.size());
  std::size_t npos = nb::len(args);
  if (npos > sig.names.size())
    raise(PyExc_TypeError, fn + " takes " + std::to_string(sig.names.size()) + " positional arguments but " +
                               std::to_string(npos) + " were given");
  for (std::size_t i = 0; i < npos; ++i) out[i] = args[i];
  for (auto [k, v] : kwargs) {
    std::string key = nb::cast<std::string>(nb::str(k));
    std::size_t i = 0;
    while (i < sig.names.size() && key != sig.names[i]) ++i;
    if (i == sig.names.size()) raise(PyExc_TypeError, fn + " got an unexpected keyword argument '" + key + "'");
    if (out[i].is_valid()) raise(PyExc_TypeError, fn + " got multiple values for argument '" + key + "'");
    out[i] = v;
  }
  std::vector<std::string> missing;
  for (std::size_t i = 0; i < sig.required; ++i)
    if (!out[i].is_valid()) missing.push_back(sig.names[i]);
  if (!missing.empty()) {
    std::string list;
    for (std::size_t i = 0; i < missing.size(); ++i) {
      if (i) list += (i + 1 == missing.size()) ? (missing.size() > 2 ? ", and " : " and ") : ", ";
      list += "'" + missing[i] + "'";
    }
    raise(PyExc_TypeError, fn + " missing " + std::to_string(missing.size()) + " required positional argument" +
                               (missing.size() > 1 ? "s" : "") + ": " + list);
  }
  // An explicit None counts as not given.
  for (std::size_t i = sig.required; i < out.size(); ++i)
    if (out[i].is_valid() && out[i].is_none()) out[i] = nb::handle();
  return out;
}

void prefix_type_error(const char* name) {
  PyObject* kind = PyErr_ExceptionMatches(PyExc_TypeError)       ? PyExc_TypeError
                   : PyErr_ExceptionMatches(PyExc_OverflowError) ? PyExc_OverflowError
                                                                 : nullptr;
  PyObject *type, *value, *tb;
  // A plain ValueError (Decimal("sNaN") in float()) too; its subclasses (ConfigError, a text's
  // UnicodeError) keep their class and text.
  if (!kind) {
    PyErr_Fetch(&type, &value, &tb);
    const bool plain = type == PyExc_ValueError;
    PyErr_Restore(type, value, tb);
    if (!plain) return;
    kind = PyExc_ValueError;
  }
  PyErr_Fetch(&type, &value, &tb);
  PyErr_NormalizeException(&type, &value, &tb);
  nb::object v = nb::steal(value);
  Py_XDECREF(type);
  Py_XDECREF(tb);
  std::string msg = nb::cast<std::string>(nb::str(v));
  PyErr_SetString(kind, (std::string("argument '") + name + "': " + msg).c_str());
}

}  // namespace maranthex_py::models_py
