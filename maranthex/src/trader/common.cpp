/*
 * Turns order updates and closed candles into changes of a TraderState: a fill becomes a trade in
 * its symbol's list, and a candle moves the market record and the balance history. An update first
 * yields the part it newly filled, then that part is recorded and broadcast, and last the resting
 * order is dropped if its status is final. Positions and unrealised profit are not stored here but
 * derived from the netted trade list when asked for. The active-order map is locked through its
 * own mutex, while trade lists, market records and balances are touched without a lock in these
 * functions. A candle needs its symbol in both the trade and the market map, and at least one
 * balance already present.
 */
#include "maranthex/src/trader/common.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>

#include <fmt/format.h>

#include "maranthex/src/datasource/topic.hpp"
#include "maranthex/src/models/runtime_config.hpp"
#include "qz-core/src/domain/exchanges/common.hpp"
#include "qz-core/src/utils/json.hpp"
#include "qz-core/src/utils/log.hpp"

namespace maranthex::trader::common {

using entities::order::OrderType;
using Kind = entities::order::OrderType::Kind;

std::string no_candle_yet(const CurrencyPair& symbol) {
  return "No candle of " + symbol.to_string() + " has closed yet: the symbol has no price before its first candle";
}

std::optional<qz_core::utils::Error> unlisted_topic_pair(const qz_core::utils::Error& failure,
                                                         std::string_view refusal, const std::string& topic) {
  using qz_core::domain::exchanges::common::ExchangeError;
  const auto* e = failure.payload_as<ExchangeError>();
  // A failure without an exchange payload, or of another kind, gives nullopt, which tells the
  // caller to report the original failure instead.
  if (!e || e->error_type.kind != qz_core::domain::exchanges::common::ExchangeErrorType::Kind::InvalidOrder)
    return std::nullopt;
  const std::string written = datasource::topic::written_topic(topic);
  std::string text = std::string(refusal) + ", the pair of candle topic " + written;
  // Every venue lists its pairs in capitals: the topic with its pair in them.
  const auto parts = datasource::topic::split(written, '-');
  // The capitals hint is given only when the topic splits into at least four parts and the third
  // holds a lower-case letter. The cast to unsigned char matters because the cctype functions are
  // undefined for negative values.
  if (parts.size() >= 4 && std::ranges::any_of(parts[2], [](unsigned char c) { return std::islower(c) != 0; })) {
    std::string pair(parts[2]);
    for (auto& c : pair) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The parts are views into `written`, so subtracting the pointers gives the pair's offset in
    // the text. This would break if `split` returned copies or if `written` changed before this
    // point.
    const auto at = static_cast<std::size_t>(parts[2].data() - written.data());
    text += " (a pair is written in capitals: " + written.substr(0, at) + pair + written.substr(at + parts[2].size()) + ")";
  }
  // The new payload marks the failure as a refused configuration, so the exchange error's own
  // payload does not travel on.
  return qz_core::utils::Error(std::move(text), models::RefusedConfig{});
}

std::string no_candle_topic(const CurrencyPair& symbol) {
  return "No candle topic of " + symbol.to_string() + " is configured: the symbol has no price in this run";
}

// Floor rather than truncation keeps times before the epoch in order: 1.5 ms before it gives -2,
// not -1.
std::int64_t millis(const DateTime& t) {
  return std::chrono::floor<std::chrono::milliseconds>(t).time_since_epoch().count();
}

std::string display_time(const DateTime& t) {
  // Flooring, to the second and then to the day, keeps both remainders non-negative even before
  // the epoch, so the clock fields and the fraction need no sign handling.
  auto secs = std::chrono::floor<std::chrono::seconds>(t);
  auto day = std::chrono::floor<std::chrono::days>(secs);
  std::chrono::year_month_day ymd{day};
  std::chrono::hh_mm_ss hms{secs - day};
  auto nanos = (t - secs).count();
  std::string frac;
  if (nanos != 0) {
    // Padding to nine digits keeps the leading zeros of the fraction, and the trimming then drops
    // the trailing ones: 50000000 ns becomes ".050000000" and then ".05". The loop stops by itself
    // because a non-zero `nanos` has a non-zero digit.
    frac = fmt::format(".{:09}", nanos);
    while (frac.back() == '0') frac.pop_back();
  }
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}{} UTC", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count(), frac);
}

