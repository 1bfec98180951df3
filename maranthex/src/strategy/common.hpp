// The strategy layer's records: the parameters of the two strategies and the order record.
//
// The parameter records are plain values (copies are deep and independent). Each has a debug
// text for diagnostics: the record name, then every field with its value in declaration order,
// in braces; lists in brackets, texts quoted, an absent optional as None. The secret of the
// historical-data service is never written into a text; it shows as "***".
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qz-core/src/domain/exchanges/entities/currency_pair.hpp"
#include "qz-core/src/domain/exchanges/entities/mod.hpp"
#include "qz-core/src/domain/exchanges/entities/order.hpp"
#include "qz-core/src/utils/time.hpp"

namespace maranthex::strategy::common {

inline constexpr const char* kTarget = "maranthex::strategy::common";

// A UTC instant (the back-test window's ends).
using DateTime = qz_core::utils::time::DateTime;

struct BacktestStrategyParams {
  std::vector<std::string> datasource_topics;
  std::vector<std::string> candle_topics;
  DateTime start_date{};
  DateTime end_date{};
  double initial_capital = 0.0;
  std::uint16_t data_count = 0;
  bool hedge_mode = false;
  std::uint64_t active_order_interval = 0;  // minutes between active-order snapshots
  std::string api_key;                      // historical-data service
  std::string api_secret;                   // historical-data service; never shown
  std::string permutation_id;

  bool operator==(const BacktestStrategyParams&) const = default;
  std::string debug() const;
};

struct LiveStrategyParams {
  bool hedge_mode = false;
  std::vector<std::string> datasource_topics;
  std::vector<std::string> candle_topics;
  std::uint16_t data_count = 0;
  std::uint64_t active_order_interval = 0;
  std::optional<std::string> exchange_keys_path;  // absent: credentials from the management service
  std::string api_key;
  std::string api_secret;  // never shown

  bool operator==(const LiveStrategyParams&) const = default;
  std::string debug() const;
};

using qz_core::domain::exchanges::entities::CurrencyPair;
using qz_core::domain::exchanges::entities::Direction;
using qz_core::domain::exchanges::entities::Exchange;
using qz_core::domain::exchanges::entities::OrderSide;

// The trigger of a stop order.
struct StopParams {
  double trigger_price = 0.0;
  Direction trigger_direction = Direction::Up;

  bool operator==(const StopParams&) const = default;
  // StopParams { trigger_price: 100.0, trigger_direction: Up }
  std::string debug() const;
};

// One order as a strategy asks for it. `limit` present makes a limit (or, with `stop`, a
// stop-limit) order; `stop` present makes a stop order; `market_price` is the price simulated
// fills use as the market price.
struct OrderParams {
  OrderSide side = OrderSide::Buy;
  double quantity = 0.0;
  std::optional<double> limit;
  std::optional<StopParams> stop;
  bool reduce = false;
  CurrencyPair symbol;
  Exchange exchange = Exchange::BybitLinear;
  std::optional<double> market_price;

  bool operator==(const OrderParams&) const = default;
  // OrderParams { side: Buy, quantity: 1.0, limit: None, stop: None, reduce: false,
  //   symbol: CurrencyPair { base: "BTC", quote: "USDT" }, exchange: BybitLinear, market_price: None }
  std::string debug() const;
};

OrderSide opposite(OrderSide side);

}  // namespace maranthex::strategy::common
