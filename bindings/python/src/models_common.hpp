// Shared machinery of the maranthex.models classes: value conversions between Python objects
// and the data model's C++ values (with the error texts of the record classes), property and
// constructor helpers. Other binding files may include it to take or hand out model values:
//   auto side = maranthex_py::models_py::from_py<maranthex::models::OrderSide>(obj);
//   nb::object o = maranthex_py::models_py::to_py(record);
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "maranthex/src/models/datetime.hpp"
#include "maranthex/src/models/enums.hpp"

namespace maranthex_py::models_py {

namespace nb = nanobind;

// The Python class of an enumeration and its values (one object per variant, in index
// order), made once by `add_enums` and kept for the life of the process.
template <class E>
struct EnumClass {
  static inline PyObject* type = nullptr;
  static inline std::vector<PyObject*> values;
};
// The index a value of an enumeration class holds.
std::size_t enum_index(nb::handle value);

// Raises a Python exception of the given type with the message (throws nb::python_error).
[[noreturn]] void raise(PyObject* type, const std::string& message);
// "'int' object cannot be converted to 'str'"
[[noreturn]] void raise_mismatch(nb::handle given, const char* expected);
// A real number, where a float argument is asked: a float, an int or any object with __float__
// or __index__ (numpy's numbers, fractions.Fraction, ...), never a bool (Python's, numpy's, a 0-d
// bool array: anything whose dtype is a bool) nor a complex number.
bool is_real(nb::handle h);
// A complex number that is no real one: Python's complex, numpy's complex types, any
// numbers.Complex that is not a numbers.Real.
bool is_complex(nb::handle h);
// An integer, where an int argument is asked: an int or any object with __index__ (numpy's
// integers), never a bool.
bool is_integer(nb::handle h);
// The bare type name of an object ("int") and of a class.
std::string type_name(nb::handle h);
std::string class_name(nb::handle type);

maranthex::models::DateTime datetime_from_py(nb::handle h);
nb::object datetime_to_py(const maranthex::models::DateTime& t);

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// Enumeration types of the data model.
template <class T>
concept ModelEnum = std::is_enum_v<T> && qz_core::utils::json::DeclaredEnum<T>;

// Conversion of one field kind.
template <class T, class = void>
struct Conv {
  // Records: an instance of the registered class only; its value is copied.
  static T from(nb::handle h) {
    if (!nb::isinstance<T>(h)) raise_mismatch(h, class_name(nb::type<T>()).c_str());
    return *nb::inst_ptr<T>(h);
  }
  static nb::object to(const T& v) { return nb::cast(T(v), nb::rv_policy::move); }
};

template <>
struct Conv<std::string> {
  static std::string from(nb::handle h);
  static nb::object to(const std::string& s) { return nb::str(s.data(), s.size()); }
};
// A float: any real number (`is_real`), as Python's float() reads it, but that a narrower binary
// number (numpy's float32, float16) means the shortest decimal that reads back as it (the one
// numpy prints by default), a bool or a complex number is refused (TypeError) and so is a finite
// value beyond a double's range (OverflowError).
template <>
struct Conv<double> {
  static double from(nb::handle h);
  static nb::object to(double d) { return nb::steal(PyFloat_FromDouble(d)); }
};
// Whole numbers: any integer (`is_integer`), never a bool (TypeError).
template <>
struct Conv<std::uint64_t> {
  static std::uint64_t from(nb::handle h);
  static nb::object to(std::uint64_t v) { return nb::steal(PyLong_FromUnsignedLongLong(v)); }
};
template <>
struct Conv<std::int64_t> {
  static std::int64_t from(nb::handle h);
  static nb::object to(std::int64_t v) { return nb::steal(PyLong_FromLongLong(v)); }
};
template <>
struct Conv<std::uint16_t> {
  static std::uint16_t from(nb::handle h);
  static nb::object to(std::uint16_t v) { return nb::steal(PyLong_FromUnsignedLong(v)); }
};
template <>
struct Conv<bool> {
  static bool from(nb::handle h);
  static nb::object to(bool b) { return nb::borrow(b ? Py_True : Py_False); }
};
template <>
struct Conv<maranthex::models::DateTime> {
  static maranthex::models::DateTime from(nb::handle h) { return datetime_from_py(h); }
  static nb::object to(const maranthex::models::DateTime& t) { return datetime_to_py(t); }
};
// Enumerations: a value of exactly the enumeration's class; handed out as the class's own
// value object (`Exchange.BybitLinear is record.exchange`).
template <class E>
struct Conv<E, std::enable_if_t<ModelEnum<E>>> {
  static E from(nb::handle h) {
    if (reinterpret_cast<PyObject*>(Py_TYPE(h.ptr())) != EnumClass<E>::type)
      raise_mismatch(h, std::string(qz_core::utils::json::EnumInfo<E>::type_name).c_str());
    return qz_core::utils::json::EnumInfo<E>::variants[enum_index(h)].value;
  }
  static nb::object to(E e) { return nb::borrow(EnumClass<E>::values[maranthex::models::index_of(e)]); }
};
template <class T>
struct Conv<std::optional<T>> {
  static std::optional<T> from(nb::handle h) {
    if (h.is_none()) return std::nullopt;
    return Conv<T>::from(h);
  }
  static nb::object to(const std::optional<T>& v) { return v ? Conv<T>::to(*v) : nb::none(); }
};

// A text is never taken as a list; any other sequence is.
void check_list(nb::handle h);
template <class T>
struct Conv<std::vector<T>> {
  static std::vector<T> from(nb::handle h) {
    check_list(h);
    Py_ssize_t n = PySequence_Size(h.ptr());
    if (n < 0) throw nb::python_error();
    std::vector<T> out;
    out.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
      nb::object item = nb::steal(PySequence_GetItem(h.ptr(), i));
      if (!item.is_valid()) throw nb::python_error();
      out.push_back(Conv<T>::from(item));
    }
    return out;
  }
  static nb::object to(const std::vector<T>& v) {
    nb::list l;
    for (const auto& x : v) l.append(Conv<T>::to(x));
    return l;
  }
};
template <class T>
struct Conv<std::map<std::string, T>> {
  static std::map<std::string, T> from(nb::handle h) {
    if (!PyDict_Check(h.ptr())) raise_mismatch(h, "PyDict");
    std::map<std::string, T> out;
    PyObject *k, *v;
    Py_ssize_t pos = 0;
    while (PyDict_Next(h.ptr(), &pos, &k, &v)) {
      auto key = Conv<std::string>::from(k);
      out.insert_or_assign(std::move(key), Conv<T>::from(v));
    }
    return out;
  }
  static nb::object to(const std::map<std::string, T>& m) {
    nb::dict d;
    for (const auto& [k, v] : m) d[Conv<std::string>::to(k)] = Conv<T>::to(v);
    return d;
  }
};