Expected<models::Position> position(const TraderState& state, const CurrencyPair& symbol) {
  // A symbol the run holds no trades of is one its market does not list: an invalid order's refusal.
  if (!state.trades.contains(symbol))
    return std::unexpected(qz_core::domain::exchanges::common::invalid_order(
        "[Runtime: Update] Failed to retrieve trades from state due to unrecognized symbol."));
  models::Position out;
  auto net = state.netting(symbol);
  // A known symbol without netted trades is no error: both sides stay at their defaults.
  if (!net) return out;
  const Trade first = net->leg(0, 0);
  // In hedge mode the leg index decides the side, 0 for long and 1 for short. Otherwise there is
  // one net leg and its own side decides, so a net sell of 2 at 100 fills only `short_`.
  if (hedge_mode()) {
    const Trade second = net->leg(1, 0);
    out.long_ = {first.quantity, first.entry_price};
    out.short_ = {second.quantity, second.entry_price};
  } else if (first.side == OrderSide::Buy) {
    out.long_ = {first.quantity, first.entry_price};
  } else {
    out.short_ = {first.quantity, first.entry_price};
  }
  return out;
}

Expected<void> verify_order_update(const UnifiedOrderUpdate& update) {
  switch (update.status) {
    case OrderStatus::Created:
    case OrderStatus::PartiallyFilled:
    case OrderStatus::PartiallyFilledCancelled:
    case OrderStatus::Filled:
    case OrderStatus::Cancelled:
    case OrderStatus::Triggered:
      return {};
    // Rejected, Untriggered, Deactivated and Active are among the statuses that end here. The
    // error lets a caller stop before any trade or active order is touched.
    default:
      break;
  }
  auto name = entities::order::debug(update.status);
  QZ_WARN(kTarget, "[VERIFY_EXECUTION_UPDATE] Received order update with status {}, which will not be handled locally",
          name);
  return qz_core::utils::make_error("[VERIFY_ORDER_UPDATE] Received order update with status " + name +
                                    ", which can't be handled locally");
}

namespace {
// The shared lock covers only the lookup, so the answer can be outdated as soon as it is returned.
bool has_active(const TraderState& state, const std::string& id) {
  std::shared_lock lock(state.active_orders->mutex);
  return state.active_orders->orders.contains(id);
}
}  // namespace

bool is_active_order(const UnifiedOrderUpdate& update, const TraderState& state) {
  if (update.order_type.kind != Kind::Limit || update.is_reduce_only) return false;
  switch (update.status) {
    case OrderStatus::Created:
    case OrderStatus::PartiallyFilled:
      return has_active(state, update.client_order_id);
    case OrderStatus::PartiallyFilledCancelled:
    case OrderStatus::Filled:
    case OrderStatus::Cancelled:
      return !has_active(state, update.client_order_id);
    default:
      return false;
  }
}

// A partial fill of a reduce-only order also counts here, which is why `handle_order_update`
// checks the newly filled quantity before it ignores such an update.
bool is_tp_sl_update(const UnifiedOrderUpdate& update) {
  return (update.order_type.kind == Kind::Market || update.order_type.kind == Kind::Limit) &&
         update.status != OrderStatus::Filled && update.is_reduce_only;
}

// The state is const, yet the order map changes: it is reached through a pointer and guarded by
// its own mutex. Callers must not hold that mutex already.
void remove_active_order(const TraderState& state, const std::string& client_order_id) {
  std::unique_lock lock(state.active_orders->mutex);
  state.active_orders->orders.erase(client_order_id);
}

