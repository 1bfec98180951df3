#include "qz-exchanges/src/client/factory.hpp"

#include <string>

#include "qz-exchanges/src/binance/linear/rest/unified.hpp"
#include "qz-exchanges/src/binance/spot/rest/unified.hpp"
#include "qz-exchanges/src/bybit/copy_trade/rest/unified.hpp"
#include "qz-exchanges/src/bybit/inverse/rest/unified.hpp"
#include "qz-exchanges/src/bybit/linear/rest/unified.hpp"
#include "qz-exchanges/src/bybit/option/rest/unified.hpp"
#include "qz-exchanges/src/bybit/spot/rest/unified.hpp"
#include "qz-exchanges/src/bybit/spotmargin/rest/unified.hpp"
#include "qz-exchanges/src/client/config.hpp"

namespace qz_exchanges::client {

namespace ent = qz_core::domain::exchanges::entities;
using qz_core::domain::exchanges::rest_caller::UnifiedRestClient;
using qz_core::utils::Expected;
using qz_core::utils::make_error;

namespace {

config::RestConfigCachedWithAPI rest_config(const ent::ExchangeCredentials& credentials,
                                            qz_core::cache::SharedTextCache cache) {
  config::RestConfigCachedWithAPI c;
  c.api_key = credentials.api_key();
  c.api_secret = credentials.api_secret();
  c.cache = std::move(cache);
  return c;
}

// The construction of each kind that has a client in this build.
using Construction = config::UnifiedConstruction (*)(config::RestConfigCachedWithAPI, ent::Environment);
Construction construction_of(ent::Exchange kind) {
  switch (kind) {
    case ent::Exchange::BinanceSpot: return &binance::spot::rest::unified::create;
    case ent::Exchange::BinanceLinear: return &binance::linear::rest::unified::create;
    case ent::Exchange::BybitLinear: return &bybit::linear::rest::unified::create;
    case ent::Exchange::BybitInverse: return &bybit::inverse::rest::unified::create;
    case ent::Exchange::BybitOption: return &bybit::option::rest::unified::create;
    case ent::Exchange::BybitSpot: return &bybit::spot::rest::unified::create;
    case ent::Exchange::BybitSpotMargin: return &bybit::spotmargin::rest::unified::create;
    case ent::Exchange::BybitCopyTrade: return &bybit::copy_trade::rest::unified::create;
    default: return nullptr;
  }
}

}  // namespace

boost::asio::awaitable<Expected<std::unique_ptr<UnifiedRestClient>>> Client::unified_rest_client(
    ent::ExchangeCredentials credentials, qz_core::cache::SharedTextCache cache) {
  const auto kind = credentials.exchange();
  if (kind == ent::Exchange::BitmartSpotMargin) co_return make_error("This exchange is has no support yet");
  const Construction construct = construction_of(kind);
  if (!construct)
    co_return make_error(std::string(ent::exchange_name(kind)) + " is not available yet: its connector is not built");
  auto task = construct(rest_config(credentials, std::move(cache)), credentials.environment());
  co_return co_await std::move(task);
}

}  // namespace qz_exchanges::client
