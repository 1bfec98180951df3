// Open trades and their netting into positions.
//
// A symbol's fills are kept as a list of `Trade`s; `condense_trades` nets such a list: in hedge
// mode into one long and one short trade (total quantity, average entry price), in one-way mode
// into one net trade. Each step of the fold computes in decimal and rounds back to a float
// before the next trade is read; what a close leaves of a leg within the rounding noise of its
// newest lot's float (2^-50 of it) closes the leg. `Netting` is the same fold kept open, so a
// caller that only appends trades in time order can net a long history incrementally with
// identical results.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "qz-core/src/domain/exchanges/entities/order.hpp"

namespace maranthex::trader::trade {

using qz_core::domain::exchanges::entities::order::OrderSide;

enum class TradeType : std::uint8_t { Open, Close };

std::string_view to_string(TradeType t);

struct Trade {
  double quantity = 0.0;
  OrderSide side = OrderSide::Buy;
  double entry_price = 0.0;
  std::int64_t entry_time = 0;  // epoch milliseconds, UTC
  TradeType trade_type = TradeType::Open;

  bool operator==(const Trade&) const = default;
  // Trade { quantity: 1.0, side: Buy, entry_price: 100.0, entry_time: 0, trade_type: Open }
  std::string debug() const;
};

std::string debug(const std::vector<Trade>& trades);

// The running fold of `condense_trades` for one mode.
class Netting {
 public:
  explicit Netting(bool hedge_mode) : hedge_(hedge_mode) {}

  // Folds one more trade; trades must come in `entry_time` order (ties in list order).
  void add(const Trade& t);

  // The netted result, as condense_trades gives it for the trades added so far.
  std::optional<std::vector<Trade>> result(std::int64_t now_ms) const;
  // The same without the list: its length (0 before any trade) and its trade `i`.
  std::size_t legs() const { return count_ == 0 ? 0 : hedge_ ? 2 : 1; }
  Trade leg(std::size_t i, std::int64_t now_ms) const;
  // Whether a closing trade of `quantity` (at most what leg `i` holds, more than nothing) would
  // leave that leg flat, as `add` would fold it: nothing left, or no more than its rounding noise.
  bool closes(std::size_t i, double quantity) const;

  bool hedge_mode() const { return hedge_; }
  std::size_t count() const { return count_; }
  std::int64_t last_time() const { return last_time_; }

 private:
  bool hedge_;
  std::size_t count_ = 0;
  Trade first_{};
  std::int64_t last_time_ = 0;
  // hedge mode; ll_ and sl_: the newest lot of each side (see `add`)
  double lq_ = 0, lp_ = 0, sq_ = 0, sp_ = 0, ll_ = 0, sl_ = 0;
  // one-way mode; nl_: the newest lot of the net side
  double nq_ = 0, np_ = 0, nl_ = 0;
  OrderSide ns_ = OrderSide::Buy;
};

// Nets a list of trades under the current HEDGE_MODE. Absent for an empty list; otherwise two
// trades in hedge mode (long first, short second) and one net trade in one-way mode.
std::optional<std::vector<Trade>> condense_trades(std::vector<Trade> trades);
std::optional<std::vector<Trade>> condense_trades(std::vector<Trade> trades, bool hedge_mode);

std::int64_t now_millis();

}  // namespace maranthex::trader::trade

namespace maranthex::trader {
using trade::Trade;
using trade::TradeType;
}  // namespace maranthex::trader

template <>
struct fmt::formatter<maranthex::trader::trade::Trade> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const maranthex::trader::trade::Trade& t, Ctx& ctx) const {
    return fmt::format_to(ctx.out(), "{}", t.debug());
  }
};
