// The Zoomex venue: its market constants, its descriptor (hosts, signer, errors, cache keys,
// factory rows) and the operations both markets answer alike (`market::Client`).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qz-core/src/domain/exchanges/rest_caller.hpp"
#include "qz-exchanges/src/venue/descriptor.hpp"
#include "qz-exchanges/src/venue/operations.hpp"
#include "qz-exchanges/src/zoomex/hosts.hpp"
#include "qz-exchanges/src/zoomex/records.hpp"

namespace qz_exchanges::zoomex::market {

// One Zoomex market.
struct Market {
  zoomex::API api;
  ent::Exchange exchange;
  std::string_view log_target;
  std::string_view create_path;
  std::string_view cancel_path;
  std::string_view list_path;
  // The texts of the refusals the market words itself (an operation the kind does not offer).
  std::string_view cancel_all_refusal;
  // A client built without a key or secret signs with signer::kMissingApiKey and
  // kMissingApiSecret in their place (its public calls work; Zoomex refuses its private ones).
  bool placeholder_keys = false;
};

extern const venue::Descriptor<Market> kZoomex;

// What a built client holds: the instruments by name (the inverse market's read at its first
// placement).
using Record = venue::Record<Market, records::SymbolInfoResult>;
using Connection = venue::Connection<Market>;

// The operations of both markets: place, cancel, open orders and balances, each one signed
// call; the refusals of what Zoomex does not offer.
class Client : public venue::Held<Record> {
 public:
  static constexpr std::array kUnsupported{qz_core::domain::exchanges::rest_caller::Operation::ReplaceOrder,
                                           qz_core::domain::exchanges::rest_caller::Operation::GetOrderBookSnapshot};
  using Held::Held;

  QZ_VENUE_ORDER_OPERATIONS(records::CreateOrderResult, records::CancelOrderResult, records::GetOrderResultData);
  QZ_VENUE_ACCOUNT_OPERATIONS;

 protected:
  // The quantity text of a placement: checked against the instrument's bounds and truncated to
  // the decimals of its smallest quantity (an InvalidOrder "The quantity is invalid: <q>, quantity
  // must be within: <min>, and: <max>" outside them), from the listing, read again where it lacks
  // the pair.
  awaitable<Expected<std::string>> quantity_text(const ent::OrderRequest& order) const;
};

// The unsigned instrument list of a market (GET /public/v1/symbols).
awaitable<Expected<records::SymbolList>> fetch_symbols(const Connection& connection);

}  // namespace qz_exchanges::zoomex::market
