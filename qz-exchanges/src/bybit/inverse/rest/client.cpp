#include "qz-exchanges/src/bybit/inverse/rest/client.hpp"

#include "qz-core/src/domain/exchanges/traits.hpp"
#include "qz-exchanges/src/bybit/unified_adapt.hpp"

namespace qz_exchanges::bybit::inverse::rest::client {

namespace rcm = bybit::rest_common;
namespace ua = bybit::unified_adapt;
namespace json = qz_core::utils::json;

const rcm::Kind& kind() {
  static const rcm::Kind k{API::InverseV5, ent::Exchange::BybitInverse, "inverse", kLogTarget};
  return k;
}

awaitable<Expected<std::unique_ptr<Client>>> Client::create(qz_exchanges::client::config::RestConfigCachedWithAPI config,
                                                            Environment environment) {
  auto core = co_await rcm::build(kind(), std::move(config), environment);
  if (!core) co_return std::unexpected(core.error());
  co_return std::unique_ptr<Client>(new Client(std::move(*core)));
}

awaitable<std::string> Client::base_url() const { co_return core_.base_url; }

// ---- Venue operations ----------------------------------------------------------------------

awaitable<Expected<ent::UnifiedOrder<models::CreateOrderResult>>> Client::place_order(ent::OrderRequest order) const {
  // The body is the linear placement's (venue order types, trigger fields of stop orders,
  // post-only only on limit orders) with category "inverse"; positionIdx is always "0".
  co_return co_await rcm::place_order(core_, std::move(order), false);
}

awaitable<Expected<ent::UnifiedOrder<models::CancelOrderResult>>> Client::cancel_order(
    ent::CancelOrderRequest request) const {
  co_return co_await rcm::cancel_order(core_, std::move(request));
}

awaitable<Expected<void>> Client::cancel_all_orders(ent::CancelAllOrdersRequest request) const {
  co_return co_await rcm::cancel_all_orders(core_, std::move(request));
}

awaitable<Expected<std::vector<ent::UnifiedOrder<models::GetOrderResult>>>> Client::get_open_orders(
    std::optional<ent::CurrencyPair> pair, std::optional<ent::Params> extra) const {
  co_return co_await rcm::get_open_orders(core_, std::move(pair), std::move(extra), false);
}

awaitable<Expected<std::vector<ent::UnifiedPosition>>> Client::get_open_positions(
    std::optional<ent::CurrencyPair> pair, std::optional<ent::Params> extra) const {
  co_return co_await rcm::get_open_positions(core_, std::move(pair), std::move(extra));
}

awaitable<Expected<std::vector<ent::UnifiedBalance>>> Client::get_account_balance(
    std::optional<std::vector<std::string>> coins, std::optional<ent::Params> extra) const {
  co_return co_await rcm::get_account_balance(core_, std::move(coins), std::move(extra));
}

awaitable<Expected<models::SymbolInfoMap>> Client::get_symbol_info(std::optional<ent::CurrencyPair> pair,
                                                                   std::optional<ent::Params>) const {
  co_return rcm::lookup_symbol_info(core_, pair);
}

awaitable<Expected<ent::UnifiedOrder<models::ReplaceOrderResult>>> Client::replace_order(ent::ReplaceOrderRequest) const {
  co_return std::unexpected(qz_core::domain::exchanges::traits::not_supported(ent::Exchange::BybitInverse, "replace_order"));
}

awaitable<Expected<ent::UnifiedOrderBook>> Client::get_order_book_snapshot(ent::CurrencyPair, std::optional<ent::Params>) const {
  co_return std::unexpected(qz_core::domain::exchanges::traits::not_supported(ent::Exchange::BybitInverse, "get_order_book_snapshot"));
}

awaitable<Expected<ent::UnifiedFundingRate>> Client::get_funding_rate(ent::CurrencyPair pair) const {
  co_return co_await rcm::get_funding_rate(core_, std::move(pair));
}


awaitable<Expected<std::vector<ent::UnifiedOrder<models::CreateBatchOrderResult>>>> Client::place_batch_order(std::vector<ent::OrderRequest>) const {
  co_return std::unexpected(qz_core::domain::exchanges::traits::not_implemented(ent::Exchange::BybitInverse, "place_batch_order"));
}

awaitable<Expected<std::vector<ent::UnifiedOrder<models::CancelBatchOrderResult>>>> Client::cancel_batch_order(std::vector<ent::CancelOrderRequest>) const {
  co_return std::unexpected(qz_core::domain::exchanges::traits::not_implemented(ent::Exchange::BybitInverse, "cancel_batch_order"));
}

awaitable<Expected<std::vector<ent::UnifiedOrder<models::ReplaceBatchOrderResult>>>> Client::replace_batch_order(std::vector<ent::ReplaceOrderRequest>) const {
  co_return std::unexpected(qz_core::domain::exchanges::traits::not_implemented(ent::Exchange::BybitInverse, "replace_batch_order"));
}

awaitable<Expected<std::vector<ent::UnifiedSpotMarginInfo>>> Client::get_spot_margin_info(
    std::vector<std::string>) const {
  co_return std::unexpected(
      qz_core::domain::exchanges::traits::not_implemented(ent::Exchange::BybitInverse, "get_spot_margin_info"));
}

// ---- Unified interface ---------------------------------------------------------------------

rc::UnifiedTask<rc::OrderResponse> Client::unified_create_order(ent::OrderRequest request) {
  co_return ua::order(co_await place_order(std::move(request)));
}
rc::UnifiedTask<rc::OrderResponse> Client::unified_replace_order(ent::ReplaceOrderRequest request) {
  co_return ua::order(co_await replace_order(std::move(request)));
}
rc::UnifiedTask<rc::OrderResponse> Client::unified_cancel_order(ent::CancelOrderRequest request) {
  co_return ua::order(co_await cancel_order(std::move(request)));
}
rc::UnifiedTask<void> Client::unified_cancel_all_orders(ent::CancelAllOrdersRequest request) {
  co_return ua::pass(co_await cancel_all_orders(std::move(request)));
}
rc::UnifiedTask<std::vector<ent::UnifiedGetOrder>> Client::unified_get_open_orders(
    std::optional<ent::CurrencyPair> symbol, std::optional<ent::Params> params) {
  co_return ua::open_orders(co_await get_open_orders(std::move(symbol), std::move(params)));
}
rc::UnifiedTask<std::vector<ent::UnifiedPosition>> Client::unified_get_open_positions(
    std::optional<ent::CurrencyPair> symbol, std::optional<ent::Params> params) {
  co_return ua::pass(co_await get_open_positions(std::move(symbol), std::move(params)));
}
rc::UnifiedTask<std::vector<ent::UnifiedBalance>> Client::unified_get_wallet_balance(
    std::optional<std::vector<std::string>> coins, std::optional<ent::Params> params) {
  co_return ua::pass(co_await get_account_balance(std::move(coins), std::move(params)));
}
rc::UnifiedTask<models::SymbolInfoMap> Client::unified_symbol_info(std::optional<ent::CurrencyPair> symbol,
                                                                   std::optional<ent::Params> params) {
  co_return ua::pass(co_await get_symbol_info(std::move(symbol), std::move(params)));
}
rc::UnifiedTask<ent::UnifiedOrderBook> Client::unified_order_book_snapshot(ent::CurrencyPair symbol,
                                                                           std::optional<ent::Params> params) {
  co_return ua::pass(co_await get_order_book_snapshot(std::move(symbol), std::move(params)));
}
rc::UnifiedTask<ent::UnifiedFundingRate> Client::unified_funding_rate(ent::CurrencyPair symbol) {
  co_return ua::pass(co_await get_funding_rate(std::move(symbol)));
}
rc::UnifiedTask<std::vector<rc::OrderResponse>> Client::unified_batch_create_order(
    std::vector<ent::OrderRequest> requests) {
  co_return ua::orders(co_await place_batch_order(std::move(requests)));
}
rc::UnifiedTask<std::vector<rc::OrderResponse>> Client::unified_batch_replace_order(
    std::vector<ent::ReplaceOrderRequest> requests) {
  co_return ua::orders(co_await replace_batch_order(std::move(requests)));
}
rc::UnifiedTask<std::vector<rc::OrderResponse>> Client::unified_batch_cancel_order(
    std::vector<ent::CancelOrderRequest> requests) {
  co_return ua::orders(co_await cancel_batch_order(std::move(requests)));
}
rc::UnifiedTask<std::vector<ent::UnifiedSpotMarginInfo>> Client::unified_get_spot_margin_info(
    std::vector<std::string> coins) {
  co_return ua::pass(co_await get_spot_margin_info(std::move(coins)));
}

}  // namespace qz_exchanges::bybit::inverse::rest::client
