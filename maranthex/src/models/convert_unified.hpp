// Conversions of the engine's unified records (order answers, order updates, positions,
// balances) into the data model's records. A record holding a value without a Python
// counterpart converts to an error value naming it; `convert_all` logs and skips such records
// where a list or a stream delivers them.
#pragma once

#include <string_view>
#include <vector>

#include "maranthex/src/models/convert_order.hpp"
#include "qz-core/src/domain/exchanges/entities/balance.hpp"
#include "qz-core/src/domain/exchanges/entities/market.hpp"
#include "qz-core/src/domain/exchanges/entities/position.hpp"
#include "qz-core/src/domain/exchanges/rest_caller.hpp"
#include "qz-core/src/utils/log.hpp"

namespace maranthex::models {

inline constexpr const char* kConvertTarget = "maranthex::models";

Converted<OrderResponse> order_response_from(qz_core::domain::exchanges::rest_caller::OrderResponse r);
Converted<OrderUpdate> order_update_from(engine::market::UnifiedOrderUpdate u);
Converted<ExchangePosition> exchange_position_from(engine::position::UnifiedPosition p);
Converted<Balance> balance_from(engine::balance::UnifiedBalance b);

DateTime from_engine_time(std::chrono::sys_time<std::chrono::nanoseconds> t);
PositionSide from_engine(engine::position::PositionSide s);
PositionMargin from_engine(engine::position::PositionMargin m);

// Converts every element in order; an element that cannot be converted is logged at WARN
// ("Skipping <what>: <reason>") and left out.
template <class Out, class In, class F>
std::vector<Out> convert_all(std::vector<In> list, F&& convert, std::string_view what) {
  std::vector<Out> out;
  out.reserve(list.size());
  for (auto& x : list) {
    auto r = convert(std::move(x));
    if (r) out.push_back(std::move(*r));
    else QZ_WARN(kConvertTarget, "Skipping {}: {}", what, r.error());
  }
  return out;
}

}  // namespace maranthex::models
