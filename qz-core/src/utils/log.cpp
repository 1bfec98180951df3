#include "qz-core/src/utils/log.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace qz_core::utils::log {
namespace {

constexpr auto kKeepAll = static_cast<std::uint8_t>(Level::Trace);

struct Filter {
  std::shared_mutex mutex;
  Level default_level = Level::Debug;
  std::vector<std::pair<std::string, Level>> targets;  // longest match wins
  // What the installed sink keeps: records above the level of the longest matching target (or
  // of the rest) are dropped; 0 drops every record.
  std::uint8_t sink_others = kKeepAll;
  std::vector<std::pair<std::string, std::uint8_t>> sink_limits;
  // Counts the changes of the levels (starts at 1), so that a thread's cached answers can tell
  // they are out of date.
  std::atomic<std::uint64_t> generation{1};
};

// The filter and the sink slot are never destroyed: threads of the shared pool may still log
// while static objects are torn down at exit.
Filter& filter() {
  static Filter* f = new Filter();
  return *f;
}

// One installed sink with the number of its calls in progress.
struct Installed {
  Sink sink;
  std::size_t calls = 0;  // guarded by the slot's mutex
};

struct SinkSlot {
  std::mutex mutex;
  std::condition_variable idle;  // a call of a removed sink has ended
  std::shared_ptr<Installed> current;
};

SinkSlot& slot() {
  static SinkSlot* s = new SinkSlot();
  return *s;
}

// The sink calls the calling thread is inside of, innermost last (a sink that logs, or that
// removes itself, must not wait for its own call). Plain values: usable until the thread ends.
constexpr int kMaxDepth = 8;
thread_local const Installed* t_calls[kMaxDepth];
thread_local int t_depth = 0;

// Takes `old` out of service: waits until no other thread is inside one of its calls.
void retire(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Installed>& old) {
  if (!old) return;
  std::size_t own = 0;
  for (int i = 0; i < std::min(t_depth, kMaxDepth); ++i) own += t_calls[i] == old.get() ? 1 : 0;
  slot().idle.wait(lock, [&] { return old->calls <= own; });
}

bool matches(std::string_view target, std::string_view prefix) {
  if (!target.starts_with(prefix)) return false;
  return target.size() == prefix.size() || target.substr(prefix.size()).starts_with("::");
}

std::once_flag g_default_once;
void ensure_default_filter() {
  std::call_once(g_default_once, [] {
    auto& f = filter();
    std::unique_lock lock(f.mutex);
    if (f.targets.empty()) {
      for (const char* t : {"maranthex", "qz_core", "qz_exchanges", "bybit", "qzapi", "exchange"})
        f.targets.emplace_back(t, Level::Info);
    }
  });
}

}  // namespace

int python_level(Level level) {
  switch (level) {
    case Level::Error: return 40;
    case Level::Warn: return 30;
    case Level::Info: return 20;
    case Level::Debug: return 10;
    case Level::Trace: return 5;
  }
  return 0;
}

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "?";
}

namespace {

// Sets the value of `target` in a list of (target, value), adding the target when it is new.
template <class V>
void set_entry(std::vector<std::pair<std::string, V>>& entries, std::string_view target, V value) {
  for (auto& [t, v] : entries)
    if (t == target) {
      v = value;
      return;
    }
  entries.emplace_back(std::string(target), value);
}

}  // namespace

void set_default_level(Level level) {
  ensure_default_filter();
  auto& f = filter();
  std::unique_lock lock(f.mutex);
  f.default_level = level;
  f.generation.fetch_add(1, std::memory_order_release);
}

void set_target_level(std::string_view target, Level level) {
  ensure_default_filter();
  auto& f = filter();
  std::unique_lock lock(f.mutex);
  f.generation.fetch_add(1, std::memory_order_release);
  set_entry(f.targets, target, level);
}

void reset_filter(std::vector<std::pair<std::string, Level>> targets) {
  std::vector<std::pair<std::string, Level>> levels;
  for (const char* t : {"maranthex", "qz_core", "qz_exchanges", "bybit", "qzapi", "exchange"})
    levels.emplace_back(t, Level::Info);
  for (auto& [t, l] : targets) set_entry(levels, t, l);
  ensure_default_filter();
  auto& f = filter();
  std::unique_lock lock(f.mutex);
  f.default_level = Level::Debug;
  f.targets = std::move(levels);
  f.generation.fetch_add(1, std::memory_order_release);
}