template <class T>
T from_py(nb::handle h) {
  return Conv<T>::from(h);
}
template <class T>
nb::object to_py(const T& v) {
  return Conv<T>::to(v);
}

// The value of a conversion from the engine, or ValueError with its message (values without a
// Python counterpart are refused this way instead of stopping the process).
template <class T, class E>
T ok_or_raise(std::expected<T, E> r) {
  if (!r) raise(PyExc_ValueError, r.error());
  return std::move(*r);
}

// ---- Class helpers -------------------------------------------------------------------------

// A Python property with a getter returning a fresh object, a converting setter and a deleter
// that fails with AttributeError "can't delete attribute".
void add_property(nb::handle cls, const char* name, nb::object getter, nb::object setter, const char* doc);

// The Python type of a field, as annotations write it ("float | None", "list[Level]").
template <class T, class = void>
struct PyType {
  static std::string name() { return std::string(qz_core::utils::json::RecordInfo<T>::type_name); }
};
template <>
struct PyType<std::string> {
  static std::string name() { return "str"; }
};
template <>
struct PyType<double> {
  static std::string name() { return "float"; }
};
template <class T>
struct PyType<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static std::string name() { return "int"; }
};
template <>
struct PyType<bool> {
  static std::string name() { return "bool"; }
};
template <>
struct PyType<maranthex::models::DateTime> {
  static std::string name() { return "datetime.datetime"; }
};
template <class E>
struct PyType<E, std::enable_if_t<ModelEnum<E>>> {
  static std::string name() { return std::string(qz_core::utils::json::EnumInfo<E>::type_name); }
};
template <class T>
struct PyType<std::optional<T>> {
  static std::string name() { return PyType<T>::name() + " | None"; }
};
template <class T>
struct PyType<std::vector<T>> {
  static std::string name() { return "list[" + PyType<T>::name() + "]"; }
};
template <class T>
struct PyType<std::map<std::string, T>> {
  static std::string name() { return "dict[str, " + PyType<T>::name() + "]"; }
};

// The Python-visible fields of a record class, in property order: what its value equality,
// hash and pickling go through. `prop` adds one per property.
template <class C>
struct Field {
  const char* name;
  nb::object (*get)(const C&, const void* member);
  void (*set)(C&, const void* member, nb::handle value);
  const void* member;  // the member pointer, boxed
};
template <class C>
std::vector<Field<C>>& fields_of() {
  static std::vector<Field<C>> list;
  return list;
}

template <class T>
T arg(nb::handle h, const char* name);

