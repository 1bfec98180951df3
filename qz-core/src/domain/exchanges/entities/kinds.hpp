// The exchange kinds, one row each: everything the shared code knows of a kind lives in its row
// of kinds.def (texts, venue and market, credentials, order-book depths, symbol form, request
// texts of the order vocabulary, client order id prefix, option expiry form, the trader's balance
// and order-stream facts, the kind's name in the Python data model). A kind is declared by its
// row: the enumeration `Exchange` and the table `kRows` are both made from kinds.def, so a kind
// cannot exist without its row. Venue logic stays in the venue's connector.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qz_core::domain::exchanges::entities {

// `Exchange` names a venue together with one of its markets; the index is the row's position.
enum class Exchange : std::uint8_t {
#define QZ_KIND(variant, ...) variant,
#define QZ_KIND_ENGINE_ONLY(variant, ...) variant,
#include "qz-core/src/domain/exchanges/entities/kinds.def"
#undef QZ_KIND
#undef QZ_KIND_ENGINE_ONLY
};

// Which payload record a kind's credentials carry (fixed per kind).
enum class CredentialsForm : std::uint8_t { KeySecret, WithPassphrase, KeyOnly };

}  // namespace qz_core::domain::exchanges::entities

namespace qz_core::domain::exchanges::entities::kinds {

// The market of a kind. Linear futures are margined and settled in the quote currency, inverse
// futures in the base coin.
enum class Market : std::uint8_t { Spot, SpotMargin, Linear, Inverse, Option, CopyTrade, FutureSpread };

// How a kind writes a currency pair as its venue symbol (`CurrencyPair::symbol_by_exchange`);
// with an empty quote the base stands alone (see the forms for what is appended).
enum class SymbolForm : std::uint8_t {
  Joined,           // BTCUSDT
  JoinedPerpetual,  // BTCUSDT, and "_PERP" after a USD quote: BTCUSD_PERP
  Hyphen,           // BTC-USDT
  HyphenSwap,       // BTC-USDT-SWAP (BTC-SWAP with an empty quote)
  KucoinContract,   // XBTUSDTM: BTC becomes XBT, "M" follows a USDT or USD quote
  Underscore,       // BTC_USDT
  Slash,            // BTC/USDT
};

// How a kind writes the order vocabulary in its requests (`to_exchange_format`): the side, the
// order type, the time in force and the spot-margin mode.
enum class CaseRule : std::uint8_t { Name, Upper, Lower };  // "Buy", "BUY", "buy"
enum class TypeRule : std::uint8_t {
  Name,     // "StopMarket"
  Upper,    // "STOPMARKET"
  Lower,    // "stopmarket"
  Binance,  // upper case; "STOP_MARKET" and "STOP" for the stop types
  Zoomex,   // the name; "Market" and "Limit" for the stop types
  Okx,      // lower case; "conditional" for the stop types
  Kucoin,   // lower case; "market" and "limit" for the stop types
};
enum class TifRule : std::uint8_t {
  Name,      // "GTC", "PostOnly"
  Gtx,       // the name; "GTX" for PostOnly
  Paradigm,  // "GOOD_TILL_CANCELED" (GTC, PostOnly), "IMMEDIATE_OR_CANCEL" (IOC), else the name
};
enum class MarginRule : std::uint8_t { Lower, Upper, Flag };  // "auto_borrow", "AUTO_BORROW", "true"
struct Words {
  CaseRule side = CaseRule::Name;
  TypeRule type = TypeRule::Name;
  TifRule tif = TifRule::Name;
  MarginRule margin = MarginRule::Lower;
};

// How a venue writes an option's expiry date in its instrument names.
enum class ExpiryFormat : std::uint8_t {
  DayMonthYear,  // Bybit: the bare day, upper-case month, two-digit year: "5JAN24"
  YearMonthDay,  // Binance, OKX: "240105"
  FullDate,      // Gate.io: "20240105"
};

// The row of one kind.
struct Kind {
  Exchange exchange;
  std::string_view name;  // the variant name, the Debug text: "BybitLinear"
  // The index in the Python data model's `Exchange` (maranthex.models); -1: the kind has no
  // Python name.
  std::int8_t python = -1;
  std::string_view text;  // the Display, JSON and configuration text: "bybit_linear"
  // Further texts read as the kind, beside the name and the text: the upper-case text first.
  std::array<std::string_view, 6> spellings{};
  std::string_view venue;  // "Bybit"
  Market market = Market::Spot;
  CredentialsForm credentials = CredentialsForm::KeySecret;
  bool memo = false;  // the keys may carry a memo ("api_memo")
  // The order-book depths the kind allows, ascending; the first 0 ends the list.
  std::array<std::uint16_t, 5> depths{};
  // For a kind without an order book: what `order_book_depth` fails with.
  std::string_view no_book{};
  SymbolForm symbol = SymbolForm::Joined;
  Words words{};
  // Put before every client order id the kind's orders carry (Gate.io: "t-").
  std::string_view client_order_id_prefix{};
  // For an options market: how its instrument names write an expiry date.
  std::optional<ExpiryFormat> option_expiry{};
  // The account type the exchange trader names when it asks for the kind's balance (Bybit:
  // "UNIFIED", "CONTRACT"); empty: none.
  std::string_view balance_account{};
  // The category under which the exchange trader follows the kind's orders on Bybit's private
  // order stream ("spot", "linear", "inverse", "option"); empty: the kind's orders are not
  // followed.
  std::string_view order_stream{};
};

namespace rows {
using Case = CaseRule;
using Credentials = CredentialsForm;
using Expiry = ExpiryFormat;
using Margin = MarginRule;
using Symbol = SymbolForm;
using Tif = TifRule;
using Type = TypeRule;

inline constexpr Kind kRows[] = {
#define QZ_KIND(variant, ...) Kind{.exchange = Exchange::variant, .name = #variant, __VA_ARGS__},
#define QZ_KIND_ENGINE_ONLY(variant, ...) \
  Kind{.exchange = Exchange::variant, .name = #variant, .python = -1, __VA_ARGS__},
#include "qz-core/src/domain/exchanges/entities/kinds.def"
#undef QZ_KIND
#undef QZ_KIND_ENGINE_ONLY
};
}  // namespace rows

// Every kind's row, in index order.
using rows::kRows;

// What answers for a value outside the kinds (made by a cast): no texts ("?"), no order book.
inline constexpr Kind kUnknown{.exchange = Exchange{0xff}, .name = "?", .text = "?", .venue = "",
                               .no_book = "not implemented: unknown exchange"};

// Whether a value is one of the kinds (a cast can make others).
constexpr bool known(Exchange e) { return static_cast<std::size_t>(e) < std::size(kRows); }
// The row of a kind; `kUnknown` for a value outside the kinds.
constexpr const Kind& kind(Exchange e) { return known(e) ? kRows[static_cast<std::size_t>(e)] : kUnknown; }

}  // namespace qz_core::domain::exchanges::entities::kinds

namespace qz_core::domain::exchanges::entities {
inline constexpr std::size_t kExchangeCount = std::size(kinds::kRows);
}  // namespace qz_core::domain::exchanges::entities
