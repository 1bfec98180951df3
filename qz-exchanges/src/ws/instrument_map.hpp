// The instrument map a private client converts its pushes with: loaded when the client is
// built, refreshed from the venue when a push names a symbol it lacks (an instrument listed
// since), at most once per `min_interval` (a minute) whatever the number of listeners.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "qz-core/src/cache/cache.hpp"
#include "qz-core/src/domain/exchanges/entities/market.hpp"
#include "qz-core/src/utils/error.hpp"
#include "qz-core/src/utils/json.hpp"
#include "qz-core/src/utils/log.hpp"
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

// A refresh that fetches the list again (`fetch`), stores it in the shared cache under `key`
// (so the next client reads the fresh one; a failed store is a WARN under `log_target`) and
// converts it (`convert`: the map, or why the list gives none).
template <class List>
Refresh cached_refresh(std::function<boost::asio::awaitable<qz_core::utils::Expected<List>>()> fetch,
                       qz_core::cache::SharedTextCache cache, std::string key,
                       std::function<qz_core::utils::Expected<SymbolInfoMap>(const List&)> convert,
                       std::string log_target) {
  return [fetch = std::move(fetch), cache = std::move(cache), key = std::move(key), convert = std::move(convert),
          log_target = std::move(log_target)]() -> boost::asio::awaitable<qz_core::utils::Expected<SymbolInfoMap>> {
    auto fetching = fetch();
    auto list = co_await std::move(fetching);
    if (!list) co_return std::unexpected(std::move(list.error()));
    if (cache) {
      if (auto stored = cache->insert(key, qz_core::utils::json::to_string(*list)); !stored)
        QZ_WARN(log_target, "Failed to store the instrument list under {}: {}", key, stored.error().display());
    }
    co_return convert(*list);
  };
}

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
  std::optional<Clock::time_point> last_refresh_;
  std::size_t refreshes_ = 0;
};

}  // namespace qz_exchanges::ws::instrument_map
