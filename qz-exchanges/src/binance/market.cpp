/*
 * Sends Binance REST calls and does the work the markets share on top of them. Callers fill in a
 * Call; send checks its query, stamps it and picks the endpoint, and the order book and reference
 * price read their replies through fetch. Symbol lookups go through the listing the caller passes
 * in, so no function here keeps state between calls. The last part ties the signers, the error
 * handler and the client rows into the constant descriptor kBinance, which connect and
 * factory_rows read.
 */
#include "qz-exchanges/src/binance/market.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "qz-core/src/client/error_handler.hpp"
#include "qz-core/src/utils/deserializer.hpp"
#include "qz-core/src/utils/json.hpp"
#include "qz-core/src/utils/time.hpp"
#include "qz-core/src/utils/log.hpp"
#include "qz-exchanges/src/binance/error.hpp"
#include "qz-exchanges/src/binance/records.hpp"
#include "qz-exchanges/src/binance/inverse/client.hpp"
#include "qz-exchanges/src/binance/linear/client.hpp"
#include "qz-exchanges/src/binance/option/client.hpp"
#include "qz-exchanges/src/binance/signer.hpp"
#include "qz-exchanges/src/binance/spot/client.hpp"
#include "qz-exchanges/src/binance/spotmargin/client.hpp"
#include "qz-exchanges/src/binance/ws/positions.hpp"
#include "qz-exchanges/src/venue/market_rows.hpp"

namespace qz_exchanges::binance::market {

Expected<Connection> connect(const Market& market, qz_exchanges::client::config::RestConfigCachedWithAPI& config,
                             Environment environment) {
  return qz_exchanges::venue::connect(kBinance, market, config, environment);
}

namespace {

// The unsigned char parameter matters: where char is signed, a UTF-8 byte such as 0xC3 would
// compare as -61, fall below 0x20 and be refused as a control character.
bool has_control(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](unsigned char ch) { return ch < 0x20 || ch == 0x7f; });
}

}  // namespace

awaitable<Expected<RestResponse>> send(const Connection& connection, Call call) {
  // Runs before the query is moved below. The error quotes the key only, so the value never
  // reaches the message.
  for (const auto& [k, v] : call.query)
    if (has_control(k) || has_control(v))
      co_return make_error("The query parameter " + json::debug::str(k) + " holds a control character");
  kit::Call out{.method = call.method,
                .path = call.path,
                .query = std::move(call.query),
                .body = std::nullopt,
                .description = std::move(call.description),
                .operation = call.operation,
                .extra_headers = std::nullopt};
  // Written to out.query because call.query has already been moved from. The assignment replaces
  // any "timestamp" the caller put there, and the clock is read at sending, since the venue
  // measures the receive window from this value.
  if (call.signed_call) out.query["timestamp"] = std::to_string(qz_core::utils::time::get_current_milliseconds());
  if (call.signed_call || call.keyed) out.extra_headers = signer::with_api_key();
  // A call that is only keyed takes the public endpoint, so it carries the key header but no
  // signature. The reference points into connection, which must outlive the awaited send.
  const kit::Endpoint& endpoint = call.signed_call ? connection.signed_endpoint : connection.endpoint;
  co_return co_await kit::send(endpoint, std::move(out));
}

// Must run before the call is moved into send, as fetch_order does; the ids are copied out and so
// outlive the query. An operation other than the two named here gives an empty Asked, for which
// detail::unanswered finds nothing to object to.
Asked asked_of(const Call& call) {
  const auto sent = [&call](const char* key) -> const std::string* {
    auto it = call.query.find(key);
    return it == call.query.end() ? nullptr : &it->second;
  };
  Asked out;
  if (call.operation == "place_order") {
    out.placement = true;
    // With neither key sent, client stays empty and the reply is then only required to name an
    // order.
    if (const auto* id = sent("newClientOrderId")) out.client = ent::ClientOrderId(*id);
    else if (const auto* options_id = sent("clientOrderId")) out.client = ent::ClientOrderId(*options_id);
  } else if (call.operation == "cancel_order") {
    if (const auto* id = sent("orderId")) out.order = ent::OrderId(ent::ExchangeOrderId(*id));
    else if (const auto* client = sent("origClientOrderId")) out.order = ent::OrderId(ent::ClientOrderId(*client));
  }
  return out;
}

