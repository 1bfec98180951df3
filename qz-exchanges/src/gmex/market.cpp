/*
 * Assembles the GMEX venue descriptor from the host functions, a signer factory, an error handler
 * factory and a table with one factory row. The factory reaches that row through factory_rows,
 * which reads it back from the descriptor, so both share one table.
 */
#include "qz-exchanges/src/gmex/market.hpp"

#include "qz-exchanges/src/gmex/error.hpp"
#include "qz-exchanges/src/gmex/signer.hpp"
#include "qz-exchanges/src/gmex/spot/client.hpp"
#include "qz-exchanges/src/venue/market_rows.hpp"

namespace qz_exchanges::gmex::market {

namespace {

namespace rows = qz_exchanges::client::rows;

using Hosts = venue::ByApi<Market, &base_url, &to_string, &get_cache_key, EndpointKind::Rest>;

// Moves the API key out of `keys`, so the caller must not count on it afterwards; no other key
// field is read.
Expected<venue::Signer> make_signer(const Market&, venue::Keys& keys, Environment) {
  return venue::Signer{std::make_shared<const signer::HeadersBuilderGmex>(std::move(keys.api_key))};
}

std::shared_ptr<const qz_core::client::error_handler::ErrorHandler> errors(const Market&) {
  return std::make_shared<const error::ErrorHandlerGmex>();
}

constexpr rows::Row kRows[] = {
    venue::row<spot::client::Client>(ent::Exchange::GmexSpot, rows::kSpotHasNoListener),
};

}  // namespace

const venue::Descriptor<Market> kGmex = Hosts::descriptor("GMEX", &make_signer, &errors, kRows);

}  // namespace qz_exchanges::gmex::market

namespace qz_exchanges::gmex {
std::span<const qz_exchanges::client::rows::Row> factory_rows() { return market::kGmex.rows; }
}  // namespace qz_exchanges::gmex
