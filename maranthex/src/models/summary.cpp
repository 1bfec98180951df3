#include "maranthex/src/models/summary.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <unordered_map>
#include <vector>

#include <boost/multiprecision/cpp_dec_float.hpp>
#include <fmt/format.h>

namespace maranthex::models {

namespace {

// Quantities, prices and profits are summed as decimals, each float taken as the decimal it
// prints as (Python's repr: the shortest text that reads back as the same float, so 0.03 is
// 0.03 and 4239.529 is 4239.529): a round trip that bought 0.05 at 104.1 and sold 0.03 at 104.0
// and 0.02 at 104.25 made exactly 0, not the +1e-16 of a sum of floats, and is no win. Fifty
// digits, with an exponent range far wider than a float's, hold every finite float exactly
// (17 digits at most) and the products of two.
using Dec = boost::multiprecision::cpp_dec_float_50;

// The decimals of the floats seen, converted once each (prices and quantities repeat).
class Decimals {
 public:
  const Dec& of(double v) {
    auto [it, fresh] = seen_.try_emplace(v);
    if (fresh) it->second = convert(v);
    return it->second;
  }

 private:
  // The decimal a float prints as; NaN and the infinities as they are.
  static Dec convert(double v) {
    if (!std::isfinite(v)) return Dec(v);
    if (v == 0.0) return Dec(0);
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf - 1, v);
    *r.ptr = '\0';
    return Dec(buf);
  }

  std::unordered_map<double, Dec> seen_;
};

double to_double(const Dec& v) {
  if (v.is_zero()) return 0.0;
  const std::string text = v.str(28, std::ios_base::scientific);
  return std::strtod(text.c_str(), nullptr);
}

// What is left of one opening fill, and the profit its closed parts made.
struct Lot {
  Dec quantity;
  Dec original;
  Dec price;
  Dec pnl = 0;
};

// A lot is closed when what is left of it is rounding noise of its own size.
bool spent(const Lot& lot) { return lot.quantity <= lot.original * Dec("1e-9"); }

struct Book {
  std::deque<Lot> long_lots, short_lots;
  std::deque<Lot>& leg(OrderSide side) { return side == OrderSide::Buy ? long_lots : short_lots; }
};

class Matcher {
 public:
  explicit Matcher(const Performance& p)
      : hedge_(p.hedge_mode), equity_(decimals_.of(p.initial_capital.value_or(0.0))) {
    peak_ = equity_;
  }

  void fill(Book& book, const OpenedTrade& t) {
    ++out_.fills;
    const OrderSide other = t.side == OrderSide::Buy ? OrderSide::Sell : OrderSide::Buy;
    const Dec& quantity = decimals_.of(t.quantity);
    Dec left = quantity;
    if (!hedge_ || t.is_close) left = close(book.leg(other), other, left, decimals_.of(t.entry_price));
    // What the other leg did not take opens a lot (rounding noise of the fill's size does not).
    if (left > quantity * Dec("1e-9")) book.leg(t.side).push_back(Lot{left, left, decimals_.of(t.entry_price)});
  }

  Summary finish(const std::map<std::string, Book>& books, const Performance& p) {
    for (const auto& [key, book] : books) {
      Dec long_quantity = 0, short_quantity = 0;
      for (const auto& lot : book.long_lots) long_quantity += lot.quantity;
      for (const auto& lot : book.short_lots) short_quantity += lot.quantity;
      if (!book.long_lots.empty() || !book.short_lots.empty())
        out_.open_position.emplace(key, OpenLegs{to_double(long_quantity), to_double(short_quantity)});
    }
    if (out_.trades > 0) out_.win_rate = static_cast<double>(out_.wins) / static_cast<double>(out_.trades);
    out_.realised_pnl = to_double(realised_);
    out_.max_drawdown = to_double(max_drawdown_);
    if (p.initial_capital) out_.final_equity = to_double(equity_ + realised_);
    return out_;
  }

 private:
  // Closes lots of `leg` (the side `leg_side`) oldest first with up to `quantity` at `price`;
  // returns what the leg could not take.
  Dec close(std::deque<Lot>& leg, OrderSide leg_side, Dec quantity, const Dec& price) {
    const bool long_leg = leg_side == OrderSide::Buy;
    bool realised = false;
    while (quantity > 0 && !leg.empty()) {
      Lot& lot = leg.front();
      const Dec matched = std::min(lot.quantity, quantity);
      const Dec gain = long_leg ? matched * (price - lot.price) : matched * (lot.price - price);
      lot.pnl += gain;
      realised_ += gain;
      lot.quantity -= matched;
      quantity -= matched;
      realised = true;
      if (spent(lot)) {
        ++out_.trades;
        if (lot.pnl > 0) ++out_.wins;
        leg.pop_front();
      }
    }
    if (realised) {
      const Dec equity = equity_ + realised_;
      peak_ = std::max(peak_, equity);
      max_drawdown_ = std::max(max_drawdown_, Dec(peak_ - equity));
    }
    return quantity;
  }

  Decimals decimals_;
  bool hedge_;
  Dec equity_;
  Dec peak_;
  Dec realised_ = 0;
  Dec max_drawdown_ = 0;
  Summary out_;
};

std::string signed_amount(double v) { return fmt::format("{:+.2f}", v); }

}  // namespace

Summary summarise(const Performance& performance) {
  // Every fill once, all symbols in time order (ties: symbol key, then list order).
  struct Ref {
    std::int64_t time;
    const std::string* key;
    const OpenedTrade* fill;
  };
  std::vector<Ref> order;
  for (const auto& [key, fills] : performance.trades)
    for (const auto& f : fills) order.push_back(Ref{f.entry_time, &key, &f});
  std::stable_sort(order.begin(), order.end(), [](const Ref& a, const Ref& b) { return a.time < b.time; });

  std::map<std::string, Book> books;
  Matcher matcher(performance);
  for (const auto& r : order) matcher.fill(books[*r.key], *r.fill);
  return matcher.finish(books, performance);
}

std::string summary_text(const Summary& s) {
  std::string out = fmt::format("Performance: {} fills, {} closed round trips", s.fills, s.trades);
  if (s.win_rate) out += fmt::format(" ({} won, {:.1f}%)", s.wins, *s.win_rate * 100.0);
  out += "\n  realised PnL   " + signed_amount(s.realised_pnl);
  out += fmt::format("\n  max drawdown   {:.2f}", s.max_drawdown);
  if (s.final_equity) out += fmt::format("\n  final equity   {:.2f}", *s.final_equity);
  if (s.open_position.empty()) {
    out += "\n  open position  none";
  }
  for (const auto& [key, legs] : s.open_position) {
    out += "\n  open position  " + key;
    if (legs.long_quantity > 0) out += fmt::format(" long {}", legs.long_quantity);
    if (legs.short_quantity > 0) out += fmt::format(" short {}", legs.short_quantity);
  }
  return out;
}

}  // namespace maranthex::models
