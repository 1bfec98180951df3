// Bybit's private position streams (linear, inverse, option): one client type, the three
// markets as values of `Market`, on the venue-neutral listener of qz-exchanges/src/ws.
//
//   auto client = co_await positions::create(positions::kInverse, config);  // connected, logged in,
//                                                                          // instrument map loaded
//   auto raw = co_await (*client)->listen_positions();           // PrivateWsResponse<[Position]>
//   auto unified = co_await (*client)->listen_unified_positions();  // batches of UnifiedPosition
//
// A client connects to "wss://" + the private-stream host of its environment + "/v5/private"
// (Demo has none: InitialBaseUrl before any connection), logs in and waits for the venue's
// verdict (a refusal fails with its words), then loads its market's instrument list through
// the market's REST construction (shared cache or venue). Every listener subscribes "position"
// on the client's one connection (held per listener: the last to go unsubscribes) and keeps
// the rows of its own market: linear "linear" or no category, inverse "inverse", option
// "option". The instrument list is fetched again (and cached) when a row names a symbol it
// lacks, at most once a second, apart from the conversion: the row is left out, the other rows
// delivered, and the positions read again once the list brings the symbol.
#pragma once

#include "qz-exchanges/src/bybit/hosts.hpp"
#include "qz-exchanges/src/bybit/records.hpp"
#include "qz-exchanges/src/ws/open_listener.hpp"

namespace qz_exchanges::bybit::ws::positions {

using namespace qz_exchanges::ws::open_listener::names;
// What a market's REST construction gives its listener: the instrument map and the read of the
// market's open positions (delivered after every reconnection).
using open_listener::MarketRest;
using LoadInstruments = awaitable<Expected<MarketRest>> (*)(RestConfigCachedWithAPI, Environment);

struct Market {
  API api;
  ent::Exchange exchange;
  std::string_view category;       // the rows kept: "category" equal to it
  bool keeps_rows_without_category;  // linear: a row without "category" is one of its rows
  pl::Texts texts;
  std::string_view builder_target;  // the message builder's log target
  LoadInstruments load_instruments;  // through the market's REST construction
};

extern const Market kLinear;
extern const Market kInverse;
extern const Market kOption;

// The market's part of the venue-neutral listener.
class BybitPositions : public pl::MarketPositions<Market, records::PrivateWsResponse<std::vector<records::Position>>,
                                                  records::Position> {
 public:
  using MarketPositions::MarketPositions;

  // The "position" topic, without a pair or parameters.
  std::vector<pl::SubscriptionMessage> subscriptions() const;
  // A text frame whose "topic" is "position", read as a push (its unreadable rows are left out
  // with a WARN); anything else is not a push.
  std::optional<Push> read(const pl::Frame& frame) const;
  bool keep(const Row& row) const;
  // The symbol and the position index (one-way 0, hedge buy 1, hedge sell 2).
  std::string slot(const Row& row) const { return row.symbol + "/" + std::to_string(row.position_idx); }
  std::string debug(const Push& push) const;
  std::string symbol(const Row& row) const { return row.symbol; }
  Expected<ent::UnifiedPosition> convert(const Row& row, const records::SymbolInfoMap& map) const;
  // Its "updatedTime" and "seq" (the REST rows carry both too).
  std::optional<pl::Stamp> stamp(const Row& row) const;
};

using Client = pl::Listener<BybitPositions>;

// Builds a market's client (see above). Fails with InitialBaseUrl (no stream host for the
// environment), WebsocketClient (no connection, or the login refused or unanswered) or Unknown
// (the instrument list could not be loaded; the connection is released).
awaitable<std::expected<std::unique_ptr<Client>, WebsocketError>> create(const Market& market,
                                                                        WebsocketConfigCachedWithAPI config);

// The same behind the unified interface (the factory's entry).
ListenerConstruction create_listener(const Market& market, WebsocketConfigCachedWithAPI config);

}  // namespace qz_exchanges::bybit::ws::positions
