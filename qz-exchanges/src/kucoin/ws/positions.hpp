// KuCoin's private position streams of linear and inverse futures: the two markets as values
// of `Market`, on the venue-neutral listener of qz-exchanges/src/ws.
//
//   auto client = co_await positions::create_listener(positions::kLinear, config);  // connected
//                                                   // with a fresh token, contracts loaded
//   auto unified = co_await client->listen_unified_positions();  // batches of UnifiedPosition
//
// A client is opened by the venue-neutral recipe (open_listener): it asks KuCoin for a token
// before every connection attempt (the signed bullet request, message_builder.hpp), waits for
// the welcome of each connection, then loads its market's contracts through the market's REST
// construction (shared cache or KuCoin). Every listener subscribes "/contract/positionAll" (a
// private channel) on the client's one connection (held per listener: the last to go
// unsubscribes) and keeps the positions of its own market's contracts; a push naming a contract
// the map lacks refreshes it, at most once a minute; after a reconnection the account's open
// positions are read (GET /api/v1/positions) and delivered. Its `base_url` is the address of
// the token request (the stream's URL carries a token and is never shown).
#pragma once

#include "qz-exchanges/src/kucoin/orders.hpp"
#include "qz-exchanges/src/kucoin/ws/records.hpp"
#include "qz-exchanges/src/ws/open_listener.hpp"

namespace qz_exchanges::kucoin::market {
struct Market;
}  // namespace qz_exchanges::kucoin::market

namespace qz_exchanges::kucoin::ws::positions {

using namespace qz_exchanges::ws::open_listener::names;

struct Market {
  const market::Market* rest;  // the REST market its contracts come from
  pl::Texts texts;
};

extern const Market kLinear;
extern const Market kInverse;

// The subscription of every KuCoin futures position listener.
pl::SubscriptionMessage position_subscription();

// The market's part of the venue-neutral listener.
class KucoinPositions : public pl::MarketPositions<Market, records::PositionPush, records::PositionData> {
 public:
  using MarketPositions::MarketPositions;

  ent::Exchange exchange() const;
  std::vector<pl::SubscriptionMessage> subscriptions() const { return {position_subscription()}; }
  std::optional<Push> read(const pl::Frame& frame) const;
  // The position of a contract of the market (the channel carries every contract of the account).
  bool keep(const Row& row) const;
  std::string slot(const Row& row) const { return row.symbol + "/" + row.position_side.value_or("BOTH"); }
  std::string debug(const Push& push) const { return records::debug(push); }
  std::string symbol(const Row& row) const { return row.symbol; }
  Expected<ent::UnifiedPosition> convert(const Row& row, const ent::SymbolInfoMap& map) const;
  // A read's rows carry the read's own moment, never when a position changed.
  bool reads_tell_moment() const { return true; }
  // Its "currentTimestamp": the time of the change pushed (a REST row's is the read's moment, and
  // its read gives none).
  std::optional<pl::Stamp> stamp(const Row& row) const {
    if (!row.current_timestamp || *row.current_timestamp == 0 || *row.current_timestamp >= (std::uint64_t{1} << 62))
      return std::nullopt;
    return pl::Stamp{.time_ms = static_cast<std::int64_t>(*row.current_timestamp)};
  }
};

using Client = pl::Listener<KucoinPositions>;

// Builds a market's client (see above) behind the unified interface (the factory's entry).
// Fails with WebsocketClient (no connection, or the welcome refused or missing) or Unknown (the
// contracts could not be loaded; the connection is released).
ListenerConstruction create_listener(const Market& market, WebsocketConfigCachedWithAPI config);

}  // namespace qz_exchanges::kucoin::ws::positions
