/*
 * Turns the Python-facing configuration into the engine's variant of run modes, refusing what a
 * mode cannot run without. Topics are normalised first, then the chosen mode's required fields are
 * checked, and only then are strings and topic lists moved into the parameters. The three
 * non-backtest modes share one helper for their parameters.
 */
#include "maranthex/src/runtime/config.hpp"

namespace maranthex::runtime {

namespace {

constexpr const char* kDataCountRequired = "`data_count` is required when `mode` is RuntimeMode.Backtest";

// Empties the topics, key path and API credentials of `c` by moving them, so call it once per
// configuration. It leaves `secret_id` and `access_token` alone, which the live cases read
// afterwards.
strategy::common::LiveStrategyParams live_params(models::RuntimeConfig& c) {
  strategy::common::LiveStrategyParams p;
  p.hedge_mode = c.hedge_mode;
  p.datasource_topics = std::move(c.datasource_topics);
  p.candle_topics = std::move(c.candle_topics);
  // Dereferenced unchecked: every caller must have refused a missing `data_count` first.
  p.data_count = *c.data_count;
  p.active_order_interval = c.active_order_interval;
  p.exchange_keys_path = std::move(c.exchange_keys);
  p.api_key = std::move(c.api_key);
  p.api_secret = std::move(c.api_secret);
  return p;
}

}  // namespace

bool RuntimeConfig::hedge_mode() const {
  // One generic lambda serves all alternatives, so a new mode must also carry a `params` with
  // `hedge_mode` or this stops compiling.
  return std::visit([](const auto& v) { return v.params.hedge_mode; }, mode);
}

std::expected<RuntimeConfig, std::string> RuntimeConfig::try_from(models::RuntimeConfig c) {
  // Setters do not validate, so a zero interval assigned after construction is refused here.
  if (c.active_order_interval == 0) return std::unexpected(models::kZeroActiveOrderInterval);
  // Nor do they write the suffix the constructor gives every topic (the run reads a topic's key,
  // the text before it): a topic set without it gets it here.
  for (auto* topics : {&c.candle_topics, &c.datasource_topics})
    for (auto& t : *topics)
      if (!t.ends_with(models::kNormalizedSuffix)) t += models::kNormalizedSuffix;
  // The alternative built must match the mode: `runtime_mode()` casts the variant's index back to
  // the enum.
  switch (c.mode) {
    case models::RuntimeMode::Backtest: {
      // The first missing field decides the message. An end before the start passes here;
      // `engine::check_config` refuses it.
      if (!c.start_time) return std::unexpected("`start_time` is required when `mode` is RuntimeMode.Backtest");
      if (!c.end_time) return std::unexpected("`end_time` is required when `mode` is RuntimeMode.Backtest");
      if (!c.initial_capital) return std::unexpected("Initial capital must be given in backtests");
      if (!c.data_count) return std::unexpected(kDataCountRequired);
      auto start = c.start_time->to_sys_checked();
      if (!start) return std::unexpected("`start_time` is outside the supported range (years 1678 to 2261)");
      auto end = c.end_time->to_sys_checked();
      if (!end) return std::unexpected("`end_time` is outside the supported range (years 1678 to 2261)");
      strategy::common::BacktestStrategyParams p;
      p.datasource_topics = std::move(c.datasource_topics);
      p.candle_topics = std::move(c.candle_topics);
      p.start_date = *start;
      p.end_date = *end;
      p.initial_capital = *c.initial_capital;
      p.data_count = *c.data_count;
      p.hedge_mode = c.hedge_mode;
      p.active_order_interval = c.active_order_interval;
      p.api_key = std::move(c.api_key);
      p.api_secret = std::move(c.api_secret);
      p.permutation_id = std::move(c.permutation_id);
      // The null pointer is the notifier, left unset in every mode.
      return RuntimeConfig{BacktestConfig{nullptr, std::move(p)}};
    }
    case models::RuntimeMode::Paper: {
      if (!c.data_count) return std::unexpected(kDataCountRequired);
      return RuntimeConfig{PaperConfig{nullptr, live_params(c)}};
    }
    case models::RuntimeMode::Live: {
      if (!c.data_count) return std::unexpected(kDataCountRequired);
      auto p = live_params(c);
      // An absent secret id or token becomes an empty text, so later code cannot tell it from one
      // given empty.
      return RuntimeConfig{
          LiveConfig{nullptr, std::move(p), c.secret_id.value_or(""), c.access_token.value_or("")}};
    }
    case models::RuntimeMode::LiveTestnet: {
      if (!c.data_count) return std::unexpected(kDataCountRequired);
      auto p = live_params(c);
      return RuntimeConfig{
          LiveTestnetConfig{nullptr, std::move(p), c.secret_id.value_or(""), c.access_token.value_or("")}};
    }
  }
  // Reached only when `mode` holds a value outside the four cases, since each of them returns.
  return std::unexpected("unknown run mode");
}

}  // namespace maranthex::runtime
