#include "qz-exchanges/src/ws/instrument_map.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "qz-core/src/client/ws/exchange_client.hpp"
#include "qz-core/src/utils/log.hpp"
#include "qz-core/src/utils/runtime.hpp"
#include "qz-core/src/utils/sync/wait_list.hpp"

namespace qz_exchanges::ws::instrument_map {

namespace wait_list = qz_core::utils::sync::wait_list;

struct InstrumentMap::State {
  Refresh refresh;
  std::string log_target;
  std::string name;
  // What its lines never show (none: nothing); set once, before the first ask.
  std::shared_ptr<const qz_core::client::ws::exchange_client::StreamCredentials> credentials;
  Clock::duration min_interval;
  Clock::duration retry_for;

  mutable std::mutex mu;
  mutable wait_list::WaitList waits;  // `listed` callers, woken after every refresh
  std::shared_ptr<const SymbolInfoMap> map;
  std::map<std::string, Clock::time_point, std::less<>> asked;  // looked for by no refresh yet: when first asked
  std::set<std::string, std::less<>> unlisted;  // a refresh did not bring them (asked again: looked for again)
  bool fetching = false;  // a refresh is under way or due
  std::optional<Clock::time_point> last_start;
  unsigned failures = 0;  // the refreshes that failed since the last that did not
  std::size_t refreshes = 0;
  // The map is gone: its refresh task ends at once (cancelled through `stop`, on its strand)
  // and tells nothing more.
  bool stopped = false;
  std::function<void()> stop;
};

namespace {

using State = InstrumentMap::State;

std::atomic<std::size_t> g_refreshes{0};

// Counts a refresh task while it lives.
struct Running {
  Running() { ++g_refreshes; }
  ~Running() { --g_refreshes; }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;
};

// `text` (symbols a row named) without the credentials the map's lines withhold.
std::string shown(const State& s, std::string_view text) {
  return s.credentials ? s.credentials->shown(text) : std::string(text);
}

std::string joined(const std::vector<std::string>& symbols) {
  std::string out;
  for (const auto& s : symbols) out += (out.empty() ? "" : ", ") + s;
  return out;
}

// When the next refresh may start (under the state's lock): the interval after the last one,
// doubled for each failure in a row before it, up to kFailedWaitMost (never below the interval).
Clock::time_point next_start(const State& s) {
  const auto now = Clock::now();
  if (!s.last_start) return now;
  auto wait = s.min_interval;
  const auto most = std::max(s.min_interval, kFailedWaitMost);
  for (unsigned i = 1; i < s.failures && wait < most; ++i) wait *= 2;
  return std::max(now, *s.last_start + std::min(wait, most));
}

boost::asio::awaitable<void> refresh_at(std::weak_ptr<State> weak, Clock::time_point due);

// Starts the refresh task for `due` (`fetching` set by the caller), to be cancelled when the map
// goes. Never under the state's lock: the task may start at once on this thread.
void spawn_refresh(const std::shared_ptr<State>& s, Clock::time_point due) {
  auto strand = boost::asio::make_strand(qz_core::utils::runtime::executor());
  // Kept alive by whoever may still emit on it (the map's `stop`) and by the task's completion.
  auto signal = std::make_shared<boost::asio::cancellation_signal>();
  {
    std::lock_guard lock(s->mu);
    if (s->stopped) return;
    s->stop = [signal, strand] {
      boost::asio::dispatch(strand, [signal] { signal->emit(boost::asio::cancellation_type::terminal); });
    };
  }
  // Counted from now until its completion handler has run and gone.
  const auto done = [signal, running = std::make_shared<Running>(), weak = std::weak_ptr<State>(s),
                     target = s->log_target](std::exception_ptr e) {
    if (!e) return;
    if (auto owner = weak.lock()) {
      std::lock_guard lock(owner->mu);
      if (owner->stopped) return;  // cancelled with the map
    } else {
      return;
    }
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      QZ_ERROR(target, "The instrument list refresh failed: {}", x.what());
    } catch (...) {
      QZ_ERROR(target, "The instrument list refresh failed");
    }
  };
  boost::asio::co_spawn(strand, refresh_at(s, due), boost::asio::bind_cancellation_slot(signal->slot(), done));
}

// Waits until `due` (the map may go meanwhile: then nothing is fetched), fetches the list, and
// settles the symbols asked for before the fetch started: brought, or not listed by the venue.
boost::asio::awaitable<void> refresh_at(std::weak_ptr<State> weak, Clock::time_point due) {
  if (Clock::now() < due) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, due);
    co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  }
  auto s = weak.lock();
  if (!s) co_return;
  const auto started = Clock::now();
  std::vector<std::string> looked_for;
  {
    std::lock_guard lock(s->mu);
    if (s->stopped) co_return;
    s->last_start = started;
    ++s->refreshes;
    for (const auto& [symbol, asked_at] : s->asked) looked_for.push_back(symbol);
  }
  QZ_INFO(s->log_target, "[{}]: Refreshing the instrument list for the unknown symbols {}", s->name,
          shown(*s, joined(looked_for)));
  auto fetching = s->refresh();
  auto fresh = co_await std::move(fetching);
  std::optional<Clock::time_point> next;
  {
    wait_list::Woken woken;  // resumed after the lock
    std::lock_guard lock(s->mu);
    // Gone meanwhile (the fetch cancelled, or ended first): nothing is told, nothing follows. The
    // failure is told under the lock, so never after the map's end.
    if (s->stopped) co_return;
    if (!fresh)
      QZ_WARN(s->log_target, "[{}]: Failed to refresh the instrument list: {}", s->name, fresh.error().display());
    s->fetching = false;
    s->failures = fresh ? 0 : s->failures + 1;
    if (fresh) {
      s->map = std::make_shared<const SymbolInfoMap>(std::move(*fresh));
      std::erase_if(s->unlisted, [&](const std::string& symbol) { return s->map->contains(symbol); });
      // Given up on: for the first time since the map last held them (a WARN), or again, asked
      // for by a later row (DEBUG).
      std::vector<std::string> not_listed;
      std::vector<std::string> still_not_listed;
      std::erase_if(s->asked, [&](const auto& entry) {
        if (s->map->contains(entry.first)) return true;
        // Asked for after the fetch started, or lately enough to be looked for again: the next one
        // looks.
        if (entry.second > started || started - entry.second < s->retry_for) return false;
        (s->unlisted.insert(entry.first).second ? not_listed : still_not_listed).push_back(entry.first);
        return true;
      });
      if (!not_listed.empty())
        QZ_WARN(s->log_target, "[{}]: The venue does not list {}: its rows stay left out (a later row asks again)",
                s->name, shown(*s, joined(not_listed)));
      if (!still_not_listed.empty())
        QZ_DEBUG(s->log_target, "[{}]: The venue does not list {}: its rows stay left out (a later row asks again)",
                 s->name, shown(*s, joined(still_not_listed)));
    }
    s->waits.wake_all(woken);
    // Symbols asked for during the fetch, still looked for, or all of a failed one: the next
    // refresh, an interval after this one started (longer after failures).
    if (!s->asked.empty()) {
      s->fetching = true;
      next = next_start(*s);
    }
  }
  if (next) spawn_refresh(s, *next);
}

}  // namespace

