// What every Binance REST client holds and does the same way: its transport with a public and
// a signed endpoint on its family's host, its identity, its exchange information loaded once
// (shared cache or venue), and the public and signed calls.
//
// A signed call puts "timestamp" into its query, sends it percent-encoded with "signature"
// last (the signer signs exactly that text), and asks for the "X-MBX-APIKEY" header; a public
// call carries neither key nor signature. A query key or value with a control character is
// refused before anything is sent.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "qz-core/src/domain/exchanges/entities/order.hpp"
#include "qz-core/src/domain/exchanges/rest_caller.hpp"
#include "qz-core/src/utils/deserializer.hpp"
#include "qz-exchanges/src/binance/hosts.hpp"
#include "qz-exchanges/src/binance/records.hpp"
#include "qz-exchanges/src/binance/signer.hpp"
#include "qz-exchanges/src/venue/convert.hpp"
#include "qz-exchanges/src/venue/descriptor.hpp"

namespace qz_exchanges::binance::market {

using kit::Query;

// The fixed traits of one Binance market.
struct Market {
  API api;
  ent::Exchange exchange;
  std::string_view log_target;          // "qz_exchanges::binance::spot::rest::client"
  std::string_view exchange_info_path;  // "/api/v3/exchangeInfo"
};

// The Binance venue: hosts per network and API family (Demo has none), the key header and
// the query signer ("signature", hex HMAC-SHA256 of the query text) with a receive window of
// 5000 by default, the one code table, cache keys naming family, network and host, and the
// factory rows of its kinds. A client's debug text shows its query key's algorithm.
QZ_VENUE_MARKET(kBinance);

// What every market client answers from its record alone.
template <class Row>
using ClientBase = qz_exchanges::venue::Held<Record<Row>>;

// The venue's construction of a market's connection (client id, host, signers; the secret is
// wiped).
Expected<Connection> connect(const Market& market, qz_exchanges::client::config::RestConfigCachedWithAPI& config,
                             Environment environment);

// One call. `signed_call` adds "timestamp", the signature and the key header; `keyed` asks for
// the key header alone (the venue's market-data endpoints that want the key unsigned).
struct Call {
  HTTPMethod method = HTTPMethod::GET;
  std::string_view path{};
  Query query{};
  std::string description{};
  std::string_view operation{};
  bool signed_call = true;
  bool keyed = false;
};

awaitable<Expected<RestResponse>> send(const Connection& connection, Call call);

template <class R>
awaitable<Expected<R>> fetch(const Connection& connection, Call call, std::string_view parse_prefix) {
  return venue::read_sent<R>(send(connection, std::move(call)), parse_prefix);
}

// What a reply to an order call tells of the order whatever else it holds: "orderId" (a number
// or its canonical text: records::OrderIdNumber), and where sent "symbol", "clientOrderId",
// "origClientOrderId" and "status".
struct OrderIdentity {
  std::uint64_t order_id = 0;
  std::string symbol;
  std::string client_order_id;
  std::string orig_client_order_id;
  std::string status;
};

// What an order call asks the venue about, as its query sends it: a placement's client order id
// ("newClientOrderId", the options' "clientOrderId"), the order a cancellation names ("orderId"
// or "origClientOrderId", cancel_params). The unified adapter fails a reply that does not name it.
struct Asked {
  bool placement = false;
  std::optional<ent::ClientOrderId> client;  // the client order id a placement carries
  std::optional<ent::OrderId> order;         // the order a cancellation names
};
Asked asked_of(const Call& call);

// The record R of an order call's reply. The venue carried out a call it answered with a 2xx
// status: when the reply does not read as R whole, the order's identity is read from it and
// returned as R (its other members left at their defaults) with a WARN naming the venue's ids,
// its status and the reader's error, so a placed or cancelled order is never reported as a
// failure. A reply (read whole or not) whose ids do not name what the call asked about (`asked`:
// no order id, another client order id for a placement; another order for a cancellation), or
// whose R gives the order's state (`cancel_state`) other than cancelled, fails the call as the
// unified adapter fails it (rest_caller::unnamed_placement, ...), quoting the reply as the venue
// sent it (`body_excerpt`), never the record read from it; the reader's error of such a reply is
// at DEBUG. A 2xx reply without an order id fails with "<prefix><reader error> (the venue answered
// <status>: <body>)".
template <class R>
Expected<R> read_order_reply(const Connection& connection, const RestResponse& response,
                             std::string_view parse_prefix, const Asked& asked = {});

template <class R>
awaitable<Expected<R>> fetch_order(const Connection& connection, Call call, std::string_view parse_prefix) {
  const Asked asked = asked_of(call);
  auto r = co_await send(connection, std::move(call));
  if (!r) co_return std::unexpected(std::move(r.error()));
  co_return read_order_reply<R>(connection, *r, parse_prefix, asked);
}

// The market's exchange information from the venue: the unsigned GET of the market's path
// ("Get Exchange Info", "get_symbol_info").
template <class Info>
awaitable<Expected<Info>> fetch_exchange_info(const Connection& connection) {
  Call call{.path = connection.market.exchange_info_path,
            .description = "Get Exchange Info",
            .operation = "get_symbol_info",
            .signed_call = false};
  co_return co_await fetch<Info>(connection, std::move(call), "Unable to parse symbol info: ");
}

// A market's conversion of its exchange information.
template <class Info>
using Unify = Expected<ent::SymbolInfoMap> (*)(const Info&);

template <class Info, Unify<Info> F>
Expected<ent::SymbolInfoMap> unify_info(const Info& info, const Market&) {
  return F(info);
}

template <class Row>
std::string by_symbol(const Row& row) {
  return row.symbol;
}

// The record of a market: the venue's construction with the exchange information Info (from
// the shared cache or the venue) converted by `F`, and its rows (the member `rows`) by symbol, a
// later row with the same symbol replacing an earlier one.
template <class Info, Unify<Info> F, class Row>
awaitable<Expected<Record<Row>>> build(const Market& market, qz_exchanges::client::config::RestConfigCachedWithAPI config,
                                       Environment environment, std::vector<Row> Info::*rows) {
  auto loading = qz_exchanges::venue::load<Info>(kBinance, market, std::move(config), environment,
                                                 &fetch_exchange_info<Info>, &unify_info<Info, F>);
  auto loaded = co_await std::move(loading);
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  co_return qz_exchanges::venue::record_of(std::move(*loaded), rows, &by_symbol<Row>);
}

// The client C of a market, made from its record.
template <class C, class Info, Unify<Info> F, class Row>
awaitable<Expected<C>> create(const Market& market, qz_exchanges::client::config::RestConfigCachedWithAPI config,
                              Environment environment, std::vector<Row> Info::*rows) {
  auto record = co_await build<Info, F>(market, std::move(config), environment, rows);
  if (!record) co_return std::unexpected(std::move(record.error()));
  co_return C(std::move(*record));
}

// ---- Operations every Binance market answers alike -----------------------------------------

// The unified symbol information: all of it (under the market's symbols), or the entry of the
// pair's symbol on `exchange` under the pair's plain text BASEQUOTE (the listing read again where
// it lacks it; still missing: "Unable to find symbol info for <BASEQUOTE>").
awaitable<Expected<ent::SymbolInfoMap>> symbol_info(const qz_exchanges::venue::SymbolListing& listing,
                                                    std::optional<ent::CurrencyPair> pair, ent::Exchange exchange);

// The extra parameters that filter an open-order listing: each of `keys` present goes into the
// query unchanged, and "limit" when it is a whole number from 1 to 1000 (its text unchanged);
// every other key is ignored. Refused before anything is sent: "Unable to parse limit value:
// "<text>", error: <reason>", "Invalid limit request params input, only 1 to 1000 are valid!".
Expected<void> open_order_filters(Query& query, const std::optional<ent::Params>& extra,
                                  std::span<const std::string_view> keys);

// The public depth snapshot of a pair at `path` ("limit" from the extra parameters, unchecked,
// else the largest depth the market allows), as a unified book; the book takes the requested
// pair's symbol (the listing read again where it lacks it; still missing: "Symbol not found").
awaitable<Expected<ent::UnifiedOrderBook>> order_book(const Connection& connection, std::string_view path,
                                                      ent::CurrencyPair pair, std::optional<ent::Params> extra,
                                                      const qz_exchanges::venue::SymbolListing& listing);

// The price a market order of `side` would meet first: the best ask to buy, the best bid to
// sell, from the depth snapshot at `path`. None (with the reason logged) when the book cannot
// be read or is empty on that side.
awaitable<std::optional<double>> reference_price(const Connection& connection, std::string_view path,
                                                 ent::CurrencyPair pair, ent::OrderSide side);

namespace detail {
template <class T>
struct as_expected {
  using type = Expected<T>;
};
template <class T>
struct as_expected<Expected<T>> {
  using type = Expected<T>;
};
template <class Row, class Convert>
using converted_t = typename as_expected<std::invoke_result_t<Convert, Row&&>>::type;
template <class Row, class Convert>
using converted_with_t = typename as_expected<std::invoke_result_t<Convert, Row&&, const ent::SymbolInfoMap&>>::type;
}  // namespace detail

// One order call whose reply is the record R (read by `read_order_reply`), converted by `convert`
// (to a unified order, or to one or an error).
template <class R, class Convert>
awaitable<typename detail::converted_t<R, Convert>> order_call(const Connection& connection, Call call,
                                                                  Convert convert) {
  auto reply = co_await fetch_order<R>(connection, std::move(call), "Unable to parse order: ");
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return convert(std::move(*reply));
}

// The same, converted by the reply record's own `into_unified(R&&)`.
template <class R>
auto order_call(const Connection& connection, Call call) {
  return order_call<R>(connection, std::move(call), [](R&& r) { return into_unified(std::move(r)); });
}

// The text of the markets that hold no positions.
inline constexpr std::string_view kNoPositions = "Rest API does not support get open positions!";

// The query of one cancellation: "symbol", and "orderId" for an exchange order id or
// "origClientOrderId" for a client order id.
Query cancel_params(std::string symbol, const ent::OrderId& order_id);

// POST <path> of one placement with its query ("place_order"): the reply record R as a unified
// order (order_call).
template <class R>
auto place_call(const Connection& connection, std::string_view path, Query query, std::string description) {
  return order_call<R>(connection, Call{.method = HTTPMethod::POST, .path = path, .query = std::move(query),
                                        .description = std::move(description), .operation = "place_order"});
}

// DELETE <path> of one cancellation of `symbol` ("cancel_order", cancel_params): the reply
// record R as a unified order (order_call).
template <class R>
auto cancel_call(const Connection& connection, std::string_view path, std::string symbol,
                 const ent::OrderId& order_id) {
  return order_call<R>(connection, Call{.method = HTTPMethod::DELETE, .path = path,
                                        .query = cancel_params(std::move(symbol), order_id),
                                        .description = "Cancel order", .operation = "cancel_order"});
}

// The orders a listing call answers (a JSON array), each converted by `convert` (to a unified
// order, or to one or an error); a row that does not read or convert is left out with a WARN.
template <class Row, class Convert>
awaitable<Expected<std::vector<typename detail::converted_t<Row, Convert>::value_type>>> list_orders(
    const Connection& connection, Call call, Convert convert) {
  auto r = co_await send(connection, std::move(call));
  if (!r) co_return std::unexpected(std::move(r.error()));
  auto rows = kit::read_rows<Row>(*r, "Unable to parse order: ");
  if (!rows) co_return std::unexpected(std::move(rows.error()));
  co_return venue::convert_symbol_rows(
      std::move(*rows), [&convert](Row&& row) { return detail::converted_t<Row, Convert>(convert(std::move(row))); },
      "open order", connection.market.log_target, r->withheld);
}

// The same where a row's conversion reads the symbol information (`convert(row, symbols)`): a
// row naming a symbol the listing lacks reads it again first.
template <class Row, class Convert>
awaitable<Expected<std::vector<typename detail::converted_with_t<Row, Convert>::value_type>>> list_orders(
    const Connection& connection, Call call, const qz_exchanges::venue::SymbolListing& listing, Convert convert) {
  const std::string_view operation = call.operation;
  auto r = co_await send(connection, std::move(call));
  if (!r) co_return std::unexpected(std::move(r.error()));
  auto rows = kit::read_rows<Row>(*r, "Unable to parse order: ");
  if (!rows) co_return std::unexpected(std::move(rows.error()));
  auto listed = listing.symbols_for(listing.lacking_named(*rows, &Row::symbol), operation);
  auto symbols = co_await std::move(listed);
  if (!symbols) co_return std::unexpected(std::move(symbols.error()));
  co_return venue::convert_symbol_rows(
      std::move(*rows),
      [&convert, &symbols](Row&& row) {
        return detail::converted_with_t<Row, Convert>(convert(std::move(row), **symbols));
      },
      "open order", connection.market.log_target, r->withheld);
}

}  // namespace qz_exchanges::binance::market

