// The KuCoin futures market client, one for the linear (USDT-margined) and the inverse
// (coin-margined) market: the description of a market (`Market`, one constant per kind), the
// record a built client holds, its construction and its operations.
//
// A client signs every request (signer.hpp), checks every reply (error.hpp), reads the venue's
// records (records.hpp) and builds its requests from orders.hpp. It is built once: the active
// contract list comes from the shared cache under the kind's own key or from KuCoin, and the
// client keeps its market's contracts (linear ones or inverse ones) by contract symbol, with
// their unified records under the same keys. It never changes afterwards, so its operations
// may run concurrently.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "qz-core/src/client/rest/request.hpp"
#include "qz-core/src/domain/exchanges/entities/balance.hpp"
#include "qz-core/src/domain/exchanges/entities/market.hpp"
#include "qz-core/src/domain/exchanges/entities/order.hpp"
#include "qz-core/src/domain/exchanges/entities/position.hpp"
#include "qz-core/src/utils/error.hpp"
#include "qz-exchanges/src/client/config.hpp"
#include "qz-exchanges/src/kucoin/hosts.hpp"
#include "qz-exchanges/src/kucoin/orders.hpp"
#include "qz-exchanges/src/kucoin/records.hpp"

namespace qz_exchanges::kucoin::market {

namespace ent = qz_core::domain::exchanges::entities;
namespace kit = qz_core::client::rest::request;
using boost::asio::awaitable;
using ent::Environment;
using hosts::API;
using qz_core::utils::Expected;

// One KuCoin futures market: one constant per kind (its client's header holds it).
struct Market {
  API api;
  ent::Exchange exchange;
  std::string_view log_target;  // "qz_exchanges::kucoin::linear::client"
  orders::Sizing sizing;
  bool inverse;  // which contracts of the list the market trades
};

// What a built client holds; it never changes.
struct Record {
  Market market;
  kit::Endpoint endpoint;
  std::string client_id;
  Environment env = Environment::Mainnet;
  records::Contracts symbol_info;          // by contract symbol ("XBTUSDTM")
  ent::SymbolInfoMap unified_symbol_info;  // by contract symbol

  std::string debug() const;
};

// The unified record of a contract: the pair with bitcoin as "BTC" (KuCoin's "XBT"), the
// precisions of the tick size and of one lot, the tick size, and the order bounds in the
// market's unit (linear: lot_size and max_order_qty lots times the multiplier in base units;
// inverse: contracts), the amounts in lots, and the multiplier (inverse: its magnitude).
ent::UnifiedSymbolInfo unified_row(const records::SymbolInfoResult& row, const Market& market);

// The signed transport of a market's REST host for an environment, with `client_id` as the
// account of its log lines. The secret becomes the signer's key; the caller wipes its copy.
kit::Endpoint endpoint(const Market& market, const std::string& client_id, Environment environment,
                       std::string api_key, std::string_view api_secret, std::string_view api_passphrase);

// The active contract list from KuCoin (GET /api/v1/contracts/active): a contract that does
// not read is left out with a WARN.
awaitable<Expected<std::vector<records::SymbolInfoResult>>> fetch_contracts(const kit::Endpoint& endpoint);

// Builds the record: client id (default "kucoin-linear_contract" / "kucoin-inverse_contract"),
// signer, transport, host, then the contract list from the shared cache (key
// hosts::cache_key) or from KuCoin, of which the market's contracts are kept.
awaitable<Expected<Record>> build(const Market& market,
                                  qz_exchanges::client::config::RestConfigCachedWithAPIPassphrase config,
                                  Environment environment);

class Client {
 public:
  explicit Client(Record record) : record_(std::move(record)) {}

  const std::string& base_url() const { return record_.endpoint.host; }
  const std::string& client_id() const { return record_.client_id; }
  ent::Exchange exchange() const { return record_.market.exchange; }
  std::string debug() const { return record_.debug(); }
  const Record& record() const { return record_; }

  // The order on the contract its pair names (the unified BTC/USDT or the venue's XBT/USDTM),
  // sized in whole lots. The client order id sent (the request's, or a new UUID) is the one
  // returned.
  awaitable<Expected<ent::UnifiedOrder<records::CreateOrderResult>>> place_order(ent::OrderRequest order) const;
  // By exchange order id, or by client order id (with the pair's contract when one is given).
  awaitable<Expected<ent::UnifiedOrder<records::CancelOrderResult>>> cancel_order(
      ent::CancelOrderRequest request) const;
  awaitable<Expected<void>> cancel_all_orders(ent::CancelAllOrdersRequest request) const;
  // Every page of the account's active orders (at most 100 pages of 100).
  awaitable<Expected<std::vector<ent::UnifiedOrder<records::GetOrderResult>>>> get_open_orders(
      std::optional<ent::CurrencyPair> pair, std::optional<ent::Params> extra) const;
  // Not offered: positions come from the private stream.
  awaitable<Expected<std::vector<ent::UnifiedPosition>>> get_open_positions(std::optional<ent::CurrencyPair> pair,
                                                                            std::optional<ent::Params> extra) const;
  // The account overview, once for the account or once per asked currency; bitcoin is "BTC"
  // on the unified side (asked and reported), "XBT" at KuCoin.
  awaitable<Expected<std::vector<ent::UnifiedBalance>>> get_account_balance(
      std::optional<std::vector<std::string>> coins, std::optional<ent::Params> extra) const;
  // From the contracts loaded at construction: all, or the one a pair names.
  awaitable<Expected<ent::SymbolInfoMap>> get_symbol_info(std::optional<ent::CurrencyPair> pair,
                                                          std::optional<ent::Params> extra) const;
  // The contract's funding rate and the time of the next funding; a contract without a rate
  // or a funding time is an error, never a rate of 0 or the present time.
  awaitable<Expected<ent::UnifiedFundingRate>> get_funding_rate(ent::CurrencyPair pair) const;

 protected:
  // The level-2 snapshot of the pair's contract, sizes in the market's unit.
  awaitable<Expected<ent::UnifiedOrderBook>> order_book(ent::CurrencyPair pair) const;

  Record record_;
};

}  // namespace qz_exchanges::kucoin::market