namespace {

// The highest level kept for a target (0: none).
std::uint8_t level_of(std::string_view target) {
  ensure_default_filter();
  auto& f = filter();
  std::shared_lock lock(f.mutex);
  Level max = f.default_level;
  std::size_t best = 0;
  for (const auto& [t, l] : f.targets)
    if (t.size() >= best && matches(target, t)) {
      best = t.size();
      max = l;
    }
  std::uint8_t kept = f.sink_others;
  best = 0;
  for (const auto& [t, l] : f.sink_limits)
    if (t.size() >= best && matches(target, t)) {
      best = t.size();
      kept = l;
    }
  return std::min(static_cast<std::uint8_t>(max), kept);
}

void clear_sink_limits() {
  auto& f = filter();
  std::unique_lock lock(f.mutex);
  if (f.sink_limits.empty() && f.sink_others == kKeepAll) return;
  f.sink_limits.clear();
  f.sink_others = kKeepAll;
  f.generation.fetch_add(1, std::memory_order_release);
}

// The levels of the targets a thread asked for last, valid while the filter is unchanged: most
// checks are then a comparison of a short text, without the filter's lock. Plain values, so
// they stay usable while the thread (or the process) ends.
struct CachedLevel {
  std::uint64_t generation = 0;
  std::uint8_t size = 0;
  char target[64];
  std::uint8_t max = 0;

  bool holds(std::uint64_t g, std::string_view t) const {
    return generation == g && size == t.size() && std::equal(t.begin(), t.end(), target);
  }
};
constexpr std::size_t kCachedLevels = 8;
thread_local CachedLevel t_levels[kCachedLevels];
thread_local std::size_t t_next_level = 0;

}  // namespace

bool enabled(std::string_view target, Level level) {
  // Taken before the lookup: a change of the filter after it leaves the cached answer stale.
  const std::uint64_t generation = filter().generation.load(std::memory_order_acquire);
  for (const auto& c : t_levels)
    if (c.holds(generation, target)) return static_cast<std::uint8_t>(level) <= c.max;
  const std::uint8_t max = level_of(target);
  if (target.size() <= sizeof(CachedLevel::target)) {
    auto& c = t_levels[t_next_level++ % kCachedLevels];
    c.generation = generation;
    c.size = static_cast<std::uint8_t>(target.size());
    std::copy(target.begin(), target.end(), c.target);
    c.max = max;
  }
  return static_cast<std::uint8_t>(level) <= max;
}

bool Gate::enabled(Level level) {
  // Taken before the lookup, as in `enabled`.
  const std::uint64_t generation = filter().generation.load(std::memory_order_acquire);
  if (generation != generation_) {
    max_ = level_of(target_);
    generation_ = generation;
  }
  return static_cast<std::uint8_t>(level) <= max_;
}

void limit_targets(std::optional<Level> others, std::vector<TargetLimit> targets) {
  auto value = [](std::optional<Level> l) { return l ? static_cast<std::uint8_t>(*l) : std::uint8_t{0}; };
  std::vector<std::pair<std::string, std::uint8_t>> limits;
  limits.reserve(targets.size());
  for (auto& [t, l] : targets) set_entry(limits, t, value(l));
  ensure_default_filter();
  auto& f = filter();
  std::unique_lock lock(f.mutex);
  f.generation.fetch_add(1, std::memory_order_release);
  f.sink_others = value(others);
  f.sink_limits = std::move(limits);
}

void clear_target_limits() { clear_sink_limits(); }

bool install_sink(Sink sink, bool replace) {
  auto& s = slot();
  std::unique_lock lock(s.mutex);
  if (s.current && !replace) return false;
  clear_sink_limits();
  auto old = std::exchange(s.current, std::make_shared<Installed>(Installed{std::move(sink)}));
  retire(lock, old);
  return true;
}

void remove_sink() {
  clear_sink_limits();
  auto& s = slot();
  std::unique_lock lock(s.mutex);
  auto old = std::exchange(s.current, nullptr);
  retire(lock, old);
}

void emit(Level level, std::string_view target, std::string message) {
  auto& s = slot();
  std::shared_ptr<Installed> sink;
  {
    std::lock_guard lock(s.mutex);
    sink = s.current;
    if (sink) ++sink->calls;
  }
  if (sink) {
    struct Done {
      SinkSlot& s;
      const std::shared_ptr<Installed>& sink;
      ~Done() {
        --t_depth;
        {
          std::lock_guard lock(s.mutex);
          --sink->calls;
        }
        s.idle.notify_all();
      }
    };
    if (t_depth < kMaxDepth) t_calls[t_depth] = sink.get();
    ++t_depth;
    Done done{s, sink};
    if (sink->sink) sink->sink(Record{level, std::string(target), std::move(message)});
    return;
  }
  std::fprintf(stderr, "%.*s %.*s: %s\n", static_cast<int>(level_name(level).size()),
               level_name(level).data(), static_cast<int>(target.size()), target.data(),
               message.c_str());
}

}  // namespace qz_core::utils::log
