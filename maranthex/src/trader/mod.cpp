/*
 * Works out order fill increments and per-symbol trade netting, and renders order and trader state
 * as text. Cumulative fill reports become increments by remembering the last totals per order id.
 * Netting runs from the symbol lookup to a fold over its trade list, and a per-symbol cache lets
 * later calls fold only the appended trades. The const netting methods write to that cache, so a
 * read can change shared state.
 */
#include "maranthex/src/trader/mod.hpp"

#include <algorithm>

#include <boost/uuid/uuid_io.hpp>
#include <fmt/format.h>

#include "maranthex/src/trader/decimal.hpp"
#include "qz-core/src/utils/json.hpp"

namespace maranthex::trader {

std::atomic<bool> HEDGE_MODE{false};

namespace num = qz_core::utils::json::number;

std::string_view to_string(OrderPhase p) {
  switch (p) {
    case OrderPhase::OpenCreated: return "OpenCreated";
    case OrderPhase::OpenPartiallyFilled: return "OpenPartiallyFilled";
    case OrderPhase::OpenFilled: return "OpenFilled";
    case OrderPhase::CloseCreated: return "CloseCreated";
    case OrderPhase::ClosePartiallyFilled: return "ClosePartiallyFilled";
    case OrderPhase::CloseFilled: return "CloseFilled";
  }
  // Reached only when the value is none of the named phases, such as one cast from an integer.
  return "?";
}

std::string OrderState::debug() const {
  return fmt::format("{} {{ associated_order_param: {}, created_at: {}, trades: {}, filled: {}, reserved: {} }}",
                     to_string(phase), associated_order_param.debug(), qz_core::utils::time::to_rfc3339(created_at),
                     trade::debug(trades), num::debug(filled), num::debug(reserved));
}

std::string StopOrder::debug() const {
  return fmt::format("StopOrder {{ client_order_id: {}, execution_price: {}, stop_price: {}, request: {} }}",
                     client_order_id.debug(), num::debug(execution_price), num::debug(stop_price), request.debug());
}

// Takes an order's cumulative filled quantity and average price and returns only what is new since
// the last accepted report. With 2 at 100 first and then 5 at 106, the second call yields quantity
// 3 at (530 - 200) / 3 = 110.
OrderFills::Part OrderFills::add(const std::string& id, double filled, double average) {
  auto [at, fresh] = orders_.try_emplace(id);
  if (fresh) {
    seen_.push_back(id);
    // Ids leave in order of first sight, however recently they were updated, which bounds the
    // memory used.
    if (seen_.size() > kKept) {
      orders_.erase(seen_.front());
      seen_.pop_front();
    }
  }
  Entry& e = at->second;
  Part part;
  // Repeated, lower or NaN totals end here with a default part and leave the stored totals alone.
  if (!(filled > e.filled)) return part;
  part.quantity = e.filled == 0.0 ? filled : decimal::sub(filled, e.filled);
  // The part's own price: what the whole cost less what the earlier parts cost, over the part.
  part.price = e.filled == 0.0 || !(average > 0.0) || !(e.average > 0.0)
                   ? average
                   : decimal::to_f64((decimal::of(average) * decimal::of(filled) -
                                      decimal::of(e.average) * decimal::of(e.filled)) /
                                     decimal::of(part.quantity));
  // Both are stored together, because the next call multiplies them to get the cost so far.
  e.filled = filled;
  e.average = average;
  return part;
}

std::string TraderState::debug() const {
  std::string balances = "[";
  for (std::size_t i = 0; i < available_balances.size(); ++i) {
    if (i) balances += ", ";
    balances += fmt::format("ValueWithTime {{ value: {}, timestamp: {} }}", num::debug(available_balances[i].value),
                            qz_core::utils::time::to_rfc3339(available_balances[i].timestamp));
  }
  balances += "]";
  std::string trade_map = "{";
  bool first = true;
  for (auto& [k, v] : trades) {
    if (!first) trade_map += ", ";
    first = false;
    trade_map += k.debug() + ": " + trade::debug(v);
  }
  trade_map += "}";
  std::string syms = "[";
  for (std::size_t i = 0; i < symbols.size(); ++i) syms += (i ? ", " : "") + symbols[i].debug();
  syms += "]";
  // Active orders appear only as a count, 0 when there is no order store.
  return fmt::format(
      "TraderState {{ bot_id: {}, initial_capital: {}, symbols: {}, available_balances: {}, trades: {}, "
      "active_orders: {} }}",
      boost::uuids::to_string(bot_id), initial_capital ? "Some(" + num::debug(*initial_capital) + ")" : "None", syms,
      balances, trade_map, active_orders ? active_orders->snapshot().size() : 0);
}

std::optional<std::vector<Trade>> TraderState::net(const CurrencyPair& symbol) const {
  auto n = netting(symbol);
  if (!n) return std::nullopt;
  return n->result(trade::now_millis());
}

std::optional<trade::Netting> TraderState::netting(const CurrencyPair& symbol) const {
  auto it = trades.find(symbol);
  if (it == trades.end()) {
    if (!netting_cache_.empty()) netting_cache_.erase(symbol);
    return std::nullopt;
  }
  return netting(symbol, it->second);
}

std::optional<trade::Netting> TraderState::netting(const CurrencyPair& symbol, const std::vector<Trade>& list) const {
  if (list.empty()) {
    if (!netting_cache_.empty()) netting_cache_.erase(symbol);
    return std::nullopt;
  }
  const bool hedge = hedge_mode();
  auto c = netting_cache_.find(symbol);
  // The count must be above zero before it serves as an index. With 3 trades folded and 5 in the
  // list, list[2] must equal the last folded trade; then list[3] and list[4] are added. Entries
  // before that one are not compared, so reuse relies on the list changing only by appends.
  bool usable = c != netting_cache_.end() && c->second.netting.hedge_mode() == hedge &&
                c->second.netting.count() <= list.size() && c->second.netting.count() > 0 &&
                list[c->second.netting.count() - 1] == c->second.last;
  if (usable) {
    auto& cache = c->second;
    for (std::size_t i = cache.netting.count(); i < list.size(); ++i) {
      // A trade older than the last folded one cannot be appended. The loop may already have
      // extended the cached fold by then, so the entry is erased below and everything is folded
      // again.
      if (list[i].entry_time < cache.netting.last_time()) {
        usable = false;
        break;
      }
      cache.netting.add(list[i]);
      cache.last = list[i];
    }
    if (usable) return cache.netting;
  }
  // Fold from the start; cache the fold only when the list is already in time order (then
  // later appends in time order continue it exactly). Otherwise the fold of condense_trades:
  // over the list sorted by time, ties in list order.
  netting_cache_.erase(symbol);
  bool sorted = std::is_sorted(list.begin(), list.end(),
                               [](const Trade& a, const Trade& b) { return a.entry_time < b.entry_time; });
  trade::Netting fold(hedge);
  // The copy leaves the caller's order intact. This fold is not cached, so an unsorted list is
  // sorted and folded on every call.
  if (!sorted) {
    std::vector<Trade> by_time = list;
    std::stable_sort(by_time.begin(), by_time.end(),
                     [](const Trade& a, const Trade& b) { return a.entry_time < b.entry_time; });
    for (const auto& t : by_time) fold.add(t);
    return fold;
  }
  for (const auto& t : list) fold.add(t);
  netting_cache_.insert_or_assign(symbol, NettingCache{fold, list.back()});
  return fold;
}

}  // namespace maranthex::trader
