#include "qz-exchanges/src/bybit/rest_client.hpp"

#include "qz-core/src/domain/exchanges/traits.hpp"
#include "qz-exchanges/src/bybit/unified_adapt.hpp"

namespace qz_exchanges::bybit::rest_client {

namespace rcm = bybit::rest_common;
namespace ua = bybit::unified_adapt;
namespace traits = qz_core::domain::exchanges::traits;

awaitable<std::string> ClientBase::base_url() const { co_return core_.base_url; }

// ---- Venue operations ----------------------------------------------------------------------

awaitable<Expected<ent::UnifiedOrder<models::CreateOrderResult>>> ClientBase::place_order(
    ent::OrderRequest order) const {
  co_return co_await rcm::place_order(core_, std::move(order), core_.kind.hedge_position);
}

awaitable<Expected<ent::UnifiedOrder<models::CancelOrderResult>>> ClientBase::cancel_order(
    ent::CancelOrderRequest request) const {
  co_return co_await rcm::cancel_order(core_, std::move(request));
}

awaitable<Expected<void>> ClientBase::cancel_all_orders(ent::CancelAllOrdersRequest request) const {
  co_return co_await rcm::cancel_all_orders(core_, std::move(request));
}

awaitable<Expected<std::vector<ent::UnifiedOrder<models::GetOrderResult>>>> ClientBase::get_open_orders(
    std::optional<ent::CurrencyPair> pair, std::optional<ent::Params> extra) const {
  co_return co_await rcm::get_open_orders(core_, std::move(pair), std::move(extra), core_.kind.full_pages_only);
}

awaitable<Expected<std::vector<ent::UnifiedPosition>>> ClientBase::get_open_positions(
    std::optional<ent::CurrencyPair> pair, std::optional<ent::Params> extra) const {
  co_return co_await rcm::get_open_positions(core_, std::move(pair), std::move(extra));
}

awaitable<Expected<std::vector<ent::UnifiedBalance>>> ClientBase::get_account_balance(
    std::optional<std::vector<std::string>> coins, std::optional<ent::Params> extra) const {
  co_return co_await rcm::get_account_balance(core_, std::move(coins), std::move(extra));
}

awaitable<Expected<models::SymbolInfoMap>> ClientBase::get_symbol_info(std::optional<ent::CurrencyPair> pair,
                                                                       std::optional<ent::Params>) const {
  co_return rcm::lookup_symbol_info(core_, pair);
}

awaitable<Expected<ent::UnifiedOrder<models::ReplaceOrderResult>>> ClientBase::replace_order(
    ent::ReplaceOrderRequest) const {
  co_return std::unexpected(traits::not_supported(core_.kind.exchange, "replace_order"));
}

awaitable<Expected<ent::UnifiedOrderBook>> ClientBase::get_order_book_snapshot(ent::CurrencyPair,
                                                                               std::optional<ent::Params>) const {
  co_return std::unexpected(traits::not_supported(core_.kind.exchange, "get_order_book_snapshot"));
}

awaitable<Expected<ent::UnifiedFundingRate>> ClientBase::get_funding_rate(ent::CurrencyPair pair) const {
  co_return co_await rcm::get_funding_rate(core_, std::move(pair));
}

awaitable<Expected<std::vector<ent::UnifiedOrder<models::CreateBatchOrderResult>>>> ClientBase::place_batch_order(
    std::vector<ent::OrderRequest>) const {
  co_return std::unexpected(traits::not_implemented(core_.kind.exchange, "place_batch_order"));
}

awaitable<Expected<std::vector<ent::UnifiedOrder<models::CancelBatchOrderResult>>>> ClientBase::cancel_batch_order(
    std::vector<ent::CancelOrderRequest>) const {
  co_return std::unexpected(traits::not_implemented(core_.kind.exchange, "cancel_batch_order"));
}

awaitable<Expected<std::vector<ent::UnifiedOrder<models::ReplaceBatchOrderResult>>>> ClientBase::replace_batch_order(
    std::vector<ent::ReplaceOrderRequest>) const {
  co_return std::unexpected(traits::not_implemented(core_.kind.exchange, "replace_batch_order"));
}

awaitable<Expected<std::vector<ent::UnifiedSpotMarginInfo>>> ClientBase::get_spot_margin_info(
    std::vector<std::string>) const {
  co_return std::unexpected(traits::not_implemented(core_.kind.exchange, "get_spot_margin_info"));
}

// ---- Unified interface ---------------------------------------------------------------------

rc::UnifiedTask<rc::OrderResponse> ClientBase::unified_create_order(ent::OrderRequest request) {
  co_return ua::order(co_await place_order(std::move(request)));
}
rc::UnifiedTask<rc::OrderResponse> ClientBase::unified_replace_order(ent::ReplaceOrderRequest request) {
  co_return ua::order(co_await replace_order(std::move(request)));
}
rc::UnifiedTask<rc::OrderResponse> ClientBase::unified_cancel_order(ent::CancelOrderRequest request) {
  co_return ua::order(co_await cancel_order(std::move(request)));
}
rc::UnifiedTask<void> ClientBase::unified_cancel_all_orders(ent::CancelAllOrdersRequest request) {
  co_return ua::pass(co_await cancel_all_orders(std::move(request)));
}
rc::UnifiedTask<std::vector<ent::UnifiedGetOrder>> ClientBase::unified_get_open_orders(
    std::optional<ent::CurrencyPair> symbol, std::optional<ent::Params> params) {
  co_return ua::open_orders(co_await get_open_orders(std::move(symbol), std::move(params)));
}
rc::UnifiedTask<std::vector<ent::UnifiedPosition>> ClientBase::unified_get_open_positions(
    std::optional<ent::CurrencyPair> symbol, std::optional<ent::Params> params) {
  co_return ua::pass(co_await get_open_positions(std::move(symbol), std::move(params)));
}
rc::UnifiedTask<std::vector<ent::UnifiedBalance>> ClientBase::unified_get_wallet_balance(
    std::optional<std::vector<std::string>> coins, std::optional<ent::Params> params) {
  co_return ua::pass(co_await get_account_balance(std::move(coins), std::move(params)));
}
rc::UnifiedTask<models::SymbolInfoMap> ClientBase::unified_symbol_info(std::optional<ent::CurrencyPair> symbol,
                                                                       std::optional<ent::Params> params) {
  co_return ua::pass(co_await get_symbol_info(std::move(symbol), std::move(params)));
}
rc::UnifiedTask<ent::UnifiedOrderBook> ClientBase::unified_order_book_snapshot(ent::CurrencyPair symbol,
                                                                               std::optional<ent::Params> params) {
  co_return ua::pass(co_await get_order_book_snapshot(std::move(symbol), std::move(params)));
}
rc::UnifiedTask<ent::UnifiedFundingRate> ClientBase::unified_funding_rate(ent::CurrencyPair symbol) {
  co_return ua::pass(co_await get_funding_rate(std::move(symbol)));
}
rc::UnifiedTask<std::vector<rc::OrderResponse>> ClientBase::unified_batch_create_order(
    std::vector<ent::OrderRequest> requests) {
  co_return ua::orders(co_await place_batch_order(std::move(requests)));
}
rc::UnifiedTask<std::vector<rc::OrderResponse>> ClientBase::unified_batch_replace_order(
    std::vector<ent::ReplaceOrderRequest> requests) {
  co_return ua::orders(co_await replace_batch_order(std::move(requests)));
}
rc::UnifiedTask<std::vector<rc::OrderResponse>> ClientBase::unified_batch_cancel_order(
    std::vector<ent::CancelOrderRequest> requests) {
  co_return ua::orders(co_await cancel_batch_order(std::move(requests)));
}
rc::UnifiedTask<std::vector<ent::UnifiedSpotMarginInfo>> ClientBase::unified_get_spot_margin_info(
    std::vector<std::string> coins) {
  co_return ua::pass(co_await get_spot_margin_info(std::move(coins)));
}

}  // namespace qz_exchanges::bybit::rest_client
