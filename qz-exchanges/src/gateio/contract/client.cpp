/*
 * Performs the futures REST calls of one settle currency and turns the replies into unified
 * records, taking what differs between markets from the Rules row given at construction. build()
 * comes first and yields the record and spot endpoint that the constructor moves in; the
 * operations are then const and share the record's endpoint, its contract listing and the
 * precomputed paths. A call that places or amends orders obtains the contracts it names, builds
 * the body, sends it, reads the reply and converts it. A stage that fails ends the call with its
 * error, so a body that cannot be built means that nothing is sent.
 */
#include "qz-exchanges/src/gateio/contract/client.hpp"

#include <cmath>
#include <type_traits>

#include "qz-core/src/utils/precision.hpp"
#include "qz-core/src/client/uri_builder.hpp"
#include "qz-core/src/domain/exchanges/common.hpp"
#include "qz-core/src/utils/log.hpp"
#include "qz-exchanges/src/gateio/batch.hpp"
#include "qz-exchanges/src/gateio/listing.hpp"

namespace qz_exchanges::gateio::contract {

namespace {

// Also passed when contracts, positions and balances are read, so a message with this prefix does
// not by itself point at an order.
constexpr std::string_view kOrderParseError = "Unable to parse order: ";

// `rest` must bring its own leading slash: settle "usdt" with rest "/orders" gives
// "/api/v4/futures/usdt/orders".
std::string under(std::string_view settle, std::string_view rest) {
  return "/api/v4/futures/" + std::string(settle) + std::string(rest);
}

// The path of one order: the orders path, "/", the id (encoded as a path segment).
std::string order_path(const std::string& orders, const ent::OrderId& id) {
  // Encoding keeps an id that contains a character such as "/" or "?" within its single segment;
  // unencoded, it could address a different path.
  return orders + "/" + qz_core::client::uri_builder::encode_path_segment(id.to_string());
}

// The market's contract list: GET /futures/{settle}/contracts, contracts by name, unified under
// BASE_QUOTE.
listing::Source<records::Contract> contract_source(const Rules& rules) {
  // The unary plus turns each captureless lambda into a plain function pointer, so neither
  // callback can hold on to `rules`.
  return {.path = under(rules.terms.settle, "/contracts"),
          .parse_prefix = kOrderParseError,
          .convert = +[](const records::Contract& c, Exchange e) { return records::into_unified(c, e); },
          .key = +[](const records::Contract& c) { return c.name; }};
}

// The contract list of the market a connection serves.
awaitable<Expected<listing::Listing<records::Contract>>> fetch_contracts(const market::Connection& connection) {
  // listing::build takes this function by address and hands it only the connection, so the rules
  // are found again from the exchange. An exchange other than GateIoInverse gets the linear row.
  // Both rows are namespace-scope constants, so the reference stays valid while the coroutine is
  // suspended.
  const Rules& rules = connection.market.exchange == Exchange::GateIoInverse ? kInverseRules : kLinearRules;
  auto source = contract_source(rules);
  co_return co_await listing::fetch(connection, std::move(source));
}


}  // namespace

// ---- Construction --------------------------------------------------------------------------

awaitable<Expected<Built>> build(const Rules& rules, qz_exchanges::client::config::RestConfigCachedWithAPI config,
                                 Environment environment) {
  // A reference parameter is not copied into the coroutine frame, so the `rules` passed in must
  // outlive this call; kLinearRules and kInverseRules do.
  auto record = co_await listing::build(rules.market, std::move(config), environment, &fetch_contracts);
  if (!record) co_return std::unexpected(std::move(record.error()));
  // Needs the finished record, and must run before the record is moved into Built below. A failure
  // here fails the whole construction, even for a market whose balance is not read from the spot
  // host.
  auto spot = market::spot_endpoint(*record);
  if (!spot) co_return std::unexpected(std::move(spot.error()));
  co_return Built{std::move(*record), std::move(*spot)};
}

// `source` is a local of this coroutine, so it stays in the frame until the awaited download has
// finished with it.
awaitable<Expected<orders::Contracts>> native_contracts(const market::Connection& connection, const Rules& rules) {
  const auto source = contract_source(rules);
  co_return co_await listing::native(connection, source);
}

// An ordinary function rather than a coroutine, since it works from records already downloaded. It
// uses the same contract_source as the download, so both follow one definition of key and
// conversion.
ent::SymbolInfoMap unified_contracts(const orders::Contracts& contracts, const Rules& rules) {
  return listing::unify(contracts, contract_source(rules), rules.market);
}

// `rules_` is a copy, so the client does not depend on the lifetime of the argument. The two moves
// take different members of `built`, so neither disturbs the other.
Client::Client(Built built, const Rules& rules)
    : Held(std::move(built.record)), rules_(rules), spot_endpoint_(std::move(built.spot_endpoint)) {
  const auto settle = rules_.terms.settle;
  // Filled by position, so the order must match the declaration of Paths: orders, price_orders,
  // batch_orders, positions, order_book, contracts, accounts. All seven are strings, so two
  // swapped entries would still compile and send requests to the wrong path.
  paths_ = Paths{under(settle, "/orders"),    under(settle, "/price_orders"), under(settle, "/batch_orders"),
                 under(settle, "/positions"), under(settle, "/order_book"),   under(settle, "/contracts"),
                 under(settle, "/accounts")};
}

// Splices the spot host into the text of Held::debug(), just ahead of the client id.
std::string Client::debug() const {
  std::string text = Held::debug();
  const auto at = text.find(", client_id: ");
  // Without the marker the base text is returned unchanged; inserting at npos would throw
  // std::out_of_range.
  if (at != std::string::npos)
    text.insert(at, ", get_cross_margin_base_url: " + qz_core::utils::json::debug::str(spot_endpoint_.host));
  return text;
}

// ---- Orders --------------------------------------------------------------------------------

// A stop order is sent as a price-triggered order (its reply names only the order id; the
// unified order takes the rest from the request). The order has gone out once the reply comes: a
// reply naming a contract the list lacks converts with the list read again, or is an unknown
// outcome (listing::acted_on).
awaitable<Expected<ent::UnifiedOrder<records::CreateOrderResult>>> Client::place_order(ent::OrderRequest order) const {
  // contracts_for is an ordinary function that copies the contract names before it returns the
  // awaitable, so the temporary vector may end with this statement, ahead of the await below.
  auto listing = contracts_for(std::vector{order}, "place_order");
  auto listed = co_await std::move(listing);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  // The contract is looked up in the rows held through `listed`, so `listed` has to stay alive for
  // as long as `contract` is used. A pair that is not found ends the call here, before a request
  // exists.
  auto contract = orders::contract_of((*listed)->rows, order.currency_pair);
  if (!contract) co_return std::unexpected(std::move(contract.error()));
  // Branches off before plain_body, which is for orders that are not stops. `order` and the
  // contract go by reference; awaiting here keeps this frame, and what it owns, alive until the
  // trigger call is done.
  if (order.order_type.is_stop()) co_return co_await place_trigger_order(order, **contract);
  auto body = orders::plain_body(order, **contract, rules_.terms);
  if (!body) co_return std::unexpected(std::move(body.error()));
  auto c = kit::make_call(HTTPMethod::POST, paths_.orders, "Place order for " + order.debug(), "place_order");
  c.body = kit::body_value(*body);
  auto sent = co_await kit::send(record_.endpoint, std::move(c));
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  auto reply = kit::read_reply<records::CreateOrderResult>(*sent, kOrderParseError);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // From here on the order has been sent, so conversion goes through acted_on instead of returning
  // a bare conversion error.
  co_return co_await listing::acted_on(*sent, *reply, record_.listing, "place_order",
                                       [&](const ent::SymbolInfoMap& symbols) {
                                         // Uses the map handed in, not the one in `listed`, so
                                         // that the conversion can be run again with a newer map.
                                         return records::order_of(*reply, symbols, exchange(), order.side);
                                       });
}

// Fills the unified order by hand from the request, the contract and the reply, so no symbol
// lookup can fail after the order has gone out.
awaitable<Expected<ent::UnifiedOrder<records::CreateOrderResult>>> Client::place_trigger_order(
    const ent::OrderRequest& order, const records::Contract& contract) const {
  auto body = orders::trigger_body(order, contract, rules_.terms);
  if (!body) co_return std::unexpected(std::move(body.error()));
  const json::Value value = kit::body_value(*body);
  // Logged before sending, so the body is on record even when the request fails.
  QZ_DEBUG(rules_.market.log_target, "BODY : {}", json::serialize(value));
  auto c = kit::make_call(HTTPMethod::POST, paths_.price_orders, "Place order for " + order.debug(), "place_order");
  c.body = value;
  auto sending = kit::send(record_.endpoint, std::move(c));
  auto response = co_await std::move(sending);
  if (!response) co_return std::unexpected(std::move(response.error()));
  QZ_DEBUG(rules_.market.log_target, "Full response {}", response->log_text());
  auto reply = kit::read_reply<records::CreateOrderResult>(*response, kOrderParseError);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // The reply names the order id alone: the rest is what was placed.
  ent::UnifiedOrder<records::CreateOrderResult> placed;
  placed.exchange_order_id = ent::ExchangeOrderId(std::to_string(reply->id));
  // A reply without a text gives an empty client order id; the one in the request is not
  // substituted.
  placed.client_order_id = ent::ClientOrderId(reply->text.value_or(""));
  placed.symbol = order.currency_pair.symbol("_");
  // Reported as IOC whatever time in force the request carried.
  placed.time_in_force = ent::TimeInForce::IOC;
  placed.side = order.side;
  placed.order_type = order.order_type;
  placed.exchange = exchange();
  // Only a StopLimit reports its price; another kind of stop reports 0.0 even if the request has a
  // price set.
  placed.price = order.order_type.kind == ent::OrderType::Kind::StopLimit ? order.price : 0.0;
  // The quantity is worked back from the contract count rather than copied from the request, so it
  // may differ from what was asked. std::abs drops the sign that the count carries for the side.
  // The order is already placed, so a count that cannot be computed is taken as 0 instead of
  // failing the call.
  auto count = orders::signed_count(contract, order.quantity, order.side, rules_.terms);
  placed.quantity = std::abs(qz_core::utils::precision::contract_quantity(
      static_cast<double>(count.value_or(0)), records::effective_multiplier(contract.quanto_multiplier)));
  placed.is_reduce_only = order.reduce_only;
  // Moved last, because the id and the text above are read from `reply`.
  placed.orig = std::move(*reply);
  co_return placed;
}

// Unlike cancel_order, this needs the contract before sending, because amend_body works from the
// contract's record. The order itself is addressed by the id in the path.
awaitable<Expected<ent::UnifiedOrder<records::ReplaceOrderResult>>> Client::replace_order(
    ent::ReplaceOrderRequest request) const {
  auto listing = contracts_for(std::vector{request}, "replace_order");
  auto listed = co_await std::move(listing);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  auto contract = orders::contract_of((*listed)->rows, request.currency_pair);
  if (!contract) co_return std::unexpected(std::move(contract.error()));
  auto body = orders::amend_body(request, **contract, rules_.terms);
  if (!body) co_return std::unexpected(std::move(body.error()));
  const std::string path = order_path(paths_.orders, request.order_id);
  auto c = kit::make_call(HTTPMethod::PUT, path, "Place order for " + request.debug(), "replace_order");
  c.body = kit::body_value(*body);
  auto sent = co_await kit::send(record_.endpoint, std::move(c));
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  auto reply = kit::read_reply<records::ReplaceOrderResult>(*sent, kOrderParseError);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return co_await listing::acted_on(*sent, *reply, record_.listing, "replace_order",
                                       [&](const ent::SymbolInfoMap& symbols) {
                                         // The side is the one in the request, so the caller must
                                         // give the side of the order being amended.
                                         return records::order_of(*reply, symbols, exchange(), request.side);
                                       });
}

// By exchange or client order id; the pair is not needed. One request, among the orders: the
// price-triggered orders (stop orders) are another set of ids, which an order id never names.
// A reply naming a contract listed since the client was built converts with the list read again;
// a reply that still does not convert (a contract the venue does not list, the list unreadable,
// no contract or size) is an unknown outcome.
awaitable<Expected<ent::UnifiedOrder<records::CancelOrderResult>>> Client::cancel_order(
    ent::CancelOrderRequest request) const {
  // No contract lookup comes before the DELETE, so a cancellation never waits for the contract
  // list or fails because of it; the listing matters only once the reply is converted.
  const std::string path = order_path(paths_.orders, request.order_id);
  auto c = kit::make_call(HTTPMethod::DELETE, path, "Cancel order", "cancel_order");
  auto sent = co_await kit::send(record_.endpoint, std::move(c));
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  auto reply = kit::read_reply<records::CancelOrderResult>(*sent, kOrderParseError);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // A cancelled close order (size 0) has no side to report; the cancellation itself succeeded.
  co_return co_await listing::acted_on(*sent, *reply, record_.listing, "cancel_order",
                                       [&](const ent::SymbolInfoMap& symbols) {
                                         // With no side passed, order_of has only the reply to
                                         // take it from. The trailing `true`, which the place and
                                         // replace calls leave out, goes with the size 0 case
                                         // described above.
                                         return records::order_of(*reply, symbols, exchange(), std::nullopt, true);
                                       });
}


// Done when the venue lists what it cancelled (market::cancel_all).
awaitable<Expected<void>> Client::cancel_all_orders(ent::CancelAllOrdersRequest request) const {
  // Built from the request and the settle terms alone, so no contract listing is consulted. Only
  // the orders path is handed on below, not price_orders.
  auto query = orders::cancel_all_query(request, rules_.terms);
  co_return co_await market::cancel_all(record_.endpoint, paths_.orders, std::move(query));
}

// "Symbol is required!" without a pair.
awaitable<Expected<std::vector<ent::UnifiedOrder<records::GetOrderResult>>>> Client::get_open_orders(
    std::optional<ent::CurrencyPair> pair, std::optional<ent::Params> extra) const {
  // Tested before anything is sent, and needed because `*pair` is dereferenced below.
  if (!pair) co_return make_error("Symbol is required!");
  auto reply =
      co_await market::open_orders(record_.endpoint, paths_.orders, orders::open_orders_query(*pair, extra));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // Takes the listing itself rather than a symbol map, so no lookup is needed here; which
  // contracts matter is known only once the rows have been read.
  co_return co_await listing::open_order_rows<records::GetOrderResult>(std::move(*reply), kOrderParseError,
                                                                      rules_.market.log_target, record_.listing,
                                                                      exchange());
}

// Every position of the account; the pair and the extras are not used.
awaitable<Expected<std::vector<ent::UnifiedPosition>>> Client::get_open_positions(std::optional<ent::CurrencyPair>,
                                                                                  std::optional<ent::Params>) const {
  auto c = kit::make_call(HTTPMethod::GET, paths_.positions, "Get open positions", "get_open_positions");
  auto reply = co_await kit::send(record_.endpoint, std::move(c));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  auto rows = kit::read_rows<records::Position>(*reply, kOrderParseError);
  if (!rows) co_return std::unexpected(std::move(rows.error()));
  // The rows must be read first, since the lookup is driven by the contracts they name.
  auto finding = listing::symbols_for(record_.listing, *rows, "get_open_positions");
  auto listed = co_await std::move(finding);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  // Refers into what `listed` holds. convert_rows is called without an await, so the lambda that
  // captures this reference runs while `listed` is still in the frame.
  const ent::SymbolInfoMap& symbols = **listed;
  // The last lambda supplies the words that identify a row, for example "the position of
  // BTC_USDT". `reply->withheld` goes along so that a WARN quoting a row can leave the request's
  // credentials out.
  co_return listing::convert_rows<ent::UnifiedPosition>(
      std::move(*rows), rules_.market.log_target, "get_open_positions", reply->withheld,
      [this, &symbols](const records::Position& row) { return records::into_unified(row, symbols, exchange()); },
      [](const records::Position& row) { return "the position of " + row.contract; });
}

// Per Rules::balance; the coins and extras are not used.
awaitable<Expected<std::vector<ent::UnifiedBalance>>> Client::get_account_balance(
    std::optional<std::vector<std::string>>, std::optional<ent::Params>) const {
  // This path is written out in full because it lies outside /api/v4/futures/{settle}. The call
  // goes to spot_endpoint_, the one operation here that does not use the record's endpoint.
  if (rules_.balance == Balance::CrossMargin) {
    auto c =
        kit::make_call(HTTPMethod::GET, "/api/v4/margin/cross/accounts", "Get wallet balance", "get_account_balance");
    auto account =
        co_await kit::fetch<records::CrossMarginAccount>(spot_endpoint_, std::move(c), kOrderParseError);
    if (!account) co_return std::unexpected(std::move(account.error()));
    // Labelled with balance_exchange rather than exchange(): under the linear row the balances are
    // reported as GateIoSpot although the client trades GateIoLinear.
    co_return records::into_unified(*account, rules_.balance_exchange);
  }
  auto c = kit::make_call(HTTPMethod::GET, paths_.accounts, "Get wallet balance", "get_account_balance");
  auto account = co_await kit::fetch<records::FuturesAccount>(record_.endpoint, std::move(c), kOrderParseError);
  if (!account) co_return std::unexpected(std::move(account.error()));
  co_return records::into_unified(*account, rules_.balance_exchange);
}

awaitable<Expected<ent::SymbolInfoMap>> Client::get_symbol_info(std::optional<ent::CurrencyPair> pair,
                                                                std::optional<ent::Params>) const {
  // A missing pair is passed on to the lookup, not refused as in get_open_orders.
  co_return co_await record_.listing.lookup(std::move(pair), exchange());
}

// A hundred levels a side.
awaitable<Expected<ent::UnifiedOrderBook>> Client::get_order_book_snapshot(ent::CurrencyPair pair,
                                                                           std::optional<ent::Params>) const {
  auto c = kit::make_call(HTTPMethod::GET, paths_.order_book, "Get order book snapshot", "get_order_book_snapshot");
  c.query = {{"contract", orders::contract_text(pair)}, {"limit", "100"}, {"with_id", "true"}};
  auto book = co_await kit::fetch<records::OrderBook>(record_.endpoint, std::move(c), "Unable to parse order book: ");
  if (!book) co_return std::unexpected(std::move(book.error()));
  // Asked only after the book has arrived, so a failed book request costs no lookup. The pair is
  // given in the exchange's own spelling, and it is the only symbol asked about.
  auto listing = record_.listing.symbols_for(record_.listing.lacking({pair.symbol_by_exchange(exchange())}),
                                             "get_order_book_snapshot");
  auto symbols = co_await std::move(listing);
  if (!symbols) co_return std::unexpected(std::move(symbols.error()));
  co_return records::into_unified(*book, pair, **symbols, exchange());
}

// Requests the single contract afresh on each call instead of using the client's listing, whose
// records are only as recent as its last download.
awaitable<Expected<ent::UnifiedFundingRate>> Client::get_funding_rate(ent::CurrencyPair pair) const {
  const std::string path =
      paths_.contracts + "/" + qz_core::client::uri_builder::encode_path_segment(orders::contract_text(pair));
  auto c = kit::make_call(HTTPMethod::GET, path, "Get Exchange Info", "get_fundingrate_info");
  auto contract = co_await kit::fetch<records::Contract>(record_.endpoint, std::move(c), kOrderParseError);
  if (!contract) co_return std::unexpected(std::move(contract.error()));
  // `pair` is given up only here, after the path has been built from it.
  co_return records::funding_of(*contract, std::move(pair), exchange());
}

// Plain orders only (a stop order in a batch is refused before anything is sent). Every
// element of the reply is returned in order: a refused one with its verdict (and a WARN), a
// placed one that does not convert with its ids (and a WARN).
awaitable<Expected<std::vector<ent::UnifiedOrder<records::CreateBatchOrderResult>>>> Client::place_batch_order(
    std::vector<ent::OrderRequest> requests) const {
  // One listing serves the whole batch. One name is collected per request, so three orders on two
  // contracts pass three names, one of them twice.
  auto listing = contracts_for(requests, "place_batch_order");
  auto listed = co_await std::move(listing);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  // If the second of three orders names an unknown contract, `c` holds that error and the send
  // below is not reached, so the first order is not placed either. The lambda needs its written
  // return type because its two returns have different types.
  auto c = batch::placement(paths_.batch_orders, requests,
                            [this, &listed](const ent::OrderRequest& order) -> Expected<kit::Body> {
                              auto contract = orders::contract_of((*listed)->rows, order.currency_pair);
                              if (!contract) return std::unexpected(std::move(contract.error()));
                              return orders::plain_body(order, **contract, rules_.terms);
                            });
  if (!c) co_return std::unexpected(std::move(c.error()));
  auto sending = kit::send(record_.endpoint, std::move(*c));
  auto response = co_await std::move(sending);
  if (!response) co_return std::unexpected(std::move(response.error()));
  // Logged before parsing, so the reply is on record even if it does not read.
  QZ_DEBUG(rules_.market.log_target, "Full response {}", response->log_text());
  // An error here concerns the reply as a whole; a single refused or unconvertible element is
  // dealt with in batch::placed.
  auto reply = kit::read_reply<std::vector<records::CreateBatchOrderResult>>(*response,
                                                                               "Unable to parse place batch order: ");
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // Reply element i is paired with requests[i], so `requests` must still be in the order in which
  // it was sent.
  co_return batch::placed(
      std::move(*reply), requests, exchange(), rules_.market.log_target, response->withheld,
      [this, &listed](const records::CreateOrderResult& record, const ent::OrderRequest* request) {
        // Converts with the map read before sending and does not read the list again as
        // place_order can; an element that fails here keeps its ids. An element beyond the last
        // request has a null `request`, and so no side.
        return records::order_of(record, (*listed)->unified, exchange(),
                                 request ? std::optional(request->side) : std::nullopt);
      },
      [](const records::CreateOrderResult& record) {
        // An absent text becomes an empty client order id, as in place_trigger_order.
        return std::pair(std::to_string(record.id), record.text.value_or(""));
      });
}

}  // namespace qz_exchanges::gateio::contract
