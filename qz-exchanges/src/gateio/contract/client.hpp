// The Gate.io futures client written once for the USDT- and BTC-settled markets, under their
// row of `Rules` (rules.hpp). Each kind's client derives from it, makes public the operations
// its market offers (the unified adapter refuses the rest) and has its `create`.
//
// Every construction downloads the contract list (the client checks orders against it); the
// unified symbol map comes from the shared cache while the cached map holds every listed
// contract (market::cached_symbols). A contract that does not read or convert is left out with
// a WARN. Lists of rows (open orders, positions) leave out a row that does not read or convert,
// with a WARN; a batch reply is read element by element.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "qz-core/src/domain/exchanges/entities/order.hpp"
#include "qz-exchanges/src/client/config.hpp"
#include "qz-exchanges/src/gateio/contract/rules.hpp"
#include "qz-exchanges/src/gateio/records.hpp"

namespace qz_exchanges::gateio::contract {

namespace ent = qz_core::domain::exchanges::entities;
using boost::asio::awaitable;
using qz_core::utils::Expected;

// A built client's state: its record (connection, contracts by name, unified map, refresh) and
// the spot host's endpoint.
struct Built {
  market::Record<records::Contract> record;
  kit::Endpoint spot_endpoint;
};

// Connects through the venue's descriptor (Demo refused first), downloads the contract list
// (every construction: orders are checked against it), and fills the unified symbol map from the
// cache or the download (market::cached_symbols). `refresh` downloads, converts and stores again.
awaitable<Expected<Built>> build(const Rules& rules, qz_exchanges::client::config::RestConfigCachedWithAPI config,
                                 Environment environment);

// The market's own contract records of a fresh download of the list (GET
// /futures/{settle}/contracts), by name; a contract that does not read is left out with a WARN.
awaitable<Expected<orders::Contracts>> native_contracts(const market::Connection& connection, const Rules& rules);
// Their unified map, as the construction converts them (under BASE_QUOTE; a contract that does not
// convert is left out with a WARN).
ent::SymbolInfoMap unified_contracts(const orders::Contracts& contracts, const Rules& rules);

class Client : public venue::Held<market::Record<records::Contract>> {
 public:
  Client(Built built, const Rules& rules);

  const orders::Contracts& contracts() const { return record_.symbol_info; }
  const Rules& rules() const { return rules_; }

 protected:
  // A stop order is sent as a price-triggered order (its reply names only the order id; the
  // unified order takes the rest from the request).
  awaitable<Expected<ent::UnifiedOrder<records::CreateOrderResult>>> place_order(ent::OrderRequest order) const;
  awaitable<Expected<ent::UnifiedOrder<records::ReplaceOrderResult>>> replace_order(
      ent::ReplaceOrderRequest request) const;
  // By exchange or client order id; the pair is not needed. An id Gate.io does not know among
  // the orders (ORDER_NOT_FOUND) is cancelled among the price-triggered orders, where stop
  // orders live.
  awaitable<Expected<ent::UnifiedOrder<records::CancelOrderResult>>> cancel_order(
      ent::CancelOrderRequest request) const;
  // The reply is not read; a refusal (or any non-2xx status) fails the call.
  awaitable<Expected<void>> cancel_all_orders(ent::CancelAllOrdersRequest request) const;
  // "Symbol is required!" without a pair.
  awaitable<Expected<std::vector<ent::UnifiedOrder<records::GetOrderResult>>>> get_open_orders(
      std::optional<ent::CurrencyPair> pair, std::optional<ent::Params> extra) const;
  // Every position of the account; the pair and the extras are not used.
  awaitable<Expected<std::vector<ent::UnifiedPosition>>> get_open_positions(std::optional<ent::CurrencyPair> pair,
                                                                            std::optional<ent::Params> extra) const;
  // Per Rules::balance; the coins and extras are not used.
  awaitable<Expected<std::vector<ent::UnifiedBalance>>> get_account_balance(
      std::optional<std::vector<std::string>> coins, std::optional<ent::Params> extra) const;
  awaitable<Expected<ent::SymbolInfoMap>> get_symbol_info(std::optional<ent::CurrencyPair> pair,
                                                          std::optional<ent::Params> extra) const;
  // A hundred levels a side.
  awaitable<Expected<ent::UnifiedOrderBook>> get_order_book_snapshot(ent::CurrencyPair pair,
                                                                     std::optional<ent::Params> extra) const;
  awaitable<Expected<ent::UnifiedFundingRate>> get_funding_rate(ent::CurrencyPair pair) const;
  // Plain orders only (a stop order in a batch is refused before anything is sent). Every
  // element of the reply is returned in order: a refused one with its verdict (and a WARN), a
  // placed one that does not convert with its ids (and a WARN).
  awaitable<Expected<std::vector<ent::UnifiedOrder<records::CreateBatchOrderResult>>>> place_batch_order(
      std::vector<ent::OrderRequest> orders) const;

 private:
  // Paths under /api/v4/futures/{settle}.
  struct Paths {
    std::string orders, price_orders, batch_orders, positions, order_book, contracts, accounts;
  };

  awaitable<Expected<ent::UnifiedOrder<records::CreateOrderResult>>> place_trigger_order(
      const ent::OrderRequest& order, const records::Contract& contract) const;

  Rules rules_;
  kit::Endpoint spot_endpoint_;
  Paths paths_;
};

}  // namespace qz_exchanges::gateio::contract
