// The system's one JSON layer.
//
// `Value` is a parsed JSON document that keeps every number as the text it was read from (or
// written as), so doubles are read correctly rounded and integers with overflow detection,
// and object members keep their order and duplicates (records report duplicate keys).
//
// Enumerations and records are declared once (`EnumInfo`, `RecordInfo`) with their JSON names
// and are read and written by one generic mechanism (`read`, `write`, `from_str`, `to_string`)
// whose error texts follow one convention:
//   "invalid type: string \"x\", expected a boolean", "missing field `a`",
//   "duplicate field `a`", "unknown variant `x`, expected one of `A`, `B`",
//   "invalid length 1, expected struct S with 2 elements".
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace qz_core::utils::json {

class Value;
using Array = std::vector<Value>;
using Member = std::pair<std::string, Value>;
// Members in document order; duplicates are kept so readers can refuse them.
using Object = std::vector<Member>;

enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };

// How the reader classifies a number literal: a literal with a fraction or an exponent is a
// Float; a non-negative integer up to 2^64-1 is PosInt; a negative one down to -2^63 is NegInt;
// any other integer literal is a Float holding the nearest value; "-0" is a Float.
enum class NumberClass : std::uint8_t { PosInt, NegInt, Float };

// One step from a document's root to a value: a member name or an array position.
using PathStep = std::variant<std::string, std::size_t>;

struct Error {
  // The reader's text: "missing field `a`", "invalid type: null, expected a string".
  std::string message;
  // Where a record reader failed: the innermost record's type name and the field (its JSON
  // name) that did not read or is missing. Empty for errors outside a record.
  std::string record{};
  std::string field{};
  // The steps from the root of the read value to the failing value (for a missing field: to
  // its record).
  std::vector<PathStep> path{};
  // 1-based position of the failing value in the text read by `from_str` / `parse` (0: not
  // known, as for a value read with `read`).
  std::size_t line = 0;
  std::size_t column = 0;

  bool operator==(const Error&) const = default;
  // "result.list[1].avgPrice" ("" at the root).
  std::string path_text() const;
  // The message, then where it failed: ", in field `avgPrice` of GetOrderData at
  // result.list[1].avgPrice" and " at line 9 column 20" when known.
  std::string display() const;
  // The diagnostic form: Error("<display text without the position>", line: 9, column: 20), or
  // Error("<message>") when no position is known.
  std::string debug() const;
  // Adds the step of the container the error came through (records, lists and maps call it).
  Error& within(PathStep step);
  // Names the record and field, unless an inner record did already.
  Error& in_field(std::string_view record_name, std::string_view field_name);
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error{std::move(message)});
}

struct NumberText {
  std::string text;
};

class Value {
 public:
  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : data_(b) {}
  Value(const char* s) : data_(std::string(s)) {}
  Value(std::string s) : data_(std::move(s)) {}
  Value(std::string_view s) : data_(std::string(s)) {}
  Value(Array a) : data_(std::move(a)) {}
  Value(Object o) : data_(std::move(o)) {}
  Value(NumberText n) : data_(std::move(n)) {}
  // Doubles are written shortest round-trip in JSON form ("1.0", "0.1", "1e-7", "1e16");
  // a non-finite double becomes null.
  Value(double d);
  Value(float d) : Value(static_cast<double>(d)) {}
  template <std::integral I>
    requires(!std::same_as<I, bool>)
  Value(I i) : data_(NumberText{std::to_string(i)}) {}

