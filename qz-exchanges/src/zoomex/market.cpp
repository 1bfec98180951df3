/*
 * Carries out the REST calls shared by the linear and inverse Zoomex clients, with the differences
 * between them read from the Market held in the client's record. A call builds its query, sends it
 * through the signed endpoint and converts the reply to unified records; the instrument list goes
 * through the plain endpoint instead. Placing an order first checks the quantity against the
 * listing. The descriptor ties the host functions, signing, error handling and factory rows
 * together for the code that connects a client.
 */
#include "qz-exchanges/src/zoomex/market.hpp"

#include <cmath>
#include <memory>

#include "qz-core/src/client/rest/order_checks.hpp"
#include "qz-core/src/utils/log.hpp"
#include "qz-core/src/utils/precision.hpp"
#include "qz-exchanges/src/client/rows.hpp"
#include "qz-exchanges/src/venue/market_rows.hpp"
#include "qz-exchanges/src/zoomex/error.hpp"
#include "qz-exchanges/src/zoomex/inverse/client.hpp"
#include "qz-exchanges/src/zoomex/linear/client.hpp"
#include "qz-exchanges/src/zoomex/orders.hpp"
#include "qz-exchanges/src/zoomex/signer.hpp"

namespace qz_exchanges::zoomex::market {

namespace rows = qz_exchanges::client::rows;

namespace {

using Hosts =
    venue::ByApi<Market, &zoomex::base_url, &zoomex::to_string, &zoomex::get_cache_key, zoomex::EndpointKind::Rest>;

// Makes the pair of signing objects for a connection. The keys arrive by reference, so
// placeholders written here are also seen by the caller, and they have to be filled in before the
// query signer is built from them. Key and secret are replaced independently: with a key but no
// secret, only the secret becomes a placeholder. A market without placeholder_keys passes empty
// values on unchanged.
Expected<venue::Signer> sign_with(const Market& market, venue::Keys& keys, ent::Environment) {
  const std::uint64_t window = keys.recv_window.value_or(signer::kDefaultRecvWindow);
  if (market.placeholder_keys && keys.api_key.empty()) keys.api_key = signer::kMissingApiKey;
  if (market.placeholder_keys && keys.api_secret.empty()) keys.api_secret = signer::kMissingApiSecret;
  return venue::Signer{std::make_shared<const signer::HeadersBuilderZoomex>(market.api),
                       std::make_shared<const signer::QuerySignerZoomex>(keys.api_key, keys.api_secret, window)};
}

// Both markets share one handler, created on the first call. That works because the handler is
// const and holds no data.
std::shared_ptr<const qz_core::client::error_handler::ErrorHandler> errors(const Market&) {
  static const auto handler = std::make_shared<const error::ErrorHandlerZoomex>();
  return handler;
}

constexpr rows::Row kRows[] = {
    venue::row<linear::client::Client>(ent::Exchange::ZoomexLinear, rows::kNoSupportYet),
    venue::row<inverse::client::Client>(ent::Exchange::ZoomexInverse, rows::kNoSupportYet),
};

constexpr std::string_view kParseOrder = "Unable to parse order: ";

// The order of a placement Zoomex accepted (ret_code 0, a 2xx status). When its row does not
// read whole, the order's identity is read and returned (the other fields absent) with a WARN,
// so an order the venue placed is never reported as a failure; a reply without an order id
// fails as unreadable.
Expected<records::CreateOrderResult> read_placement(const Market& market, const kit::RestResponse& response) {
  auto full = json::from_str<records::Response<records::CreateOrderResult>>(response.content);
  if (full) return std::move(full->result);
  // Prepared before the fallback because both failure exits below return it: the caller then
  // learns why the full row did not read, not why the smaller identity read failed.
  auto error = kit::parsing_error(response, kParseOrder, full.error());
  // Outside 200 to 299 the reply is no proof of a placed order, so the identity is not tried. A
  // 500 whose body fails the full read is returned as the parsing error.
  if (response.status < 200 || response.status >= 300) return std::unexpected(std::move(error));
  auto ids = json::from_str<records::Response<records::OrderIdentity>>(response.content);
  if (!ids) return std::unexpected(std::move(error));
  records::CreateOrderResult out;
  out.order_id = ids->result.order_id;
  // An empty string here means the identity carried no value, so the field stays absent instead of
  // being reported as empty text.
  if (!ids->result.order_link_id.empty()) out.order_link_id = ids->result.order_link_id;
  if (!ids->result.symbol.empty()) out.symbol = ids->result.symbol;
  if (!ids->result.order_status.empty()) out.order_status = ids->result.order_status;
  QZ_WARN(market.log_target, "{}",
          response.shown(fmt::format("Zoomex placed order {} (order_link_id {}, symbol {}, status {}) but its reply "
                                     "does not read whole; the order is reported with these ids: {}",
                                     json::debug::str(out.order_id), json::debug::str(ids->result.order_link_id),
                                     json::debug::str(ids->result.symbol),
                                     json::debug::str(ids->result.order_status), full.error().debug())));
  return out;
}

}  // namespace

const venue::Descriptor<Market> kZoomex = Hosts::descriptor("Zoomex", &sign_with, &errors, kRows);

// Fetches the instrument list over the unsigned endpoint, so no credentials are needed. The linear
// client passes this function to its loader, while the inverse client calls it both for its
// listing and on each symbol information request.
awaitable<Expected<records::SymbolList>> fetch_symbols(const Connection& connection) {
  kit::Call call{.path = "/public/v1/symbols", .description = "Get order", .operation = "get_symbol_info"};
  auto task = kit::fetch<records::Response<records::SymbolList>>(connection.endpoint, std::move(call),
                                                                 "Unable to parse order: ");
  auto reply = co_await std::move(task);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return std::move(reply->result);
}

// ---- Client --------------------------------------------------------------------------------

awaitable<Expected<std::string>> Client::quantity_text(const ent::OrderRequest& order) const {
  // Asking the listing for this symbol may itself read the list from the venue, as with an inverse
  // client, which starts with an empty one. A failure there stops the placement.
  auto listing = record_.listing.for_request({order.currency_pair.symbol()}, "place_order");
  auto listed = co_await std::move(listing);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  auto it = (*listed)->rows.find(order.currency_pair.symbol());
  // A successful listing does not prove that the symbol is in it, so the miss is handled before
  // the iterator is used.
  if (it == (*listed)->rows.end()) co_return ent::invalid_pair(order.currency_pair);
  const auto& lot = it->second.lot_size_filter;
  // Infinity and NaN have no decimal places to count, so such a minimum is refused before the
  // count below.
  if (!std::isfinite(lot.min_trading_quantity))
    co_return make_error("Unable to count the decimal places of min_trading_quantity " +
                      json::number::debug(lot.min_trading_quantity) + " of " + it->first);
  // The precision of the quantity is taken from the minimum trading quantity, not from a separate
  // step field.
  const auto decimals = qz_core::utils::precision::get_decimal_place(lot.min_trading_quantity);
  co_return qz_core::client::rest::order_checks::quantity_text(
      {lot.min_trading_quantity, lot.max_trading_quantity, decimals}, order.quantity);
}

// The quantity check and the query come first, and a failure in either returns before any order is
// sent.
awaitable<Expected<ent::UnifiedOrder<records::CreateOrderResult>>> Client::place_order(ent::OrderRequest order) const {
  auto checking = quantity_text(order);
  auto qty = co_await std::move(checking);
  if (!qty) co_return std::unexpected(std::move(qty.error()));
  auto query = orders::place(order, std::move(*qty), record_.market.exchange);
  if (!query) co_return std::unexpected(std::move(query.error()));
  kit::Call call{.method = kit::HTTPMethod::POST,
                 .path = record_.market.create_path,
                 .query = std::move(*query),
                 .description = "Place order for " + order.debug(),
                 .operation = "place_order"};
  // The raw reply is requested here, unlike in the other calls, because read_placement needs both
  // the status and the body to recover the ids of an order whose row does not read whole.
  auto task = kit::send(record_.signed_endpoint, std::move(call));
  auto sent = co_await std::move(task);
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  auto placed = read_placement(record_.market, *sent);
  if (!placed) co_return std::unexpected(std::move(placed.error()));
  co_return records::into_unified(std::move(*placed), record_.market.exchange);
}

awaitable<Expected<ent::UnifiedOrder<records::CancelOrderResult>>> Client::cancel_order(
    ent::CancelOrderRequest request) const {
  // The request is only read here and not moved from, since the unified result below is built from
  // it as well as from the reply.
  auto query = orders::cancel(request);
  if (!query) co_return std::unexpected(std::move(query.error()));
  kit::Call call{.method = kit::HTTPMethod::POST,
                 .path = record_.market.cancel_path,
                 .query = std::move(*query),
                 .description = "Cancel order",
                 .operation = "cancel_order"};
  auto task = kit::fetch<records::Response<records::CancelOrderResult>>(record_.signed_endpoint, std::move(call),
                                                                        "Unable to parse order: ");
  auto reply = co_await std::move(task);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return records::into_unified(std::move(reply->result), request, record_.market.exchange);
}

// The pair and the extra parameters are both handed to the query builder, and the reply's orders
// are converted with this market's exchange.
awaitable<Expected<std::vector<ent::UnifiedOrder<records::GetOrderResultData>>>> Client::get_open_orders(
    std::optional<ent::CurrencyPair> pair, std::optional<ent::Params> extra) const {
  kit::Call call{.path = record_.market.list_path,
                 .query = orders::open_orders(pair, extra),
                 .description = "Get order",
                 .operation = "get_open_orders"};
  auto task = kit::fetch<records::Response<records::GetOrderResult>>(record_.signed_endpoint, std::move(call),
                                                                     "Unable to parse order: ");
  auto reply = co_await std::move(task);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return records::into_unified(std::move(reply->result), record_.market.exchange);
}

// Every coin of the wallet (the coin list and the extra parameters are not sent).
awaitable<Expected<std::vector<ent::UnifiedBalance>>> Client::get_account_balance(
    std::optional<std::vector<std::string>>, std::optional<ent::Params>) const {
  kit::Call call{.path = "/private/v1/asset/wallet/balance",
                 .description = "Get wallet balance",
                 .operation = "get_account_balance"};
  auto task = kit::fetch<records::Response<records::Wallet>>(record_.signed_endpoint, std::move(call),
                                                             "Unable to parse order: ");
  auto reply = co_await std::move(task);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return records::into_unified(reply->result, record_.market.exchange);
}

// Refuses without sending anything. The text comes from the market: "not implemented" for linear,
// "not yet implemented" for inverse.
awaitable<Expected<void>> Client::cancel_all_orders(ent::CancelAllOrdersRequest) const {
  co_return make_unsupported(std::string(record_.market.cancel_all_refusal));
}

// "<kind text> API does not support get open positions yet!"
awaitable<Expected<std::vector<ent::UnifiedPosition>>> Client::get_open_positions(std::optional<ent::CurrencyPair>,
                                                                                  std::optional<ent::Params>) const {
  co_return make_unsupported(ent::to_string(record_.market.exchange) + " API does not support get open positions yet!");
}

}  // namespace qz_exchanges::zoomex::market

namespace qz_exchanges::zoomex {
// Gives code outside the market namespace the rows held by the descriptor, one for each of the two
// clients.
std::span<const client::rows::Row> factory_rows() { return market::kZoomex.rows; }
}  // namespace qz_exchanges::zoomex
