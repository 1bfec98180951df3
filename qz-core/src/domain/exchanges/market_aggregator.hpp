// The unified candle stream of a public market connector (static interface
// `UnifiedMarketData`): a connector offers
//   boost::asio::awaitable<utils::Expected<CandleReceiver>> unified_candle(CurrencyPair, Interval)
// whose channel receives UnifiedCandle values until the stream ends.
#pragma once

#include <concepts>

#include "qz-core/src/domain/exchanges/entities/market.hpp"
#include "qz-core/src/domain/exchanges/position_aggregator.hpp"

namespace qz_core::domain::exchanges::market_aggregator {

using CandleChannel = position_aggregator::UnboundedChannel<entities::UnifiedCandle>;
using CandleReceiver = std::shared_ptr<CandleChannel>;

template <class C>
concept UnifiedMarketData = requires(C& c, entities::CurrencyPair pair, entities::Interval interval) {
  { c.unified_candle(pair, interval) } -> std::same_as<boost::asio::awaitable<utils::Expected<CandleReceiver>>>;
};

}  // namespace qz_core::domain::exchanges::market_aggregator
