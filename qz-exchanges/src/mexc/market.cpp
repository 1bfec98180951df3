/*
 * Sends the calls of the spot and contract markets along one path and assembles the venue
 * descriptor. send chooses endpoint and authentication from private_call and the market's API, and
 * confirm wraps send to judge a reply by the success shape of that API. The helpers in the
 * anonymous namespace pick signer and error handler per market; kMexc binds them to the factory
 * rows that factory_rows hands out.
 */
#include "qz-exchanges/src/mexc/market.hpp"

#include "qz-core/src/utils/time.hpp"
#include "qz-exchanges/src/binance/signer.hpp"
#include "qz-exchanges/src/mexc/error.hpp"
#include "qz-exchanges/src/mexc/inverse/client.hpp"
#include "qz-exchanges/src/mexc/linear/client.hpp"
#include "qz-exchanges/src/mexc/signer.hpp"
#include "qz-exchanges/src/mexc/spot/client.hpp"
#include "qz-exchanges/src/venue/confirm.hpp"
#include "qz-exchanges/src/venue/market_rows.hpp"

namespace qz_exchanges::mexc::market {

awaitable<Expected<RestResponse>> send(const Connection& connection, Call call) {
  const bool spot = connection.market.api == API::Spot;
  // The timestamp has to join the query before the query is moved into the outgoing call below. It
  // is set once per send, and private contract calls get none here.
  if (call.private_call && spot)
    call.query["timestamp"] = std::to_string(qz_core::utils::time::get_current_milliseconds());
  kit::Call out{.method = call.method,
                .path = call.path,
                .query = std::move(call.query),
                .body = std::move(call.body),
                .description = std::move(call.description),
                .operation = call.operation,
                .extra_headers = std::nullopt,
                .raw_reply_level = call.raw_reply_level};
  if (call.private_call) out.extra_headers = signer::private_call();
  // The endpoint is a reference into connection, which is itself held by reference across the
  // await: the caller must keep the connection alive until the coroutine finishes.
  const kit::Endpoint& endpoint = call.private_call ? connection.signed_endpoint : connection.endpoint;
  co_return co_await kit::send(endpoint, std::move(out));
}

awaitable<Expected<void>> confirm(const Connection& connection, Call call) {
  const auto success = connection.market.api == API::Spot ? venue::SuccessReply::list()
                                                          : venue::SuccessReply::flag("success");
  // Copied out before call is moved from, since the order in which the arguments below are
  // evaluated is unspecified. The view does not point into storage that call owns.
  const std::string_view operation = call.operation;
  co_return co_await venue::confirmed(send(connection, std::move(call)), success, operation);
}

std::string_view listing_path(const Market& market) {
  return market.api == API::Spot ? "/api/v3/exchangeInfo" : "/api/v1/contract/detail";
}

// A caller's "limit" is returned as given, without a check against the known depths: "7" stays
// "7". Otherwise the last listed depth is used, which relies on the list ascending, or 20 when the
// list is empty.
Expected<std::string> depth_limit(ent::Exchange exchange, const std::optional<ent::Params>& extra) {
  if (extra)
    if (auto it = extra->find("limit"); it != extra->end()) return it->second;
  auto depths = ent::order_book_depth(exchange);
  if (!depths) return std::unexpected(std::move(depths.error()));
  return std::to_string(depths->empty() ? 20 : depths->back());
}

// ---- The venue -----------------------------------------------------------------------------

namespace {

namespace rows = qz_exchanges::client::rows;
using ent::Exchange;

using Hosts = venue::ByApi<Market, &base_url, &to_string, &get_cache_key, EndpointKind::Rest>;

// Moves api_key out of keys, so the caller must not read it afterwards. Spot gets a header builder
// plus a query signer; a contract market gets one header builder that also holds the secret, and
// no query signer.
Expected<venue::Signer> make_signer(const Market& market, venue::Keys& keys, Environment) {
  const auto window = keys.recv_window.value_or(signer::kDefaultRecvWindow);
  if (market.api == API::Spot)
    return venue::Signer{std::make_shared<const signer::HeadersBuilderMexcSpot>(std::move(keys.api_key), window),
                         std::make_shared<const binance::signer::QuerySignerBinance>(keys.api_secret)};
  auto headers = std::make_shared<const signer::HeadersBuilderMexcContract>(market.api, std::move(keys.api_key),
                                                                            keys.api_secret, window);
  // Read before headers is moved into the Signer; afterwards the pointer would be null.
  std::string key = headers->key_debug();
  return venue::Signer{std::move(headers), nullptr, std::move(key)};
}

std::shared_ptr<const qz_core::client::error_handler::ErrorHandler> errors(const Market& market) {
  if (market.api == API::Spot) return std::make_shared<const error::ErrorHandlerMexcSpot>();
  return std::make_shared<const error::ErrorHandlerMexcContract>();
}

constexpr rows::Row kRows[] = {
    venue::row<linear::client::Client>(Exchange::MexcLinear, rows::kNoSupportYet),
    venue::row<inverse::client::Client>(Exchange::MexcInverse, rows::kNoSupportYet),
    venue::row<spot::client::Client>(Exchange::MexcSpot, rows::kSpotHasNoListener),
};

}  // namespace

const venue::Descriptor<Market> kMexc = Hosts::descriptor("MEXC", &make_signer, &errors, kRows);

}  // namespace qz_exchanges::mexc::market

namespace qz_exchanges::mexc {
std::span<const qz_exchanges::client::rows::Row> factory_rows() { return market::kMexc.rows; }
}  // namespace qz_exchanges::mexc
