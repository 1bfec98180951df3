// The summary of a run's fills (`Performance`): realised profit, closed round trips and their
// win rate, the largest drawdown of realised equity, the equity at the end and what is still
// open.
//
// Each symbol's fills are matched first in, first out. A position is a queue of open lots per
// leg (long, short); a fill either opens a lot on its own side's leg or closes lots of the other
// leg, oldest first:
//   one-way mode  a fill against the open leg closes it; what exceeds the leg opens a lot on
//                 the fill's side (a flip);
//   hedge mode    a closing fill (`is_close`) reduces the opposite leg (a sell the long one, a
//                 buy the short one); any other fill opens a lot on its own side.
// A round trip is one opening lot from its fill until the last of it is closed; its profit is
// the sum over its closed parts of quantity x (exit - entry) (long) or (entry - exit) (short),
// computed in decimal with each float taken as the decimal it stands for, so a trip that breaks
// even made exactly 0 and is no win (a sum of floats leaves +1e-16 or so as often as not).
// Realised equity starts at the initial capital (0 when unknown) and moves with every closing
// fill, the fills of all symbols taken in time order.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>

#include "maranthex/src/models/records.hpp"

namespace maranthex::models {

struct OpenLegs {
  double long_quantity = 0;
  double short_quantity = 0;
  bool operator==(const OpenLegs&) const = default;
};

struct Summary {
  double realised_pnl = 0;
  std::size_t trades = 0;           // closed round trips
  std::size_t wins = 0;             // closed round trips with a profit above zero
  std::optional<double> win_rate;   // wins / trades; none without a closed round trip
  double max_drawdown = 0;          // the largest fall of realised equity from an earlier peak
  std::optional<double> final_equity;  // initial capital + realised profit, when the capital is known
  std::size_t fills = 0;
  std::map<std::string, OpenLegs> open_position;  // the symbols with an open leg at the end
};

Summary summarise(const Performance& performance);

// A few readable lines:
//   Performance: 12 fills, 5 closed round trips (3 won, 60.0%)
//     realised PnL   +123.45
//     max drawdown   50.00
//     final equity   100123.45
//     open position  BTCUSD long 0.5
std::string summary_text(const Summary& summary);

}  // namespace maranthex::models