awaitable<Expected<ent::SymbolInfoMap>> symbol_info(const qz_exchanges::venue::SymbolListing& listing,
                                                    std::optional<ent::CurrencyPair> pair, ent::Exchange exchange) {
  // Without a pair the listing is answered as it stands, with no request for missing symbols.
  if (!pair) co_return *listing.symbols();
  const std::string key = pair->symbol_by_exchange(exchange);
  auto listed = listing.symbols_for(listing.lacking({key}), "get_symbol_info", qz_exchanges::venue::Named::Request,
                                   qz_exchanges::venue::Recall::Fresh);
  auto symbols = co_await std::move(listed);
  if (!symbols) co_return std::unexpected(std::move(symbols.error()));
  co_return qz_exchanges::venue::symbol_entry(**symbols, key, pair->symbol(), pair->symbol());
}

// The keys written here are the ones asked_of reads back to check the reply, so the two must
// change together. An id holding neither form leaves only "symbol" in the query.
Query cancel_params(std::string symbol, const ent::OrderId& order_id) {
  Query q{{"symbol", std::move(symbol)}};
  if (const auto* e = order_id.exchange_id()) q["orderId"] = e->value;
  else if (const auto* c = order_id.client_id()) q["origClientOrderId"] = c->value;
  return q;
}

// Filters go into query as they are met, so after an error it may already hold some of them and
// should not be sent.
Expected<void> open_order_filters(Query& query, const std::optional<ent::Params>& extra,
                                  std::span<const std::string_view> keys) {
  if (!extra) return {};
  for (const auto& [k, v] : *extra) {
    // Tested before "limit", so a caller that lists "limit" among its keys passes it through
    // without the range check.
    if (std::find(keys.begin(), keys.end(), k) != keys.end()) {
      query[k] = v;
    } else if (k == "limit") {
      auto n = qz_core::utils::deserializer::parse_u64(v);
      if (!n)
        return make_error(fmt::format("Unable to parse limit value: {}, error: {}", json::debug::str(v), n.error().message));
      // Both ends are allowed: "1" and "1000" pass, "0" and "1001" are refused here, and "abc"
      // already failed to parse.
      if (*n < 1 || *n > 1000) return make_error("Invalid limit request params input, only 1 to 1000 are valid!");
      query[k] = v;
    }
  }
  return {};
}

awaitable<Expected<ent::UnifiedOrderBook>> order_book(const Connection& connection, std::string_view path,
                                                      ent::CurrencyPair pair, std::optional<ent::Params> extra,
                                                      const qz_exchanges::venue::SymbolListing& listing) {
  const ent::Exchange exchange = connection.market.exchange;
  Call call{.path = path, .description = "Order book for '" + pair.to_string() + "'",
            .operation = "get_order_book_snapshot", .signed_call = false};
  const std::string symbol = pair.symbol_by_exchange(exchange);
  call.query["symbol"] = symbol;
  if (extra && extra->contains("limit")) {
    call.query["limit"] = extra->at("limit");
  } else {
    auto depths = ent::order_book_depth(exchange);
    if (!depths) co_return std::unexpected(std::move(depths.error()));
    // Taking back() as the largest depth relies on the list being in ascending order; 20 stands in
    // for an empty list.
    call.query["limit"] = std::to_string(depths->empty() ? 20 : depths->back());
  }
  auto snapshot = co_await fetch<records::OrderBookSnapshot>(connection, std::move(call), "Unable to parse order book: ");
  if (!snapshot) co_return std::unexpected(std::move(snapshot.error()));
  // Set before the conversion, which has the symbol table to look it up in, and with the same text
  // that is checked against the listing below.
  snapshot->symbol = symbol;
  auto listed = listing.symbols_for(listing.lacking({symbol}), "get_order_book_snapshot");
  auto symbols = co_await std::move(listed);
  if (!symbols) co_return std::unexpected(std::move(symbols.error()));
  co_return records::into_unified(*snapshot, **symbols, exchange);
}