  static Value object() { return Value(Object{}); }
  static Value array() { return Value(Array{}); }

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_number() const { return kind() == Kind::Number; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  bool as_bool() const { return std::get<bool>(data_); }
  const std::string& as_string() const { return std::get<std::string>(data_); }
  std::string& as_string() { return std::get<std::string>(data_); }
  const Array& as_array() const { return std::get<Array>(data_); }
  Array& as_array() { return std::get<Array>(data_); }
  const Object& as_object() const { return std::get<Object>(data_); }
  Object& as_object() { return std::get<Object>(data_); }
  const std::string& number_text() const { return std::get<NumberText>(data_).text; }

  // Number access. `number_class` and the conversions require is_number().
  NumberClass number_class() const;
  // The nearest double (correctly rounded); out-of-range magnitudes give +-inf or +-0.
  double to_double() const;
  // Present only for a PosInt/NegInt literal whose value fits.
  std::optional<std::int64_t> to_i64() const;
  std::optional<std::uint64_t> to_u64() const;

  // Object access: the first member with the key, or null.
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  // Object access that inserts a null member when the key is absent (a null value becomes
  // an empty object first).
  Value& operator[](std::string_view key);
  // Appends to an array (a null value becomes an empty array first).
  void push_back(Value v);
  // Members or elements count (0 for scalars).
  std::size_t size() const;

  bool operator==(const Value& other) const;

 private:
  std::variant<std::monostate, bool, NumberText, std::string, Array, Object> data_;
};

// Parses one JSON document (surrounding whitespace allowed). Errors name what went wrong.
Result<Value> parse(std::string_view text);

// Compact JSON text of a value. Strings are escaped as JSON requires (quote, backslash and
// control characters); other characters are written as they are.
std::string serialize(const Value& v);
// The same with object members sorted by key at every level.
std::string serialize_sorted(const Value& v);
// Sorts object members by key at every level (the form of a generic JSON value whose
// members are kept in key order).
Value sort_keys(Value v);
void serialize_to(std::string& out, const Value& v);
// A quoted JSON string literal.
std::string quote(std::string_view s);

// ---- Number texts -------------------------------------------------------------------------
namespace number {
// JSON form: shortest round-trip, "1.0", "0.1", "1e-7", "1e16", "-0.0".
std::string json(double d);
// Plain positional decimal text, never an exponent: "100", "0.001", "0.0000001", "25000",
// "-0", "inf", "-inf", "NaN". Used for texts sent to venues and for display forms.
std::string plain(double d);
// Debug form: "100.0", "0.1", "1e-7", "1e16", "inf", "NaN", "-0.0".
std::string debug(double d);
// Python's repr of a float: "100.0", "1e-05", "1e+16", "inf", "nan".
std::string python(double d);
// Correctly rounded reading of a decimal literal (JSON grammar, plus a leading '+', "5." and
// ".5"); out-of-range magnitudes give +-inf or +-0. Nothing before or after is skipped.
std::optional<double> parse_decimal(std::string_view text);
}  // namespace number

// ---- Debug texts ---------------------------------------------------------------------------
namespace debug {
// A quoted string with \" \\ \n \r \t \0 escapes and \u{..} for other control characters.
std::string str(std::string_view s);
// A duration as its debug text: "1800s", "1.5s", "250ms", "1.5ms", "3µs", "0ns".
std::string duration(std::chrono::nanoseconds d);
template <class T, class F>
std::string opt(const std::optional<T>& v, F&& inner) {
  return v ? "Some(" + inner(*v) + ")" : std::string("None");
}
}  // namespace debug

// ---- The generic reading and writing mechanism ---------------------------------------------

// How a found value is described in "invalid type" messages: `string "x"`, `integer `5``,
// `floating point `1.5``, `boolean `true``, `null`, `sequence`, `map`.
std::string describe(const Value& v);
std::unexpected<Error> invalid_type(const Value& found, std::string_view expected);
std::unexpected<Error> invalid_value(std::string_view found, std::string_view expected);
std::unexpected<Error> invalid_length(std::size_t n, std::string_view expected);
std::unexpected<Error> missing_field(std::string_view name);
std::unexpected<Error> duplicate_field(std::string_view name);
// "unknown variant `x`, expected one of `A`, `B`" ("expected `A`" / "`A` or `B`" for 1 and 2).
std::unexpected<Error> unknown_variant(std::string_view text, const std::vector<std::string_view>& names);

// A Codec<T> reads T from a Value and writes it back. Specialise it, or declare the type
// with EnumInfo / RecordInfo below.
template <class T, class = void>
struct Codec;

template <class T>
Result<T> read(const Value& v) {
  return Codec<T>::read(v);
}
template <class T>
Value write(const T& t) {
  return Codec<T>::write(t);
}
namespace detail {
// Fills the error's line and column from the position of its path in `text` (a valid
// document): the deepest step that can be found.
void locate(Error& e, std::string_view text);
}  // namespace detail

template <class T>
Result<T> from_str(std::string_view text) {
  auto v = parse(text);
  if (!v) return std::unexpected(v.error());
  auto r = Codec<T>::read(*v);
  if (!r) detail::locate(r.error(), text);
  return r;
}
template <class T>
std::string to_string(const T& t) {
  return serialize(Codec<T>::write(t));
}

template <>
struct Codec<Value> {
  static Result<Value> read(const Value& v) { return v; }
  static Value write(const Value& v) { return v; }
};
template <>
struct Codec<bool> {
  static Result<bool> read(const Value& v);
  static Value write(bool b) { return Value(b); }
};
template <>
struct Codec<std::string> {
  static Result<std::string> read(const Value& v);
  static Value write(const std::string& s) { return Value(s); }
};
template <>
struct Codec<double> {
  static Result<double> read(const Value& v);
  static Value write(double d) { return Value(d); }
};
template <>
struct Codec<float> {
  static Result<float> read(const Value& v) {
    auto d = Codec<double>::read(v);
    if (!d) return std::unexpected(d.error());
    return static_cast<float>(*d);
  }
  static Value write(float d) { return Value(static_cast<double>(d)); }
};

namespace detail {
Result<std::int64_t> read_signed(const Value& v, std::int64_t min, std::int64_t max, std::string_view name);
Result<std::uint64_t> read_unsigned(const Value& v, std::uint64_t max, std::string_view name);
template <class I>
constexpr std::string_view int_name() {
  if constexpr (std::is_same_v<I, std::int8_t>) return "i8";
  else if constexpr (std::is_same_v<I, std::int16_t>) return "i16";
  else if constexpr (std::is_same_v<I, std::int32_t>) return "i32";
  else if constexpr (std::is_same_v<I, std::int64_t> || std::is_same_v<I, long long>) return "i64";
  else if constexpr (std::is_same_v<I, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<I, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<I, std::uint32_t>) return "u32";
  else return "u64";
}
}  // namespace detail

template <std::integral I>
  requires(!std::same_as<I, bool>)
struct Codec<I> {
  static Result<I> read(const Value& v) {
    if constexpr (std::is_signed_v<I>) {
      auto r = detail::read_signed(v, std::numeric_limits<I>::min(), std::numeric_limits<I>::max(),
                                   detail::int_name<I>());
      if (!r) return std::unexpected(r.error());
      return static_cast<I>(*r);
    } else {
      auto r = detail::read_unsigned(v, std::numeric_limits<I>::max(), detail::int_name<I>());
      if (!r) return std::unexpected(r.error());
      return static_cast<I>(*r);
    }
  }
  static Value write(I i) { return Value(i); }
};

// Option: null (and, in records, a missing member) is empty.
template <class T>
struct Codec<std::optional<T>> {
  static Result<std::optional<T>> read(const Value& v) {
    if (v.is_null()) return std::optional<T>{};
    auto r = Codec<T>::read(v);
    if (!r) return std::unexpected(r.error());
    return std::optional<T>(std::move(*r));
  }
  static Value write(const std::optional<T>& o) { return o ? Codec<T>::write(*o) : Value(); }
};

namespace detail {
// The WARN of a row left out by SkipUnreadableRows (target "qz_core::utils::json").
void warn_skipped_row(std::size_t index, const Error& e);

// Reads each element with `read_one` (which appends it to the list at `out`): an element that
// does not read fails the list, or with `skip_unreadable` is left out with a WARN. Compiled
// once; a list type only brings its `append_row`.
std::optional<Error> read_rows(const Array& elements, bool skip_unreadable, void* out,
                               std::optional<Error> (*read_one)(const Value& v, void* out));

template <class T>
std::optional<Error> append_row(const Value& v, void* out) {
  auto r = Codec<T>::read(v);
  if (!r) return std::move(r.error());
  static_cast<std::vector<T>*>(out)->push_back(std::move(*r));
  return std::nullopt;
}

// The elements of a list; an element that does not read fails the list, or with
// `skip_unreadable` is left out with a WARN.
template <class T>
Result<std::vector<T>> read_list(const Value& v, bool skip_unreadable) {
  if (!v.is_array()) return invalid_type(v, "a sequence");
  std::vector<T> out;
  out.reserve(v.as_array().size());
  if (auto err = read_rows(v.as_array(), skip_unreadable, &out, &append_row<T>))
    return std::unexpected(std::move(*err));
  return out;
}
}  // namespace detail

template <class T>
struct Codec<std::vector<T>> {
  static Result<std::vector<T>> read(const Value& v) { return detail::read_list<T>(v, false); }
  static Value write(const std::vector<T>& xs) {
    Array a;
    a.reserve(xs.size());
    for (const auto& x : xs) a.push_back(Codec<T>::write(x));
    return Value(std::move(a));
  }
};

// A field codec for lists of outside rows (open orders, positions, balances): a row that does
// not read is left out with a WARN naming its position and the reader's error, so one row
// never costs the whole list. A value that is not a list still fails.
template <class T>
struct SkipUnreadableRows {
  static Result<std::vector<T>> read(const Value& v) { return detail::read_list<T>(v, true); }
  static Value write(const std::vector<T>& xs) { return Codec<std::vector<T>>::write(xs); }
};

template <class T>
struct Codec<std::map<std::string, T>> {
  static Result<std::map<std::string, T>> read(const Value& v) {
    if (!v.is_object()) return invalid_type(v, "a map");
    std::map<std::string, T> out;
    for (const auto& [k, e] : v.as_object()) {
      auto r = Codec<T>::read(e);
      if (!r) return std::unexpected(std::move(r.error().within(k)));
      out.insert_or_assign(k, std::move(*r));
    }
    return out;
  }
  static Value write(const std::map<std::string, T>& m) {
    Object o;
    for (const auto& [k, x] : m) o.emplace_back(k, Codec<T>::write(x));
    return Value(std::move(o));
  }
};

// ---- Enumerations --------------------------------------------------------------------------
//
// template <> struct EnumInfo<Side> {
//   static constexpr std::string_view type_name = "Side";
//   static constexpr std::array variants = {
//       Variant<Side>{Side::Buy, "Buy", "buy", {"BUY"}}, ...};
// };
// `name` is the declared name (debug text, listed in "unknown variant" errors), `text` the
// written JSON text, `aliases` further accepted spellings. Reading accepts a JSON string or a
// one-member object {"<spelling>": null}.
template <class E>
struct Variant {
  E value;
  std::string_view name;
  std::string_view text;
  std::array<std::string_view, 6> aliases{};
};

template <class E>
struct EnumInfo;

template <class E>
concept DeclaredEnum = requires { EnumInfo<E>::variants; };

template <DeclaredEnum E>
constexpr const Variant<E>* variant_of(E e) {
  for (const auto& v : EnumInfo<E>::variants)
    if (v.value == e) return &v;
  return nullptr;
}
template <DeclaredEnum E>
std::string_view enum_name(E e) {
  auto* v = variant_of(e);
  return v ? v->name : std::string_view("?");
}
template <DeclaredEnum E>
std::string_view enum_text(E e) {
  auto* v = variant_of(e);
  return v ? v->text : std::string_view("?");
}
template <DeclaredEnum E>
std::vector<std::string_view> enum_names() {
  std::vector<std::string_view> out;
  for (const auto& v : EnumInfo<E>::variants) out.push_back(v.name);
  return out;
}
// Matches a spelling exactly (name, text or alias).
template <DeclaredEnum E>
std::optional<E> enum_from_text(std::string_view s) {
  for (const auto& v : EnumInfo<E>::variants) {
    if (s == v.name || s == v.text) return v.value;
    for (auto a : v.aliases)
      if (!a.empty() && s == a) return v.value;
  }
  return std::nullopt;
}

namespace detail {
// The spelling of a unit variant given as a string or as {"spelling": null}.
Result<std::string_view> variant_key(const Value& v, std::string_view type_name);
}  // namespace detail

template <DeclaredEnum E>
struct Codec<E> {
  static Result<E> read(const Value& v) {
    auto key = detail::variant_key(v, EnumInfo<E>::type_name);
    if (!key) return std::unexpected(key.error());
    if (auto e = enum_from_text<E>(*key)) return *e;
    return unknown_variant(*key, enum_names<E>());
  }
  static Value write(E e) { return Value(std::string(enum_text(e))); }
};

// ---- Records -------------------------------------------------------------------------------
//
// template <> struct RecordInfo<Order> {
//   static constexpr std::string_view type_name = "Order";
//   static constexpr auto fields = std::make_tuple(
//       field("orderId", &Order::order_id),
//       field<StringOrFloat>("price", &Order::price),          // custom field codec
//       field("note", &Order::note, Opt::Default | Opt::SkipNone),
//       field("order_type", &Order::order_type).also("type"));  // a second accepted key
// };
// Reading: a JSON object (members in any order, unknown members ignored, a repeated member
// is an error, a missing member an error unless the field is optional or has Opt::Default),
// or a JSON array holding the fields in declaration order. A field read under either of its
// two keys counts once: both keys in one object are a duplicate; errors and the writer use
// the first key. Writing: an object in declaration order; optional fields that are empty are
// written as null unless Opt::SkipNone.
//
// A row of an outside list (an open order) marks the fields that identify it with Opt::Key
// (its id, symbol, side and quantity). A record with such fields reads the others leniently: a
// field that is missing or does not read (null where a value is due, a text where a number is)
// keeps the member's empty value, with a DEBUG line, while a key that is missing, null or an
// empty text fails the row.
//
// Opt::WrittenName: the first key is the one written, the second (`also`) the only one read (a
// record written under the system's own names, read from a venue that never sends them).
enum class Opt : unsigned { None = 0, Default = 1, SkipNone = 2, Skip = 4, Key = 8, WrittenName = 16 };
constexpr Opt operator|(Opt a, Opt b) { return static_cast<Opt>(unsigned(a) | unsigned(b)); }
constexpr bool has(Opt a, Opt b) { return (unsigned(a) & unsigned(b)) != 0; }

template <class C, class Owner, class M>
struct Field {
  using codec = C;
  using owner = Owner;
  using member = M;
  std::string_view name;
  M Owner::*ptr;
  Opt opts;
  std::string_view alias{};  // a second key the reader accepts (empty: none)

