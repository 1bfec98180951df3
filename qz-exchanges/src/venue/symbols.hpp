// What a market client answers from its loaded instrument list: one symbol's entry, or the
// whole list, with the one refusal every venue gives for a symbol it does not list
// ("Unable to find symbol info for BTC_USDT").
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qz-core/src/cache/cache.hpp"
#include "qz-core/src/domain/exchanges/entities/currency_pair.hpp"
#include "qz-core/src/domain/exchanges/entities/market.hpp"
#include "qz-core/src/domain/exchanges/entities/mod.hpp"
#include "qz-core/src/utils/error.hpp"
#include "qz-core/src/utils/log.hpp"

namespace qz_exchanges::venue {

// "Unable to find symbol info for <name>": a symbol the market does not list, refused as an
// invalid order (`common::invalid_order`).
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

// The unified map of a list fetched on every construction, kept in the shared cache under `key`:
// the cached map while it reads and holds every symbol of `fresh`, else `fresh`, which is then
// stored (an unreadable entry is replaced with a WARN under `log_target`, one that lacks a newly
// listed symbol with an INFO). A missing cache, and a failing store, are errors.
qz_core::utils::Expected<qz_core::domain::exchanges::entities::SymbolInfoMap> cached_unified(
    const qz_core::cache::SharedTextCache& cache, const std::string& key,
    qz_core::domain::exchanges::entities::SymbolInfoMap fresh, std::string_view log_target);

// Stores the unified map under `key`; a failing store is a WARN under `log_target`.
void store_unified(qz_core::cache::TextCache& cache, const std::string& key,
                   const qz_core::domain::exchanges::entities::SymbolInfoMap& unified, std::string_view log_target);

// The unified records of a list's rows under their names (`name`: a member or a function of the
// row); a row that does not convert (`convert(row)` gives an `Expected`) is left out with a WARN
// "Skipping the <what> <name>: <error>", so one row never costs the whole list.
template <class Row, class Name, class Convert>
qz_core::domain::exchanges::entities::SymbolInfoMap unify_rows(const std::vector<Row>& rows, Name name,
                                                               Convert convert, std::string_view what,
                                                               std::string_view log_target) {
  qz_core::domain::exchanges::entities::SymbolInfoMap out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    auto info = convert(row);
    if (info) out.insert_or_assign(std::invoke(name, row), std::move(*info));
    else QZ_WARN(log_target, "Skipping the {} {}: {}", what, std::invoke(name, row), info.error().display());
  }
  return out;
}

// The venue's symbol of an optional pair, by `symbol_of(pair)` (its error fails); none without
// a pair (a listing of every symbol).
template <class SymbolOf>
qz_core::utils::Expected<std::optional<std::string>> optional_symbol(
    const std::optional<qz_core::domain::exchanges::entities::CurrencyPair>& pair, SymbolOf symbol_of) {
  if (!pair) return std::optional<std::string>{};
  auto symbol = symbol_of(*pair);
  if (!symbol) return std::unexpected(std::move(symbol.error()));
  return std::optional<std::string>(std::move(*symbol));
}

}  // namespace qz_exchanges::venue
