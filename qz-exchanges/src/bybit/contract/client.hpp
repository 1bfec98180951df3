// The Bybit V5 contract markets (linear and inverse): the record their clients hold, its
// construction, and the client operations both markets answer the same way. A market's client
// derives from `contract::Client` and adds what only it offers (see linear/client.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qz-core/src/client/rest/order_checks.hpp"
#include "qz-core/src/client/rest/request.hpp"
#include "qz-core/src/domain/exchanges/rest_caller.hpp"
#include "qz-exchanges/src/bybit/hosts.hpp"
#include "qz-exchanges/src/bybit/records.hpp"
#include "qz-exchanges/src/bybit/market.hpp"
#include "qz-exchanges/src/venue/operations.hpp"

namespace qz_exchanges::bybit::contract {

using qz_core::client::rest::headers::ExtraHeaders;

using Market = market::Market;

// The contract markets.
inline constexpr Market kLinear{.api = API::LinearV5,
                                .exchange = ent::Exchange::BybitLinear,
                                .category = "linear",
                                .log_target = "qz_exchanges::bybit::linear::rest::client",
                                .hedge_position = true,
                                .full_pages_only = true};
inline constexpr Market kInverse{.api = API::InverseV5,
                                 .exchange = ent::Exchange::BybitInverse,
                                 .category = "inverse",
                                 .log_target = "qz_exchanges::bybit::inverse::rest::client"};

// What a built client holds (rows by venue symbol).
using Record = market::Record<records::GetFuturesSymbolData>;
using Listed = venue::Listed<records::GetFuturesSymbolData>;

// Builds the record: identifier, signer, transport, host (Demo has none: an error before any
// request or cache access), then the instrument list from the cache or from the venue.
awaitable<Expected<Record>> build(const Market& market, qz_exchanges::client::config::RestConfigCachedWithAPI config,
                                  Environment environment);

// The client of market `M` as type C (a contract::Client), built from its record.
template <class C>
awaitable<Expected<C>> create(const Market& market, qz_exchanges::client::config::RestConfigCachedWithAPI config,
                              Environment environment) {
  auto record = co_await build(market, std::move(config), environment);
  if (!record) co_return std::unexpected(std::move(record.error()));
  co_return C(std::move(*record));
}

class Client : public market::PairMarket<records::GetFuturesSymbolData> {
 public:
  using PairMarket::PairMarket;

  venue::operation::PlaceOrder<records::CreateOrderResult> place_order;
  venue::operation::CancelOrder<records::CancelOrderResult> cancel_order;
  venue::operation::OpenPositions get_open_positions;
  venue::operation::FundingRate get_funding_rate;

 protected:
  // The body of one placement (without category) on the instruments `listed`: `extra_headers`
  // receives "Referer" when given (else it stays in the body).
  Expected<kit::Body> order_body(const Listed& listed, const ent::OrderRequest& order,
                                 std::optional<ExtraHeaders>* extra_headers) const;
  // The body of one amendment (without category): symbol, qty, price and the order id.
  Expected<kit::Body> replace_body(const Listed& listed, const ent::ReplaceOrderRequest& request) const;
  // The lot of a pair's instrument: the checked quantity truncated to its minimum's decimals.
  static Expected<std::string> quantity_text(const Listed& listed, const ent::CurrencyPair& pair, double quantity);
  // The symbols of requests (their pairs' joined symbols).
  template <class Requests>
  static std::vector<std::string> symbols_of(const Requests& requests) {
    std::vector<std::string> out;
    for (const auto& r : requests) out.push_back(r.currency_pair.symbol());
    return out;
  }
};

}  // namespace qz_exchanges::bybit::contract