  // The same field, also read under `key`.
  constexpr Field also(std::string_view key) const {
    Field f = *this;
    f.alias = key;
    return f;
  }
  // The same field as one that identifies its row (Opt::Key).
  constexpr Field key() const {
    Field f = *this;
    f.opts = f.opts | Opt::Key;
    return f;
  }
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class Owner, class M>
constexpr auto field(std::string_view name, M Owner::*ptr, Opt opts = Opt::None) {
  return Field<Codec<M>, Owner, M>{name, ptr, opts, {}};
}
template <class C, class Owner, class M>
constexpr auto field(std::string_view name, M Owner::*ptr, Opt opts = Opt::None) {
  return Field<C, Owner, M>{name, ptr, opts, {}};
}

template <class T>
struct RecordInfo;

// The name of a record declared once for several record types of one shape (a template
// parameter: `template <RecordName Name> struct Ack {...}; using A = Ack<"CreateOrderResult">;`).
template <std::size_t N>
struct RecordName {
  constexpr RecordName(const char (&name)[N]) {
    for (std::size_t i = 0; i < N; ++i) text[i] = name[i];
  }
  constexpr std::string_view view() const { return {text, N - 1}; }
  char text[N]{};
};

template <class T>
concept DeclaredRecord = requires { RecordInfo<T>::fields; };

namespace detail {
template <class T>
std::string struct_expected() {
  return "struct " + std::string(RecordInfo<T>::type_name);
}

// One field of a record as the reader sees it: what it needs of the declaration and the reader
// of its type. Records are read and written through the functions below, compiled once: a
// record only lists its fields, and a field's reader and writer are shared by every member of
// their type (text, number, optional number...). Where a member lies in its record is measured
// once on a record (`offsets`).
struct FieldSlot {
  std::string_view name;
  std::string_view alias;
  Opt opts;
  bool optional;  // the member is a std::optional: a missing member leaves it empty
  // Reads the value into the member at `member`; the error when it does not read.
  std::optional<Error> (*read)(const Value& v, void* member);

