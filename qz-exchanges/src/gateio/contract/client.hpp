// The Gate.io futures client written once for the USDT- and BTC-settled markets, under their
// row of `Rules` (rules.hpp). Each kind's client derives from it, makes public the operations
// its market offers (the unified adapter refuses the rest) and has its `create`.
//
// Every construction downloads the contract list (the client checks orders against it); the
// unified symbol map comes from the shared cache while the cached map holds every listed
// contract (market::cached_symbols). A contract that does not read or convert is left out with
// a WARN. A call or a reply row naming a contract the client's list lacks (one listed since) reads
// the list again first (venue::Listing). Lists of rows (open orders, positions) leave out a row
// that does not read or convert, with a WARN; a batch reply is read element by element.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "qz-exchanges/src/gateio/contract/rules.hpp"
#include "qz-exchanges/src/gateio/records.hpp"
#include "qz-exchanges/src/venue/operations.hpp"

namespace qz_exchanges::gateio::contract {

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

  const Rules& rules() const { return rules_; }
  // Client { rest_client: .., base_url: "..", get_cross_margin_base_url: "<spot host>", client_id: .., ... }
  std::string debug() const;

 protected:
  QZ_VENUE_ORDER_OPERATIONS(records::CreateOrderResult, records::CancelOrderResult, records::GetOrderResult);
  venue::operation::ReplaceOrder<records::ReplaceOrderResult> replace_order;
  QZ_VENUE_ACCOUNT_OPERATIONS;
  QZ_VENUE_MARKET_OPERATIONS;
  venue::operation::FundingRate get_funding_rate;
  venue::operation::PlaceBatch<records::CreateBatchOrderResult> place_batch_order;

 private:
  // Paths under /api/v4/futures/{settle}.
  struct Paths {
    std::string orders, price_orders, batch_orders, positions, order_book, contracts, accounts;
  };

  awaitable<Expected<ent::UnifiedOrder<records::CreateOrderResult>>> place_trigger_order(
      const ent::OrderRequest& order, const records::Contract& contract) const;

  // The contracts a call's orders name: the listing read again where it lacks one.
  template <class Requests>
  awaitable<Expected<venue::Listing<records::Contract>::Reading>> contracts_for(const Requests& requests,
                                                                               std::string_view operation) const {
    std::vector<std::string> names;
    for (const auto& r : requests) names.push_back(orders::contract_text(r.currency_pair));
    return record_.listing.for_request(std::move(names), operation);
  }

  Rules rules_;
  kit::Endpoint spot_endpoint_;
  Paths paths_;
};

}  // namespace qz_exchanges::gateio::contract
