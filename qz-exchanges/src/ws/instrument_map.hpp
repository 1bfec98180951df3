// The instrument map a private client converts its pushes with: loaded when the client is
// built, refreshed from the venue when a push names a symbol it lacks (an instrument listed
// since), at most once per `min_interval` (a minute) whatever the number of listeners. A row
// left out because the map was older than the row is read again once a refresh may bring it
// (`listed_by`).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "qz-core/src/domain/exchanges/entities/market.hpp"
#include "qz-core/src/utils/error.hpp"
#include "qz-core/src/utils/sync/async_mutex.hpp"

namespace qz_exchanges::ws::instrument_map {

using qz_core::domain::exchanges::entities::SymbolInfoMap;
using Refresh = std::function<boost::asio::awaitable<qz_core::utils::Expected<SymbolInfoMap>>()>;
using Clock = std::chrono::steady_clock;

// A market's instrument map as its REST side loads it, and how to fetch it again.
struct Instruments {
  SymbolInfoMap map;
  Refresh refresh;
};

class InstrumentMap {
 public:
  // `refresh` fetches the whole list again (and may store it for other clients); `log_target`
  // and `name` head its WARN when it fails.
  InstrumentMap(SymbolInfoMap initial, Refresh refresh, std::string log_target, std::string name,
                Clock::duration min_interval = std::chrono::minutes(1));

  std::shared_ptr<const SymbolInfoMap> current() const;

  // The map after a refresh for `symbol`, which the current map lacks: refreshed now unless a
  // refresh started less than `min_interval` ago (then the map as it is). Concurrent callers
  // wait for the one refresh under way. A failed refresh keeps the map (WARN).
  boost::asio::awaitable<std::shared_ptr<const SymbolInfoMap>> refreshed_for(std::string symbol);

  // For a row of a symbol that the map still lacks after `refreshed_for`, seen at `seen`: when a
  // refresh may bring it, that is the time the next refresh may start (past: at once). Nothing
  // when the map was fetched after the row was seen (the venue does not list the symbol) or
  // cannot be refreshed.
  std::optional<Clock::time_point> listed_by(Clock::time_point seen) const;

  // How many refreshes were started.
  std::size_t refreshes() const;

 private:
  Refresh refresh_;
  std::string log_target_;
  std::string name_;
  Clock::duration min_interval_;
  std::shared_ptr<qz_core::utils::sync::async_mutex::AsyncMutex> refreshing_ =
      std::make_shared<qz_core::utils::sync::async_mutex::AsyncMutex>();
  mutable std::mutex mu_;
  std::shared_ptr<const SymbolInfoMap> map_;
  std::optional<Clock::time_point> last_refresh_;  // the start of the last refresh
  std::optional<Clock::time_point> fetched_;       // the start of the refresh that gave `map_`
  std::size_t refreshes_ = 0;
};

}  // namespace qz_exchanges::ws::instrument_map
