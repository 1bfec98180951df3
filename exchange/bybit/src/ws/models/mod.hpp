// The order vocabulary of Bybit's private stream, with the venue's own texts. These are the
// stream's types, separate from the exchange domain model's enumerations of the same names;
// the exchange trader maps them.
//
// A value is read from a JSON string that equals a variant's text exactly (letter case
// included), or from an object with that text as its single key and null or {} as its value.
// The venue spells the partly filled then cancelled status "PartiallyFilledCanceled"; both
// that spelling and "PartiallyFilledCancelled" are read.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "qz-core/src/utils/json.hpp"

namespace bybit::ws::models {

enum class OrderSide : std::uint8_t { Buy, Sell };
enum class OrderType : std::uint8_t { Market, Limit, UNKNOWN };
enum class OrderStatus : std::uint8_t {
  Created,
  New,
  Rejected,
  PartiallyFilled,
  PartiallyFilledCancelled,
  Filled,
  Cancelled,
  Untriggered,
  Triggered,
  Deactivated,
  Active,
};
enum class TimeInForce : std::uint8_t { GTC, IOC, FOK, PostOnly };

namespace detail {
// The variant spelling of `v`: a string, or an object with one key whose value is null or {}.
qz_core::utils::json::Result<std::string_view> variant_spelling(const qz_core::utils::json::Value& v);
}  // namespace detail

}  // namespace bybit::ws::models

namespace qz_core::utils::json {

template <>
struct EnumInfo<bybit::ws::models::OrderSide> {
  using E = bybit::ws::models::OrderSide;
  static constexpr std::string_view type_name = "OrderSide";
  static constexpr std::array variants = {Variant<E>{E::Buy, "Buy", "Buy"}, Variant<E>{E::Sell, "Sell", "Sell"}};
};
template <>
struct EnumInfo<bybit::ws::models::OrderType> {
  using E = bybit::ws::models::OrderType;
  static constexpr std::string_view type_name = "OrderType";
  static constexpr std::array variants = {Variant<E>{E::Market, "Market", "Market"},
                                          Variant<E>{E::Limit, "Limit", "Limit"},
                                          Variant<E>{E::UNKNOWN, "UNKNOWN", "UNKNOWN"}};
};
template <>
struct EnumInfo<bybit::ws::models::OrderStatus> {
  using E = bybit::ws::models::OrderStatus;
  static constexpr std::string_view type_name = "OrderStatus";
  static constexpr std::array variants = {
      Variant<E>{E::Created, "Created", "Created"},
      Variant<E>{E::New, "New", "New"},
      Variant<E>{E::Rejected, "Rejected", "Rejected"},
      Variant<E>{E::PartiallyFilled, "PartiallyFilled", "PartiallyFilled"},
      Variant<E>{E::PartiallyFilledCancelled, "PartiallyFilledCancelled", "PartiallyFilledCancelled",
                 {"PartiallyFilledCanceled"}},
      Variant<E>{E::Filled, "Filled", "Filled"},
      Variant<E>{E::Cancelled, "Cancelled", "Cancelled"},
      Variant<E>{E::Untriggered, "Untriggered", "Untriggered"},
      Variant<E>{E::Triggered, "Triggered", "Triggered"},
      Variant<E>{E::Deactivated, "Deactivated", "Deactivated"},
      Variant<E>{E::Active, "Active", "Active"},
  };
};
template <>
struct EnumInfo<bybit::ws::models::TimeInForce> {
  using E = bybit::ws::models::TimeInForce;
  static constexpr std::string_view type_name = "TimeInForce";
  static constexpr std::array variants = {
      Variant<E>{E::GTC, "GTC", "GTC"}, Variant<E>{E::IOC, "IOC", "IOC"}, Variant<E>{E::FOK, "FOK", "FOK"},
      Variant<E>{E::PostOnly, "PostOnly", "PostOnly"}};
};

// The stream's enumerations read through variant_spelling (the generic enum reader refuses
// the {"Buy": {}} form); more constrained than DeclaredEnum, so this reader is chosen.
template <class E>
concept BybitStreamEnum =
    DeclaredEnum<E> && (std::same_as<E, bybit::ws::models::OrderSide> || std::same_as<E, bybit::ws::models::OrderType> ||
    std::same_as<E, bybit::ws::models::OrderStatus> || std::same_as<E, bybit::ws::models::TimeInForce>);

template <BybitStreamEnum E>
struct Codec<E> {
  static Result<E> read(const Value& v) {
    auto key = bybit::ws::models::detail::variant_spelling(v);
    if (!key) return std::unexpected(key.error());
    if (auto e = enum_from_text<E>(*key)) return *e;
    return unknown_variant(*key, enum_names<E>());
  }
  static Value write(E e) { return Value(std::string(enum_text(e))); }
};

}  // namespace qz_core::utils::json
