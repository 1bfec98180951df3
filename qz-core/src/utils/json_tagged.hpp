// Internally tagged unions for the JSON layer: a JSON object whose member `tag_key` names the
// alternative and whose other members are that alternative's fields, as in
//   {"filterType": "LOT_SIZE", "minQty": "0.001", "maxQty": "9000", "stepSize": "0.001"}.
//
// Declare the union (a std::variant of records) once:
//   using Filters = std::variant<PriceFilter, LotSize, ...>;
//   template <> struct TaggedInfo<Filters> {
//     static constexpr std::string_view type_name = "SymbolFilters";
//     static constexpr std::string_view tag_key = "filterType";
//   };
// and give each alternative's RecordInfo its variant name as `type_name` ("LotSize") and its
// tag text as `tag` ("LOT_SIZE").
//
// Reading: the tag may stand anywhere in the object; it must be a string naming one of the
// alternatives (in declaration order in the unknown-variant error); the other members are read
// as that record (unknown members skipped, repeated ones refused). An array is read as the tag
// followed by the alternative's field values in order. Writing: the tag first, then the
// record's fields in declaration order.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qz-core/src/utils/json.hpp"

namespace qz_core::utils::json {

template <class T>
struct TaggedInfo;

template <class T>
concept DeclaredTagged = requires {
  TaggedInfo<T>::type_name;
  TaggedInfo<T>::tag_key;
};

template <class... Vs>
  requires DeclaredTagged<std::variant<Vs...>>
struct Codec<std::variant<Vs...>> {
  using U = std::variant<Vs...>;
  using Info = TaggedInfo<U>;

  static std::vector<std::string_view> tags() { return {RecordInfo<Vs>::tag...}; }

  // "struct variant SymbolFilters::LotSize with 3 elements" (" element" for one field).
  template <class V>
  static std::string variant_expected() {
    constexpr std::size_t n = Codec<V>::N;
    return "struct variant " + std::string(Info::type_name) + "::" + std::string(RecordInfo<V>::type_name) + " with " +
           std::to_string(n) + (n == 1 ? " element" : " elements");
  }

  static Result<U> read(const Value& v) {
    if (v.is_object()) return read_object(v.as_object());
    if (v.is_array()) return read_array(v.as_array());
    return invalid_type(v, "internally tagged enum " + std::string(Info::type_name));
  }

  static Value write(const U& u) {
    return std::visit(
        [](const auto& alt) {
          using V = std::decay_t<decltype(alt)>;
          Object o;
          o.emplace_back(std::string(Info::tag_key), Value(std::string(RecordInfo<V>::tag)));
          Value fields = Codec<V>::write(alt);
          for (auto& m : fields.as_object()) o.push_back(std::move(m));
          return Value(std::move(o));
        },
        u);
  }

 private:
  static Result<U> read_object(const Object& obj) {
    const Value* tag = nullptr;
    Object rest;
    rest.reserve(obj.size());
    for (const auto& m : obj) {
      if (m.first == Info::tag_key) {
        if (tag) return duplicate_field(Info::tag_key);
        tag = &m.second;
      } else {
        rest.push_back(m);
      }
    }
    if (!tag) return missing_field(Info::tag_key);
    return dispatch(*tag, [&]<class V>() -> Result<U> {
      auto r = Codec<V>::read_object(rest);
      if (!r) return std::unexpected(r.error());
      return U(std::in_place_type<V>, std::move(*r));
    });
  }

  static Result<U> read_array(const Array& arr) {
    if (arr.empty()) return missing_field(Info::tag_key);
    const Array rest(arr.begin() + 1, arr.end());
    return dispatch(arr.front(), [&]<class V>() -> Result<U> {
      if (rest.size() < Codec<V>::N) return invalid_length(rest.size(), variant_expected<V>());
      auto r = Codec<V>::read_array(rest);
      if (!r) return std::unexpected(r.error());
      return U(std::in_place_type<V>, std::move(*r));
    });
  }

  // Calls `read.template operator()<V>()` for the alternative the tag names.
  template <class F>
  static Result<U> dispatch(const Value& tag, F&& read) {
    if (!tag.is_string()) return invalid_type(tag, "variant identifier");
    const std::string& text = tag.as_string();
    std::optional<Result<U>> out;
    (void)((text == RecordInfo<Vs>::tag ? (out.emplace(read.template operator()<Vs>()), true) : false) || ...);
    if (out) return std::move(*out);
    return unknown_variant(text, tags());
  }
};

}  // namespace qz_core::utils::json