  bool named(std::string_view key) const {
    return (key == name && !has(opts, Opt::WrittenName)) || (!alias.empty() && key == alias);
  }
};

// One field of a record as the writer sees it.
struct FieldWriter {
  std::string_view name;
  Opt opts;
  // Appends the member at `member` as `name` (an empty optional with Opt::SkipNone: nothing).
  void (*write)(const void* member, std::string_view name, Opt opts, Object& o);
};

template <class C, class M>
std::optional<Error> read_member(const Value& v, void* member) {
  auto r = C::read(v);
  if (!r) return std::move(r.error());
  *static_cast<M*>(member) = std::move(*r);
  return std::nullopt;
}

template <class C, class M>
void write_member(const void* member, std::string_view name, Opt opts, Object& o) {
  const M& m = *static_cast<const M*>(member);
  if constexpr (is_optional<M>::value) {
    if (has(opts, Opt::SkipNone) && !m) return;
  }
  o.emplace_back(std::string(name), C::write(m));
}

// A record from an object (members in any order, unknown ones ignored; `seen`: n falses, which
// fields were read) or from an array (the fields in declaration order, no more elements than
// fields); the error, or none when `out` holds the record.
std::optional<Error> read_fields(const Object& obj, void* out, const FieldSlot* slots,
                                 const std::ptrdiff_t* offsets, bool* seen, std::size_t n,
                                 std::string_view type_name);
std::optional<Error> read_elements(const Array& arr, void* out, const FieldSlot* slots,
                                   const std::ptrdiff_t* offsets, std::size_t n, std::string_view type_name);
void write_fields(const void* record, const FieldWriter* writers, const std::ptrdiff_t* offsets, std::size_t n,
                  Object& o);
}  // namespace detail

template <DeclaredRecord T>
struct Codec<T> {
  static constexpr std::size_t N = std::tuple_size_v<std::decay_t<decltype(RecordInfo<T>::fields)>>;

