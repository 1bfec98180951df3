#include "maranthex/src/strategy/common.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>
#include <vector>

#include "maranthex/src/strategy/mod.hpp"
#include "maranthex/src/trader/common.hpp"
#include "maranthex/src/trader/trade.hpp"
#include "qz-core/src/domain/exchanges/common.hpp"
#include "qz-core/src/utils/log.hpp"
#include "qz-core/src/utils/precision.hpp"

#include <fmt/format.h>

#include "qz-core/src/utils/json.hpp"

namespace maranthex::strategy::common {

namespace {

std::string str_list(const std::vector<std::string>& xs) {
  std::string out = "[";
  for (std::size_t i = 0; i < xs.size(); ++i) {
    if (i) out += ", ";
    out += qz_core::utils::json::debug::str(xs[i]);
  }
  return out + "]";
}

}  // namespace

std::string BacktestStrategyParams::debug() const {
  namespace j = qz_core::utils::json;
  return fmt::format(
      "BacktestStrategyParams {{ datasource_topics: {}, candle_topics: {}, start_date: {}, end_date: {}, "
      "initial_capital: {}, data_count: {}, hedge_mode: {}, active_order_interval: {}, api_key: {}, "
      "api_secret: \"***\", permutation_id: {} }}",
      str_list(datasource_topics), str_list(candle_topics), qz_core::utils::time::to_rfc3339(start_date), qz_core::utils::time::to_rfc3339(end_date),
      j::number::debug(initial_capital), data_count, hedge_mode, active_order_interval, j::debug::str(api_key),
      j::debug::str(permutation_id));
}

std::string LiveStrategyParams::debug() const {
  namespace j = qz_core::utils::json;
  return fmt::format(
      "LiveStrategyParams {{ hedge_mode: {}, datasource_topics: {}, candle_topics: {}, data_count: {}, "
      "active_order_interval: {}, exchange_keys_path: {}, api_key: {}, api_secret: \"***\" }}",
      hedge_mode, str_list(datasource_topics), str_list(candle_topics), data_count, active_order_interval,
      j::debug::opt(exchange_keys_path, [](const std::string& s) { return j::debug::str(s); }),
      j::debug::str(api_key));
}

std::string StopParams::debug() const {
  return fmt::format("StopParams {{ trigger_price: {}, trigger_direction: {} }}",
                     qz_core::utils::json::number::debug(trigger_price),
                     qz_core::domain::exchanges::entities::order::debug(trigger_direction));
}

std::string OrderParams::debug() const {
  namespace j = qz_core::utils::json;
  auto num = [](double d) { return j::number::debug(d); };
  return fmt::format(
      "OrderParams {{ side: {}, quantity: {}, limit: {}, stop: {}, reduce: {}, symbol: {}, exchange: {}, "
      "market_price: {} }}",
      qz_core::domain::exchanges::entities::order::debug(side), num(quantity), j::debug::opt(limit, num),
      j::debug::opt(stop, [](const StopParams& s) { return s.debug(); }), reduce, symbol.debug(),
      qz_core::domain::exchanges::entities::debug(exchange), j::debug::opt(market_price, num));
}

OrderSide opposite(OrderSide side) { return side == OrderSide::Buy ? OrderSide::Sell : OrderSide::Buy; }

// ---- Shared bodies -----------------------------------------------------------------------------

namespace {

namespace entities = qz_core::domain::exchanges::entities;
using entities::OrderRequest;
using entities::OrderType;
using entities::TimeInForce;
using qz_core::utils::make_error;

std::string price_text(double d) { return qz_core::utils::json::number::plain(d); }

OrderRequest base_request(const OrderParams& p, OrderType type, double price,
                          std::map<std::string, std::string> extra) {
  OrderRequest r;
  r.currency_pair = p.symbol;
  r.side = p.side;
  r.order_type = type;
  r.time_in_force = TimeInForce::GTC;
  r.quantity = p.quantity;
  r.client_order_id = std::nullopt;  // the trader assigns one
  r.price = price;
  r.reduce_only = p.reduce;
  r.post_only = false;
  r.hedge_mode = trader::hedge_mode();
  r.extra_params = std::move(extra);
  return r;
}

void record_active_order(StatefulStrategy& s, Exchange exchange, const OrderResponse& response, double quantity,
                         OrderSide side, std::optional<double> take_profit, std::optional<double> stop_loss) {
  trader::ActiveOrder active;
  active.params.quantity = quantity;
  active.params.take_profit = take_profit;
  active.params.stop_loss = stop_loss;
  active.params.side = side;
  active.client_order_id = response.client_order_id.value;
  auto shared = s.trader_mut().state_mut(exchange).active_orders;
  std::unique_lock lock(shared->mutex);
  shared->add(std::move(active));
}

std::string opt_debug(std::optional<double> v) {
  return qz_core::utils::json::debug::opt(v, [](double d) { return qz_core::utils::json::number::debug(d); });
}

}  // namespace

Expected<double> last_price(const trader::TraderState& state, const CurrencyPair& symbol) {
  using qz_core::domain::exchanges::common::invalid_order;
  auto it = state.market.find(symbol);
  // A symbol the run has no candle topic of has no price, nor has one before its first candle:
  // both refused as an invalid order's price.
  if (it == state.market.end()) return std::unexpected(invalid_order(trader::common::no_candle_topic(symbol)));
  if (!it->second.candle) return std::unexpected(invalid_order(trader::common::no_candle_yet(symbol)));
  return it->second.last_price;
}

std::map<std::string, std::string> order_extra_params(const OrderParams& params, std::optional<double> take_profit,
                                                      std::optional<double> stop_loss) {
  std::map<std::string, std::string> extra;
  if (params.market_price) extra.emplace("market_price", price_text(*params.market_price));
  if (take_profit) {
    extra.emplace("takeProfit", price_text(*take_profit));
    extra.emplace("tpslMode", "Partial");
  }
  if (stop_loss) {
    extra.emplace("stopLoss", price_text(*stop_loss));
    extra.emplace("tpslMode", "Partial");  // kept when already there
  }
  return extra;
}

Expected<void> check_values(const OrderParams& params, std::optional<double> take_profit,
                            std::optional<double> stop_loss) {
  using entities::order::check_finite;
  using entities::order::check_price;
  if (auto ok = check_finite("quantity", params.quantity); !ok) return ok;
  const std::pair<const char*, std::optional<double>> prices[] = {
      {"price", params.limit},
      {"stop price", params.stop ? std::optional(params.stop->trigger_price) : std::nullopt},
      {"market price", params.market_price},
      {"tp price", take_profit},
      {"sl price", stop_loss}};
  for (const auto& [what, value] : prices)
    if (value)
      if (auto ok = check_price(what, *value); !ok) return ok;
  // The quantity's value at each of its prices must be a number too.
  for (const auto& [what, value] : prices)
    if (value && !std::isfinite(params.quantity * *value))
      return std::unexpected(entities::order::invalid_value("quantity", params.quantity));
  return {};
}

namespace {

// A task that completes with `result` at once (its frame is small: Asio recycles it).
Task<OrderResponse> ready(Expected<OrderResponse> result) { co_return result; }

Task<OrderResponse> awaited(StatefulStrategy& s, Exchange exchange, OrderRequest request) {
  auto result = co_await s.trader_mut().place_order(exchange, std::move(request));
  co_return result;
}

// The trader's answer to `request`: at once where it gives one, else awaited.
Task<OrderResponse> to_trader(StatefulStrategy& s, Exchange exchange, OrderRequest request) {
  if (auto now = s.trader_mut().place_order_now(exchange, request)) return ready(std::move(*now));
  return awaited(s, exchange, std::move(request));
}

}  // namespace

// The three order kinds check and build their request when called (their callers await them at
// once) and hand it on: no frame of theirs stays while the trader works.
Task<OrderResponse> market_order(StatefulStrategy& s, OrderParams params, std::optional<double> take_profit,
                                 std::optional<double> stop_loss, ExtraParams more) {
  if (params.limit) return ready(make_error(kLimitNotNoneMarket));
  if (params.stop) return ready(make_error(kStopNotNoneMarket));
  if (auto ok = check_values(params, take_profit, stop_loss); !ok) return ready(std::unexpected(std::move(ok.error())));
  auto extra = order_extra_params(params, take_profit, stop_loss);
  extra.merge(more);
  double price = 0.0;
  if (s.trader().is_local()) {
    auto last = last_price(s.trader().state(params.exchange), params.symbol);
    if (!last) return ready(std::unexpected(std::move(last.error())));
    price = *last;
  }
  return to_trader(s, params.exchange, base_request(params, OrderType::market(), price, std::move(extra)));
}

Task<OrderResponse> limit_order(StatefulStrategy& s, OrderParams params, std::optional<double> take_profit,
                                std::optional<double> stop_loss, ExtraParams more) {
  if (!params.limit) return ready(make_error(kLimitRequired));
  if (params.stop) return ready(make_error(kStopNotNoneLimit));
  if (auto ok = check_values(params, take_profit, stop_loss); !ok) return ready(std::unexpected(std::move(ok.error())));
  auto extra = order_extra_params(params, take_profit, stop_loss);
  extra.merge(more);
  return to_trader(s, params.exchange, base_request(params, OrderType::limit(), *params.limit, std::move(extra)));
}

Task<OrderResponse> stop_order(StatefulStrategy& s, OrderParams params, ExtraParams more) {
  if (!params.stop) return ready(make_error(kStopRequired));
  if (auto ok = check_values(params, std::nullopt, std::nullopt); !ok)
    return ready(std::unexpected(std::move(ok.error())));
  std::map<std::string, std::string> extra;
  if (params.market_price) extra.emplace("market_price", price_text(*params.market_price));
  extra.emplace("stop_price", price_text(params.stop->trigger_price));
  extra.merge(more);
  // The simulated trader needs the symbol's price; a venue is sent what the state holds.
  const auto& state = s.trader().state(params.exchange);
  auto last = last_price(state, params.symbol);
  if (!last && !s.trader().is_local() && state.market.contains(params.symbol))
    last = state.market.at(params.symbol).last_price;
  if (!last) return ready(std::unexpected(std::move(last.error())));
  const auto& stop = *params.stop;
  OrderType type = params.limit ? OrderType::stop_limit(stop.trigger_direction, stop.trigger_price)
                                : OrderType::stop_market(stop.trigger_direction, stop.trigger_price);
  double price = params.limit ? *params.limit : *last;
  return to_trader(s, params.exchange, base_request(params, type, price, std::move(extra)));
}

namespace {

// A limit order of `order`, recorded as resting when it is not reduce-only and went through.
Task<OrderResponse> limit_and_record(StatefulStrategy& s, OrderParams params, ExtraParams more) {
  const bool resting = !params.reduce;
  const Exchange exchange = params.exchange;
  const double quantity = params.quantity;
  const OrderSide side = params.side;
  // Extra parameters take the shared body. The task is chosen, then awaited once: GCC
  // mishandles a co_await in each branch of a conditional.
  Task<OrderResponse> placing = more.empty()
                                    ? s.limit_order(std::move(params), std::nullopt, std::nullopt)
                                    : limit_order(s, std::move(params), std::nullopt, std::nullopt, std::move(more));
  auto r = co_await std::move(placing);
  if (r && resting) record_active_order(s, exchange, *r, quantity, side, std::nullopt, std::nullopt);
  co_return r;
}

}  // namespace

Task<OrderResponse> refused(Error error) { return ready(std::unexpected(std::move(error))); }

Task<OrderResponse> order(StatefulStrategy& s, OrderParams params, ExtraParams more) {
  QZ_INFO(kTarget, "Doing strategy.order with params {}", params.debug());
  // A stop or market order is its own operation's task, awaited without a frame of this one.
  // Extra parameters take the shared bodies; without them the strategy's own operations.
  if (params.stop)
    return more.empty() ? s.stop_order(std::move(params)) : stop_order(s, std::move(params), std::move(more));
  if (!params.limit)
    return more.empty() ? s.market_order(std::move(params), std::nullopt, std::nullopt)
                        : market_order(s, std::move(params), std::nullopt, std::nullopt, std::move(more));
  return limit_and_record(s, std::move(params), std::move(more));
}

Task<OrderResponse> open(StatefulStrategy& s, Exchange exchange, CurrencyPair symbol, OrderSide side,
                         double quantity, std::optional<double> limit, std::optional<double> take_profit,
                         std::optional<double> stop_loss) {
  OrderParams params;
  params.side = side;
  params.quantity = quantity;
  params.limit = limit;
  params.stop = std::nullopt;
  params.reduce = false;
  params.symbol = std::move(symbol);
  params.exchange = exchange;
  params.market_price = std::nullopt;
  QZ_INFO(kTarget, "Doing strategy.open with params {} and tp {} / sl {}", params.debug(), opt_debug(take_profit),
          opt_debug(stop_loss));
  if (auto ok = check_values(params, take_profit, stop_loss); !ok) co_return std::unexpected(std::move(ok.error()));
  if (!limit) {
    auto r = co_await s.market_order(std::move(params), take_profit, stop_loss);
    co_return r;
  }
  auto r = co_await s.limit_order(std::move(params), take_profit, stop_loss);
  if (r) record_active_order(s, exchange, *r, quantity, side, take_profit, stop_loss);
  co_return r;
}

Task<OrderResponse> cancel(StatefulStrategy& s, std::string order_id, Exchange exchange, CurrencyPair symbol) {
  auto& trader = s.trader_mut();
  QZ_INFO(kTarget, "[CANCEL] Canceling order {}", order_id);
  entities::CancelOrderRequest request;
  request.order_id = entities::OrderId(entities::ClientOrderId(std::move(order_id)));
  request.currency_pair = std::move(symbol);
  request.extra_params = std::nullopt;
  auto r = co_await trader.cancel_order(exchange, std::move(request));
  co_return r;
}

namespace {

// A close given the side of an empty leg while the other leg is open (the order's side given for
// the leg's, most likely): a WARNING naming both and the side that closes the open one.
void warn_other_leg(OrderSide side, const CurrencyPair& symbol, const trader::Trade& open) {
  const bool buy = side == OrderSide::Buy;
  QZ_WARN(kTarget,
          "Attempted call to strategy.close({}) on the {} leg of {}, which holds nothing; its {} leg holds {}: to close "
          "that, give side {} (close takes the side of the position, not of the order); nothing is sent",
          buy ? "Buy" : "Sell", buy ? "long" : "short", symbol.to_string(), buy ? "short" : "long",
          qz_core::utils::json::number::plain(open.quantity), buy ? "Sell" : "Buy");
}

}  // namespace

Task<void> close(StatefulStrategy& s, OrderSide side, Exchange exchange, CurrencyPair symbol, double quantity) {
  const bool hedge = trader::hedge_mode();
  // The symbol's position as the trader keeps it netted: the fold is carried on as fills come,
  // so a close costs the same at the first fill and the millionth.
  std::optional<trader::trade::Netting> net;
  {
    const auto& state = s.trader().state(exchange);
    auto it = state.trades.find(symbol);
    if (it == state.trades.end())
      co_return std::unexpected(
          qz_core::domain::exchanges::common::invalid_order(trader::common::no_candle_topic(symbol)));
    net = state.netting(symbol, it->second);
  }
  const std::size_t legs = net ? net->legs() : 0;
  if (legs == 0) {
    QZ_ERROR(kTarget, "{}", kNoPosition);
    co_return Expected<void>{};
  }
  // `side` names the leg to close: Buy the long one, Sell the short one (hedge mode: the first
  // and the second entry; one-way mode: the net entry, when it lies on that side). The close
  // order is on the opposite side.
  const std::size_t leg = (hedge && side == OrderSide::Sell) ? 1 : 0;
  const trader::Trade held = net->leg(leg, 0);
  if (held.quantity == 0.0) {
    const std::optional<trader::Trade> other =
        hedge && legs > 1 ? std::optional(net->leg(1 - leg, 0)) : std::nullopt;
    if (!other || !(other->quantity > 0.0)) {
      QZ_ERROR(kTarget, "{}", kNoPosition);
      co_return Expected<void>{};
    }
    warn_other_leg(side, symbol, *other);
    co_return Expected<void>{};
  }
  // One-way mode: a net position on the other side is no position of this one. A reduce-only
  // order on its side could never fill (and a full close would withdraw the symbol's orders).
  if (!hedge && held.side != side) {
    warn_other_leg(side, symbol, held);
    co_return Expected<void>{};
  }
  const double position_quantity = held.quantity;

  OrderParams params;
  params.side = opposite(side);
  // On the simulated trader a close asks for at most what its leg holds: more closes the leg,
  // in hedge mode as in one-way mode (a venue is sent the quantity given, reduce-only). A
  // quantity that is no number is left for the order's checks to refuse.
  params.quantity = s.trader().is_local() && std::isfinite(quantity) ? std::min(quantity, position_quantity) : quantity;
  // A full close (see below): a quantity of at least the position, or one that the trader, which
  // cuts it to the symbol's step, takes as a fill that leaves the position flat (9,999.999999999998
  // of 10,000 is cut to 10,000; a rest within the rounding noise of the newest lot closes it too),
  // so that the orders withdrawn agree with what position() and summary() show after it.
  bool full_close = quantity >= position_quantity;
  if (!hedge && !full_close && s.trader().is_local() && std::isfinite(quantity)) {
    const auto& state = s.trader().state(exchange);
    double taken = params.quantity;
    if (auto info = state.symbol_info.find(symbol); info != state.symbol_info.end())
      taken = qz_core::utils::precision::round_with_precision(info->second.quantity_precision, taken);
    full_close = net->closes(leg, taken);
  }
  params.reduce = true;
  params.symbol = symbol;
  params.exchange = exchange;
  auto placed = co_await s.market_order(std::move(params), std::nullopt, std::nullopt);

  if (!hedge && s.trader().is_local() && full_close) {
    // A full close on the simulated trader (of at least the position: what the position does
    // not hold, a reduce-only order cannot fill; or what leaves it flat): keep only the symbol's reduce-only limit orders
    // (take-profit orders); everything else in its order pool goes, whether or not the close
    // order went through. The close order itself stays, its rest filling on the next candles
    // when the candle's volume did not take it all, and while the position is still open, so
    // do the reduce-only orders that protect it (its stop-losses).
    auto parts = s.trader_mut().local_states();
    if (!parts) co_return std::unexpected(std::move(parts.error()));
    auto pool = parts->order_pools.find(symbol);
    if (pool == parts->order_pools.end()) co_return make_error(kUnknownOrderPool);
    const std::string own = placed ? placed->client_order_id.value : std::string();
    auto left = trader::common::position(parts->state, symbol);
    const bool open = left && (left->long_.quantity > 0.0 || left->short_.quantity > 0.0);
    std::vector<std::string> drop;
    for (const auto& [id, st] : pool->second) {
      const auto& req = st.associated_order_param;
      if (id == own || (req.reduce_only && (open || req.order_type.kind == OrderType::Kind::Limit))) continue;
      drop.push_back(id);
    }
    // Withdrawn through the trader so their reservations are released and their
    // cancellations published.
    for (const auto& id : drop) {
      auto w = s.trader_mut().withdraw(exchange, symbol, id, "position closed");
      if (!w) co_return std::unexpected(std::move(w.error()));
    }
  }
  if (!placed) co_return std::unexpected(std::move(placed.error()));
  co_return Expected<void>{};
}

Expected<double> get_current_price(StatefulStrategy& s, Exchange exchange, const CurrencyPair& symbol) {
  return last_price(s.trader().state(exchange), symbol);
}

}  // namespace maranthex::strategy::common
