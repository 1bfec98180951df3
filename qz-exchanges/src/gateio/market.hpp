// What every Gate.io market client (USDT- and BTC-settled futures, options, spot, cross
// margin) shares: its market constant (`Market`), the venue's descriptor (`kGateio`: hosts,
// client ids, signer, error table, cache keys, factory rows), the record a built client holds,
// and the endpoint of the spot host on a client's transport.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "qz-core/src/utils/log.hpp"
#include "qz-exchanges/src/gateio/hosts.hpp"
#include "qz-exchanges/src/venue/confirm.hpp"
#include "qz-exchanges/src/venue/descriptor.hpp"

namespace qz_exchanges::gateio::market {

using ent::Environment;
using ent::Exchange;

// The account number the futures and options clients carry: one fixed number, the same for every
// key. No request sends it and no operation reads it; their debug texts show it. The position
// streams name the key's own account instead, read from the futures account when they are built.
inline constexpr std::uint64_t kUserId = 10000001;

// One Gate.io market: one constant per kind (its client's rules hold it).
using Market = venue::ApiMarket<gateio::API>;

// The venue: the product's REST host per environment (Demo refused first), "gateio-<product>"
// as the default client id, HeadersBuilderGateIo (receive window: the configuration's, else
// 5000), the one label table, the cache key naming kind, environment and host, and the rows of
// the kinds built here.
QZ_VENUE_MARKET(kGateio);

// The spot REST host of the connection's environment, on its transport (cross-margin accounts
// live there).
Expected<kit::Endpoint> spot_endpoint(const Connection& connection);

// DELETE <path> of every open order the query names. Done when the venue lists the orders it
// cancelled (a list of order objects); a row saying "succeeded": false fails the call, naming the
// orders not cancelled with the venue's label and message; a refusal (or any non-2xx status) fails
// the call, and any other reply is an unknown outcome.
boost::asio::awaitable<Expected<void>> cancel_all(const kit::Endpoint& endpoint, std::string_view path,
                                                  kit::Query query);
// GET <path> of the open orders the query names: the reply, for the caller's rows.
boost::asio::awaitable<Expected<kit::RestResponse>> open_orders(const kit::Endpoint& endpoint, std::string_view path,
                                                                kit::Query query);

// The unified order of a cancellation whose reply reads as the cancelled order (R: a record with
// `id`, `text` and the order's state, `cancel_state`): `converted`, or where it does not convert
// (a pair the client does not list) the reply's own. Its ids are those the reply names (`id`, and
// `text`, which every order reply carries: venue::cancelled_ids); whether they name the order
// asked for, in the cancelled state, is the unified adapter's to check. A reply that does not
// convert is told where the cancellation is done, by a WARN "[cancel_order] the order <id> was
// cancelled but its reply does not convert: <why>"; where the adapter fails the call (another
// order, the order filled or still open) its error is the one account, and the reply's is a
// DEBUG line.
template <class R>
ent::UnifiedOrder<R> cancelled(Expected<ent::UnifiedOrder<R>> converted, R reply, const ent::OrderId& asked,
                               Exchange exchange, std::string_view log_target) {
  std::string id;
  if constexpr (std::is_integral_v<decltype(reply.id)>) id = std::to_string(reply.id);
  else id = reply.id;
  std::optional<std::string> text = reply.text.value_or("");
  const std::string named = id;
  ent::UnifiedOrder<R> done;
  std::optional<qz_core::utils::Error> unconverted;
  if (converted) {
    done = std::move(*converted);
  } else {
    unconverted = std::move(converted.error());
    done.exchange = exchange;
    done.orig = std::move(reply);
  }
  done = venue::named_cancelled(std::move(done), asked, std::move(id), std::move(text));
  if (unconverted) {
    if (asked.named_by(done.exchange_order_id, done.client_order_id) &&
        cancel_state(done.orig).kind == ent::CancelState::Kind::Cancelled)
      QZ_WARN(log_target, "[cancel_order] the order {} was cancelled but its reply does not convert: {}", named,
              unconverted->display());
    else
      QZ_DEBUG(log_target, "[cancel_order] the reply naming the order {} does not convert: {}", named,
               unconverted->display());
  }
  return done;
}

}  // namespace qz_exchanges::gateio::market
