// The logging facade of the whole system.
//
// Records carry a target (a module path such as "qz_core::client::rest::exchange_client"), a
// level and a message. The level is checked before any formatting: QZ_LOG formats only when
// `enabled` says the record would be kept. Where records go is decided by one installed sink
// (the Python bridge in the module, a capturing sink in tests, stderr by default).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace qz_core::utils::log {

// Numbered as the bridge expects; Python's levels are 40, 30, 20, 10 and 5.
enum class Level : std::uint8_t { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

int python_level(Level level);
std::string_view level_name(Level level);

struct Record {
  Level level;
  std::string target;
  std::string message;
};

// A sink receives every record that passed the level filter.
using Sink = std::function<void(Record&&)>;

// Level filter: a default level plus per-target levels matched at "::" boundaries (the
// longest match wins). Records above the resulting level are dropped before formatting.
void set_default_level(Level level);
void set_target_level(std::string_view target, Level level);
// Restores the filter the system starts with: Debug by default, Info for its own targets; then
// sets the levels of `targets`, in the same step.
void reset_filter(std::vector<std::pair<std::string, Level>> targets = {});
bool enabled(std::string_view target, Level level);
// The level check of one target on a hot path, owned by one caller and used on one thread at a
// time: it asks the filter again only once the filter has changed.
class Gate {
 public:
  explicit Gate(std::string_view target) : target_(target) {}
  bool enabled(Level level);

 private:
  std::string_view target_;
  std::uint64_t generation_ = 0;  // of the filter when `max_` was read (it starts at 1)
  std::uint8_t max_ = 0;
};
// Tells the facade which records the installed sink drops, so that they are not even formatted.
// A limit is the most detailed level the sink keeps (none when absent); a target takes the limit
// of the longest listed target at or above it ("::" boundaries), and `others` when none is
// listed. Replaces the limits set before at once; installing or removing a sink lifts them.
using TargetLimit = std::pair<std::string, std::optional<Level>>;
void limit_targets(std::optional<Level> others, std::vector<TargetLimit> targets);
// Lifts every limit set by `limit_targets`.
void clear_target_limits();

// Installs the process's sink; returns false if one is installed already (unless replace).
// Replacing or removing a sink waits for its calls in progress on other threads: once either
// returns, the old sink is never called again (so it may refer to objects about to go).
bool install_sink(Sink sink, bool replace = false);
void remove_sink();

// Hands a record to the sink (the caller has checked `enabled`).
void emit(Level level, std::string_view target, std::string message);

}  // namespace qz_core::utils::log

#define QZ_LOG(level, target, ...)                                                      \
  do {                                                                                  \
    if (::qz_core::utils::log::enabled((target), (level)))                              \
      ::qz_core::utils::log::emit((level), (target), ::fmt::format(__VA_ARGS__));       \
  } while (0)
#define QZ_ERROR(target, ...) QZ_LOG(::qz_core::utils::log::Level::Error, target, __VA_ARGS__)
#define QZ_WARN(target, ...) QZ_LOG(::qz_core::utils::log::Level::Warn, target, __VA_ARGS__)
#define QZ_INFO(target, ...) QZ_LOG(::qz_core::utils::log::Level::Info, target, __VA_ARGS__)
#define QZ_DEBUG(target, ...) QZ_LOG(::qz_core::utils::log::Level::Debug, target, __VA_ARGS__)
#define QZ_TRACE(target, ...) QZ_LOG(::qz_core::utils::log::Level::Trace, target, __VA_ARGS__)
