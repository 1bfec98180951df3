/*
 * Adds the swap-specific steps to the shared OKX market client. Sizing and body building are
 * handed to the free functions of orders.cpp together with this client's rules, while the network
 * operations are coroutines that test each awaited result and return the first error. The funding
 * rate is put together from three sources in turn: the rate itself, the mark price and the
 * instrument listing.
 */
#include "qz-exchanges/src/okx/contract/client.hpp"

namespace qz_exchanges::okx::contract {

// The price argument is left unnamed because place_body reads the price from the order itself.
Expected<market::Body> Client::placement(const market::Listed& listed, const ent::OrderRequest& order, double) const {
  return place_body(rules_, listed.rows, order);
}

std::optional<double> Client::contract_size(const records::SymbolInfoResult& row) const {
  // The namespace must be spelled out: inside the class the plain name finds this one-argument
  // member, which hides the free function.
  return contract::contract_size(rules_, row);
}

awaitable<Expected<std::vector<ent::UnifiedOrder<records::ReplaceBatchOrderResult>>>> Client::replace_batch_order(
    std::vector<ent::ReplaceOrderRequest> requests) const {
  std::string description = "Replace batch order for " + json::debug::value(requests);
  // The instrument rows are awaited before any body is built, since each new quantity is converted
  // to contracts from its row.
  auto listing = instruments_for(requests, "replace_batch_order");
  auto listed = co_await std::move(listing);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  auto elements = kit::batch_entries(requests, [&](const auto& r) { return amend_body(rules_, (*listed)->rows, r); });
  // An error here ends the operation before amend_batch is reached.
  if (!elements) co_return std::unexpected(std::move(elements.error()));
  co_return co_await amend_batch(std::move(*elements), std::move(description));
}

awaitable<Expected<records::MarkPriceData>> Client::get_markprice(ent::CurrencyPair pair) const {
  constexpr std::string_view kPrefix = "Unable to parse mark price data: ";
  market::Query query{{"instId", pair.symbol_by_exchange(exchange())},
                      {"instType", std::string(inst_type(rules_.market.api))}};
  auto call =
      get("/api/v5/public/mark-price", std::move(query), "Mark price for '" + pair.debug() + "'", "get_markprice");
  auto reply = co_await kit::fetch<records::Response<records::MarkPriceData>>(record_.endpoint, std::move(call), kPrefix);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  auto first = records::first_record(*reply, kPrefix);
  if (!first) co_return std::unexpected(std::move(first.error()));
  // One dereference opens the Expected and the other reaches the record, which is returned by
  // value.
  co_return **first;
}

awaitable<Expected<ent::UnifiedFundingRate>> Client::get_funding_rate(ent::CurrencyPair pair) const {
  constexpr std::string_view kPrefix = "Unable to parse funding rate: ";
  market::Query query{{"instId", pair.symbol_by_exchange(exchange())}};
  auto call = get("/api/v5/public/funding-rate", std::move(query), "funding rate for '" + pair.debug() + "'",
                  "get_funding_rate");
  auto reply =
      co_await kit::fetch<records::Response<records::FundingRateData>>(record_.endpoint, std::move(call), kPrefix);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  auto first = records::first_record(*reply, kPrefix);
  if (!first) co_return std::unexpected(std::move(first.error()));
  // The last use of `pair`, hence the move. A failed mark price fails the funding rate too.
  auto mark = co_await get_markprice(std::move(pair));
  if (!mark) co_return std::unexpected(std::move(mark.error()));
  // The listing is looked up by the instrument id the reply states, not by one rebuilt from the
  // pair.
  auto listing = record_.listing.symbols_for(record_.listing.lacking({(*first)->inst_id}), "get_funding_rate");
  auto symbols = co_await std::move(listing);
  if (!symbols) co_return std::unexpected(std::move(symbols.error()));
  co_return records::into_unified(**first, **symbols, mark->mark_price, exchange());
}

}  // namespace qz_exchanges::okx::contract
