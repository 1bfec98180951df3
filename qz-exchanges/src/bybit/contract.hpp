// The Bybit V5 contract markets (linear and inverse): the record their clients hold, its
// construction, and the client operations both markets answer the same way. A market's client
// derives from `contract::Client` and adds what only it offers (see linear/rest/client.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "qz-core/src/client/rest/order_checks.hpp"
#include "qz-core/src/client/rest/request.hpp"
#include "qz-core/src/domain/exchanges/entities/order.hpp"
#include "qz-core/src/domain/exchanges/rest_caller.hpp"
#include "qz-core/src/utils/error.hpp"
#include "qz-exchanges/src/bybit/mod.hpp"
#include "qz-exchanges/src/bybit/models.hpp"
#include "qz-exchanges/src/client/config.hpp"

namespace qz_exchanges::bybit::contract {

namespace ent = qz_core::domain::exchanges::entities;
namespace kit = qz_core::client::rest::request;
using boost::asio::awaitable;
using qz_core::client::rest::headers::ExtraHeaders;
using qz_core::utils::Expected;

// Default receive window of the contract clients (milliseconds).
inline constexpr std::uint64_t kDefaultRecvWindow = 15000;

// The fixed traits of one contract market.
struct Market {
  API api;
  ent::Exchange exchange;
  std::string_view category;    // the V5 category: "linear", "inverse"
  std::string_view log_target;  // "qz_exchanges::bybit::linear::rest::client"
  // Placements send the request's hedge position (positionIdx); otherwise always "0".
  bool hedge_position = false;
  // The open-order listing goes on only after a full page.
  bool full_pages_only = false;
};

// The contract markets (in the field order of Market).
inline constexpr Market kLinear{API::LinearV5, ent::Exchange::BybitLinear, "linear",
                                "qz_exchanges::bybit::linear::rest::client", true, true};
inline constexpr Market kInverse{API::InverseV5, ent::Exchange::BybitInverse, "inverse",
                                 "qz_exchanges::bybit::inverse::rest::client", false, false};

// What a built client holds; it never changes.
struct Record {
  Market market;
  kit::Endpoint endpoint;
  std::string client_id;
  std::unordered_map<std::string, models::GetFuturesSymbolData> symbol_info;  // by venue symbol
  models::SymbolInfoMap unified_symbol_info;

  std::string debug() const;
};

// An order's id in a body: "orderLinkId" for a client id, else "orderId".
void put_order_id(kit::Body& body, const ent::OrderId& id);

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

// The same behind the unified interface (the markets' construction functions for the factory).
template <class C>
qz_exchanges::client::config::UnifiedConstruction create_unified(
    const Market& market, qz_exchanges::client::config::RestConfigCachedWithAPI config, Environment environment) {
  auto built = co_await create<C>(market, std::move(config), environment);
  co_return qz_core::domain::exchanges::rest_caller::adapt(std::move(built));
}

class Client {
 public:
  explicit Client(Record record) : record_(std::move(record)) {}

  const std::string& base_url() const { return record_.endpoint.host; }
  const std::string& client_id() const { return record_.client_id; }
  ent::Exchange exchange() const { return record_.market.exchange; }
  std::string debug() const { return record_.debug(); }
  const Record& record() const { return record_; }

  awaitable<Expected<ent::UnifiedOrder<models::CreateOrderResult>>> place_order(ent::OrderRequest order) const;
  awaitable<Expected<ent::UnifiedOrder<models::CancelOrderResult>>> cancel_order(ent::CancelOrderRequest request) const;
  awaitable<Expected<void>> cancel_all_orders(ent::CancelAllOrdersRequest request) const;
  // Every page of the listing; an order seen on two pages is returned once.
  awaitable<Expected<std::vector<ent::UnifiedOrder<models::GetOrderResult>>>> get_open_orders(
      std::optional<ent::CurrencyPair> pair, std::optional<ent::Params> extra) const;
  awaitable<Expected<std::vector<ent::UnifiedPosition>>> get_open_positions(std::optional<ent::CurrencyPair> pair,
                                                                            std::optional<ent::Params> extra) const;
  awaitable<Expected<std::vector<ent::UnifiedBalance>>> get_account_balance(
      std::optional<std::vector<std::string>> coins, std::optional<ent::Params> extra) const;
  // From the list loaded at construction (the parameters are not used).
  awaitable<Expected<models::SymbolInfoMap>> get_symbol_info(std::optional<ent::CurrencyPair> pair,
                                                             std::optional<ent::Params> extra) const;
  awaitable<Expected<ent::UnifiedFundingRate>> get_funding_rate(ent::CurrencyPair pair) const;

 protected:
  // The body of one placement (without category): `extra_headers` receives "Referer" when
  // given (else it stays in the body).
  Expected<kit::Body> order_body(const ent::OrderRequest& order, std::optional<ExtraHeaders>* extra_headers) const;
  // The body of one amendment (without category): symbol, qty, price and the order id.
  Expected<kit::Body> replace_body(const ent::ReplaceOrderRequest& request) const;
  // The lot of a pair's instrument: the checked quantity truncated to its minimum's decimals.
  Expected<std::string> quantity_text(const ent::CurrencyPair& pair, double quantity) const;

  Record record_;
};

}  // namespace qz_exchanges::bybit::contract
