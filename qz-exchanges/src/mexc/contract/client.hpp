// The MEXC contract client: what the linear (USDT-margined) and inverse (coin-margined) futures
// clients both are, on MEXC's contract interface (api.mexc.com, /api/v1/...). The two differ
// only in their market constant: kind, log target, and the units of their unified quantities
// (base currency for linear, contracts for inverse). Built once (the contract list from the
// shared cache or the venue); its operations may run concurrently.
//
// The venue's one contract list holds both markets (records::owns): a client keeps the whole
// list but serves only its own market's contracts. It lists, prices, places and books those
// alone, refuses a pair of the other market ("This currency pair is invalid: ..") and leaves
// the other market's rows out of its open orders and positions.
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
#include "qz-exchanges/src/mexc/records.hpp"

namespace qz_exchanges::mexc::contract::client {

namespace ent = qz_core::domain::exchanges::entities;
using boost::asio::awaitable;
using qz_core::utils::Expected;
using Record = market::Record<records::SymbolInfoResult>;

class Client : public qz_exchanges::venue::Held<Record> {
 public:
  // Orders cannot be amended through the interface.
  static constexpr std::array kUnsupported{qz_core::domain::exchanges::rest_caller::Operation::ReplaceOrder};

  using Held::Held;

  // POST /api/v1/private/order/submit; the reply's order id with the request's terms.
  awaitable<Expected<ent::UnifiedOrder<records::CreateOrderResult>>> place_order(ent::OrderRequest order) const;
  // By exchange order id: POST /api/v1/private/order/cancel [id] (the entry's own refusal is a
  // failure with its code and message); by client order id: POST
  // /api/v1/private/order/cancel_with_external. A currency pair is required.
  awaitable<Expected<ent::UnifiedOrder<records::CancelOrderResult>>> cancel_order(
      ent::CancelOrderRequest request) const;
  // POST /api/v1/private/order/cancel_all for the pair's contract.
  awaitable<Expected<void>> cancel_all_orders(ent::CancelAllOrdersRequest request) const;
  // Every page of GET /api/v1/private/order/list/open_orders[/<symbol>].
  awaitable<Expected<std::vector<ent::UnifiedOrder<records::GetOrderResult>>>> get_open_orders(
      std::optional<ent::CurrencyPair> pair, std::optional<ent::Params> extra) const;
  // GET /api/v1/private/position/open_positions[?symbol=].
  awaitable<Expected<std::vector<ent::UnifiedPosition>>> get_open_positions(std::optional<ent::CurrencyPair> pair,
                                                                            std::optional<ent::Params> extra) const;
  // GET /api/v1/private/account/assets (its raw reply logged at INFO).
  awaitable<Expected<std::vector<ent::UnifiedBalance>>> get_account_balance(
      std::optional<std::vector<std::string>> coins, std::optional<ent::Params> extra) const;
  // The loaded contracts (under "BTC_USDT"), or the pair's ("Unable to find symbol info for ..").
  awaitable<Expected<ent::SymbolInfoMap>> get_symbol_info(std::optional<ent::CurrencyPair> pair,
                                                          std::optional<ent::Params> extra) const;
  // GET /api/v1/contract/depth/<symbol>?limit= (the extra "limit", else 20).
  awaitable<Expected<ent::UnifiedOrderBook>> get_order_book_snapshot(ent::CurrencyPair pair,
                                                                     std::optional<ent::Params> extra) const;

 protected:
  // The record of a contract market: connection, then the contract list (shared cache or
  // GET /api/v1/contract/detail; a refused reply is an error and is not cached).
  static awaitable<Expected<Record>> build(const market::Market& market,
                                           qz_exchanges::client::config::RestConfigCachedWithAPI config,
                                           Environment environment);

 private:
  // The listed contract of `symbol` if it is this market's, else null.
  const records::SymbolInfoResult* own_contract(const std::string& symbol) const;
  // A contract of the other futures market (listed, but not this client's).
  bool foreign(const std::string& symbol) const;
  // The pair's contract symbol ("BTC_USDT") and its row ("This currency pair is invalid: ..").
  Expected<const records::SymbolInfoResult*> contract_of(const ent::CurrencyPair& pair) const;
  // The pair's contract symbol, refused for a contract of the other market.
  Expected<std::string> own_symbol(const ent::CurrencyPair& pair) const;
};

}  // namespace qz_exchanges::mexc::contract::client