Expected<void> handle_order_update(TraderState& state, UnifiedOrderUpdate update, broadcast::Sender<Trade> trade_tx) {
  const bool active = is_active_order(update, state);
  const bool tp_sl = is_tp_sl_update(update);
  if (tp_sl && active)
    return qz_core::utils::make_error("You cannot have an active order that is also a TP/SL order.");
  // An update carries the order's whole filled quantity and its average price: what it adds to
  // the state told before is the fill, at that part's own price (a market or reduce-only order
  // filling in parts, a part filled before a cancel, a state told again by a resync).
  const std::string& order_id = update.client_order_id.empty() ? update.exchange_order_id : update.client_order_id;
  // With neither a client nor an exchange order id there is no earlier state to compare with, so
  // the whole reported filled size counts as new.
  const OrderFills::Part part = order_id.empty() ? OrderFills::Part{update.filled_size, update.price}
                                                 : state.order_fills.add(order_id, update.filled_size, update.price);
  // A take-profit or stop-loss order's updates change nothing until it fills.
  if (tp_sl && !(part.quantity > 0)) return {};
  // A partly filled order that is then cancelled counts as a fill too, since its last part may
  // first be told together with the cancel.
  const bool fill = update.status == OrderStatus::PartiallyFilled || update.status == OrderStatus::Filled ||
                    update.status == OrderStatus::PartiallyFilledCancelled;
  if (fill) {
    double q = part.quantity;
    if (order_id.empty() && update.order_type.kind == Kind::Limit) {
      std::unique_lock lock(state.active_orders->mutex);
      if (ActiveOrder* o = state.active_orders->orders.find(update.client_order_id))
        q = o->update_filled_quantity(update.remain_size);
    } else if (part.quantity > 0 && update.order_type.kind == Kind::Limit) {
      // The active order keeps what is left of it as the newest state tells (an older state, come
      // after it, neither fills nor grows it again).
      std::unique_lock lock(state.active_orders->mutex);
      if (ActiveOrder* o = state.active_orders->orders.find(update.client_order_id))
        o->update_filled_quantity(update.remain_size);
    }
    auto trades = state.trades.find(update.symbol);
    if (trades == state.trades.end())
      return qz_core::utils::make_error(
          "[Runtime: Update] Failed to retrieve trades from state due to unrecognized symbol.");
    // An update that adds nothing, such as a repeated state, records no trade but still reaches
    // the removal of a finished order below.
    if (q > 0) {
      const double price = part.quantity > 0 ? part.price : update.price;
      Trade t{q, update.side, price, millis(update.updated_time), TradeType::Open};
      if (hedge_mode()) {
        t.trade_type = update.is_reduce_only ? TradeType::Close : TradeType::Open;
      } else {
        // Without hedge mode a fill against the net side is a Close, even when it is larger than
        // what is held: selling 5 against a net long of 3 is one Close trade of 5. This must be
        // decided before the trade joins the list, or the fill would count in the position it is
        // compared with.
        auto net = state.netting(update.symbol);
        if (net && net->leg(0, 0).quantity != 0 && net->leg(0, 0).side != update.side) t.trade_type = TradeType::Close;
      }
      trades->second.push_back(t);
      // The trade is already in the list, so a failed broadcast is only logged and does not fail
      // the update.
      if (auto sent = trade_tx.send(t); !sent) {
        if (hedge_mode())
          QZ_ERROR(kTarget, "Failed to forward Trade: SendError({})", t.debug());
        else
          QZ_ERROR(kTarget, "Failed to forward trade: SendError({})", t.debug());
      }
    }
  }
  if (update.status == OrderStatus::Filled || update.status == OrderStatus::Cancelled ||
      update.status == OrderStatus::PartiallyFilledCancelled)
    remove_active_order(state, update.client_order_id);
  return {};
}

}  // namespace maranthex::trader::common

