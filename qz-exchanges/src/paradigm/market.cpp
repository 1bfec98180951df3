/*
 * Binds Paradigm's hosts, signer, error handler, cache key and factory row into one descriptor,
 * which the REST client hands to the shared venue loader. The functions are passed as pointers, so
 * their signatures must match the descriptor's fields.
 */
#include "qz-exchanges/src/paradigm/market.hpp"

#include "qz-exchanges/src/paradigm/error.hpp"
#include "qz-exchanges/src/paradigm/signer.hpp"
#include "qz-exchanges/src/paradigm/spread/client.hpp"
#include "qz-exchanges/src/paradigm/ws/client.hpp"
#include "qz-exchanges/src/venue/market_rows.hpp"

namespace qz_exchanges::paradigm::market {

namespace {

namespace rows = qz_exchanges::client::rows;

// Host and client id by the product; the strategy list has a cache key of its own.
using Hosts = venue::ByApi<Market, &base_url, &to_string, &get_cache_key, EndpointKind::Rest>;

Expected<venue::Signer> make_signer(const Market&, venue::Keys& keys, Environment) {
  // Moves the API key out of `keys`, which no longer holds it afterwards; the secret is only
  // viewed while it is decoded. Without a receive window the default, 15000, is used.
  auto built = signer::HeaderBuilderParadigm::create(std::move(keys.api_key), keys.api_secret,
                                                     keys.recv_window.value_or(signer::kDefaultRecvWindow));
  // A secret that does not decode fails here, before a request is signed.
  if (!built) return std::unexpected(std::move(built.error()));
  return venue::Signer{std::make_shared<const signer::HeaderBuilderParadigm>(std::move(*built))};
}

std::shared_ptr<const qz_core::client::error_handler::ErrorHandler> errors(const Market&) {
  return std::make_shared<const error::ErrorHandlerParadigm>();
}

Expected<std::string> cache_key(const Market& market, Environment environment) {
  // The kind is fixed to Rest because the strategies are fetched over REST: testnet gives
  // "api.fs.testnet.paradigm.co_strategies".
  return get_cache_key(market.api, environment, EndpointKind::Rest, "strategies");
}

constexpr rows::Row kRows[] = {
    venue::row<spread::client::Client>(ent::Exchange::ParadigmFutureSpreadDashboard, &ws::client::create_listener),
};

}  // namespace

const venue::Descriptor<Market> kParadigm{.name = "Paradigm",
                                          .rest_host = &Hosts::rest_host,
                                          .client_id = &Hosts::client_id,
                                          .signer = &make_signer,
                                          .errors = &errors,
                                          .cache_key = &cache_key,
                                          .rows = kRows};

}  // namespace qz_exchanges::paradigm::market

namespace qz_exchanges::paradigm {
// Returns a view of the descriptor's rows, not a copy.
std::span<const qz_exchanges::client::rows::Row> factory_rows() { return market::kParadigm.rows; }
}  // namespace qz_exchanges::paradigm
