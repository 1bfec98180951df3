/*
 * Answers symbol queries from a SymbolInfoMap and keeps such maps in a text cache. Both
 * lookup_symbol_info overloads end in symbol_entry, which copies one entry into a new map, while
 * find_symbol_info points into the given map; a miss in either goes through no_symbol_info.
 * cached_unified reconciles a fetched list with the cached text.
 */
#include "qz-exchanges/src/venue/symbols.hpp"

#include <algorithm>

#include "qz-core/src/domain/exchanges/common.hpp"
#include "qz-core/src/utils/log.hpp"

namespace qz_exchanges::venue {

namespace ent = qz_core::domain::exchanges::entities;
using qz_core::utils::Expected;

std::unexpected<qz_core::utils::Error> no_symbol_info(std::string_view name) {
  return std::unexpected(qz_core::domain::exchanges::common::invalid_order("Unable to find symbol info for " +
                                                                           std::string(name)));
}

// The pointer refers into map, so it is valid only while the caller keeps that map alive and the
// entry in it.
Expected<const ent::UnifiedSymbolInfo*> find_symbol_info(const ent::SymbolInfoMap& map, const std::string& key) {
  auto it = map.find(key);
  if (it == map.end()) return no_symbol_info(key);
  return &it->second;
}

Expected<ent::SymbolInfoMap> symbol_entry(const ent::SymbolInfoMap& map, const std::string& key,
                                          const std::string& listed_as, std::string_view named) {
  auto it = map.find(key);
  if (it == map.end()) return no_symbol_info(named);
  return ent::SymbolInfoMap{{listed_as, it->second}};
}

Expected<ent::SymbolInfoMap> lookup_symbol_info(const ent::SymbolInfoMap& map, const std::optional<std::string>& key) {
  if (!key) return map;
  return symbol_entry(map, *key, *key, *key);
}

Expected<ent::SymbolInfoMap> lookup_symbol_info(const ent::SymbolInfoMap& map,
                                                const std::optional<ent::CurrencyPair>& pair, ent::Exchange exchange) {
  if (!pair) return map;
  return lookup_symbol_info(map, pair->symbol_by_exchange(exchange));
}

Expected<ent::SymbolInfoMap> cached_unified(const qz_core::cache::SharedTextCache& cache, const std::string& key,
                                            ent::SymbolInfoMap fresh, std::string_view log_target) {
  if (!cache) return qz_core::utils::make_error("No symbol-information cache was given");
  // A miss, an unreadable text and a list lacking symbols all fall through to the insert below.
  if (auto cached = cache->get(key)) {
    auto read = ent::market::read_symbol_info_map(*cached);
    if (!read) {
      QZ_WARN(log_target, "Cached symbol info under {} does not read ({}); storing the fresh list", key,
              read.error().display());
    } else {
      // Only symbol names are compared, not their records. With cached {A, B, C} and fresh {A, B}
      // the cached map is returned, C included; with cached {A} the missing B leads to the store.
      const bool covers = std::all_of(fresh.begin(), fresh.end(),
                                      [&](const auto& entry) { return read->contains(entry.first); });
      if (covers) return std::move(*read);
      QZ_INFO(log_target, "Cached symbol info under {} lacks newly listed symbols; storing the fresh list", key);
    }
  }
  // A failed write returns the error and gives up the fresh map, unlike store_unified, which only
  // logs.
  auto stored = cache->insert(key, ent::market::write_symbol_info_map(fresh));
  if (!stored) return std::unexpected(std::move(stored.error()));
  return fresh;
}

void store_unified(qz_core::cache::TextCache& cache, const std::string& key, const ent::SymbolInfoMap& unified,
                   std::string_view log_target) {
  if (auto stored = cache.insert(key, ent::market::write_symbol_info_map(unified)); !stored)
    QZ_WARN(log_target, "Failed to store the symbol info under {}: {}", key, stored.error().display());
}

}  // namespace qz_exchanges::venue
