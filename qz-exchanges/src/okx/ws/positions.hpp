// OKX's private position streams (linear and inverse swaps, options): one client type per
// record family, the three markets as values of `Market`, on the venue-neutral listener of
// qz-exchanges/src/ws.
//
//   auto client = co_await positions::create_listener(positions::kInverse, config);  // connected,
//                                                   // logged in, instrument map loaded
//   auto unified = co_await client->listen_unified_positions();  // batches of UnifiedPosition
//
// A client connects to "wss://" + the private-stream address of its environment (Testnet has
// none: InitialBaseUrl before any connection), logs in and waits for OKX's verdict (a refusal
// fails with its words), then loads its market's instrument list through the market's REST
// construction (shared cache or OKX; options: the families BTC-USD and ETH-USD). Every
// listener subscribes "positions" with the market's "instType" ("SWAP" for both swaps,
// "OPTION") on the client's one connection (held per listener: the last to go unsubscribes)
// and keeps the rows of its own market: linear the swaps of a stable-coin family
// ("BTC-USDT-SWAP"), inverse the coin-margined ones ("BTC-USD-SWAP"), option the options. The
// instrument list is fetched again (and cached) when a push names an instrument it lacks, at
// most once a minute.
#pragma once

#include "qz-exchanges/src/okx/hosts.hpp"
#include "qz-exchanges/src/okx/ws/records.hpp"
#include "qz-exchanges/src/ws/open_listener.hpp"

namespace qz_exchanges::okx::market {
struct Market;
}  // namespace qz_exchanges::okx::market

namespace qz_exchanges::okx::ws::positions {

using namespace qz_exchanges::ws::open_listener::names;
using records::Family;

// Which rows of the "positions" channel a market keeps.
enum class Rows : std::uint8_t { LinearSwaps, InverseSwaps, Options };

struct Market {
  API api;
  ent::Exchange exchange;
  Family family;
  std::string_view inst_type;  // the subscription's "instType"
  Rows rows;
  pl::Texts texts;
  const market::Market* rest;  // the REST market its instruments come from
};

extern const Market kLinear;
extern const Market kInverse;
extern const Market kOption;

// Whether an instrument id names a coin-margined swap ("BTC-USD-SWAP").
bool coin_margined(std::string_view inst_id);

// The market's part of the venue-neutral listener.
template <Family F>
class OkxPositions
    : public pl::MarketPositions<Market, records::PrivateWsResponse<records::PositionOf<F>>, records::PositionOf<F>> {
 public:
  using Row = records::PositionOf<F>;
  using Push = records::PrivateWsResponse<Row>;
  using pl::MarketPositions<Market, Push, Row>::MarketPositions;

  // "positions" with the market's "instType".
  std::vector<pl::SubscriptionMessage> subscriptions() const;
  // A text frame whose "arg" names the channel "positions", read as a push (its unreadable rows
  // are left out with a WARN); anything else is not a push.
  std::optional<Push> read(const pl::Frame& frame) const;
  bool keep(const Row& row) const;
  std::string slot(const Row& row) const { return row.inst_id + "/" + row.pos_side; }
  std::string debug(const Push& push) const { return records::debug(push); }
  std::string symbol(const Row& row) const { return row.inst_id; }
  Expected<ent::UnifiedPosition> convert(const Row& row, const ent::SymbolInfoMap& map) const {
    return records::into_unified(row, this->market_->exchange, map);
  }
  // Its "uTime", the time the position was last adjusted (the REST rows are read as pushed rows).
  std::optional<pl::Stamp> stamp(const Row& row) const {
    if (row.u_time == 0 || row.u_time >= (std::uint64_t{1} << 62)) return std::nullopt;
    return pl::Stamp{.time_ms = static_cast<std::int64_t>(row.u_time)};
  }
};

using SwapClient = pl::Listener<OkxPositions<Family::Swap>>;
using OptionClient = pl::Listener<OkxPositions<Family::Option>>;

// Builds a market's client (see above) behind the unified interface (the factory's entry).
// Fails with InitialBaseUrl (Testnet), WebsocketClient (no connection, or the login refused or
// unanswered) or Unknown (the instrument list could not be loaded; the connection is released).
ListenerConstruction create_listener(const Market& market, WebsocketConfigCachedWithAPI config);

}  // namespace qz_exchanges::okx::ws::positions
