/*
 * Turns text into base/quote pairs, and pairs into the symbol text a venue expects. The JSON
 * reader at the end goes through construct, while symbol_by_exchange takes the form from the
 * kind's row and builds most forms on symbol. Nothing here changes letter case, so a pair holds
 * its assets exactly as the text spelled them.
 */
#include "qz-core/src/domain/exchanges/entities/currency_pair.hpp"

#include "qz-core/src/domain/exchanges/common.hpp"

namespace qz_core::domain::exchanges::entities::currency_pair {

// The order of the list decides, not the position in the text: with "/", "-", "_" the text "A_B-C"
// splits at "-" into "A_B" and "C".
utils::Expected<CurrencyPair> CurrencyPair::construct(std::string_view text,
                                                      std::initializer_list<std::string_view> separators) {
  for (std::string_view sep : separators) {
    // find would report an empty separator at position 0 and so give an empty base.
    if (sep.empty()) continue;
    auto first = text.find(sep);
    if (first == std::string_view::npos) continue;
    std::string_view rest = text.substr(first + sep.size());
    // Whatever follows a second separator is dropped: "BTC-USDT-SWAP" gives BTC and USDT.
    auto second = rest.find(sep);
    return CurrencyPair(std::string(text.substr(0, first)),
                        std::string(second == std::string_view::npos ? rest : rest.substr(0, second)));
  }
  return utils::make_error("Invalid symbol: " + std::string(text));
}

std::string CurrencyPair::symbol(std::optional<std::string_view> separator) const {
  if (quote.empty()) return base;
  if (!separator) return base + quote;
  std::string out = base;
  out += *separator;
  out += quote;
  return out;
}

std::string CurrencyPair::symbol_by_exchange(Exchange exchange) const {
  using Form = kinds::SymbolForm;
  switch (kinds::kind(exchange).symbol) {
    case Form::Joined:
      return symbol();
    case Form::JoinedPerpetual:
      if (quote.empty()) return base;
      return quote == "USD" ? base + quote + "_PERP" : base + quote;
    case Form::Hyphen:
      return symbol("-");
    case Form::HyphenSwap:
      return symbol("-") + "-SWAP";
    case Form::KucoinContract: {
      std::string stem = base == "BTC" ? "XBT" + quote : base + quote;
      if (quote == "USDT" || quote == "USD") stem += "M";
      return stem;
    }
    case Form::Underscore:
      return symbol("_");
    case Form::Slash:
      return symbol("/");
  }
  // Reached only by a form value outside the enumeration; an unknown exchange has already become
  // Joined through kUnknown.
  return symbol();
}

std::string CurrencyPair::debug() const {
  return "CurrencyPair { base: " + utils::json::debug::str(base) + ", quote: " + utils::json::debug::str(quote) + " }";
}

std::unexpected<utils::Error> invalid_pair(const CurrencyPair& pair) {
  return std::unexpected(common::invalid_order("This currency pair is invalid: " + pair.debug()));
}

}  // namespace qz_core::domain::exchanges::entities::currency_pair

namespace qz_core::utils::json {

Result<domain::exchanges::entities::currency_pair::CurrencyPair>
Codec<domain::exchanges::entities::currency_pair::CurrencyPair>::read(const Value& v) {
  using domain::exchanges::entities::currency_pair::CurrencyPair;
  if (!v.is_string()) return invalid_type(v, "string for CurrencyPair");
  // With the slash tried first, written pairs read back whole: "BTC/" gives BTC with an empty
  // quote, and "A-B/USDT" keeps its hyphen.
  auto p = CurrencyPair::construct(v.as_string(), {"/", "-", "_"});
  if (!p) return invalid_value(describe(v), "symbol such as BTC/USD or BTC-USD or BTC_USD");
  return std::move(*p);
}

}  // namespace qz_core::utils::json
