// Gate.io's private position streams of USDT-settled futures, BTC-settled futures and options:
// the three markets as values of `Market`, on the venue-neutral listener of qz-exchanges/src/ws.
//
//   auto client = co_await positions::create_listener(positions::kInverse, config);  // connected,
//                                                    // contracts and the user id loaded
//   auto unified = co_await client->listen_unified_positions();  // batches of UnifiedPosition
//
// A client connects to "wss://" + the market's private-stream address of its environment (Demo
// has none: InitialBaseUrl before any connection), then builds the market's REST client (one
// download of the contract list, the unified map from the shared cache or the download); the
// USDT-settled stream converts with the records of that download beside the REST client's map
// (a refresh downloads the list once: its map is the download's own), the options stream downloads
// the market's own contract list once more (without an underlying, so every underlying Gate.io
// lists) and converts with its records beside the REST client's map, at each refresh too; the
// futures streams read the account once for Gate.io's user id, which
// the futures position subscription names (not the REST client's fixed `user_id`). Every
// listener subscribes "positions" for every contract ("!all") on the client's one connection,
// held per listener (the last to go unsubscribes); each subscription is signed and its reply
// checked (a refusal fails the start with Gate.io's message). A push naming a contract the map
// lacks refreshes it, at most once a minute; after a reconnection the market's open positions
// are read over REST and delivered.
#pragma once

#include "qz-exchanges/src/gateio/contract/rules.hpp"
#include "qz-exchanges/src/gateio/hosts.hpp"
#include "qz-exchanges/src/gateio/ws/message_builder.hpp"
#include "qz-exchanges/src/gateio/ws/records.hpp"
#include "qz-exchanges/src/ws/open_listener.hpp"

namespace qz_exchanges::gateio::ws::positions {

using namespace qz_exchanges::ws::open_listener::names;

struct Market {
  gateio::API api;
  ent::Exchange exchange;
  message_builder::Stream stream;
  std::string_view channel;        // "futures.positions"
  const contract::Rules* futures;   // the futures market's REST rules; nullptr for options
  // Whether the stream converts with the market's own records beside the REST client's map
  // (USDT-settled futures: those of the construction's download; options: a download of their
  // own, of every underlying).
  bool native_contracts;
  pl::Texts texts;
  bool logs_unreadable;  // a frame of the channel that does not read is logged (DEBUG)
};

extern const Market kLinear;
extern const Market kInverse;
extern const Market kOption;

// The subscription of a market's position listener: "positions" of every contract ("!all"),
// naming the user for the futures.
pl::SubscriptionMessage position_subscription(const Market& market, const std::string& user_id);

// The market's part of the venue-neutral listener.
template <class R>
class GateIoPositions : public pl::MarketPositions<Market, records::Push<R>, R> {
 public:
  using Row = R;
  using Push = records::Push<R>;

  GateIoPositions(const Market& market, std::string user_id)
      : pl::MarketPositions<Market, Push, Row>(market), user_id_(std::move(user_id)) {}

  std::vector<pl::SubscriptionMessage> subscriptions() const {
    return {position_subscription(*this->market_, user_id_)};
  }
  std::optional<Push> read(const pl::Frame& frame) const;
  std::vector<Row>& rows(Push& push) const {
    if (!push.data) push.data.emplace();
    return *push.data;
  }
  // An update without a position list ("result" absent or null).
  bool lists_rows(const Push& push) const { return push.data.has_value(); }
  // The stream carries the positions of its own market only.
  bool keep(const Row&) const { return true; }
  // The contract, and for the futures the position mode ("single", "dual_long", "dual_short").
  std::string slot(const Row& row) const {
    if constexpr (requires { row.mode; }) return row.contract + "/" + row.mode;
    else return row.contract;
  }
  std::string debug(const Push& push) const { return records::debug(push); }
  std::string symbol(const Row& row) const { return row.contract; }
  Expected<ent::UnifiedPosition> convert(const Row& row, const ent::SymbolInfoMap& map) const {
    return records::into_unified(row, map, this->market_->exchange);
  }
  // The time of the change ("time_ms", else "time" in seconds) and, for the futures, the
  // position's "update_id" (the REST rows tell "update_time" in seconds and "update_id").
  std::optional<pl::Stamp> stamp(const Row& row) const {
    pl::Stamp out;
    constexpr std::uint64_t kBound = std::uint64_t{1} << 52;
    if (row.time_ms && *row.time_ms > 0 && *row.time_ms < kBound) {
      out.time_ms = static_cast<std::int64_t>(*row.time_ms);
    } else if (row.time && *row.time > 0 && *row.time < kBound / 1000) {
      out.time_ms = static_cast<std::int64_t>(*row.time) * 1000;
      out.grain_ms = 1000;
    }
    if constexpr (requires { row.update_id; })
      if (row.update_id && *row.update_id < kBound) out.sequence = static_cast<std::int64_t>(*row.update_id);
    if (!out.time_ms && !out.sequence) return std::nullopt;
    return out;
  }

 private:
  std::string user_id_;
};

using FuturesClient = pl::Listener<GateIoPositions<records::PositionPush>>;
using OptionClient = pl::Listener<GateIoPositions<records::OptionPositionPush>>;

// Builds a market's client (see above) behind the unified interface (the factory's entry).
// Fails with InitialBaseUrl (Demo), WebsocketClient (no connection) or Unknown (the contracts or
// the user id could not be loaded; the connection is released).
ListenerConstruction create_listener(const Market& market, WebsocketConfigCachedWithAPI config);

}  // namespace qz_exchanges::gateio::ws::positions