  static Result<T> read(const Value& v) {
    if (v.is_object()) return read_object(v.as_object());
    if (v.is_array()) return read_array(v.as_array());
    return invalid_type(v, detail::struct_expected<T>());
  }

  static Result<T> read_object(const Object& obj) {
    T out{};
    std::array<bool, N> seen{};
    if (auto err = detail::read_fields(obj, &out, slots().data(), offsets(out).data(), seen.data(), N,
                                       RecordInfo<T>::type_name))
      return std::unexpected(std::move(*err));
    return out;
  }

  static Result<T> read_array(const Array& arr) {
    T out{};
    if (auto err =
            detail::read_elements(arr, &out, slots().data(), offsets(out).data(), N, RecordInfo<T>::type_name))
      return std::unexpected(std::move(*err));
    return out;
  }

  static Value write(const T& t) {
    Object o;
    o.reserve(N);
    detail::write_fields(&t, writers().data(), offsets(t).data(), N, o);
    return Value(std::move(o));
  }

 private:
  template <class F>
  using codec_of = typename std::decay_t<F>::codec;
  template <class F>
  using member_of = typename std::decay_t<F>::member;

  static const std::array<detail::FieldSlot, N>& slots() {
    static constexpr auto kSlots = std::apply(
        [](const auto&... f) {
          return std::array<detail::FieldSlot, N>{
              detail::FieldSlot{f.name, f.alias, f.opts, is_optional<member_of<decltype(f)>>::value,
                                &detail::read_member<codec_of<decltype(f)>, member_of<decltype(f)>>}...};
        },
        RecordInfo<T>::fields);
    return kSlots;
  }

