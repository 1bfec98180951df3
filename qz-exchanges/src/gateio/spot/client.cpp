#include "qz-exchanges/src/gateio/spot/client.hpp"

#include "qz-core/src/client/uri_builder.hpp"
#include "qz-core/src/utils/log.hpp"
#include "qz-exchanges/src/gateio/batch.hpp"
#include "qz-exchanges/src/gateio/listing.hpp"
#include "qz-exchanges/src/venue/adapt.hpp"

namespace qz_exchanges::gateio::spot::client {


namespace {

constexpr std::string_view kOrderParseError = "Unable to parse order: ";
constexpr std::string_view kPairs = "/api/v4/spot/currency_pairs";
constexpr std::string_view kOrders = "/api/v4/spot/orders";

std::string order_path(const ent::OrderId& id) {
  return std::string(kOrders) + "/" + qz_core::client::uri_builder::encode_path_segment(id.to_string());
}

// The currency pairs, by id.
awaitable<Expected<listing::Listing<records::Pair>>> fetch_pairs(const market::Connection& connection) {
  listing::Source<records::Pair> source{
      .path = std::string(kPairs),
      .parse_prefix = "Unable to parse symbol_info: ",
      .convert = +[](const records::Pair& p, ent::Exchange e) { return records::into_unified(p, e); },
      .key = +[](const records::Pair& p) { return p.id; }};
  co_return co_await listing::fetch(connection, std::move(source));
}

}  // namespace

awaitable<Expected<market::Record<records::Pair>>> Shared::build(
    const Rules& rules, qz_exchanges::client::config::RestConfigCachedWithAPI config, Environment environment) {
  co_return co_await listing::build(rules.market, std::move(config), environment, &fetch_pairs);
}

awaitable<Expected<Client>> Client::create(qz_exchanges::client::config::RestConfigCachedWithAPI config,
                                           Environment environment) {
  auto built = co_await build(kSpotRules, std::move(config), environment);
  if (!built) co_return std::unexpected(std::move(built.error()));
  co_return Client(std::move(*built), kSpotRules);
}

awaitable<Expected<ent::UnifiedOrder<records::CreateOrderResult>>> Shared::place_order(ent::OrderRequest order) const {
  auto listing = record_.listing.for_request({gateio::orders::contract_text(order.currency_pair)}, "place_order");
  auto listed = co_await std::move(listing);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  auto pair = orders::pair_of((*listed)->rows, order.currency_pair);
  if (!pair) co_return std::unexpected(std::move(pair.error()));
  auto body = orders::place_body(order, **pair, rules_.borrow);
  if (!body) co_return std::unexpected(std::move(body.error()));
  auto c = kit::make_call(HTTPMethod::POST, kOrders, "Place order for " + order.debug(), "place_order");
  c.body = kit::body_value(*body);
  auto sent = co_await kit::send(record_.endpoint, std::move(c));
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  auto reply = kit::read_reply<records::CreateOrderResult>(*sent, kOrderParseError);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // Gone out: a reply naming a pair the list lacks converts with the list read again, or is an
  // unknown outcome.
  co_return co_await listing::acted_on(*sent, *reply, record_.listing, "place_order",
                                       [&](const ent::SymbolInfoMap& symbols) {
                                         return records::order_of(*reply, symbols, exchange());
                                       });
}

// The new price only; by exchange or client order id. Its reply converts as a placement's does.
awaitable<Expected<ent::UnifiedOrder<records::CreateOrderResult>>> Shared::replace_order(
    ent::ReplaceOrderRequest request) const {
  auto amendment = orders::amend(request);
  if (!amendment) co_return std::unexpected(std::move(amendment.error()));
  const std::string path = order_path(request.order_id);
  auto c = kit::make_call(HTTPMethod::PATCH, path, "Replace order for " + request.debug(), "replace_order");
  c.query = std::move(amendment->first);
  c.body = kit::body_value(amendment->second);
  auto sent = co_await kit::send(record_.endpoint, std::move(c));
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  auto reply = kit::read_reply<records::CreateOrderResult>(*sent, kOrderParseError);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return co_await listing::acted_on(*sent, *reply, record_.listing, "replace_order",
                                       [&](const ent::SymbolInfoMap& symbols) {
                                         return records::order_of(*reply, symbols, exchange());
                                       });
}

// "Symbol is required!" without a pair; by exchange or client order id. Done on the cancelled
// order's record (market::cancelled); a reply that does not read is an unknown outcome.
awaitable<Expected<ent::UnifiedOrder<records::CancelOrderResult>>> Shared::cancel_order(
    ent::CancelOrderRequest request) const {
  if (!request.currency_pair) co_return make_error("Symbol is required!");
  const std::string path = order_path(request.order_id);
  auto c = kit::make_call(HTTPMethod::DELETE, path, "Cancel order", "cancel_order");
  c.query = orders::cancel_query(*request.currency_pair);
  auto sent = co_await kit::send(record_.endpoint, std::move(c));
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  auto reply = kit::read_reply<records::CancelOrderResult>(*sent, kOrderParseError);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // A pair the listing lacks reads it again; a read that fails leaves the reply's own ids.
  auto listing = listing::symbols_for(record_.listing, std::vector{*reply}, "cancel_order");
  auto symbols = co_await std::move(listing);
  auto converted = symbols ? records::order_of(*reply, **symbols, exchange())
                           : Expected<ent::UnifiedOrder<records::CancelOrderResult>>(std::unexpected(symbols.error()));
  co_return market::cancelled(std::move(converted), std::move(*reply), request.order_id, exchange(),
                              rules_.market.log_target);
}

// Done when the venue lists what it cancelled (market::cancel_all).
awaitable<Expected<void>> Shared::cancel_all_orders(ent::CancelAllOrdersRequest request) const {
  co_return co_await market::cancel_all(record_.endpoint, kOrders, orders::cancel_all_query(request));
}

// "Symbol is required!" without a pair.
awaitable<Expected<std::vector<ent::UnifiedOrder<records::GetOrderResult>>>> Shared::get_open_orders(
    std::optional<ent::CurrencyPair> pair, std::optional<ent::Params> extra) const {
  if (!pair) co_return make_error("Symbol is required!");
  auto reply =
      co_await market::open_orders(record_.endpoint, kOrders, orders::open_orders_query(*pair, extra));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return co_await listing::open_order_rows<records::GetOrderResult>(std::move(*reply), kOrderParseError,
                                                                       rules_.market.log_target, record_.listing,
                                                                       exchange());
}

awaitable<Expected<std::vector<ent::UnifiedPosition>>> Shared::get_open_positions(std::optional<ent::CurrencyPair>,
                                                                                  std::optional<ent::Params>) const {
  co_return make_unsupported("Rest API does not support get open positions!");
}

// The cross-margin account, one balance per currency.
awaitable<Expected<std::vector<ent::UnifiedBalance>>> Shared::get_account_balance(
    std::optional<std::vector<std::string>>, std::optional<ent::Params>) const {
  auto c =
      kit::make_call(HTTPMethod::GET, "/api/v4/margin/cross/accounts", "Get wallet balance", "get_account_balance");
  auto account =
      co_await kit::fetch<gateio::records::CrossMarginAccount>(record_.endpoint, std::move(c), kOrderParseError);
  if (!account) co_return std::unexpected(std::move(account.error()));
  co_return gateio::records::into_unified(*account, exchange());
}

awaitable<Expected<ent::SymbolInfoMap>> Shared::get_symbol_info(std::optional<ent::CurrencyPair> pair,
                                                                std::optional<ent::Params>) const {
  co_return co_await record_.listing.lookup(std::move(pair), exchange());
}

// A hundred levels a side.
awaitable<Expected<ent::UnifiedOrderBook>> Shared::get_order_book_snapshot(ent::CurrencyPair pair,
                                                                           std::optional<ent::Params>) const {
  auto c = kit::make_call(HTTPMethod::GET, "/api/v4/spot/order_book", "Order book for '" + pair.to_string() + "'",
                          "get_order_book_snapshot");
  c.query = {{"currency_pair", gateio::orders::contract_text(pair)}, {"limit", "100"}, {"with_id", "true"}};
  auto book = co_await kit::fetch<records::OrderBook>(record_.endpoint, std::move(c), "Unable to parse order book: ");
  if (!book) co_return std::unexpected(std::move(book.error()));
  co_return records::into_unified(*book, std::move(pair), exchange());
}

// One POST of the orders' bodies, each checked as a single order's first (one refusal fails
// the batch before anything is sent). Every element of the reply is returned in order: a
// refused one with its verdict (and a WARN), a placed one that does not convert with its ids.
awaitable<Expected<std::vector<ent::UnifiedOrder<records::CreateBatchOrderResult>>>> Shared::place_batch_order(
    std::vector<ent::OrderRequest> requests) const {
  std::vector<std::string> named;
  for (const auto& order : requests) named.push_back(gateio::orders::contract_text(order.currency_pair));
  auto listing = record_.listing.for_request(std::move(named), "place_batch_order");
  auto listed = co_await std::move(listing);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  auto c = batch::placement("/api/v4/spot/batch_orders", requests,
                            [this, &listed](const ent::OrderRequest& order) -> Expected<kit::Body> {
                              auto pair = orders::pair_of((*listed)->rows, order.currency_pair);
                              if (!pair) return std::unexpected(std::move(pair.error()));
                              return orders::place_body(order, **pair, rules_.borrow);
                            });
  if (!c) co_return std::unexpected(std::move(c.error()));
  auto response = co_await kit::send(record_.endpoint, std::move(*c));
  if (!response) co_return std::unexpected(std::move(response.error()));
  auto reply =
      kit::read_reply<std::vector<records::CreateBatchOrderResult>>(*response, "Unable to parse create batch order: ");
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return batch::placed(
      std::move(*reply), requests, exchange(), rules_.market.log_target, response->withheld,
      [this, &listed](const records::CreateOrderResult& record, const ent::OrderRequest*) {
        return records::order_of(record, (*listed)->unified, exchange());
      },
      [](const records::CreateOrderResult& record) { return std::pair(record.id, record.text.value_or("")); });
}

// One POST of {"currency_pair", "id", "account"} per order ("Symbol is required!" for one
// without a pair, before sending). Every entry of the reply is returned in order; a refused
// one has no exchange order id and carries its verdict (with a WARN).
awaitable<Expected<std::vector<ent::UnifiedOrder<records::CancelBatchOrderResult>>>> Shared::cancel_batch_order(
    std::vector<ent::CancelOrderRequest> requests) const {
  auto elements = kit::batch_entries(requests, [](const ent::CancelOrderRequest& request) -> Expected<kit::Body> {
    if (!request.currency_pair) return make_error("Symbol is required!");
    return kit::Body{{"currency_pair", gateio::orders::contract_text(*request.currency_pair)},
                     {"id", request.order_id.to_string()},
                     {"account", std::string(orders::kAccount)}};
  });
  if (!elements) co_return std::unexpected(std::move(elements.error()));
  auto c = kit::post_call("/api/v4/spot/cancel_batch_orders", json::Value(std::move(*elements)),
                          "Cancel a batch of order", "cancel_batch_order");
  auto sent = co_await kit::send(record_.endpoint, std::move(c));
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  auto reply = kit::read_reply<std::vector<json::Value>>(*sent, "Unable to parse cancel batch order: ");
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  std::vector<records::CancelBatchOrderResult> entries;
  entries.reserve(reply->size());
  for (const auto& element : *reply) entries.push_back(records::cancel_entry_of(element));
  // A pair the listing lacks reads it again (a read that fails leaves the entries' own ids).
  auto listing = listing::symbols_for(record_.listing, entries, "cancel_batch_order");
  auto symbols = co_await std::move(listing);
  const auto listed = symbols ? *symbols : record_.listing.symbols();
  std::vector<ent::UnifiedOrder<records::CancelBatchOrderResult>> out;
  out.reserve(entries.size());
  for (auto& entry : entries) out.push_back(records::cancel_of(std::move(entry), *listed, exchange()));
  qz_core::client::rest::batch::warn_rejections(rules_.market.log_target, "cancel_batch_order", out, sent->withheld);
  co_return out;
}

}  // namespace qz_exchanges::gateio::spot::client

QZ_VENUE_REST(qz_exchanges::gateio::spot::client::Client);