template <>
struct qz_core::utils::json::RecordInfo<qz_exchanges::binance::market::OrderIdentity> {
  using R = qz_exchanges::binance::market::OrderIdentity;
  static constexpr std::string_view type_name = "OrderIdentity";
  static constexpr auto fields =
      std::make_tuple(field<qz_exchanges::binance::records::OrderIdNumber>("orderId", &R::order_id),
                      field("symbol", &R::symbol, Opt::Default),
                      field("clientOrderId", &R::client_order_id, Opt::Default),
                      field("origClientOrderId", &R::orig_client_order_id, Opt::Default),
                      field("status", &R::status, Opt::Default));
};

namespace qz_exchanges::binance::market {

namespace detail {

// The failure of an order call whose reply, read as R, does not name what the call asked about
// as placed or cancelled, told as the unified adapter tells it but quoting the reply's `body` as
// the venue sent it (`body_excerpt`): a
// cancellation's order by the id the request used (the cancelled order's client id is
// "origClientOrderId" where R carries it) and its state where R gives it, a placement's order id
// naming an order under the client order id sent. None when the reply is the venue's word that it
// did what was asked.
template <class R>
std::optional<qz_core::utils::Error> unanswered(const R& r, const Asked& asked, std::string_view body) {
  namespace rc = qz_core::domain::exchanges::rest_caller;
  const auto reply = [body] { return qz_core::client::rest::common::body_excerpt(body); };
  ent::ExchangeOrderId id;
  if constexpr (std::is_same_v<decltype(r.order_id), std::string>) id = ent::ExchangeOrderId(r.order_id);
  else id = ent::ExchangeOrderId(std::to_string(r.order_id));
  if (asked.order) {
    std::string client;
    if constexpr (requires { r.orig_client_order_id; }) client = r.orig_client_order_id;
    else if constexpr (requires { r.client_order_id; }) client = r.client_order_id;
    if (!asked.order->named_by(id, ent::ClientOrderId(std::move(client))))
      return rc::unnamed_cancellation(*asked.order, reply());
    if constexpr (requires { { cancel_state(r) } -> std::convertible_to<ent::CancelState>; }) {
      const ent::CancelState state = cancel_state(r);
      if (state.kind == ent::CancelState::Kind::Cancelled) return std::nullopt;
      return rc::uncancelled(*asked.order, state, reply());
    }
    return std::nullopt;
  }
  if (!asked.placement) return std::nullopt;
  if (!id.names_an_order()) return rc::unnamed_placement(reply());
  if (!asked.client || asked.client->value.empty()) return std::nullopt;
  std::string client;
  if constexpr (requires { r.client_order_id; }) client = r.client_order_id;
  if (client == asked.client->value) return std::nullopt;
  return rc::misnamed_placement(*asked.client, ent::ClientOrderId(std::move(client)), reply());
}

}  // namespace detail

template <class R>
Expected<R> read_order_reply(const Connection& connection, const RestResponse& response,
                             std::string_view parse_prefix, const Asked& asked) {
  namespace json = qz_core::utils::json;
  using qz_core::domain::exchanges::common::masked;
  // The texts made of the reply (its excerpts, the ids it gave, the reader's errors) withhold the
  // request's credentials; the reply itself is read as sent.
  const qz_core::utils::withheld::Scope scope(response.withheld);
  const auto refused = [&response, &asked](const R& r) -> std::optional<qz_core::utils::Error> {
    auto failed = detail::unanswered(r, asked, response.content);
    if (failed) return masked(std::move(*failed), response.withheld);
    return failed;
  };
  auto full = json::from_str<R>(response.content);
  if (full) {
    if (auto failed = refused(*full)) return std::unexpected(std::move(*failed));
    return std::move(*full);
  }
  auto error = kit::parsing_error(response, parse_prefix, full.error());
  if (response.status < 200 || response.status >= 300) return std::unexpected(std::move(error));
  auto ids = json::from_str<OrderIdentity>(response.content);
  if (!ids)
    return std::unexpected(qz_core::client::rest::exchange_client::unread_answer(
        response, masked(qz_core::domain::exchanges::common::ExchangeError(
                             qz_core::domain::exchanges::common::ExchangeErrorType::Kind::ParsingError,
                             std::string(parse_prefix) + full.error().debug() + " (the venue answered " +
                                 std::to_string(response.status) + ": " + response.excerpt() + ")")
                             .boxed(),
                         response.withheld)));
  R out{};
  if constexpr (std::is_same_v<decltype(out.order_id), std::string>) out.order_id = std::to_string(ids->order_id);
  else out.order_id = ids->order_id;
  if constexpr (requires { out.symbol = ids->symbol; }) out.symbol = ids->symbol;
  if constexpr (requires { out.client_order_id = ids->client_order_id; }) out.client_order_id = ids->client_order_id;
  if constexpr (requires { out.orig_client_order_id = ids->orig_client_order_id; })
    out.orig_client_order_id = ids->orig_client_order_id;
  if constexpr (requires { out.status = ids->status; }) out.status = ids->status;
  // A reply naming another order, or (a cancellation) the order in a state other than cancelled,
  // fails the call, whose error is then the one account of it: the reader's error is a detail.
  auto failed = refused(out);
  QZ_LOG(failed ? qz_core::utils::log::Level::Debug : qz_core::utils::log::Level::Warn, connection.market.log_target,
         "{}",
         response.shown(fmt::format(
             "The venue answered {} (orderId {}, symbol {}, clientOrderId {}, origClientOrderId {}, status {}) but "
             "the reply does not read whole; the order is reported with these ids: {}",
             response.status, ids->order_id, json::debug::str(ids->symbol), json::debug::str(ids->client_order_id),
             json::debug::str(ids->orig_client_order_id), json::debug::str(ids->status), full.error().debug())));
  if (failed) return std::unexpected(std::move(*failed));
  return out;
}

}  // namespace qz_exchanges::binance::market
