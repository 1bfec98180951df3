// The instrument map a private client converts its pushes with: loaded when the client is
// built, refreshed from the venue when a row names a contract it lacks (an instrument listed
// since), at most once per `min_interval` (a second) whatever the number of listeners. The
// refresh runs by itself, apart from the conversion: a row of a contract the map lacks is left
// out at once, and its caller waits for a refresh that brings the contract (`listed`) to read
// the whole state again. A contract is looked for by every refresh that starts within
// `retry_for` (a few seconds) of its first ask, and at least by one that starts after it was
// asked for (the venue may show a contract in its list a little after it pushes its rows); one
// those refreshes do not bring is not listed by the venue yet (given up: named in a WARN, the
// first time since the map last held it; DEBUG after), and is looked for again once it is asked
// for again (a later row of it): a contract the venue lists late is found late, never lost, at
// one refresh per interval at most. A refresh that fails is made again, the interval
// after it, doubling while they fail up to a minute (`kFailedWaitMost`).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "qz-core/src/domain/exchanges/entities/market.hpp"
#include "qz-core/src/utils/error.hpp"

namespace qz_core::client::ws::exchange_client {
class StreamCredentials;
}  // namespace qz_core::client::ws::exchange_client

namespace qz_exchanges::ws::instrument_map {

using qz_core::domain::exchanges::entities::SymbolInfoMap;
using Refresh = std::function<boost::asio::awaitable<qz_core::utils::Expected<SymbolInfoMap>>()>;
using Clock = std::chrono::steady_clock;

// The longest wait after refreshes that failed one after another.
inline constexpr Clock::duration kFailedWaitMost = std::chrono::minutes(1);

// A market's instrument map as its REST side loads it, and how to fetch it again.
struct Instruments {
  SymbolInfoMap map;
  Refresh refresh;
};

// What a contract the current map lacks is to the caller that asks for it.
enum class Absence : std::uint8_t {
  Listed,    // the map holds it now (a refresh brought it meanwhile): convert with `current()`
  New,       // asked for the first time: a refresh will look for it (its caller tells it waits, once)
  Awaited,   // asked for before: a refresh under way or due will look for it
  Unlisted,  // the refreshes that looked for it did not bring it: the next one looks for it again
             // (it was named before)
};

// How many refresh tasks of the process are running (waiting for their turn or fetching).
std::size_t running_refreshes();

class InstrumentMap {
 public:
  // `refresh` fetches the whole list again (and may store it for other clients); `log_target`
  // and `name` head its lines (INFO when it starts, WARN when it fails or gives a contract up).
  InstrumentMap(SymbolInfoMap initial, Refresh refresh, std::string log_target, std::string name,
                Clock::duration min_interval = std::chrono::seconds(1),
                Clock::duration retry_for = std::chrono::seconds(5));
  // Ends a refresh under way or due at once (cancelled), which then tells nothing more.
  ~InstrumentMap();
  InstrumentMap(const InstrumentMap&) = delete;
  InstrumentMap& operator=(const InstrumentMap&) = delete;

  std::shared_ptr<const SymbolInfoMap> current() const;

  // Notes a row of `symbol`, which the map lacks (never waits). A New or Unlisted symbol is
  // looked for by the next `fetch_asked`.
  Absence ask(const std::string& symbol);
  // Starts a refresh for the symbols asked for and not settled yet: now, or once `min_interval`
  // has passed since the last one started (a refresh under way is followed by one for the
  // symbols asked for after it started, or still looked for). It runs on the shared runtime, the
  // caller does not wait for it; a failed one keeps the map (WARN) and is made again after the
  // interval, doubled for each failure before it (at most `kFailedWaitMost`). Nothing without a
  // refresh function.
  void fetch_asked();

  // Completes with true once the map holds any of `symbols` (at once when it does), with false
  // when cancelled.
  boost::asio::awaitable<bool> listed(std::vector<std::string> symbols) const;

  // How many refreshes were started.
  std::size_t refreshes() const;

  // The credentials its lines never show (the symbols a row named may be the key): those of the
  // connection whose rows ask for symbols. Set before the first ask.
  void withhold(std::shared_ptr<const qz_core::client::ws::exchange_client::StreamCredentials> credentials);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qz_exchanges::ws::instrument_map
