#include "qz-exchanges/src/gmex/market.hpp"

#include "qz-exchanges/src/gmex/error.hpp"
#include "qz-exchanges/src/gmex/signer.hpp"
#include "qz-exchanges/src/gmex/spot/client.hpp"
#include "qz-exchanges/src/venue/construct.hpp"

namespace qz_exchanges::gmex::market {

namespace {

namespace venue = qz_exchanges::venue;
namespace rows = qz_exchanges::client::rows;
using qz_core::utils::Expected;

Expected<std::string> rest_host(const Market& market, Environment environment) {
  return base_url(market.api, environment, EndpointKind::Rest);
}

std::string client_id(const Market& market) { return to_string(market.api); }

Expected<venue::Signer> make_signer(const Market&, venue::Keys& keys, Environment) {
  return venue::Signer{std::make_shared<const signer::HeadersBuilderGmex>(std::move(keys.api_key))};
}

std::shared_ptr<const qz_core::client::error_handler::ErrorHandler> errors(const Market&) {
  return std::make_shared<const error::ErrorHandlerGmex>();
}

Expected<std::string> cache_key(const Market& market, Environment environment) {
  return get_cache_key(market.api, environment, EndpointKind::Rest, "symbol_info");
}

constexpr rows::Row kRows[] = {
    {.kind = ent::Exchange::GmexSpot,
     .rest = &venue::rest<spot::client::Client>,
     .listener_refusal = rows::kSpotHasNoListener},
};

}  // namespace

const venue::Descriptor<Market> kGmex{.name = "GMEX",
                                      .rest_host = &rest_host,
                                      .client_id = &client_id,
                                      .signer = &make_signer,
                                      .errors = &errors,
                                      .cache_key = &cache_key,
                                      .rows = kRows};

}  // namespace qz_exchanges::gmex::market

namespace qz_exchanges::gmex {
std::span<const qz_exchanges::client::rows::Row> factory_rows() { return market::kGmex.rows; }
}  // namespace qz_exchanges::gmex
