// The MEXC spot client (MexcSpot) on MEXC's spot v3 interface (api.mexc.com, /api/v3/...):
// Binance-shaped, built on the Binance pieces (query signature, cancellation query, open-order
// filters, error reader, depth record) with MEXC's key header "X-MEXC-APIKEY", order types,
// text order ids and account. Built once (exchange information from the shared cache or the
// venue); its operations may run concurrently.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "qz-core/src/domain/exchanges/entities/balance.hpp"
#include "qz-core/src/domain/exchanges/entities/market.hpp"
#include "qz-core/src/domain/exchanges/entities/order.hpp"
#include "qz-core/src/domain/exchanges/entities/position.hpp"
#include "qz-core/src/domain/exchanges/rest_caller.hpp"
#include "qz-exchanges/src/client/config.hpp"
#include "qz-exchanges/src/mexc/market.hpp"
#include "qz-exchanges/src/mexc/spot/records.hpp"

namespace qz_exchanges::mexc::spot::client {

namespace ent = qz_core::domain::exchanges::entities;
using boost::asio::awaitable;
using qz_core::utils::Expected;
using Record = market::Record<records::SymbolData>;

inline constexpr market::Market kSpot{
    .api = API::Spot, .exchange = ent::Exchange::MexcSpot, .log_target = "qz_exchanges::mexc::spot::rest::client"};

class Client final : public qz_exchanges::venue::Held<Record> {
 public:
  static constexpr std::array kUnsupported{qz_core::domain::exchanges::rest_caller::Operation::ReplaceOrder};

  using Held::Held;
  static awaitable<Expected<Client>> create(qz_exchanges::client::config::RestConfigCachedWithAPI config,
                                            Environment environment);

  // POST /api/v3/order (a market buy with a price by value: quoteOrderQty).
  awaitable<Expected<ent::UnifiedOrder<records::CreateOrderResult>>> place_order(ent::OrderRequest order) const;
  // DELETE /api/v3/order by orderId or origClientOrderId; a currency pair is required.
  awaitable<Expected<ent::UnifiedOrder<records::CancelOrderResult>>> cancel_order(
      ent::CancelOrderRequest request) const;
  // DELETE /api/v3/openOrders for the pair.
  awaitable<Expected<void>> cancel_all_orders(ent::CancelAllOrdersRequest request) const;
  // GET /api/v3/openOrders: the venue lists one symbol at a time, so a pair is required.
  awaitable<Expected<std::vector<ent::UnifiedOrder<records::GetOrderResult>>>> get_open_orders(
      std::optional<ent::CurrencyPair> pair, std::optional<ent::Params> extra) const;
  // Spot holds no positions: "Rest API does not support get open positions!".
  awaitable<Expected<std::vector<ent::UnifiedPosition>>> get_open_positions(std::optional<ent::CurrencyPair> pair,
                                                                            std::optional<ent::Params> extra) const;
  // GET /api/v3/account: one balance per asset.
  awaitable<Expected<std::vector<ent::UnifiedBalance>>> get_account_balance(
      std::optional<std::vector<std::string>> coins, std::optional<ent::Params> extra) const;
  awaitable<Expected<ent::SymbolInfoMap>> get_symbol_info(std::optional<ent::CurrencyPair> pair,
                                                          std::optional<ent::Params> extra) const;
  // GET /api/v3/depth (the extra "limit", else 20).
  awaitable<Expected<ent::UnifiedOrderBook>> get_order_book_snapshot(ent::CurrencyPair pair,
                                                                     std::optional<ent::Params> extra) const;
};

}  // namespace qz_exchanges::mexc::spot::client
