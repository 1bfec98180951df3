// Binance's position streams (USD-M, COIN-M, options) on the venue-neutral listener of
// qz-exchanges/src/ws, over the user-data streams of message_builder.hpp.
//
//   auto client = co_await positions::create_linear(config);   // connected, REST client built
//   auto raw = co_await (*client)->listen_positions();          // the position rows of each push
//   auto unified = co_await (*client)->listen_unified_positions();  // the account, read over REST
//
// A client connects to "wss://" + the stream base of its environment + "/" + a fresh listen key
// (every connection attempt asks for one; one that cannot be had is a failed attempt under the
// reconnect options), builds its market's REST client (the instrument list through the shared
// cache) and renews the key every `settings.listen_key_renewal` while the client or one of its
// listeners lives. Demo has no Binance host, options have no test network: both are refused
// before anything is sent (InitialBaseUrl).
//
// The raw listener forwards the position rows of every account push that has some (USD-M and
// COIN-M: "ACCOUNT_UPDATE" "a"."P"; options: "P"), all of them, in the push's order. The unified
// listener hands a futures push's rows at once (stamped with the push's transaction time; the
// leverage and the liquidation price, which a push does not carry, those of the last read) and
// takes every push as the sign that the account changed: it reads the account's positions over
// REST beside the pushes (one read at a time, at most one per `settings.rest_read_interval`; the
// pushes that arrive meanwhile share one more read) and delivers every open one (non-zero amount;
// options: non-zero cost), a row stamped before what a push handed left out; so it does after
// every reconnection. A row that does not convert is left out with a WARN naming its symbol.
#pragma once

#include "qz-exchanges/src/binance/records.hpp"
#include "qz-exchanges/src/binance/ws/message_builder.hpp"
#include "qz-exchanges/src/binance/ws/records.hpp"
#include "qz-exchanges/src/ws/open_listener.hpp"

namespace qz_exchanges::binance::linear::client {
class Client;
}  // namespace qz_exchanges::binance::linear::client
namespace qz_exchanges::binance::inverse::client {
class Client;
}  // namespace qz_exchanges::binance::inverse::client
namespace qz_exchanges::binance::option {
namespace client {
class Client;
}  // namespace client
namespace records {
struct PositionRisk;
}  // namespace records
}  // namespace qz_exchanges::binance::option

namespace qz_exchanges::binance::ws::positions {

using namespace qz_exchanges::ws::open_listener::names;

// The JSON value of an account push: the frame's text, or the "data" member of a combined
// stream's {"stream":..,"data":..}; nothing when the frame is no JSON object.
std::optional<qz_core::utils::json::Value> push_value(const pl::Frame& frame);

// USD-M and COIN-M: the "ACCOUNT_UPDATE" event; its INFO line shows the position rows.
struct FuturesPush {
  using Push = binance::records::AccountUpdateEvent;
  using Row = binance::records::EventPosition;
  static std::vector<Row>& rows(Push& push) { return push.data.positions; }
  static std::string slot(const Row& row) {
    return row.symbol + "/" + std::to_string(static_cast<int>(row.position_side));
  }
  static std::string debug(const Push& push) { return qz_core::utils::json::debug::value(push.data.positions); }
};

// Options: the account push; its INFO line shows the whole record.
struct OptionPush {
  using Push = ws::records::AccountUpdate;
  using Row = ws::records::PositionInfoUpdate;
  static std::vector<Row>& rows(Push& push) { return push.positions_info; }
  static std::string slot(const Row& row) { return row.symbol; }
  static std::string debug(const Push& push) { return qz_core::utils::json::debug::record(push); }
};

// A market's part of the venue-neutral listener. Every copy shares the key's keep-alive, which
// ends when the last copy is gone (the client and its listeners' tasks hold one each).
template <class P>
class AccountPushes {
 public:
  using Push = typename P::Push;
  using Row = typename P::Row;

  AccountPushes(ent::Exchange exchange, const pl::Texts& texts, std::shared_ptr<const message_builder::KeepAlive> keep_alive)
      : exchange_(exchange), texts_(&texts), keep_alive_(std::move(keep_alive)) {}

  ent::Exchange exchange() const { return exchange_; }
  const pl::Texts& texts() const { return *texts_; }
  // None: the listen key names the stream.
  std::vector<pl::SubscriptionMessage> subscriptions() const { return {}; }
  // A frame that reads whole as the market's account push; anything else is not one (no log).
  std::optional<Push> read(const pl::Frame& frame) const {
    auto value = push_value(frame);
    if (!value) return std::nullopt;
    auto push = qz_core::utils::json::Codec<Push>::read(*value);
    if (!push) return std::nullopt;
    return std::move(*push);
  }
  std::vector<Row>& rows(Push& push) const { return P::rows(push); }
  bool keep(const Row&) const { return true; }
  std::string slot(const Row& row) const { return P::slot(row); }
  std::string symbol(const Row& row) const { return row.symbol; }
  std::string debug(const Push& push) const { return P::debug(push); }

 private:
  ent::Exchange exchange_;
  const pl::Texts* texts_;
  std::shared_ptr<const message_builder::KeepAlive> keep_alive_;
};

// The unified positions of a push and of the account's reads over REST through the market's
// client C (rows Row), defined in positions.cpp.
template <class C, class Row>
class RestPositions;

using LinearClient = pl::Listener<AccountPushes<FuturesPush>,
                                  RestPositions<linear::client::Client, binance::records::PositionRisk>>;
using InverseClient = pl::Listener<AccountPushes<FuturesPush>,
                                   RestPositions<inverse::client::Client, binance::records::PositionRisk>>;
using OptionClient = pl::Listener<AccountPushes<OptionPush>,
                                  RestPositions<option::client::Client, option::records::PositionRisk>>;

template <class Client>
using Created = awaitable<std::expected<std::unique_ptr<Client>, WebsocketError>>;

// Builds a market's client (see above). Fails with InitialBaseUrl (Demo; options on Testnet),
// InvalidParams (a renewal period that is not positive), WebsocketClient (no connection could be
// made) or Unknown (the REST client could not be built; the connection is released).
Created<LinearClient> create_linear(WebsocketConfigCachedWithAPI config);
Created<InverseClient> create_inverse(WebsocketConfigCachedWithAPI config);
Created<OptionClient> create_option(WebsocketConfigCachedWithAPI config);

// The same behind the unified interface (the factory rows' listeners).
ListenerConstruction create_linear_listener(WebsocketConfigCachedWithAPI config);
ListenerConstruction create_inverse_listener(WebsocketConfigCachedWithAPI config);
ListenerConstruction create_option_listener(WebsocketConfigCachedWithAPI config);

}  // namespace qz_exchanges::binance::ws::positions
