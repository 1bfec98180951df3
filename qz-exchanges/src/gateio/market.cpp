#include "qz-exchanges/src/gateio/market.hpp"

#include <algorithm>
#include <memory>

#include "qz-core/src/client/rest/exchange_client.hpp"
#include "qz-core/src/utils/json.hpp"
#include "qz-core/src/utils/log.hpp"
#include "qz-exchanges/src/gateio/error.hpp"
#include "qz-exchanges/src/gateio/signer.hpp"

namespace qz_exchanges::gateio::market {

namespace dbg = qz_core::utils::json::debug;
using qz_core::client::error_handler::ExchangeErrorHandler;
using qz_core::client::rest::exchange_client::ExchangeClient;
using qz_core::utils::make_error;

inline constexpr std::uint64_t kDefaultRecvWindow = 5000;

std::string Record::debug(std::string_view more) const {
  return "Client { rest_client: " + endpoint.transport->debug() + ", base_url: " + dbg::str(endpoint.host) +
         ", get_cross_margin_base_url: " + dbg::str(spot_endpoint.host) + ", client_id: " + dbg::str(client_id) +
         ", env: " + std::string(ent::environment_name(env)) +
         ", unified_symbol_info: " + dbg::map(unified_symbol_info) + (more.empty() ? "" : ", ") + std::string(more) +
         " }";
}

Expected<Record> connect(const Market& market, qz_exchanges::client::config::RestConfigCachedWithAPI& config,
                         Environment environment) {
  auto wipe = [&] {
    std::fill(config.api_secret.begin(), config.api_secret.end(), '\0');
    config.api_secret.clear();
  };
  auto host = hosts::base_url(market.api, environment, hosts::EndpointKind::Rest);
  auto spot_host = hosts::base_url(hosts::API::Spot, environment, hosts::EndpointKind::Rest);
  if (!host || !spot_host) {
    wipe();
    return std::unexpected(std::move(host ? spot_host.error() : host.error()));
  }
  Record record;
  record.market = market;
  record.env = environment;
  record.client_id = config.client_id ? *config.client_id : hosts::to_string(market.api);
  auto signer = std::make_shared<const signer::HeadersBuilderGateIo>(
      market.api, std::move(config.api_key), config.api_secret, config.recv_window.value_or(kDefaultRecvWindow));
  wipe();
  ExchangeErrorHandler handler(record.client_id, market.exchange, std::make_shared<const error::ErrorHandlerGateIo>());
  auto transport = std::make_shared<const ExchangeClient>(std::move(handler), std::move(signer));
  record.endpoint = kit::Endpoint{transport, std::move(*host), std::string(market.log_target), nullptr};
  record.spot_endpoint = kit::Endpoint{transport, std::move(*spot_host), std::string(market.log_target), nullptr};
  return record;
}

Expected<ent::SymbolInfoMap> cached_symbols(const qz_core::cache::SharedTextCache& cache, const std::string& key,
                                            ent::SymbolInfoMap fresh, std::string_view log_target) {
  if (!cache) return make_error("No symbol-information cache was given");
  if (auto cached = cache->get(key)) {
    auto read = ent::market::read_symbol_info_map(*cached);
    if (!read) {
      QZ_WARN(log_target, "Cached symbol info under {} does not read ({}); storing the fresh list", key,
              read.error().display());
    } else {
      const bool covers = std::all_of(fresh.begin(), fresh.end(),
                                      [&](const auto& entry) { return read->contains(entry.first); });
      if (covers) return std::move(*read);
      QZ_INFO(log_target, "Cached symbol info under {} lacks newly listed symbols; storing the fresh list", key);
    }
  }
  auto stored = cache->insert(key, ent::market::write_symbol_info_map(fresh));
  if (!stored) return std::unexpected(std::move(stored.error()));
  return fresh;
}

Expected<ent::SymbolInfoMap> symbol_info(const ent::SymbolInfoMap& symbols, const std::optional<ent::CurrencyPair>& pair,
                                         Exchange exchange) {
  if (!pair) return symbols;
  auto key = pair->symbol_by_exchange(exchange);
  auto it = symbols.find(key);
  if (it == symbols.end()) return make_error("Unable to find symbol info for " + key);
  return ent::SymbolInfoMap{{key, it->second}};
}

}  // namespace qz_exchanges::gateio::market