// A property of field `ptr`; getter and setter carry the field's Python type. The setter converts
// as `arg` does, naming the property in a refusal, or with `convert` when given.
template <class C, class M>
void prop(nb::class_<C>& cls, const char* name, M C::*ptr, const char* doc = nullptr,
          M (*convert)(nb::handle) = nullptr) {
  static std::deque<M C::*> members;  // where the boxed member pointers live
  members.push_back(ptr);
  fields_of<C>().push_back(Field<C>{
      name, [](const C& self, const void* m) { return Conv<M>::to(self.*(*static_cast<M C::* const*>(m))); },
      [](C& self, const void* m, nb::handle v) { self.*(*static_cast<M C::* const*>(m)) = Conv<M>::from(v); },
      &members.back()});
  const std::string type = PyType<M>::name();
  const std::string get_sig = std::string("def ") + name + "(self, /) -> " + type;
  const std::string set_sig = std::string("def ") + name + "(self, value: " + type + ", /) -> None";
  nb::object get = nb::cpp_function([ptr](const C& self) { return Conv<M>::to(self.*ptr); },
                                    nb::is_method(), nb::name(name), nb::sig(get_sig.c_str()));
  nb::object set = nb::cpp_function(
      [ptr, name, convert](C& self, nb::handle v) { self.*ptr = convert ? convert(v) : arg<M>(v, name); },
      nb::is_method(), nb::arg("value").none(), nb::name(name), nb::sig(set_sig.c_str()));
  add_property(cls, name, std::move(get), std::move(set), doc);
}

// Value semantics of a record class, through its fields (`fields_of`): == and != compare the
// values (NotImplemented for another class), the hash is that of the fields' values (lists as
// tuples, dicts as sets of items), so records may key a dict, and pickling (and copy) carries
// the fields' values.
nb::object hash_key(nb::handle value);
template <class C>
void value_semantics(nb::class_<C>& cls) {
  cls.def(
      "__eq__",
      [](const C& self, nb::handle other) -> nb::object {
        if (!nb::isinstance<C>(other)) return nb::borrow(Py_NotImplemented);
        return nb::bool_(self == *nb::inst_ptr<C>(other));
      },
      nb::arg("other").none(), nb::sig("def __eq__(self, other: object, /) -> bool"));
  cls.def(
      "__ne__",
      [](const C& self, nb::handle other) -> nb::object {
        if (!nb::isinstance<C>(other)) return nb::borrow(Py_NotImplemented);
        return nb::bool_(!(self == *nb::inst_ptr<C>(other)));
      },
      nb::arg("other").none(), nb::sig("def __ne__(self, other: object, /) -> bool"));
  cls.def("__hash__", [](const C& self) {
    nb::list parts;
    for (const auto& f : fields_of<C>()) parts.append(hash_key(f.get(self, f.member)));
    Py_hash_t h = PyObject_Hash(nb::tuple(parts).ptr());
    if (h == -1) throw nb::python_error();
    return static_cast<std::int64_t>(h);
  });
  cls.def("__getstate__", [](const C& self) {
    nb::list state;
    for (const auto& f : fields_of<C>()) state.append(f.get(self, f.member));
    return nb::tuple(state);
  });
  cls.def("__setstate__", [](C& self, nb::tuple state) {
    const auto& fields = fields_of<C>();
    if (state.size() != fields.size())
      raise(PyExc_ValueError, "A " + class_name(nb::type<C>()) + " state holds " + std::to_string(fields.size()) +
                                  " values, not " + std::to_string(state.size()));
    C value{};
    for (std::size_t i = 0; i < fields.size(); ++i) fields[i].set(value, fields[i].member, state[i]);
    new (&self) C(std::move(value));
  });
}

// Common class setup: the record's value semantics and its module, "maranthex.models".
void set_module(nb::handle cls);
template <class C>
void finish_class(nb::class_<C>& cls) {
  value_semantics(cls);
  set_module(cls);
}
// No constructor (TypeError "No constructor defined").
template <class C>
void no_constructor(nb::class_<C>& cls) {
  cls.def("__init__", [](nb::handle, nb::args, nb::kwargs) { throw nb::type_error("No constructor defined"); });
}

// Constructor arguments bound by position or keyword, as CPython binds a function's
// positional-or-keyword parameters. An argument not given is an invalid (null) handle; a None
// stays None and the conversion decides.
struct Signature {
  const char* cls;
  std::vector<const char*> names;
  std::size_t required;
  const char* call = nullptr;  // the call the texts name; "<cls>.__new__()" when none
};
std::vector<nb::handle> bind_args(const Signature& sig, nb::args args, nb::kwargs kwargs);

// Converts one bound argument; a TypeError, an OverflowError or a plain ValueError gets the prefix
// "argument '<name>': ".
template <class T>
T arg(nb::handle h, const char* name);
void prefix_type_error(const char* name);

template <class T>
T arg(nb::handle h, const char* name) {
  try {
    if constexpr (is_optional<T>::value) {
      if (!h.is_valid()) return std::nullopt;
    }
    return Conv<T>::from(h);
  } catch (nb::python_error& e) {
    e.restore();
    prefix_type_error(name);
    throw nb::python_error();
  }
}

}  // namespace maranthex_py::models_py
