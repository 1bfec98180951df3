/*
 * Gathers signing, error handling, hosts, cache keys and the five client rows into one descriptor,
 * kGateio, which listing::build passes to venue::load and factory_rows exposes to the factory. The
 * remaining functions are requests the market clients share: cancelling all orders, listing open
 * orders, and reaching the spot host over another product's connection.
 */
#include "qz-exchanges/src/gateio/market.hpp"

#include <algorithm>
#include <memory>
#include <span>

#include "qz-core/src/utils/log.hpp"
#include "qz-exchanges/src/client/rows.hpp"
#include "qz-exchanges/src/gateio/error.hpp"
#include "qz-exchanges/src/gateio/inverse/client.hpp"
#include "qz-exchanges/src/gateio/linear/client.hpp"
#include "qz-exchanges/src/gateio/option/client.hpp"
#include "qz-exchanges/src/gateio/signer.hpp"
#include "qz-exchanges/src/gateio/spot/client.hpp"
#include "qz-exchanges/src/gateio/spotmargin/client.hpp"
#include "qz-exchanges/src/gateio/ws/positions.hpp"
#include "qz-exchanges/src/venue/confirm.hpp"
#include "qz-exchanges/src/venue/market_rows.hpp"

namespace qz_exchanges::gateio::market {

namespace {

// Applies only when the keys carry no window; an explicit 0 is kept, because value_or replaces
// just an absent value.
constexpr std::uint64_t kDefaultRecvWindow = 5000;

// Moves the API key out of `keys`, so the caller must not read it there afterwards. The
// environment plays no part in signing.
Expected<venue::Signer> signer(const Market& market, venue::Keys& keys, Environment) {
  return venue::Signer{std::make_shared<const signer::HeadersBuilderGateIo>(
      market.api, std::move(keys.api_key), keys.api_secret, keys.recv_window.value_or(kDefaultRecvWindow))};
}

// One handler, created on the first call, is shared by every market; the static's initialization
// is thread-safe.
std::shared_ptr<const qz_core::client::error_handler::ErrorHandler> errors(const Market&) {
  static const auto handler = std::make_shared<const error::ErrorHandlerGateIo>();
  return handler;
}

Expected<std::string> cache_key(const Market& market, Environment environment) {
  // The qualified name reaches the four-argument function of hosts.cpp, not this one.
  return gateio::cache_key(market.exchange, market.api, environment, "symbol_info");
}

using Hosts = venue::ByApi<Market, &base_url, &to_string, &cache_key, EndpointKind::Rest>;

using Listeners = venue::Listeners<&ws::positions::create_listener>;

// Static storage matters here: the descriptor and factory_rows hand this table on after
// initialization.
constexpr client::rows::Row kRows[] = {
    venue::row<linear::client::Client>(Exchange::GateIoLinear, Listeners::of<&ws::positions::kLinear>),
    venue::row<inverse::client::Client>(Exchange::GateIoInverse, Listeners::of<&ws::positions::kInverse>),
    venue::row<spot::client::Client>(Exchange::GateIoSpot, client::rows::kSpotHasNoListener),
    venue::row<option::client::Client>(Exchange::GateIoOption, Listeners::of<&ws::positions::kOption>),
    venue::row<spotmargin::client::Client>(Exchange::GateIoSpotMargin, client::rows::kSpotHasNoListener),
};

}  // namespace

const venue::Descriptor<Market> kGateio = Hosts::descriptor("Gate.io", &signer, &errors, kRows);

// Keeps the connection's transport and log target and swaps the host: a Mainnet futures connection
// goes from fx-api.gateio.ws to api.gateio.ws, while on Testnet both products share one host.
Expected<kit::Endpoint> spot_endpoint(const Connection& connection) {
  auto host = gateio::base_url(gateio::API::Spot, connection.environment, gateio::EndpointKind::Rest);
  if (!host) return std::unexpected(std::move(host.error()));
  return kit::Endpoint{connection.endpoint.transport, std::move(*host), connection.endpoint.log_target, nullptr};
}

boost::asio::awaitable<Expected<void>> cancel_all(const kit::Endpoint& endpoint, std::string_view path,
                                                  kit::Query query) {
  auto c = kit::make_call(qz_core::client::rest::common::HTTPMethod::DELETE, path, "Cancel all order",
                          "cancel_all_orders");
  c.query = std::move(query);
  // Spot rows say whether each order was cancelled ("succeeded", with "label" and "message" when it
  // was not); the futures and options rows carry no verdict.
  static constexpr venue::RowVerdict kCancelled{"succeeded", "id", "label", "message"};
  // The send is passed on without being awaited here, so venue::confirmed receives the request
  // itself and judges its outcome.
  co_return co_await venue::confirmed(kit::send(endpoint, std::move(c)), venue::SuccessReply::list_of(kCancelled),
                                      "cancel_all_orders");
}

// Returns the raw reply; listing::open_order_rows turns it into orders. `endpoint` is a reference
// and `path` a view, so both must outlive the awaited call.
boost::asio::awaitable<Expected<kit::RestResponse>> open_orders(const kit::Endpoint& endpoint, std::string_view path,
                                                                kit::Query query) {
  auto c = kit::make_call(qz_core::client::rest::common::HTTPMethod::GET, path, "Get all open order",
                          "get_open_orders");
  c.query = std::move(query);
  co_return co_await kit::send(endpoint, std::move(c));
}

}  // namespace qz_exchanges::gateio::market

namespace qz_exchanges::gateio {

std::span<const client::rows::Row> factory_rows() { return market::kGateio.rows; }

}  // namespace qz_exchanges::gateio
