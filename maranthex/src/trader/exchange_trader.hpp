// The exchange trader of live runs: orders go to the venues through one unified REST client
// per exchange kind, the account's orders come back on Bybit's private order stream.
//
// This header also holds the trader's pure steps, each usable on its own:
//   complete_order       client order id, truncation to the instrument's precision, and for
//                        the Bybit kinds the broker code of BYBIT_BROKER_CODE under "Referer"
//   balance_query        the coin (and account type) whose balance a kind's pair trades on
//   order_topic          the private order topic of a kind
//   convert_order_to_order_update
//                        a pushed order record into a UnifiedOrderUpdate, with the
//                        instrument of its kind looked up by the record's own symbol text
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "exchange/bybit/src/ws/models/private_.hpp"
#include "maranthex/src/trader/mod.hpp"

namespace maranthex::trader::exchange_trader {

inline constexpr const char* kTarget = "maranthex::trader::exchange_trader";
inline constexpr const char* kBrokerCodeVar = "BYBIT_BROKER_CODE";

inline constexpr const char* kNoState = "MULTISYMBOL TODO";
inline constexpr const char* kNoLinearClient = "MULTIEXCHANGE TODO";
inline constexpr const char* kNoSymbolInfo = "Initalized on startup";
inline constexpr const char* kNoClient =
    "Attempted to place order on exchange that had no api credentials passed in by exchange-keys.json";
inline constexpr const char* kNoClientStop = "Attempted to create order on an exchange that had no api credentials passed in";
inline constexpr const char* kNoBalance = "Available balance should exist before placing order";
inline constexpr const char* kNotLocal =
    "Exchange Trader does not maintain an order-pool nor does it maintain user's stop-orders.";

using entities::Params;
using entities::market::SymbolInfoMap;
using PrivateOrder = bybit::ws::models::private_::Order;
using RestClient = qz_core::domain::exchanges::rest_caller::UnifiedRestClient;
// One REST client per exchange kind; fixed once the trader is built.
using RestClients = std::map<Exchange, std::unique_ptr<RestClient>>;

// BybitSpot, BybitLinear, BybitOption, BybitInverse, BybitCopyTrade, BybitSpotMargin.
bool is_bybit(Exchange exchange);

// The order as it is sent for `exchange`, from the kind's state: the client order id kept or
// made from the state's bot id; quantity, price and a stop's trigger price truncated toward
// zero to the pair's precisions; extra parameters present; for the Bybit kinds "Referer" set
// to BYBIT_BROKER_CODE (read now; the empty text when unset). Fails with "Initalized on
// startup" for a pair without instrument information and with "Available balance should
// exist before placing order" for a state without balance history.
Expected<OrderRequest> complete_order(OrderRequest order, Exchange exchange, const TraderState& state);

// What the available balance of a pair is asked for: the coin (the quote of spot and linear
// kinds, the base of inverse kinds) and, for Bybit, the account type ("UNIFIED", or
// "CONTRACT" for inverse). Other kinds fail with "Invalid exchange <kind> (cannot be inverse
// and spot/linear at the same time)".
struct BalanceQuery {
  std::string coin;
  std::optional<Params> params;
};
Expected<BalanceQuery> balance_query(Exchange exchange, const CurrencyPair& symbol);

// "order.spot", "order.linear", "order.inverse", "order.option"; none for other kinds.
std::optional<bybit::ws::models::private_::Topic> order_topic(Exchange exchange);

// The exchange kind of an order record's category ("spot", "linear", "inverse", "option").
std::optional<Exchange> category_exchange(std::string_view category);

// One pushed order as a unified order update. `instruments` is the instrument list of the
// record's kind (venue symbol text -> information); the record's `symbol` is looked up in it.
// Fails, naming the record, for a category outside the four, an unknown symbol, an order
// type UNKNOWN, a positionIdx above 2, an option without option information, a spot market
// buy without a positive price, and times out of range.
Expected<UnifiedOrderUpdate> convert_order_to_order_update(const PrivateOrder& order, const SymbolInfoMap& instruments);

// The instrument lists of the trader's kinds, as pushed orders need them: a kind's list is
// fetched through its client (`unified_symbol_info` without a symbol) when first needed and
// kept. A symbol missing from a kept list makes one more fetch (an instrument listed since),
// once per symbol. Safe to use from several tasks.
class InstrumentLists {
 public:
  explicit InstrumentLists(std::shared_ptr<const RestClients> clients) : clients_(std::move(clients)) {}

  // The list of `exchange` that holds `symbol` if the venue knows it; an error when the kind
  // has no client or the fetch fails.
  boost::asio::awaitable<Expected<std::shared_ptr<const SymbolInfoMap>>> lookup(Exchange exchange, std::string symbol);

 private:
  boost::asio::awaitable<Expected<std::shared_ptr<const SymbolInfoMap>>> fetch(Exchange exchange);

  std::shared_ptr<const RestClients> clients_;
  std::mutex mutex_;
  std::map<Exchange, std::shared_ptr<const SymbolInfoMap>> lists_;
  std::set<std::pair<Exchange, std::string>> refetched_;
};

}  // namespace maranthex::trader::exchange_trader
