#include "qz-exchanges/src/ws/instrument_map.hpp"

#include <utility>

#include "qz-core/src/utils/log.hpp"

namespace qz_exchanges::ws::instrument_map {

InstrumentMap::InstrumentMap(SymbolInfoMap initial, Refresh refresh, std::string log_target, std::string name,
                             Clock::duration min_interval)
    : refresh_(std::move(refresh)),
      log_target_(std::move(log_target)),
      name_(std::move(name)),
      min_interval_(min_interval),
      map_(std::make_shared<const SymbolInfoMap>(std::move(initial))) {}

std::shared_ptr<const SymbolInfoMap> InstrumentMap::current() const {
  std::lock_guard lock(mu_);
  return map_;
}

std::size_t InstrumentMap::refreshes() const {
  std::lock_guard lock(mu_);
  return refreshes_;
}

boost::asio::awaitable<std::shared_ptr<const SymbolInfoMap>> InstrumentMap::refreshed_for(std::string symbol) {
  auto locking = refreshing_->lock();
  auto guard = co_await std::move(locking);
  const auto started = Clock::now();
  {
    std::lock_guard lock(mu_);
    if (map_->contains(symbol)) co_return map_;  // a refresh under way brought it
    if (!refresh_ || (last_refresh_ && started - *last_refresh_ < min_interval_)) co_return map_;
    last_refresh_ = started;
    ++refreshes_;
  }
  QZ_INFO(log_target_, "[{}]: Refreshing the instrument list for the unknown symbol {}", name_, symbol);
  auto fetching = refresh_();
  auto fresh = co_await std::move(fetching);
  std::lock_guard lock(mu_);
  if (!fresh) {
    QZ_WARN(log_target_, "[{}]: Failed to refresh the instrument list: {}", name_, fresh.error().display());
    co_return map_;
  }
  map_ = std::make_shared<const SymbolInfoMap>(std::move(*fresh));
  fetched_ = started;
  co_return map_;
}

std::optional<Clock::time_point> InstrumentMap::listed_by(Clock::time_point seen) const {
  std::lock_guard lock(mu_);
  if (!refresh_ || (fetched_ && *fetched_ >= seen)) return std::nullopt;
  if (!last_refresh_) return seen;
  return *last_refresh_ + min_interval_;
}

}  // namespace qz_exchanges::ws::instrument_map