std::size_t running_refreshes() { return g_refreshes.load(); }

InstrumentMap::InstrumentMap(SymbolInfoMap initial, Refresh refresh, std::string log_target, std::string name,
                             Clock::duration min_interval, Clock::duration retry_for)
    : state_(std::make_shared<State>()) {
  state_->refresh = std::move(refresh);
  state_->log_target = std::move(log_target);
  state_->name = std::move(name);
  state_->min_interval = min_interval;
  state_->retry_for = retry_for;
  state_->map = std::make_shared<const SymbolInfoMap>(std::move(initial));
}

InstrumentMap::~InstrumentMap() {
  std::function<void()> stop;
  {
    std::lock_guard lock(state_->mu);
    state_->stopped = true;
    stop = std::move(state_->stop);
  }
  if (stop) stop();
}

std::shared_ptr<const SymbolInfoMap> InstrumentMap::current() const {
  std::lock_guard lock(state_->mu);
  return state_->map;
}

std::size_t InstrumentMap::refreshes() const {
  std::lock_guard lock(state_->mu);
  return state_->refreshes;
}

void InstrumentMap::withhold(
    std::shared_ptr<const qz_core::client::ws::exchange_client::StreamCredentials> credentials) {
  std::lock_guard lock(state_->mu);
  state_->credentials = std::move(credentials);
}

Absence InstrumentMap::ask(const std::string& symbol) {
  std::lock_guard lock(state_->mu);
  if (state_->map->contains(symbol)) return Absence::Listed;
  if (state_->asked.contains(symbol)) return Absence::Awaited;
  // Looked for by the next refresh, also when an earlier one did not bring it: the venue may list
  // it since.
  state_->asked.emplace(symbol, Clock::now());
  return state_->unlisted.contains(symbol) ? Absence::Unlisted : Absence::New;
}

void InstrumentMap::fetch_asked() {
  Clock::time_point due;
  {
    std::lock_guard lock(state_->mu);
    if (!state_->refresh || state_->fetching || state_->asked.empty()) return;
    state_->fetching = true;
    due = next_start(*state_);
  }
  spawn_refresh(state_, due);
}

boost::asio::awaitable<bool> InstrumentMap::listed(std::vector<std::string> symbols) const {
  std::shared_ptr<State> s = state_;
  const auto holds = [&s, &symbols] {
    return std::any_of(symbols.begin(), symbols.end(), [&s](const std::string& x) { return s->map->contains(x); });
  };
  for (;;) {
    auto parking = s->waits.park(s->mu, s, holds);
    if (!co_await std::move(parking)) co_return false;
    std::lock_guard lock(s->mu);
    if (holds()) co_return true;
  }
}

}  // namespace qz_exchanges::ws::instrument_map
