#include "maranthex/src/trader/trade.hpp"

#include <algorithm>
#include <chrono>

#include "maranthex/src/trader/decimal.hpp"
#include "maranthex/src/trader/mod.hpp"
#include "qz-core/src/utils/json.hpp"

namespace maranthex::trader::trade {

namespace num = qz_core::utils::json::number;

std::string_view to_string(TradeType t) { return t == TradeType::Open ? "Open" : "Close"; }

std::string Trade::debug() const {
  return fmt::format("Trade {{ quantity: {}, side: {}, entry_price: {}, entry_time: {}, trade_type: {} }}",
                     num::debug(quantity), qz_core::domain::exchanges::entities::order::debug(side),
                     num::debug(entry_price), entry_time, to_string(trade_type));
}

std::string debug(const std::vector<Trade>& trades) {
  std::string out = "[";
  for (std::size_t i = 0; i < trades.size(); ++i) {
    if (i) out += ", ";
    out += trades[i].debug();
  }
  return out + "]";
}

std::int64_t now_millis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

using decimal::average;

namespace {

// What a close leaves of a leg at or below 2^-50 of the lot it lies in (the leg's newest) is
// rounding noise of that lot's float, a few units of its last place, and closes it; so does a
// closing fill that exceeds the leg by no more than 2^-50 of itself. The performance summary
// nets fills lot by lot with the same rule.
bool noise_of(double rest, double lot) { return rest <= lot * 0x1p-50; }

}  // namespace

void Netting::add(const Trade& t) {
  if (count_ == 0) first_ = t;
  ++count_;
  last_time_ = t.entry_time;
  const double q = t.quantity, p = t.entry_price;
  if (hedge_) {
    const bool buy = t.side == OrderSide::Buy;
    if (t.trade_type == TradeType::Open) {
      if (buy) {
        lp_ = average(lp_, lq_, p, q);
        lq_ = decimal::add(lq_, q);
        ll_ = q;
      } else {
        sp_ = average(sp_, sq_, p, q);
        sq_ = decimal::add(sq_, q);
        sl_ = q;
      }
    } else if (buy) {
      // A buy closes the short side; closing more than it holds empties it, the excess
      // is ignored and the long side is left alone.
      double n = decimal::sub(sq_, q);
      if (!std::signbit(n)) {
        sq_ = noise_of(n, sl_) ? 0.0 : n;
      } else {
        sq_ = 0.0;
        sp_ = 0.0;
      }
    } else {
      double n = decimal::sub(lq_, q);
      if (!std::signbit(n)) {
        lq_ = noise_of(n, ll_) ? 0.0 : n;
      } else {
        lq_ = 0.0;
        lp_ = 0.0;
      }
    }
    return;
  }
  if (t.side == ns_) {
    np_ = average(np_, nq_, p, q);
    nq_ = decimal::add(nq_, q);
    nl_ = q;
  } else {
    double r = decimal::sub(nq_, q);
    if (!std::signbit(r)) {
      nq_ = noise_of(r, nl_) ? 0.0 : r;
    } else if (noise_of(-r, q)) {
      nq_ = 0.0;
    } else {
      nq_ = -r;
      ns_ = t.side;
      np_ = p;
      nl_ = nq_;
    }
  }
}

bool Netting::closes(std::size_t i, double quantity) const {
  if (count_ == 0 || !(quantity > 0.0)) return false;
  const double held = hedge_ ? (i == 0 ? lq_ : sq_) : nq_;
  const double lot = hedge_ ? (i == 0 ? ll_ : sl_) : nl_;
  if (!(held > 0.0)) return false;
  const double rest = decimal::sub(held, quantity);
  // More than the leg: a hedge leg empties (the excess ignored); a one-way position turns to the
  // other side unless the excess is noise.
  if (std::signbit(rest)) return hedge_ || noise_of(-rest, quantity);
  return noise_of(rest, lot);
}

Trade Netting::leg(std::size_t i, std::int64_t now_ms) const {
  if (count_ == 1) {
    if (!hedge_) return first_;
    // The one trade on its own side's leg (long first), nothing on the other.
    if ((first_.side == OrderSide::Buy) == (i == 0)) return first_;
    return Trade{0.0, i == 0 ? OrderSide::Buy : OrderSide::Sell, 0.0, now_ms, TradeType::Open};
  }
  if (hedge_)
    return i == 0 ? Trade{lq_, OrderSide::Buy, lp_, now_ms, TradeType::Open}
                  : Trade{sq_, OrderSide::Sell, sp_, now_ms, TradeType::Open};
  return Trade{nq_, ns_, np_, last_time_, TradeType::Open};
}

std::optional<std::vector<Trade>> Netting::result(std::int64_t now_ms) const {
  if (count_ == 0) return std::nullopt;
  if (!hedge_) return std::vector<Trade>{leg(0, now_ms)};
  return std::vector<Trade>{leg(0, now_ms), leg(1, now_ms)};
}

std::optional<std::vector<Trade>> condense_trades(std::vector<Trade> trades, bool hedge_mode) {
  if (trades.empty()) return std::nullopt;
  const auto now = now_millis();
  std::stable_sort(trades.begin(), trades.end(),
                   [](const Trade& a, const Trade& b) { return a.entry_time < b.entry_time; });
  Netting n(hedge_mode);
  for (const auto& t : trades) n.add(t);
  return n.result(now);
}

std::optional<std::vector<Trade>> condense_trades(std::vector<Trade> trades) {
  return condense_trades(std::move(trades), HEDGE_MODE.load(std::memory_order_relaxed));
}

}  // namespace maranthex::trader::trade
