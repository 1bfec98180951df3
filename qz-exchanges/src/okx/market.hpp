// What every OKX market client (swaps, spot, spot margin, options) holds and does alike: the
// description of its market (`Market`, one constant per kind), the record a built client holds,
// its construction, and the operations every OKX market answers the same way. A market's client
// derives from `market::Client`, supplies its placement object (`placement`) and adds what only
// its market offers (amendments, the order book, the loan quota); the unified adapter refuses
// the rest.
//
// Every OKX reply goes through the one error table (error.hpp) and the one envelope
// (records.hpp). Single-order replies are read per element: a refused order is its own error.
// Batch replies return every element, refused ones with their verdict (and a WARN).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qz-core/src/domain/exchanges/rest_caller.hpp"
#include "qz-exchanges/src/venue/descriptor.hpp"
#include "qz-exchanges/src/okx/hosts.hpp"
#include "qz-exchanges/src/okx/records.hpp"
#include "qz-exchanges/src/okx/orders.hpp"
#include "qz-exchanges/src/venue/operations.hpp"

namespace qz_exchanges::okx::market {

using ent::Exchange;
using orders::Body;
using orders::Query;

// The instrument id an order request names, made from its pair and extra parameters.
using InstrumentId = Expected<std::string> (*)(const ent::CurrencyPair& pair, const std::optional<ent::Params>& extra);

// One OKX market: one constant per kind (its client's header holds it).
struct Market {
  API api;
  Exchange exchange;
  std::string_view log_target;  // "qz_exchanges::okx::spot::rest::client"
  // The instrument list is one request per family ("instFamily"), merged in this order; none:
  // one request for the product's instrument type.
  std::span<const std::string_view> families{};
  // The instruments orders are checked against come from a second request on every
  // construction (not from the cache).
  bool second_listing = false;
  // Placements and open orders carry the reduce-only flag.
  bool reports_reduce_only = false;
  // A market buy is valued at its price; one without a usable price at the best ask.
  bool values_market_buys = false;
  // The instrument id of a request; none: the pair's symbol for the kind. With one, placements
  // name the instrument id as their symbol.
  InstrumentId instrument_id = nullptr;
  // The refusal of open positions; empty: "<kind text> API does not support get open positions yet!".
  std::string_view no_positions{};
  // Its orders count contracts (swaps): every size OKX states of an order ("sz") is a count of
  // contracts, reported in the unified unit (`Client::contract_size` of the instrument each).
  bool counts_contracts = false;
};

// The OKX venue: one REST host per environment (Testnet has none: refused before anything
// else), the Base64 HMAC-SHA256 header signer with the passphrase and the demo-trading flag, the
// one code table, cache keys naming the instrument type and the environment, and the factory
// rows of its kinds. A client's debug text names its environment.
extern const qz_exchanges::venue::Descriptor<Market> kOkx;

// What a built client holds: instruments by instrument id.
using Record = qz_exchanges::venue::Record<Market, records::SymbolInfoResult>;
using Listed = qz_exchanges::venue::Listed<records::SymbolInfoResult>;
using Connection = qz_exchanges::venue::Connection<Market>;

// The market's instrument list from OKX: one request, or one per family merged in order (the
// first reply's code and message); the first failure ends it.
awaitable<Expected<records::Response<records::SymbolInfoResult>>> fetch_listing(const Connection& connection);

// Builds the record: the venue's construction (the instrument list from the shared cache or from
// OKX, cached only once every family has been fetched). The instruments orders are checked
// against are those of the list that convert for the kind (a second request's with
// `second_listing`).
awaitable<Expected<Record>> build(const Market& market, qz_exchanges::client::config::RestConfigCachedWithAPI config,
                                  Environment environment);

// The client C of a market, made from its record: C(record, args...).
template <class C, class... Args>
awaitable<Expected<C>> create(const Market& market, qz_exchanges::client::config::RestConfigCachedWithAPI config,
                              Environment environment, Args... args) {
  auto record = co_await build(market, std::move(config), environment);
  if (!record) co_return std::unexpected(std::move(record.error()));
  co_return C(std::move(*record), std::move(args)...);
}

class Client : public qz_exchanges::venue::Held<Record> {
 public:
  explicit Client(Record record) : Held(std::move(record)) {}
  Client(const Client&) = default;
  Client(Client&&) = default;
  Client& operator=(const Client&) = delete;
  Client& operator=(Client&&) = delete;
  virtual ~Client() = default;

  QZ_VENUE_ORDER_OPERATIONS(records::CreateOrderResult, records::CancelOrderResult, records::GetOrderResult);
  QZ_VENUE_ACCOUNT_OPERATIONS;
  venue::operation::SymbolInfo get_symbol_info;
  venue::operation::PlaceBatch<records::CreateBatchOrderResult> place_batch_order;
  venue::operation::CancelBatch<records::CancelBatchOrderResult> cancel_batch_order;

 protected:
  // The market's placement object of one order on the instruments `listed`; `price` is the
  // order's price, or for a market buy without one (Market::values_market_buys) the best ask.
  virtual Expected<Body> placement(const Listed& listed, const ent::OrderRequest& order, double price) const = 0;
  // The unified quantity one contract of the instrument `row` stands for (Market::counts_contracts:
  // what a placement divides by before counting lots); none where it does not tell (no usable
  // contract value). A market that does not count contracts is never asked.
  virtual std::optional<double> contract_size(const records::SymbolInfoResult& row) const;
  // The quantity a placement or an amendment went out with: its size `member` ("sz", "newSz")
  // counted back into the unified unit on the instruments `rows` where the market counts
  // contracts (the request's quantity rounded down to the instrument's lot); else `asked`.
  double sent_quantity(const Body& body, std::string_view member, const records::Instruments& rows, double asked) const;

  Expected<std::string> instrument_id(const ent::CurrencyPair& pair, const std::optional<ent::Params>& extra) const;
  // The instruments for requests (placements, amendments) naming them by pair and extra
  // parameters: the listing read again where it lacks one (a request whose instrument id does
  // not read is left to its own refusal).
  template <class Requests>
  awaitable<Expected<qz_exchanges::venue::Listing<records::SymbolInfoResult>::Reading>> instruments_for(const Requests& requests,
                                                                std::string_view operation) const {
    std::vector<std::string> ids;
    for (const auto& r : requests)
      if (auto id = instrument_id(r.currency_pair, r.extra_params)) ids.push_back(std::move(*id));
    return record_.listing.for_request(std::move(ids), operation);
  }

  // A call with the given body (POST) or query (GET).
  static kit::Call post(std::string_view path, qz_core::utils::json::Value body, std::string description,
                        std::string_view operation);
  static kit::Call get(std::string_view path, Query query, std::string description, std::string_view operation);

  // One amendment object sent to amend-order; the order carries the request's pair, side,
  // price, quantity and reduce-only flag.
  awaitable<Expected<ent::UnifiedOrder<records::ReplaceOrderResult>>> amend(
      Body body, const ent::ReplaceOrderRequest& request) const;
  // Amendment objects sent to amend-batch-orders.
  awaitable<Expected<std::vector<ent::UnifiedOrder<records::ReplaceBatchOrderResult>>>> amend_batch(
      json::Array elements, std::string description) const;
  // Twenty-five levels a side of the pair's instrument, as sent.
  awaitable<Expected<ent::UnifiedOrderBook>> order_book(ent::CurrencyPair pair) const;

 private:
  // The price a placement is valued at (see `placement`).
  awaitable<Expected<double>> order_price(const Listed& listed, const ent::OrderRequest& order) const;
};

}  // namespace qz_exchanges::okx::market
