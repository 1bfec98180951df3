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

#include "qz-core/src/domain/exchanges/rest_caller.hpp"
#include "qz-exchanges/src/mexc/market.hpp"
#include "qz-exchanges/src/mexc/records.hpp"
#include "qz-exchanges/src/venue/operations.hpp"

namespace qz_exchanges::mexc::contract::client {

using Record = market::Record<records::SymbolInfoResult>;

class Client : public qz_exchanges::venue::Held<Record> {
 public:
  // Orders cannot be amended through the interface.
  static constexpr std::array kUnsupported{qz_core::domain::exchanges::rest_caller::Operation::ReplaceOrder};

  using Held::Held;

  QZ_VENUE_ORDER_OPERATIONS(records::CreateOrderResult, records::CancelOrderResult, records::GetOrderResult);
  QZ_VENUE_ACCOUNT_OPERATIONS;
  QZ_VENUE_MARKET_OPERATIONS;

 protected:
  // The record of a contract market: connection, then the contract list (shared cache or
  // GET /api/v1/contract/detail; a refused reply is an error and is not cached).
  static awaitable<Expected<Record>> build(const market::Market& market,
                                           qz_exchanges::client::config::RestConfigCachedWithAPI config,
                                           Environment environment);

 private:
  using Listed = venue::Listed<records::SymbolInfoResult>;
  // The listed contract of `symbol` if it is this market's, else null.
  const records::SymbolInfoResult* own_contract(const Listed& listed, const std::string& symbol) const;
  // A contract of the other futures market (listed, but not this client's).
  bool foreign(const Listed& listed, const std::string& symbol) const;
  // The pair's contract symbol ("BTC_USDT") and its row ("This currency pair is invalid: ..").
  Expected<const records::SymbolInfoResult*> contract_of(const Listed& listed, const ent::CurrencyPair& pair) const;
  // The pair's contract symbol, refused for a contract of the other market.
  Expected<std::string> own_symbol(const ent::CurrencyPair& pair) const;
};

}  // namespace qz_exchanges::mexc::contract::client