// Failures come back as an empty optional rather than an error, so the caller must decide what to
// do without a price.
awaitable<std::optional<double>> reference_price(const Connection& connection, std::string_view path,
                                                 ent::CurrencyPair pair, ent::OrderSide side) {
  Call call{.path = path, .description = "Reference price for '" + pair.to_string() + "'",
            .operation = "reference_price", .signed_call = false};
  call.query["symbol"] = pair.symbol_by_exchange(connection.market.exchange);
  call.query["limit"] = "5";
  auto book = co_await fetch<records::OrderBookSnapshot>(connection, std::move(call), "Unable to parse order book: ");
  if (!book) {
    QZ_WARN(connection.market.log_target, "No reference price for {}: {}", pair.to_string(), book.error().display());
    co_return std::nullopt;
  }
  // With a best bid of 99 and a best ask of 101, a buy gets 101 and a sell gets 99.
  const auto& levels = side == ent::OrderSide::Buy ? book->asks : book->bids;
  if (levels.empty()) {
    QZ_WARN(connection.market.log_target, "No reference price for {}: the book has no {}", pair.to_string(),
            side == ent::OrderSide::Buy ? "asks" : "bids");
    co_return std::nullopt;
  }
  // The first level is the best price because the venue sends each side best first.
  co_return levels.front().price;
}

}  // namespace qz_exchanges::binance::market

// ---- The venue -----------------------------------------------------------------------------

namespace qz_exchanges::binance::market {

namespace {

namespace rows = qz_exchanges::client::rows;
using ent::Exchange;

using Hosts = venue::ByApi<Market, &base_url, &to_string, &get_cache_key, EndpointKind::Rest>;

// The key is moved out of keys, but the secret is copied because both the header builder and the
// query signer need it. The default window applies only when none is set; an explicit 0 is kept.
Expected<venue::Signer> signer(const Market& market, venue::Keys& keys, Environment) {
  return venue::Signer{std::make_shared<const signer::HeadersBuilderBinance>(
                           market.api, std::move(keys.api_key), keys.api_secret,
                           keys.recv_window.value_or(signer::kDefaultRecvWindow)),
                       std::make_shared<const signer::QuerySignerBinance>(keys.api_secret)};
}

// The market is ignored: all of them share one way of reading errors.
std::shared_ptr<const qz_core::client::error_handler::ErrorHandler> errors(const Market&) {
  return std::make_shared<const error::ErrorHandlerBinance>();
}

// A new market kind needs its row here to be among those factory_rows returns. The array has
// static storage, so views of it stay valid for the whole run.
constexpr rows::Row kRows[] = {
    venue::row<spot::client::Client>(Exchange::BinanceSpot, rows::kSpotHasNoListener),
    venue::row<linear::client::Client>(Exchange::BinanceLinear, &ws::positions::create_linear_listener),
    venue::row<inverse::client::Client>(Exchange::BinanceInverse, &ws::positions::create_inverse_listener),
    venue::row<option::client::Client>(Exchange::BinanceOption, &ws::positions::create_option_listener),
    venue::row<spotmargin::client::Client>(Exchange::BinanceSpotMargin, rows::kSpotHasNoListener),
};

}  // namespace

const venue::Descriptor<Market> kBinance = Hosts::descriptor("Binance", &signer, &errors, kRows);

}  // namespace qz_exchanges::binance::market

namespace qz_exchanges::binance {

std::span<const client::rows::Row> factory_rows() { return market::kBinance.rows; }

}  // namespace qz_exchanges::binance
