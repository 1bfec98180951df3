// Tuple structs for the JSON layer: a record that is only ever a JSON array of its fields in
// declaration order, as a price level ["4.00000000", "431.00000000"].
//
//   template <> struct TupleInfo<Level> {
//     static constexpr std::string_view type_name = "Level";
//     static constexpr auto fields = std::make_tuple(field<DeStr<double>>("price", &Level::price),
//                                                    field<DeStr<double>>("quantity", &Level::quantity));
//   };
//
// Reading takes an array of exactly the field count ("invalid length 1, expected tuple struct
// Level with 2 elements"); anything else is "expected tuple struct Level". Writing gives the
// array. The field names only name a field in reader errors.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "qz-core/src/utils/json.hpp"

namespace qz_core::utils::json {

template <class T>
struct TupleInfo;

template <class T>
concept DeclaredTuple = requires { TupleInfo<T>::fields; };

template <DeclaredTuple T>
struct Codec<T> {
  static constexpr std::size_t N = std::tuple_size_v<std::decay_t<decltype(TupleInfo<T>::fields)>>;

  static Result<T> read(const Value& v) {
    const std::string name = "tuple struct " + std::string(TupleInfo<T>::type_name);
    if (!v.is_array()) return invalid_type(v, name);
    const auto& a = v.as_array();
    if (a.size() < N) return invalid_length(a.size(), name + " with " + std::to_string(N) + " elements");
    if (a.size() > N) return invalid_length(a.size(), std::to_string(N) + " elements in sequence");
    T out{};
    std::optional<Error> err;
    std::size_t i = 0;
    std::apply(
        [&](const auto&... f) {
          (void)((read_element(f, i++, a, out, err)) || ...);
        },
        TupleInfo<T>::fields);
    if (err) return std::unexpected(std::move(*err));
    return out;
  }

  static Value write(const T& t) {
    Array a;
    a.reserve(N);
    std::apply([&](const auto&... f) { (a.push_back(std::decay_t<decltype(f)>::codec::write(t.*(f.ptr))), ...); },
               TupleInfo<T>::fields);
    return Value(std::move(a));
  }

 private:
  template <class F>
  static bool read_element(const F& f, std::size_t i, const Array& a, T& out, std::optional<Error>& err) {
    auto r = F::codec::read(a[i]);
    if (!r) {
      err = std::move(r.error());
      err->in_field(TupleInfo<T>::type_name, f.name).within(i);
      return true;
    }
    out.*(f.ptr) = std::move(*r);
    return false;
  }
};

}  // namespace qz_core::utils::json
