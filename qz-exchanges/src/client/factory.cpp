#include "qz-exchanges/src/client/factory.hpp"

#include <string>

#include "qz-exchanges/src/binance/inverse/rest/unified.hpp"
#include "qz-exchanges/src/binance/linear/rest/unified.hpp"
#include "qz-exchanges/src/binance/option/rest/unified.hpp"
#include "qz-exchanges/src/binance/spot/rest/unified.hpp"
#include "qz-exchanges/src/binance/spotmargin/rest/unified.hpp"
#include "qz-exchanges/src/bybit/copy_trade/rest/unified.hpp"
#include "qz-exchanges/src/bybit/inverse/rest/unified.hpp"
#include "qz-exchanges/src/bybit/linear/rest/unified.hpp"
#include "qz-exchanges/src/bybit/option/rest/unified.hpp"
#include "qz-exchanges/src/bybit/spot/rest/unified.hpp"
#include "qz-exchanges/src/bybit/spotmargin/rest/unified.hpp"
#include "qz-exchanges/src/client/config.hpp"
#include "qz-exchanges/src/okx/inverse/rest/unified.hpp"
#include "qz-exchanges/src/okx/linear/rest/unified.hpp"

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

config::RestConfigCachedWithAPIPassphrase passphrase_config(const ent::ExchangeCredentials& credentials,
                                                            qz_core::cache::SharedTextCache cache) {
  config::RestConfigCachedWithAPIPassphrase c;
  c.api_key = credentials.api_key();
  c.api_secret = credentials.api_secret();
  if (const auto* p = credentials.with_passphrase()) c.api_passphrase = p->api_passphrase;
  c.cache = std::move(cache);
  return c;
}

}  // namespace

boost::asio::awaitable<Expected<std::unique_ptr<UnifiedRestClient>>> Client::unified_rest_client(
    ent::ExchangeCredentials credentials, qz_core::cache::SharedTextCache cache) {
  const auto kind = credentials.exchange();
  const auto environment = credentials.environment();
  switch (kind) {
    case ent::Exchange::BinanceSpot:
      co_return co_await binance::spot::rest::unified::create(rest_config(credentials, std::move(cache)), environment);
    case ent::Exchange::BinanceLinear:
      co_return co_await binance::linear::rest::unified::create(rest_config(credentials, std::move(cache)), environment);
    case ent::Exchange::BinanceInverse:
      co_return co_await binance::inverse::rest::unified::create(rest_config(credentials, std::move(cache)), environment);
    case ent::Exchange::BinanceOption:
      co_return co_await binance::option::rest::unified::create(rest_config(credentials, std::move(cache)), environment);
    case ent::Exchange::BinanceSpotMargin:
      co_return co_await binance::spotmargin::rest::unified::create(rest_config(credentials, std::move(cache)),
                                                                    environment);
    case ent::Exchange::BybitLinear:
      co_return co_await bybit::linear::rest::unified::create(rest_config(credentials, std::move(cache)), environment);
    case ent::Exchange::BybitInverse:
      co_return co_await bybit::inverse::rest::unified::create(rest_config(credentials, std::move(cache)), environment);
    case ent::Exchange::BybitOption:
      co_return co_await bybit::option::rest::unified::create(rest_config(credentials, std::move(cache)), environment);
    case ent::Exchange::BybitSpot:
      co_return co_await bybit::spot::rest::unified::create(rest_config(credentials, std::move(cache)), environment);
    case ent::Exchange::BybitSpotMargin:
      co_return co_await bybit::spotmargin::rest::unified::create(rest_config(credentials, std::move(cache)),
                                                                  environment);
    case ent::Exchange::BybitCopyTrade:
      co_return co_await bybit::copy_trade::rest::unified::create(rest_config(credentials, std::move(cache)),
                                                                  environment);
    case ent::Exchange::OkxLinear:
      co_return co_await okx::linear::rest::unified::create(passphrase_config(credentials, std::move(cache)),
                                                             environment);
    case ent::Exchange::OkxInverse:
      co_return co_await okx::inverse::rest::unified::create(passphrase_config(credentials, std::move(cache)),
                                                              environment);
    case ent::Exchange::BitmartSpotMargin:
      co_return make_error("This exchange is has no support yet");
    default:
      co_return make_error(std::string(ent::exchange_name(kind)) + " is not available yet: its connector is not built");
  }
}

}  // namespace qz_exchanges::client