  static const std::array<detail::FieldWriter, N>& writers() {
    static constexpr auto kWriters = std::apply(
        [](const auto&... f) {
          return std::array<detail::FieldWriter, N>{detail::FieldWriter{
              f.name, f.opts, &detail::write_member<codec_of<decltype(f)>, member_of<decltype(f)>>}...};
        },
        RecordInfo<T>::fields);
    return kWriters;
  }

  // Where each member lies in the record, measured on the first record read or written.
  static const std::array<std::ptrdiff_t, N>& offsets(const T& t) {
    static const auto kOffsets = std::apply(
        [&](const auto&... f) {
          const auto* base = reinterpret_cast<const char*>(&t);
          return std::array<std::ptrdiff_t, N>{(reinterpret_cast<const char*>(&(t.*(f.ptr))) - base)...};
        },
        RecordInfo<T>::fields);
    return kOffsets;
  }
};

// ---- Debug texts of declared records -------------------------------------------------------
//
// debug::record(r): "Name { field: value, ... }" with the record's declared fields under their
// own names: texts quoted, numbers in their debug form, optionals as Some(..)/None, lists in
// brackets, enumerations by name, members with a debug() through it, nested records alike.
namespace debug {
template <class T>
std::string value(const T& v);

template <DeclaredRecord T>
std::string record(const T& r) {
  std::string out(RecordInfo<T>::type_name);
  out += " { ";
  bool first = true;
  auto one = [&](const auto& f) {
    if (has(f.opts, Opt::Skip)) return;
    out += first ? "" : ", ";
    out += f.name;
    out += ": ";
    out += value(r.*(f.ptr));
    first = false;
  };
  std::apply([&](const auto&... f) { (one(f), ...); }, RecordInfo<T>::fields);
  return out + " }";
}

// A map as "{"key": value, ...}" with its entries in key order (unordered maps too).
template <class Map>
std::string map(const Map& m) {
  std::vector<const typename Map::value_type*> entries;
  entries.reserve(m.size());
  for (const auto& e : m) entries.push_back(&e);
  std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->first < b->first; });
  std::string out = "{";
  for (std::size_t i = 0; i < entries.size(); ++i)
    out += (i ? ", " : "") + str(entries[i]->first) + ": " + value(entries[i]->second);
  return out + "}";
}

template <class T>
std::string value(const T& v) {
  if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return str(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    return v ? "true" : "false";
  } else if constexpr (std::is_floating_point_v<T>) {
    return number::debug(static_cast<double>(v));
  } else if constexpr (std::is_integral_v<T>) {
    return std::to_string(v);
  } else if constexpr (is_optional<T>::value) {
    return opt(v, [](const auto& x) { return value(x); });
  } else if constexpr (requires { { v.debug() } -> std::convertible_to<std::string>; }) {
    return v.debug();
  } else if constexpr (requires { v.begin(); v.end(); }) {
    std::string out = "[";
    bool first = true;
    for (const auto& x : v) {
      out += (first ? "" : ", ") + value(x);
      first = false;
    }
    return out + "]";
  } else if constexpr (DeclaredEnum<T>) {
    return std::string(enum_name(v));
  } else {
    static_assert(DeclaredRecord<T>, "a member without a debug text");
    return record(v);
  }
}
}  // namespace debug

}  // namespace qz_core::utils::json
