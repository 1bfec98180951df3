#include "qz-core/src/domain/exchanges/entities/currency_pair.hpp"

namespace qz_core::domain::exchanges::entities::currency_pair {

utils::Expected<CurrencyPair> CurrencyPair::construct(std::string_view text,
                                                      std::initializer_list<std::string_view> separators) {
  for (std::string_view sep : separators) {
    if (sep.empty()) continue;
    auto first = text.find(sep);
    if (first == std::string_view::npos) continue;
    std::string_view rest = text.substr(first + sep.size());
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
  using E = Exchange;
  switch (exchange) {
    case E::BinanceSpot:
    case E::BinanceLinear:
    case E::BybitSpot:
    case E::BybitLinear:
    case E::BybitCopyTrade:
    case E::BybitInverse:
    case E::ZoomexLinear:
    case E::ZoomexInverse:
    case E::ParadigmFutureSpreadDashboard:
    case E::BinanceSpotMargin:
    case E::BybitSpotMargin:
    case E::BitmartLinear:
    case E::BitmartInverse:
    case E::MexcSpot:
      return symbol();
    case E::BinanceInverse:
      if (quote.empty()) return base;
      return quote == "USD" ? base + quote + "_PERP" : base + quote;
    case E::BinanceOption:
    case E::BybitOption:
    case E::OkxSpot:
    case E::OkxOption:
    case E::KucoinSpot:
    case E::OkxSpotMargin:
    case E::KucoinSpotMargin:
      return symbol("-");
    case E::OkxLinear:
    case E::OkxInverse:
      return symbol("-") + "-SWAP";
    case E::KucoinLinear:
    case E::KucoinInverse: {
      std::string stem = base == "BTC" ? "XBT" + quote : base + quote;
      if (quote == "USDT" || quote == "USD") stem += "M";
      return stem;
    }
    case E::GateIoSpot:
    case E::GateIoLinear:
    case E::GateIoInverse:
    case E::GateIoOption:
    case E::GateIoSpotMargin:
    case E::BitmartSpot:
    case E::BitmartSpotMargin:
    case E::MexcLinear:
    case E::MexcInverse:
      return symbol("_");
    case E::GmexSpot:
      return symbol("/");
  }
  return symbol();
}

std::string CurrencyPair::debug() const {
  return "CurrencyPair { base: " + utils::json::debug::str(base) + ", quote: " + utils::json::debug::str(quote) + " }";
}

}  // namespace qz_core::domain::exchanges::entities::currency_pair

namespace qz_core::utils::json {

Result<domain::exchanges::entities::currency_pair::CurrencyPair>
Codec<domain::exchanges::entities::currency_pair::CurrencyPair>::read(const Value& v) {
  using domain::exchanges::entities::currency_pair::CurrencyPair;
  if (!v.is_string()) return invalid_type(v, "string for CurrencyPair");
  auto p = CurrencyPair::construct(v.as_string(), {"/", "-", "_"});
  if (!p) return invalid_value(describe(v), "symbol such as BTC/USD or BTC-USD or BTC_USD");
  return std::move(*p);
}

}  // namespace qz_core::utils::json
