/*
 * Assembles the one descriptor that the KuCoin clients are built from. Hosts combines the host
 * table, client ids and cache keys, and the descriptor adds the signer, the error handler and the
 * factory rows. factory_rows then hands those rows to code outside this namespace.
 */
#include "qz-exchanges/src/kucoin/market.hpp"

#include <memory>

#include "qz-core/src/client/error_handler.hpp"
#include "qz-exchanges/src/kucoin/error.hpp"
#include "qz-exchanges/src/kucoin/signer.hpp"
#include "qz-exchanges/src/kucoin/inverse/client.hpp"
#include "qz-exchanges/src/kucoin/linear/client.hpp"
#include "qz-exchanges/src/kucoin/spot/client.hpp"
#include "qz-exchanges/src/kucoin/spotmargin/client.hpp"
#include "qz-exchanges/src/kucoin/ws/positions.hpp"
#include "qz-exchanges/src/client/rows.hpp"
#include "qz-exchanges/src/venue/market_rows.hpp"

namespace qz_exchanges::kucoin::market {

namespace {

// Moves the API key out of keys, so a caller must not rely on keys.api_key afterwards.
Expected<venue::Signer> signer(const Market& market, venue::Keys& keys, Environment) {
  return venue::Signer{std::make_shared<const signer::HeadersBuilderKucoin>(market.api, std::move(keys.api_key),
                                                                            keys.api_secret, keys.api_passphrase)};
}

std::shared_ptr<const qz_core::client::error_handler::ErrorHandler> errors(const Market&) {
  // Created on the first call and shared by all markets, which works because the handler does not
  // depend on the market.
  static const auto handler = std::make_shared<const error::ErrorHandlerKucoin>();
  return handler;
}

// Adapts the three-argument kucoin::cache_key to the market-based form that Hosts takes.
Expected<std::string> cache_key(const Market& market, Environment environment) {
  return kucoin::cache_key(market.exchange, market.api, environment);
}

using Hosts = venue::ByApi<Market, &kucoin::host, &kucoin::to_string, &cache_key, kucoin::EndpointKind::Rest>;

namespace rows = qz_exchanges::client::rows;

using Listeners = venue::Listeners<&ws::positions::create_listener>;

// Ties each exchange kind to its client type and position listener; the two spot kinds have no
// listener.
constexpr rows::Row kRows[] = {
    venue::row<linear::client::Client>(ent::Exchange::KucoinLinear, Listeners::of<&ws::positions::kLinear>),
    venue::row<inverse::client::Client>(ent::Exchange::KucoinInverse, Listeners::of<&ws::positions::kInverse>),
    venue::row<spot::client::Client>(ent::Exchange::KucoinSpot, rows::kSpotHasNoListener),
    venue::row<spotmargin::client::Client>(ent::Exchange::KucoinSpotMargin, rows::kSpotHasNoListener),
};

}  // namespace

const venue::Descriptor<Market> kKucoin = Hosts::descriptor("KuCoin", &signer, &errors, kRows);

}  // namespace qz_exchanges::kucoin::market

namespace qz_exchanges::kucoin {

std::span<const client::rows::Row> factory_rows() { return market::kKucoin.rows; }

}  // namespace qz_exchanges::kucoin
