// The exchange-and-market kinds, environments and API credentials.
//
// `Exchange` names a venue together with one of its markets (36 kinds, fixed order; each is its
// row in kinds.def). Its Debug text is the variant name ("BybitLinear"), its Display and JSON
// text the written text ("bybit_linear"). `Environment` says which deployment of a venue a
// client talks to.
// `ExchangeCredentials` holds the API key material of one kind; its debug text never shows the
// secret or the passphrase.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "qz-core/src/domain/exchanges/entities/kinds.hpp"
#include "qz-core/src/utils/error.hpp"
#include "qz-core/src/utils/json.hpp"

namespace qz_core::domain::exchanges::entities {

// Every kind in index order.
const std::array<Exchange, kExchangeCount>& all_exchanges();

// "BybitLinear" (the Debug text; used in messages for people).
std::string_view exchange_name(Exchange e);
// "bybit_linear" (the Display and JSON text).
std::string_view exchange_text(Exchange e);
inline std::string to_string(Exchange e) { return std::string(exchange_text(e)); }
inline std::string debug(Exchange e) { return std::string(exchange_name(e)); }
// Any of the accepted spellings (variant name, written text, upper-case text, a few more),
// matched exactly.
std::optional<Exchange> exchange_from_spelling(std::string_view s);

// The order-book depths a kind allows, ascending. BybitCopyTrade and GmexSpot have no order
// book and give an error ("not implemented: ...").
utils::Expected<std::vector<std::uint64_t>> order_book_depth(Exchange e);

enum class Environment : std::uint8_t { Mainnet, Testnet, Demo };

std::string_view environment_name(Environment e);  // "Mainnet"
std::string_view environment_text(Environment e);  // "mainnet"
inline std::string to_string(Environment e) { return std::string(environment_text(e)); }
inline std::string debug(Environment e) { return std::string(environment_name(e)); }

// ---- Credentials ---------------------------------------------------------------------------

struct ApiCredentials {
  std::string api_key;
  std::string api_secret;
  Environment environment = Environment::Mainnet;
  // The key's memo, the third credential of the kinds that sign with one (Bitmart); read from
  // "api_memo" only for those kinds and only when present.
  std::optional<std::string> api_memo{};
  bool operator==(const ApiCredentials&) const = default;
  // "{ api_key: KEY, environment: mainnet }" (no secret, no memo).
  std::string debug() const;
};

struct ApiCredentialsWithPassphrase {
  std::string api_key;
  std::string api_secret;
  std::string api_passphrase;
  Environment environment = Environment::Mainnet;
  bool operator==(const ApiCredentialsWithPassphrase&) const = default;
  std::string debug() const;
};

struct ApiCredentialsWithKeyOnly {
  std::string api_key;
  Environment environment = Environment::Mainnet;
  bool operator==(const ApiCredentialsWithKeyOnly&) const = default;
  std::string debug() const;
};

// Which payload record a kind carries (fixed per kind).
CredentialsForm credentials_form(Exchange e);
// The kinds whose keys may carry a memo ("api_memo"): the four Bitmart kinds.
bool takes_memo(Exchange e);

class ExchangeCredentials {
 public:
  using Payload = std::variant<ApiCredentials, ApiCredentialsWithPassphrase, ApiCredentialsWithKeyOnly>;

  // Builds the credentials of a kind; the payload form must be the kind's (see
  // credentials_form); a payload of another form is converted (missing texts empty).
  ExchangeCredentials(Exchange exchange, Payload payload);

  // Absent texts become empty; the payload form follows the kind. Never fails.
  static ExchangeCredentials from_exchange_public(Exchange exchange, Environment environment,
                                                  std::optional<std::string> api_key = std::nullopt,
                                                  std::optional<std::string> api_secret = std::nullopt,
                                                  std::optional<std::string> api_passphrase = std::nullopt);

  Exchange exchange() const { return exchange_; }
  std::string api_key() const;
  // Empty for GmexSpot (key-only).
  std::string api_secret() const;
  Environment environment() const;
  const Payload& payload() const { return payload_; }
  // The passphrase payload of the OKX and KuCoin kinds, or null.
  const ApiCredentialsWithPassphrase* with_passphrase() const {
    return std::get_if<ApiCredentialsWithPassphrase>(&payload_);
  }
  // The key's memo when the credentials carry one (Bitmart kinds).
  std::optional<std::string> api_memo() const {
    if (const auto* c = std::get_if<ApiCredentials>(&payload_)) return c->api_memo;
    return std::nullopt;
  }

  // "OkxSpot({ api_key: KEY, environment: mainnet })": never the secret or the passphrase.
  std::string debug() const;

  bool operator==(const ExchangeCredentials&) const = default;

 private:
  Exchange exchange_;
  Payload payload_;
};

}  // namespace qz_core::domain::exchanges::entities

// ---- JSON ----------------------------------------------------------------------------------
namespace qz_core::utils::json {

template <>
struct EnumInfo<domain::exchanges::entities::Exchange> {
  using E = domain::exchanges::entities::Exchange;
  static constexpr std::string_view type_name = "Exchange";
  // Name, text and further spellings of every row, in index order.
  static constexpr auto variants = [] {
    std::array<Variant<E>, domain::exchanges::entities::kExchangeCount> out{};
    for (std::size_t i = 0; i < out.size(); ++i) {
      const auto& row = domain::exchanges::entities::kinds::kRows[i];
      out[i] = Variant<E>{row.exchange, row.name, row.text, row.spellings};
    }
    return out;
  }();
};

// Environment reads a spelling as a string or as {"spelling": null}; other values fail with
// "expected string or map".
template <>
struct Codec<domain::exchanges::entities::Environment> {
  static Result<domain::exchanges::entities::Environment> read(const Value& v);
  static Value write(domain::exchanges::entities::Environment e) {
    return Value(std::string(domain::exchanges::entities::environment_text(e)));
  }
};

// One credential record (object form tagged by "exchange", or array form with the tag
// first). The object form of a kind that takes a memo may add "api_memo" (a string or null);
// other kinds skip that member like any unknown one. Credentials are never written.
template <>
struct Codec<domain::exchanges::entities::ExchangeCredentials> {
  static Result<domain::exchanges::entities::ExchangeCredentials> read(const Value& v);
};

}  // namespace qz_core::utils::json

template <>
struct std::hash<qz_core::domain::exchanges::entities::Exchange> {
  std::size_t operator()(qz_core::domain::exchanges::entities::Exchange e) const noexcept {
    return static_cast<std::size_t>(e);
  }
};

// fmt: "{}" writes the Display text (bare, whatever width is asked for).
template <>
struct fmt::formatter<qz_core::domain::exchanges::entities::Exchange> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(qz_core::domain::exchanges::entities::Exchange e, Ctx& ctx) const {
    auto t = qz_core::domain::exchanges::entities::exchange_text(e);
    return std::copy(t.begin(), t.end(), ctx.out());
  }
};
template <>
struct fmt::formatter<qz_core::domain::exchanges::entities::Environment> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(qz_core::domain::exchanges::entities::Environment e, Ctx& ctx) const {
    auto t = qz_core::domain::exchanges::entities::environment_text(e);
    return std::copy(t.begin(), t.end(), ctx.out());
  }
};
