// The Bybit copy-trading REST client (BybitCopyTrade) on the venue's older V3 interface
// (/contract/v3/.../copytrading/...). Built once with the copy-trading contract list (shared
// cache or the venue); its operations may run concurrently. Placing an order first closes the
// account's filled opening orders of the pair on the other side and places only what they do
// not cover. The venue offers no amendment and no order book here; cancel-all, funding rates,
// batches and spot-margin information are not implemented.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "qz-exchanges/src/bybit/copy_trade/records.hpp"
#include "qz-exchanges/src/bybit/market.hpp"

namespace qz_exchanges::bybit::copy_trade::client {

namespace ent = qz_core::domain::exchanges::entities;
namespace kit = qz_core::client::rest::request;
using boost::asio::awaitable;
using qz_core::utils::Expected;

// The copy-trading market (its category is not sent: the V3 paths name it).
inline constexpr market::Market kCopyTrade{.api = API::V3,
                                       .exchange = ent::Exchange::BybitCopyTrade,
                                       .category = "",
                                       .log_target = "qz_exchanges::bybit::copy_trade::rest::client"};

// Contracts by venue symbol.
using Record = market::Record<records::GetFuturesSymbolData>;

class Client : public market::Held<records::GetFuturesSymbolData> {
 public:
  using Operation = qz_core::domain::exchanges::rest_caller::Operation;
  static constexpr std::array kUnsupported{Operation::ReplaceOrder, Operation::GetOrderBookSnapshot};

  using Held::Held;
  static awaitable<Expected<Client>> create(qz_exchanges::client::config::RestConfigCachedWithAPI config,
                                            Environment environment);

  awaitable<Expected<ent::SymbolInfoMap>> get_symbol_info(std::optional<ent::CurrencyPair> pair,
                                                             std::optional<ent::Params> extra) const;
  // Checks everything first (hedge mode, the pair, the quantity bounds, the extra parameters,
  // which may not replace "qty", "side" or "symbol", and what is left to place after the
  // closes), then closes the filled opening orders of the pair on the opposite side and places
  // the rest. Closes that cover the whole quantity give a "ClosePosition" report; a failure
  // after a close names the orders closed.
  awaitable<Expected<ent::UnifiedOrder<records::CreateOrderResult>>> place_order(ent::OrderRequest order) const;
  // Closes a filled opening order (the extra parameters are not read).
  awaitable<Expected<ent::UnifiedOrder<records::CloseOrderResult>>> close_order(ent::OrderId id, ent::CurrencyPair pair,
                                                                               std::optional<ent::Params> extra) const;
  awaitable<Expected<ent::UnifiedOrder<records::CancelOrderResult>>> cancel_order(ent::CancelOrderRequest request) const;
  // The extra parameters (and, for the balance, the coins) are not read.
  awaitable<Expected<std::vector<ent::UnifiedOrder<records::GetOrderData>>>> get_open_orders(
      std::optional<ent::CurrencyPair> pair, std::optional<ent::Params> extra) const;
  awaitable<Expected<std::vector<ent::UnifiedPosition>>> get_open_positions(std::optional<ent::CurrencyPair> pair,
                                                                            std::optional<ent::Params> extra) const;
  awaitable<Expected<std::vector<ent::UnifiedBalance>>> get_account_balance(
      std::optional<std::vector<std::string>> coins, std::optional<ent::Params> extra) const;
};

}  // namespace qz_exchanges::bybit::copy_trade::client
