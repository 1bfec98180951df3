/*
 * Ties the Bitmart hosts, signer, error handler and factory rows into one venue descriptor, and
 * sends the calls of the market clients. The descriptor is given the functions that make a
 * client's signer and error handler; a built client's calls then go through `send`, which picks
 * the authentication headers by access kind. `factory_rows` hands out the descriptor's own rows,
 * so the two cannot differ.
 */
#include "qz-exchanges/src/bitmart/market.hpp"

#include <memory>

#include "qz-core/src/utils/log.hpp"
#include "qz-exchanges/src/bitmart/error.hpp"
#include "qz-exchanges/src/bitmart/inverse/client.hpp"
#include "qz-exchanges/src/bitmart/linear/client.hpp"
#include "qz-exchanges/src/bitmart/signer.hpp"
#include "qz-exchanges/src/bitmart/spot/client.hpp"
#include "qz-exchanges/src/client/rows.hpp"
#include "qz-exchanges/src/venue/market_rows.hpp"

namespace qz_exchanges::bitmart::market {

namespace rows = qz_exchanges::client::rows;
using ent::Exchange;

namespace {

using Hosts = venue::ByApi<Market, &base_url, &to_string, &get_cache_key, EndpointKind::Rest>;

// Moves the key and the memo out of `keys`, so whether there is a memo has to be noted earlier, as
// `create` does.
Expected<venue::Signer> signer(const Market& market, venue::Keys& keys, Environment) {
  return venue::Signer{std::make_shared<const signer::HeadersBuilderBitmart>(
      market.api, std::move(keys.api_key), keys.api_secret, std::move(keys.api_passphrase),
      keys.recv_window.value_or(kRecvWindow))};
}

std::shared_ptr<const qz_core::client::error_handler::ErrorHandler> errors(const Market&) {
  return std::make_shared<const error::ErrorHandlerBitmart>();
}

// BitmartSpotMargin has no client type here, so its row is written out with a refusal for both
// REST and listener.
constexpr rows::Row kRows[] = {
    venue::row<linear::client::Client>(Exchange::BitmartLinear, rows::kNoSupportYet),
    venue::row<inverse::client::Client>(Exchange::BitmartInverse, rows::kNoSupportYet),
    venue::row<spot::client::Client>(Exchange::BitmartSpot, rows::kSpotHasNoListener),
    {.kind = Exchange::BitmartSpotMargin,
     .rest_refusal = rows::kNoSupportYet,
     .listener_refusal = rows::kSpotHasNoListener},
};

}  // namespace

const venue::Descriptor<Market> kBitmart = Hosts::descriptor("Bitmart", &signer, &errors, kRows);

std::string no_memo_text(Exchange exchange, std::string_view operation) {
  return "Unable to sign [" + std::string(operation) + "] for " + std::string(ent::exchange_name(exchange)) +
         ": the credentials carry no API memo (the \"api_memo\" of a Bitmart key)";
}

awaitable<Expected<RestResponse>> send(const Connection& connection, bool has_memo, kit::Call call, Access access) {
  // Only signed calls need the memo; a keyed call goes out without one.
  if (access == Access::Signed && !has_memo)
    co_return make_error(no_memo_text(connection.market.exchange, call.operation));
  if (access == Access::Keyed) call.extra_headers = signer::keyed();
  if (access == Access::Signed) call.extra_headers = signer::signed_call();
  auto sending = kit::send(connection.endpoint, std::move(call));
  co_return co_await std::move(sending);
}

}  // namespace qz_exchanges::bitmart::market

namespace qz_exchanges::bitmart {

std::span<const qz_exchanges::client::rows::Row> factory_rows() { return market::kBitmart.rows; }

}  // namespace qz_exchanges::bitmart
