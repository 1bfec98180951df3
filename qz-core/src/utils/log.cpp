#include "qz-core/src/utils/log.hpp"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace qz_core::utils::log {
namespace {

struct Filter {
  std::shared_mutex mutex;
  Level default_level = Level::Debug;
  std::vector<std::pair<std::string, Level>> targets;  // longest match wins
};

Filter& filter() {
  static Filter f;
  return f;
}

struct SinkSlot {
  std::mutex mutex;
  Sink sink;
  bool installed = false;
};

SinkSlot& slot() {
  static SinkSlot s;
  return s;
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

void set_default_level(Level level) {
  ensure_default_filter();
  auto& f = filter();
  std::unique_lock lock(f.mutex);
  f.default_level = level;
}

void set_target_level(std::string_view target, Level level) {
  ensure_default_filter();
  auto& f = filter();
  std::unique_lock lock(f.mutex);
  for (auto& [t, l] : f.targets)
    if (t == target) {
      l = level;
      return;
    }
  f.targets.emplace_back(std::string(target), level);
}

void reset_filter() {
  ensure_default_filter();
  auto& f = filter();
  std::unique_lock lock(f.mutex);
  f.default_level = Level::Debug;
  f.targets.clear();
  for (const char* t : {"maranthex", "qz_core", "qz_exchanges", "bybit", "qzapi", "exchange"})
    f.targets.emplace_back(t, Level::Info);
}

bool enabled(std::string_view target, Level level) {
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
  return level <= max;
}

bool install_sink(Sink sink, bool replace) {
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  if (s.installed && !replace) return false;
  s.sink = std::move(sink);
  s.installed = true;
  return true;
}

void remove_sink() {
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  s.sink = nullptr;
  s.installed = false;
}

void emit(Level level, std::string_view target, std::string message) {
  auto& s = slot();
  Sink sink;
  {
    std::lock_guard lock(s.mutex);
    sink = s.sink;
  }
  if (sink) {
    sink(Record{level, std::string(target), std::move(message)});
    return;
  }
  std::fprintf(stderr, "%.*s %.*s: %s\n", static_cast<int>(level_name(level).size()),
               level_name(level).data(), static_cast<int>(target.size()), target.data(),
               message.c_str());
}

}  // namespace qz_core::utils::log
