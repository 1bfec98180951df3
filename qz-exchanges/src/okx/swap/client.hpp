// The OKX swap markets (USDT-margined linear and coin-margined inverse): the record their
// clients hold, its construction, and the operations both answer the same way under their row
// of `SwapRules` (rules.hpp). A market's client derives from `swap::Client` and adds what only
// it offers (see linear/rest/client.hpp); the unified adapter refuses the rest.
//
// Every OKX reply goes through the one error table (error.hpp) and the one envelope
// (models.hpp). Single-order replies are read per element: a refused order is its own error.
// Batch replies return every element, refused ones with their verdict (and a WARN).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qz-core/src/client/rest/request.hpp"
#include "qz-core/src/domain/exchanges/entities/order.hpp"
#include "qz-core/src/domain/exchanges/rest_caller.hpp"
#include "qz-core/src/utils/error.hpp"
#include "qz-exchanges/src/client/config.hpp"
#include "qz-exchanges/src/okx/models.hpp"
#include "qz-exchanges/src/okx/swap/orders.hpp"
#include "qz-exchanges/src/okx/swap/rules.hpp"

namespace qz_exchanges::okx::swap {

namespace kit = qz_core::client::rest::request;
using boost::asio::awaitable;
using qz_core::utils::Expected;

// What a built client holds; it never changes.
struct Record {
  SwapRules rules;
  kit::Endpoint endpoint;
  std::string client_id;
  Environment env = Environment::Mainnet;
  Instruments symbol_info;                 // by instrument id
  ent::SymbolInfoMap unified_symbol_info;  // by instrument id

  std::string debug() const;
};

// Builds the record: the signer (Testnet is refused here, before any cache access or request),
// the transport, the host, then the SWAP instrument list from the shared cache or from OKX.
awaitable<Expected<Record>> build(const SwapRules& rules,
                                  qz_exchanges::client::config::RestConfigCachedWithAPIPassphrase config,
                                  Environment environment);

// The same behind the unified interface (the markets' construction functions for the factory).
template <class C>
qz_exchanges::client::config::UnifiedConstruction create_unified(
    const SwapRules& rules, qz_exchanges::client::config::RestConfigCachedWithAPIPassphrase config,
    Environment environment) {
  auto record = co_await build(rules, std::move(config), environment);
  if (!record) co_return std::unexpected(std::move(record.error()));
  co_return qz_core::domain::exchanges::rest_caller::adapt(Expected<C>(C(std::move(*record))));
}

class Client {
 public:
  explicit Client(Record record) : record_(std::move(record)) {}

  const std::string& base_url() const { return record_.endpoint.host; }
  const std::string& client_id() const { return record_.client_id; }
  ent::Exchange exchange() const { return record_.rules.exchange; }
  std::string debug() const { return record_.debug(); }
  const Record& record() const { return record_; }

  awaitable<Expected<ent::UnifiedOrder<models::CreateOrderResult>>> place_order(ent::OrderRequest order) const;
  awaitable<Expected<ent::UnifiedOrder<models::CancelOrderResult>>> cancel_order(ent::CancelOrderRequest request) const;
  // OKX has no such call: a WARN and "OKX has no [cancel_all_orders]".
  awaitable<Expected<void>> cancel_all_orders(ent::CancelAllOrdersRequest request) const;
  awaitable<Expected<std::vector<ent::UnifiedOrder<models::GetOrderResult>>>> get_open_orders(
      std::optional<ent::CurrencyPair> pair, std::optional<ent::Params> extra) const;
  // Not offered: "<kind text> API does not support get open positions yet!".
  awaitable<Expected<std::vector<ent::UnifiedPosition>>> get_open_positions(std::optional<ent::CurrencyPair> pair,
                                                                            std::optional<ent::Params> extra) const;
  awaitable<Expected<std::vector<ent::UnifiedBalance>>> get_account_balance(
      std::optional<std::vector<std::string>> coins, std::optional<ent::Params> extra) const;
  // From the list loaded at construction (the parameters are not used).
  awaitable<Expected<ent::SymbolInfoMap>> get_symbol_info(std::optional<ent::CurrencyPair> pair,
                                                          std::optional<ent::Params> extra) const;
  // The funding rate, then the mark price, of the pair's swap.
  awaitable<Expected<ent::UnifiedFundingRate>> get_funding_rate(ent::CurrencyPair pair) const;
  awaitable<Expected<models::MarkPriceData>> get_markprice(ent::CurrencyPair pair) const;

  awaitable<Expected<std::vector<ent::UnifiedOrder<models::CreateBatchOrderResult>>>> place_batch_order(
      std::vector<ent::OrderRequest> orders) const;
  awaitable<Expected<std::vector<ent::UnifiedOrder<models::CancelBatchOrderResult>>>> cancel_batch_order(
      std::vector<ent::CancelOrderRequest> requests) const;
  awaitable<Expected<std::vector<ent::UnifiedOrder<models::ReplaceBatchOrderResult>>>> replace_batch_order(
      std::vector<ent::ReplaceOrderRequest> requests) const;

 protected:
  // A call with the given body (POST) or query (GET).
  static kit::Call post(std::string_view path, qz_core::utils::json::Value body, std::string description,
                        std::string_view operation);
  static kit::Call get(std::string_view path, Query query, std::string description, std::string_view operation);

  Record record_;
};

}  // namespace qz_exchanges::okx::swap
