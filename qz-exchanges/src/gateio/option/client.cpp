/*
 * Places, cancels and lists Gate.io option orders, and reads positions, balances and contract
 * data, through one client built by create. The contract listing inside record_ ties the
 * operations together: place_order takes a contract's multiplier and bounds from it, and replies
 * about orders and positions are converted with its symbols. Order calls first turn the pair and
 * extras into a contract name, except cancel_order, which needs only the order id. Failures travel
 * back as Expected errors and end a method early, but once a cancellation has been accepted a
 * failing listing no longer fails it.
 */
#include "qz-exchanges/src/gateio/option/client.hpp"

#include "qz-core/src/client/uri_builder.hpp"
#include "qz-core/src/utils/log.hpp"
#include "qz-exchanges/src/gateio/listing.hpp"
#include "qz-exchanges/src/venue/adapt.hpp"

namespace qz_exchanges::gateio::option::client {


namespace {

// Passed as the error prefix to each reply reader here, so contract, position and balance replies
// that do not parse carry these words too.
constexpr std::string_view kParseError = "Unable to parse order: ";
// The method and suffix decide the operation: POST places, DELETE with an id appended cancels one
// order, DELETE with a query cancels a contract's orders, and GET lists them.
constexpr std::string_view kOrders = "/api/v4/options/orders";

// The options contract list: GET /options/contracts per underlying (`parts`), contracts and
// their unified records by name.
listing::Source<records::Contract> contract_source(std::vector<kit::Query> parts) {
  // The options of one underlying all convert to the same pair, so the unified map has to be keyed
  // by contract name; keyed by pair, the entries would collide. The unary plus turns each
  // captureless lambda into a plain function pointer.
  return {.path = "/api/v4/options/contracts",
          .parts = std::move(parts),
          .parse_prefix = kParseError,
          .convert = +[](const records::Contract& c, ent::Exchange e) { return records::into_unified(c, e); },
          .key = +[](const records::Contract& c) { return c.name; },
          .unified_by_key = true};
}

// The contracts of the underlyings the client trades.
awaitable<Expected<listing::Listing<records::Contract>>> fetch_contracts(const market::Connection& connection) {
  // One query part per underlying. Trading another underlying starts here, because place_order
  // refuses a contract the listing lacks.
  auto source = contract_source({kit::Query{{"underlying", "BTC_USDT"}}, kit::Query{{"underlying", "ETH_USDT"}}});
  co_return co_await listing::fetch(connection, std::move(source));
}

}  // namespace

// The connection is taken by reference into a coroutine, so the caller must keep it alive until
// the awaited result arrives. The source is a local for the same reason: it lives in the coroutine
// frame while the download runs.
awaitable<Expected<orders::Contracts>> native_contracts(const market::Connection& connection) {
  const auto source = contract_source({kit::Query{}});
  co_return co_await listing::native(connection, source);
}

ent::SymbolInfoMap unified_contracts(const orders::Contracts& contracts) {
  // The source is needed only for its conversion and key rules here; the contracts are already in
  // hand and nothing is awaited.
  return listing::unify(contracts, contract_source({kit::Query{}}), kOption);
}

awaitable<Expected<Client>> Client::create(qz_exchanges::client::config::RestConfigCachedWithAPI config,
                                           Environment environment) {
  auto record = co_await listing::build(kOption, std::move(config), environment, &fetch_contracts);
  if (!record) co_return std::unexpected(std::move(record.error()));
  // Derived before the return statement moves the record into the client.
  auto spot = market::spot_endpoint(*record);
  if (!spot) co_return std::unexpected(std::move(spot.error()));
  co_return Client(std::move(*record), std::move(*spot));
}

// Everything that can be checked locally (name, listing, body) is checked before the POST, so an
// error up to that point means no order went out.
awaitable<Expected<ent::UnifiedOrder<gr::CreateOrderResult>>> Client::place_order(ent::OrderRequest order) const {
  auto name = orders::contract_name(order.currency_pair, order.extra_params);
  if (!name) co_return std::unexpected(std::move(name.error()));
  auto listing = record_.listing.for_request({*name}, "place_order");
  auto listed = co_await std::move(listing);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  // The iterator points into the rows that `listed` holds, so `listed` must stay in scope until
  // place_body has read the contract.
  auto it = (*listed)->rows.find(*name);
  if (it == (*listed)->rows.end()) co_return ent::invalid_pair(order.currency_pair);
  auto body = orders::place_body(order, *name, it->second);
  if (!body) co_return std::unexpected(std::move(body.error()));
  auto c = kit::make_call(HTTPMethod::POST, kOrders, "Place order for " + order.debug(), "place_order");
  c.body = kit::body_value(*body);
  // From here on the order may exist at the venue, so a later error does not prove that nothing
  // was placed.
  auto sent = co_await kit::send(record_.endpoint, std::move(c));
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  auto reply = kit::read_reply<gr::CreateOrderResult>(*sent, kParseError);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // Gone out: a reply naming a contract the list lacks converts with the list read again, or is an
  // unknown outcome.
  co_return co_await listing::acted_on(*sent, *reply, record_.listing, "place_order",
                                       [&](const ent::SymbolInfoMap& symbols) {
                                         // The lambda captures the reply and the order by
                                         // reference, which holds because this coroutine's frame
                                         // outlives the awaited call.
                                         return gr::order_of(*reply, symbols, exchange(), order.side);
                                       });
}

// By exchange or client order id; the pair is not needed. Done on the cancelled order's record
// (market::cancelled); a reply that does not read is an unknown outcome.
awaitable<Expected<ent::UnifiedOrder<gr::CancelOrderResult>>> Client::cancel_order(ent::CancelOrderRequest request) const {
  // The id becomes a single path segment, so order 12345 gives /api/v4/options/orders/12345;
  // encoding keeps a slash or question mark in a client id from changing the path.
  const std::string path =
      std::string(kOrders) + "/" + qz_core::client::uri_builder::encode_path_segment(request.order_id.to_string());
  auto c = kit::make_call(HTTPMethod::DELETE, path, "Cancel order", "cancel_order");
  auto sent = co_await kit::send(record_.endpoint, std::move(c));
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  auto reply = kit::read_reply<gr::CancelOrderResult>(*sent, kParseError);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // A contract the listing lacks reads it again; a read that fails leaves the reply's own ids.
  auto listing = listing::symbols_for(record_.listing, std::vector{*reply}, "cancel_order");
  auto symbols = co_await std::move(listing);
  // The venue has already answered the cancellation, so a listing error is not returned; it is
  // wrapped as a failed conversion and market::cancelled builds the order from the reply instead.
  auto converted = symbols ? gr::order_of(*reply, **symbols, exchange(), std::nullopt, true)
                           : Expected<ent::UnifiedOrder<gr::CancelOrderResult>>(std::unexpected(symbols.error()));
  // The reply is moved only now, after the conversion above has read it.
  co_return market::cancelled(std::move(converted), std::move(*reply), request.order_id, exchange(),
                              kOption.log_target);
}

// Done when the venue lists what it cancelled (market::cancel_all).
awaitable<Expected<void>> Client::cancel_all_orders(ent::CancelAllOrdersRequest request) const {
  // The listing is not consulted, unlike in place_order, so a well-formed name of an unlisted
  // contract still reaches the venue.
  auto name = orders::contract_name(request.currency_pair, request.extra_params);
  if (!name) co_return std::unexpected(std::move(name.error()));
  auto query = orders::cancel_all_query(*name, request.extra_params);
  co_return co_await market::cancel_all(record_.endpoint, kOrders, std::move(query));
}

// "Symbol is required!" without a pair.
awaitable<Expected<std::vector<ent::UnifiedOrder<gr::GetOrderResult>>>> Client::get_open_orders(
    std::optional<ent::CurrencyPair> pair, std::optional<ent::Params> extra) const {
  // The pair is optional in the signature, but the contract name cannot be formed without one.
  if (!pair) co_return make_error("Symbol is required!");
  auto name = orders::contract_name(*pair, extra);
  if (!name) co_return std::unexpected(std::move(name.error()));
  auto reply = co_await market::open_orders(record_.endpoint, kOrders, orders::open_orders_query(*name, extra));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return co_await listing::open_order_rows<gr::GetOrderResult>(std::move(*reply), kParseError, kOption.log_target,
                                                                  record_.listing, exchange());
}

// Both arguments are ignored: the request carries no filter, so a caller interested in one pair
// has to select it from the result.
awaitable<Expected<std::vector<ent::UnifiedPosition>>> Client::get_open_positions(std::optional<ent::CurrencyPair>,
                                                                                  std::optional<ent::Params>) const {
  auto c = kit::make_call(HTTPMethod::GET, "/api/v4/options/positions", "Get open positions", "get_open_positions");
  auto reply = co_await kit::send(record_.endpoint, std::move(c));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  auto rows = kit::read_rows<records::Position>(*reply, kParseError);
  if (!rows) co_return std::unexpected(std::move(rows.error()));
  // The listing gets the rows before they are moved into convert_rows below, so it can see which
  // contracts need symbols.
  auto listing = listing::symbols_for(record_.listing, *rows, "get_open_positions");
  auto symbols = co_await std::move(listing);
  // Unlike in cancel_order, missing symbols fail the call, because a quantity cannot be computed
  // without the contract's multiplier.
  if (!symbols) co_return std::unexpected(std::move(symbols.error()));
  co_return listing::convert_rows<ent::UnifiedPosition>(
      std::move(*rows), kOption.log_target, "get_open_positions", reply->withheld,
      [this, &symbols](const records::Position& row) { return records::into_unified(row, **symbols, exchange()); },
      [](const records::Position& row) { return "the position of " + row.contract; });
}

// The asset list and extras are ignored. The request must go through spot_endpoint_, not
// record_.endpoint, as the cross-margin account is served by the spot host.
awaitable<Expected<std::vector<ent::UnifiedBalance>>> Client::get_account_balance(
    std::optional<std::vector<std::string>>, std::optional<ent::Params>) const {
  auto c =
      kit::make_call(HTTPMethod::GET, "/api/v4/margin/cross/accounts", "Get wallet balance", "get_account_balance");
  auto account = co_await kit::fetch<gr::CrossMarginAccount>(spot_endpoint_, std::move(c), kParseError);
  if (!account) co_return std::unexpected(std::move(account.error()));
  co_return gr::into_unified(*account, ent::Exchange::GateIoSpot);
}

// Downloads the list instead of returning the one held, which covers only the underlyings loaded
// by fetch_contracts.
awaitable<Expected<orders::Contracts>> Client::get_native_symbol_info() const {
  co_return co_await native_contracts(record_);
}

std::string Client::debug() const {
  std::string text = Held::debug();  // "Client { ... }"
  // Inserting two characters before the end lands just ahead of the closing " }", so "Client { a:
  // 1 }" becomes "Client { a: 1, user_id: 10000001 }". The base text must keep that ending.
  text.insert(text.size() - 2, ", user_id: " + std::to_string(user_id()));
  return text;
}

// The whole map (no pair), or the entry of the contract the pair and extras name.
awaitable<Expected<ent::SymbolInfoMap>> Client::get_symbol_info(std::optional<ent::CurrencyPair> pair,
                                                                std::optional<ent::Params> extra) const {
  // Dereferencing returns a copy of the map, so the caller's changes do not reach the client's
  // listing.
  if (!pair) co_return *record_.listing.symbols();
  auto name = orders::contract_name(*pair, extra);
  if (!name) co_return std::unexpected(std::move(name.error()));
  co_return co_await record_.listing.lookup(std::move(*name));
}

}  // namespace qz_exchanges::gateio::option::client

QZ_VENUE_REST(qz_exchanges::gateio::option::client::Client);
