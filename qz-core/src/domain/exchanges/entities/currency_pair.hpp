// The exchange-neutral name of a market (base and quote asset) and each venue's symbol text.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "qz-core/src/domain/exchanges/entities/mod.hpp"
#include "qz-core/src/utils/error.hpp"
#include "qz-core/src/utils/json.hpp"

namespace qz_core::domain::exchanges::entities::currency_pair {

struct CurrencyPair {
  std::string base;
  std::string quote;  // may be empty: the base then stands alone in symbol texts

  CurrencyPair() = default;
  CurrencyPair(std::string b, std::string q) : base(std::move(b)), quote(std::move(q)) {}
  static CurrencyPair make(std::string_view b, std::string_view q) { return {std::string(b), std::string(q)}; }

  // Splits a symbol text at the first separator of the list that occurs in it (UTF-8 text
  // separators; each usually one character). Fails with "Invalid symbol: <text>".
  static utils::Expected<CurrencyPair> construct(std::string_view text,
                                                 std::initializer_list<std::string_view> separators);

  // Base, separator, quote; the base alone when the quote is empty.
  std::string symbol(std::optional<std::string_view> separator = std::nullopt) const;
  // The exact symbol text a kind uses on its wire (BTCUSDT, BTC-USDT-SWAP, XBTUSDTM, ...).
  std::string symbol_by_exchange(Exchange exchange) const;

  // "BTC/USDT"
  std::string to_string() const { return base + "/" + quote; }
  // CurrencyPair { base: "BTC", quote: "USDT" }
  std::string debug() const;

  bool operator==(const CurrencyPair&) const = default;
  auto operator<=>(const CurrencyPair&) const = default;
};

// "This currency pair is invalid: <debug>": a client's refusal of a pair its market does not
// list (nothing is sent), an invalid order (`common::invalid_order`).
std::unexpected<utils::Error> invalid_pair(const CurrencyPair& pair);

}  // namespace qz_core::domain::exchanges::entities::currency_pair

namespace qz_core::domain::exchanges::entities {
using currency_pair::CurrencyPair;
using currency_pair::invalid_pair;
}

template <>
struct std::hash<qz_core::domain::exchanges::entities::currency_pair::CurrencyPair> {
  std::size_t operator()(const qz_core::domain::exchanges::entities::currency_pair::CurrencyPair& p) const noexcept {
    std::size_t h = std::hash<std::string>{}(p.base);
    return h ^ (std::hash<std::string>{}(p.quote) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  }
};

template <>
struct fmt::formatter<qz_core::domain::exchanges::entities::currency_pair::CurrencyPair>
    : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const qz_core::domain::exchanges::entities::currency_pair::CurrencyPair& p, Ctx& ctx) const {
    return fmt::format_to(ctx.out(), "{}/{}", p.base, p.quote);
  }
};

namespace qz_core::utils::json {
// Written as the string "BASE/QUOTE"; read from a string split at "/", "-" or "_".
template <>
struct Codec<domain::exchanges::entities::currency_pair::CurrencyPair> {
  static Result<domain::exchanges::entities::currency_pair::CurrencyPair> read(const Value& v);
  static Value write(const domain::exchanges::entities::currency_pair::CurrencyPair& p) {
    return Value(p.to_string());
  }
};
}  // namespace qz_core::utils::json
