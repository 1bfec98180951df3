// What every Gate.io market client (USDT- and BTC-settled futures, options, spot, cross
// margin) holds and does alike: the description of its market (`Market`, one constant per
// kind), the record a built client holds (transport, hosts, identity, unified symbol map), its
// connection (`connect`: Demo is refused before anything is built), the unified symbol map kept
// in the shared cache (`cached_symbols`) and the symbol lookup.
//
// Every client of the venue signs with signer::HeadersBuilderGateIo and reads refusals with
// error::ErrorHandlerGateIo; every call goes through the connector kit's request helpers on one
// of the record's endpoints.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "qz-core/src/cache/cache.hpp"
#include "qz-core/src/client/rest/request.hpp"
#include "qz-core/src/domain/exchanges/entities/market.hpp"
#include "qz-core/src/utils/error.hpp"
#include "qz-exchanges/src/client/config.hpp"
#include "qz-exchanges/src/gateio/hosts.hpp"

namespace qz_exchanges::gateio::market {

namespace ent = qz_core::domain::exchanges::entities;
namespace kit = qz_core::client::rest::request;
using ent::Environment;
using ent::Exchange;
using qz_core::utils::Expected;

// One Gate.io market: one constant per kind (its client's header holds it).
struct Market {
  hosts::API api;
  Exchange exchange;
  std::string_view log_target;  // "qz_exchanges::gateio::linear::client"
};

// What a built client holds; it never changes.
struct Record {
  Market market{};
  kit::Endpoint endpoint;       // the product's REST host
  kit::Endpoint spot_endpoint;  // the spot REST host (cross-margin accounts), on the same transport
  std::string client_id;
  Environment env = Environment::Mainnet;
  ent::SymbolInfoMap unified_symbol_info;  // BASE_QUOTE -> symbol information

  // "Client { rest_client: .., base_url: .., .., unified_symbol_info: {..} }", the market's own
  // fields (`more`: "symbol_info: {..}") before the closing brace.
  std::string debug(std::string_view more = {}) const;
};

// The record without its symbol map: client id (the config's, else "gateio-<product>"), the
// signer (receive window: the config's, else 5000), one transport with the Gate.io error table,
// and the endpoints of the product's and the spot REST hosts. Demo is refused
// (hosts::kDemoRefused). The secret is wiped from `config`.
Expected<Record> connect(const Market& market, qz_exchanges::client::config::RestConfigCachedWithAPI& config,
                         Environment environment);

// The unified symbol map to use, given the one converted from a fresh download: the map cached
// under `key` while it holds every symbol of `fresh` (and reads), else `fresh`, which is then
// stored under `key` (an unreadable entry is replaced with a WARN, and so is one that lacks a
// newly listed symbol). A missing cache, and a failing store, are errors.
Expected<ent::SymbolInfoMap> cached_symbols(const qz_core::cache::SharedTextCache& cache, const std::string& key,
                                            ent::SymbolInfoMap fresh, std::string_view log_target);

// The whole map (no pair), or the pair's entry alone under its symbol text, or "Unable to find
// symbol info for <symbol>".
Expected<ent::SymbolInfoMap> symbol_info(const ent::SymbolInfoMap& symbols, const std::optional<ent::CurrencyPair>& pair,
                                         Exchange exchange);

}  // namespace qz_exchanges::gateio::market
