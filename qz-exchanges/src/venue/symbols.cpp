#include "qz-exchanges/src/venue/symbols.hpp"

namespace qz_exchanges::venue {

namespace ent = qz_core::domain::exchanges::entities;
using qz_core::utils::Expected;

std::unexpected<qz_core::utils::Error> no_symbol_info(std::string_view name) {
  return qz_core::utils::make_error("Unable to find symbol info for " + std::string(name));
}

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

}  // namespace qz_exchanges::venue