namespace maranthex::trader::common {

namespace num = qz_core::utils::json::number;

std::string market_debug(const TraderState& state) {
  std::string m = "{";
  bool first = true;
  for (const auto& [k, v] : state.market) {
    m += (first ? "" : ", ") + k.debug() + ": " + v.debug();
    first = false;
  }
  return m + "}";
}

namespace {

// For 2 units entered at 100 and a last price of 110, a long gives 220 - 200 = 20 and a short 200
// - 220 = -20. A closed leg has quantity 0 and adds nothing.
double pnl_of(const std::optional<trade::Netting>& net, double last_price) {
  if (!net) return 0.0;
  auto value = [last_price](const Trade& t) {
    return t.side == OrderSide::Buy ? t.quantity * last_price - t.quantity * t.entry_price
                                    : t.quantity * t.entry_price - t.quantity * last_price;
  };
  double pnl = value(net->leg(0, 0));
  if (hedge_mode() && net->legs() > 1) pnl += value(net->leg(1, 0));
  return pnl;
}

}  // namespace

double unrealised_pnl(const TraderState& state, const CurrencyPair& symbol, double last_price) {
  return pnl_of(state.netting(symbol), last_price);
}

// Convenience form that converts the candle and reads the log level on each call; a caller with
// many symbols can do both once and use the next overload.
Expected<double> update(TraderState& state, const CurrencyPair& symbol, Candle candle, bool clear_flat) {
  return update(state, symbol, market::CandleRow::from(candle), clear_flat,
                qz_core::utils::log::enabled(kTarget, qz_core::utils::log::Level::Debug));
}

// Finds both map entries before anything is changed, so an unknown symbol leaves the state as it
// was.
Expected<double> update(TraderState& state, const CurrencyPair& symbol, market::CandleRow candle, bool clear_flat,
                        bool debug) {
  using qz_core::utils::make_error;
  auto trades = state.trades.find(symbol);
  if (trades == state.trades.end())
    return make_error("[Runtime] Unable to retrieve trades from states due to unrecognized symbol");
  auto md = state.market.find(symbol);
  if (md == state.market.end()) {
    if (trades->second.empty())
      return make_error("[Runtime: Update] Failed to retrieve market from state due to unrecognized symbol.");
    return make_error(hedge_mode() ? "[Runtime: Update] Unable to retrieve market data due to unrecognized symbol"
                                   : "initialized on start up");
  }
  return update(state, symbol, md->second, trades->second, std::move(candle), clear_flat, debug);
}

Expected<double> update(TraderState& state, const CurrencyPair& symbol, MarketData& md, std::vector<Trade>& trades,
                        market::CandleRow candle, bool clear_flat, bool debug) {
  using qz_core::utils::make_error;
  // The new record is built apart and moved into `md` only on success, so a candle that fails to
  // apply leaves the old record standing.
  auto next = md.apply_update(std::move(candle));
  if (!next) return std::unexpected(std::move(next.error()).context("failed to update"));
  md = std::move(*next);
  if (debug) QZ_DEBUG(kTarget, "[UPDATE] Updated market data {}", market_debug(state));

  // Valued at the price the candle has just set, so this has to follow the assignment to `md`.
  const double pnl = pnl_of(state.netting(symbol, trades), md.last_price);
  if (clear_flat && !trades.empty()) {
    auto net = state.netting(symbol, trades);
    // A list that nets to nothing at all is not taken as flat and stays. In hedge mode both legs
    // must be exactly zero: a long of 1 against a short of 1 is not flat.
    bool flat = net.has_value();
    for (std::size_t i = 0; flat && i < net->legs(); ++i) flat = net->leg(i, 0).quantity == 0.0;
    if (flat) {
      trades.clear();
      (void)state.netting(symbol, trades);  // drops the netting kept for the old list
    }
  }

  // The history needs a starting balance, because each candle only carries the last one forward.
  if (state.available_balances.empty()) return make_error("`update` was called before `init`");
  const double last = state.available_balances.back().value;
  // The value is repeated at the candle's time: after 10000 the next entry is 10000 again.
  // Unrealised profit is returned to the caller, not added to the balance.
  state.available_balances.push_back({last, md.current_time});
  if (debug)
    QZ_DEBUG(kTarget, "[UPDATE: {}] Current Time: {}, Unrealised Pnl: {}, Initial Capital: {} Available Balance: {}",
             symbol, display_time(md.current_time), num::plain(pnl),
             state.initial_capital ? "Some(" + num::debug(*state.initial_capital) + ")" : std::string("None"),
             num::plain(last));
  return pnl;
}

}  // namespace maranthex::trader::common
