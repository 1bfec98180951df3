// The KuCoin futures market client, one for the linear (USDT-margined) and the inverse
// (coin-margined) market: the record a built client holds, its construction and its operations.
//
// A client signs every request (signer.hpp), checks every reply (error.hpp), reads the venue's
// records (records.hpp) and builds its requests from orders.hpp. It is built once: the active
// contract list comes from the shared cache under the kind's own key or from KuCoin, and the
// client keeps its market's contracts (linear ones or inverse ones) by contract symbol, with
// their unified records under the same keys, read again where a call or a reply names a contract
// the list lacks (venue::Listing: each operation takes one reading of it, so operations may run
// concurrently).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "qz-exchanges/src/kucoin/market.hpp"
#include "qz-exchanges/src/venue/operations.hpp"
#include "qz-exchanges/src/venue/row_list.hpp"

namespace qz_exchanges::kucoin::contract {

using ent::Environment;
using market::Market;

// The market's contracts as fetched (only those it trades) and cached.
using ContractList = venue::RowList<records::SymbolInfoResult>;

// What a built client holds: connection, contracts by contract symbol ("XBTUSDTM") with their
// unified records under the same keys, and the list's refresh.
using Record = venue::Record<Market, records::SymbolInfoResult>;
using Listing = venue::Listing<records::SymbolInfoResult>;

// The unified record of a contract: the pair with bitcoin as "BTC" (KuCoin's "XBT"), the
// precisions of the tick size and of one lot, the tick size, and the order bounds in the
// market's unit (linear: lot_size and max_order_qty lots times the multiplier in base units;
// inverse: contracts), the amounts in lots, and the multiplier (inverse: its magnitude).
ent::UnifiedSymbolInfo unified_row(const records::SymbolInfoResult& row, const Market& market);

// The active contracts of the market from KuCoin (GET /api/v1/contracts/active): a contract that
// does not read is left out with a WARN, and so are the other market's.
awaitable<Expected<ContractList>> fetch_contracts(const venue::Connection<Market>& connection);

// Builds the record: `venue::load` (client id "kucoin-linear_contract" / "kucoin-inverse_contract"
// by default, signer, transport, host, the contract list from the shared cache under the kind's
// key or from KuCoin).
awaitable<Expected<Record>> build(const Market& market, qz_exchanges::client::config::RestConfigCachedWithAPI config,
                                  Environment environment);

// A market client C (a `Client` with its market's extras) over `build`'s record.
template <class C>
awaitable<Expected<C>> create(const Market& market, qz_exchanges::client::config::RestConfigCachedWithAPI config,
                              Environment environment) {
  auto building = build(market, std::move(config), environment);
  auto record = co_await std::move(building);
  if (!record) co_return std::unexpected(std::move(record.error()));
  co_return C(std::move(*record));
}

class Client : public venue::Held<Record> {
 public:
  using Held::Held;

  QZ_VENUE_ORDER_OPERATIONS(records::CreateOrderResult, records::CancelOrderResult, records::GetOrderResult);
  QZ_VENUE_ACCOUNT_OPERATIONS;
  venue::operation::SymbolInfo get_symbol_info;
  venue::operation::FundingRate get_funding_rate;

 protected:
  // The level-2 snapshot of the pair's contract, sizes in the market's unit.
  awaitable<Expected<ent::UnifiedOrderBook>> order_book(ent::CurrencyPair pair) const;
  // The contracts for a call naming `pairs` (the unified BTC/USDT or the venue's XBT/USDTM): the
  // listing, read again where it finds no contract of a pair.
  awaitable<Expected<Listing::Reading>> contracts_for(const std::vector<ent::CurrencyPair>& pairs,
                                                      std::string_view operation,
                                                      venue::Recall recall = venue::Recall::Names) const;
};

}  // namespace qz_exchanges::kucoin::contract
