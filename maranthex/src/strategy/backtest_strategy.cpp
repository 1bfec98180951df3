#include "maranthex/src/strategy/backtest_strategy.hpp"

#include <fmt/format.h>

#include "maranthex/src/trader/local_trader.hpp"

namespace maranthex::strategy::backtest_strategy {

namespace {
using qz_core::utils::make_error;
using qz_core::domain::exchanges::entities::Direction;

constexpr const char* kNotLocal = "BacktestStrategy must hold a LocalTrader";
}  // namespace

std::string BacktestStrategy::debug() const {
  return fmt::format("BacktestStrategy {{ params: {}, notification: {}, trader: {} }}", params_.debug(),
                     notification_debug(), trader_debug());
}

Task<void> BacktestStrategy::handle_order_update(UnifiedOrderUpdate update) {
  auto r = co_await local_order_update(std::move(update), kNotLocal);
  co_return r;
}

namespace {

// The opening order, then each exit order given, bound to it: each exit covers what the opening
// order fills. Without an opening order there is nothing to exit; an exit that cannot be placed
// takes the opening order (what is left of it) and the other exit back and fails the open.
Task<OrderResponse> open_with_exits(BacktestStrategy& s, OrderParams opening, std::optional<double> take_profit,
                                    std::optional<double> stop_loss) {
  const OrderSide side = opening.side;
  const int exits = (take_profit ? 1 : 0) + (stop_loss ? 1 : 0);
  common::ExtraParams announced;
  announced.emplace(trader::local_trader::kExitsParam, std::to_string(exits));
  auto result = co_await common::order(s, opening, std::move(announced));
  if (!result) co_return result;
  const std::string entry_id = result->client_order_id.value;

  // Both exit orders: the opening quantity on the opposite side, reduce-only.
  OrderParams exit = std::move(opening);
  exit.side = common::opposite(side);
  exit.limit = std::nullopt;
  exit.reduce = true;
  std::vector<std::string> placed{entry_id};
  // Each exit names its opening order.
  auto bound = [&] {
    common::ExtraParams more;
    more.emplace(trader::local_trader::kExitOfParam, entry_id);
    return more;
  };
  auto failed = [&](const char* which, Error error) -> Expected<OrderResponse> {
    for (const auto& id : placed) (void)s.trader_mut().withdraw(exit.exchange, exit.symbol, id, "an exit was refused");
    std::string text = std::string("Failed to place the ") + which + " of order " + entry_id + ": " + error.display();
    return std::unexpected(std::move(error).context(std::move(text)));
  };
  if (take_profit) {
    OrderParams tp = exit;
    tp.limit = *take_profit;
    auto r = co_await common::order(s, std::move(tp), bound());
    if (!r) co_return failed("take-profit", std::move(r.error()));
    placed.push_back(r->client_order_id.value);
  }
  if (stop_loss) {
    OrderParams sl = exit;
    StopParams stop;
    stop.trigger_price = *stop_loss;
    // The direction it fires in: a long's stop-loss on a fall, a short's on a rise.
    stop.trigger_direction = side == OrderSide::Buy ? Direction::Down : Direction::Up;
    sl.stop = stop;
    auto r = co_await common::order(s, std::move(sl), bound());
    if (!r) co_return failed("stop-loss", std::move(r.error()));
  }
  co_return result;
}

}  // namespace

Task<OrderResponse> BacktestStrategy::open(Exchange exchange, CurrencyPair symbol, OrderSide side, double quantity,
                                           std::optional<double> limit, std::optional<double> take_profit,
                                           std::optional<double> stop_loss) {
  OrderParams opening;
  opening.side = side;
  opening.quantity = quantity;
  opening.limit = limit;
  opening.reduce = false;
  opening.symbol = std::move(symbol);
  opening.exchange = exchange;
  // The exit orders' prices are checked with the opening order's, before anything is placed.
  if (auto ok = common::check_values(opening, take_profit, stop_loss); !ok)
    return common::refused(std::move(ok.error()));
  // Without exit orders the opening order's task is the answer itself.
  if (!take_profit && !stop_loss) return common::order(*this, std::move(opening));
  return open_with_exits(*this, std::move(opening), take_profit, stop_loss);
}

Expected<double> BacktestStrategy::get_current_price(Exchange exchange, const CurrencyPair& symbol) {
  return common::last_price(trader_->state(exchange), symbol);
}

Expected<statistics::Performance> BacktestStrategy::write_backtest_result() {
  auto parts = trader_->local_states();
  if (!parts) return make_error(kNotLocal);
  statistics::Performance result;
  result.trades = parts->performance.trades;
  for (const auto& symbol : parts->state.symbols) {
    auto it = parts->state.trades.find(symbol);
    if (it == parts->state.trades.end()) return make_error("init on startup");
    result.trades.insert_or_assign(symbol, it->second);
  }
  return result;
}

}  // namespace maranthex::strategy::backtest_strategy
