// The engine's run configuration: one variant per run mode, built from the Python-facing
// configuration by `RuntimeConfig::try_from`.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <variant>

#include "maranthex/src/models/runtime_config.hpp"
#include "maranthex/src/strategy/common.hpp"

namespace maranthex::notification {
// An optional notifier of a run; the system never provides one.
class Notification;
}  // namespace maranthex::notification

namespace maranthex::runtime {

using Notifier = std::shared_ptr<notification::Notification>;

struct BacktestConfig {
  Notifier notifier;
  strategy::common::BacktestStrategyParams params;
};

struct PaperConfig {
  Notifier notifier;
  strategy::common::LiveStrategyParams params;
};

// Live and LiveTestnet: the live parameters and the management-service secret id and access
// token (empty texts when not given).
struct LiveConfig {
  Notifier notifier;
  strategy::common::LiveStrategyParams params;
  std::string secret_id;
  std::string access_token;
};

struct LiveTestnetConfig {
  Notifier notifier;
  strategy::common::LiveStrategyParams params;
  std::string secret_id;
  std::string access_token;
};

struct RuntimeConfig {
  // Alternatives in the order Backtest, Paper, Live, LiveTestnet.
  std::variant<BacktestConfig, PaperConfig, LiveConfig, LiveTestnetConfig> mode;

  models::RuntimeMode runtime_mode() const { return static_cast<models::RuntimeMode>(mode.index()); }
  bool hedge_mode() const;

  // Converts the Python-facing configuration (consumed). The error is the message the caller
  // prefixes with "Failed to parse config: ".
  static std::expected<RuntimeConfig, std::string> try_from(models::RuntimeConfig config);
};

}  // namespace maranthex::runtime
