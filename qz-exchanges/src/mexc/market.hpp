// The MEXC venue: its market constant, its descriptor (hosts, signers, error tables, cache
// keys, factory rows) and the calls every MEXC market client makes.
//
// Three kinds: MexcLinear and MexcInverse on the contract interface (one client code base,
// contract/client), MexcSpot on the Binance-shaped spot interface (spot/client).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qz-exchanges/src/mexc/hosts.hpp"
#include "qz-exchanges/src/mexc/records.hpp"
#include "qz-exchanges/src/venue/convert.hpp"
#include "qz-exchanges/src/venue/descriptor.hpp"

namespace qz_exchanges::mexc::market {

// The fixed traits of one MEXC market client.
struct Market {
  API api;
  ent::Exchange exchange;
  std::string_view log_target;  // "qz_exchanges::mexc::linear::rest::client"
  bool inverse = false;         // unified quantities in contracts (else base currency)

  records::Contracts contracts() const { return {exchange, inverse}; }
};

// The MEXC venue: Mainnet hosts only (Testnet and Demo refused), the contract signer or the
// spot key header with the Binance query signer, the contract or spot error table, cache keys
// naming the listing, environment and host, and the factory rows of its kinds.
QZ_VENUE_MARKET(kMexc);

// One call. A private call is signed: on the contract interface by the headers of each
// attempt, on the spot interface by "timestamp" and "signature" in its query (and the key
// header). `path` holds any dynamic segment already encoded (encode_path_segment).
struct Call {
  HTTPMethod method = HTTPMethod::GET;
  std::string path{};
  kit::Query query{};
  std::optional<qz_core::utils::json::Value> body{};
  std::string description{};
  std::string_view operation{};
  bool private_call = true;
  qz_core::utils::log::Level raw_reply_level = qz_core::utils::log::Level::Debug;
};

awaitable<Expected<RestResponse>> send(const Connection& connection, Call call);

// A call whose reply says no more than success (its refusal is the error handler's): done on
// the venue's success reply only (the contract interface's {"success": true, ...}, the spot
// interface's list of the cancelled orders); any other reply is an unknown outcome.
awaitable<Expected<void>> confirm(const Connection& connection, Call call);

template <class R>
awaitable<Expected<R>> fetch(const Connection& connection, Call call, std::string_view parse_prefix) {
  return venue::read_sent<R>(send(connection, std::move(call)), parse_prefix);
}

// The path of a market's instrument list: the contract list or the spot exchange information.
std::string_view listing_path(const Market& market);

// A market's instrument list from the venue: the public GET of its listing ("Get Exchange
// Info", "get_symbol_info"; an unreadable reply is "Unable to parse symbol info: ...").
template <class List>
awaitable<Expected<List>> fetch_listing(const Connection& connection) {
  Call call{.path = std::string(listing_path(connection.market)),
            .description = "Get Exchange Info",
            .operation = "get_symbol_info",
            .private_call = false};
  co_return co_await fetch<List>(connection, std::move(call), "Unable to parse symbol info: ");
}

using qz_exchanges::venue::lookup_symbol_info;

// "limit" of a depth query: the extra parameter as given, else the largest depth of the kind.
Expected<std::string> depth_limit(ent::Exchange exchange, const std::optional<ent::Params>& extra);

}  // namespace qz_exchanges::mexc::market
