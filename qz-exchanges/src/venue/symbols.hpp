// What a market client answers from its loaded instrument list: one symbol's entry, or the
// whole list, with the one refusal every venue gives for a symbol it does not list
// ("Unable to find symbol info for BTC_USDT").
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "qz-core/src/domain/exchanges/entities/currency_pair.hpp"
#include "qz-core/src/domain/exchanges/entities/market.hpp"
#include "qz-core/src/domain/exchanges/entities/mod.hpp"
#include "qz-core/src/utils/error.hpp"

namespace qz_exchanges::venue {

// "Unable to find symbol info for <name>"
std::unexpected<qz_core::utils::Error> no_symbol_info(std::string_view name);

// The entry of `map` under `key`, else no_symbol_info(key).
qz_core::utils::Expected<const qz_core::domain::exchanges::entities::UnifiedSymbolInfo*> find_symbol_info(
    const qz_core::domain::exchanges::entities::SymbolInfoMap& map, const std::string& key);

// The entry of `map` under `key` as a map of its own, listed under `listed_as`; a missing one is
// no_symbol_info(named).
qz_core::utils::Expected<qz_core::domain::exchanges::entities::SymbolInfoMap> symbol_entry(
    const qz_core::domain::exchanges::entities::SymbolInfoMap& map, const std::string& key,
    const std::string& listed_as, std::string_view named);

// The whole map without a key, else the one entry under `key` (listed and named by it).
qz_core::utils::Expected<qz_core::domain::exchanges::entities::SymbolInfoMap> lookup_symbol_info(
    const qz_core::domain::exchanges::entities::SymbolInfoMap& map, const std::optional<std::string>& key);

// The whole map without a pair, else the entry of the pair's symbol on `exchange`'s wire.
qz_core::utils::Expected<qz_core::domain::exchanges::entities::SymbolInfoMap> lookup_symbol_info(
    const qz_core::domain::exchanges::entities::SymbolInfoMap& map,
    const std::optional<qz_core::domain::exchanges::entities::CurrencyPair>& pair,
    qz_core::domain::exchanges::entities::Exchange exchange);

}  // namespace qz_exchanges::venue
