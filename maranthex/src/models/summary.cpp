#include "maranthex/src/models/summary.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <vector>

#include <fmt/format.h>

namespace maranthex::models {

namespace {

// What is left of one opening fill, and the profit its closed parts made.
struct Lot {
  double quantity;
  double original;
  double price;
  double pnl = 0;
};

// A lot is closed when what is left of it is rounding noise of its own size.
bool spent(const Lot& lot) { return lot.quantity <= lot.original * 1e-9; }

struct Book {
  std::deque<Lot> long_lots, short_lots;
  std::deque<Lot>& leg(OrderSide side) { return side == OrderSide::Buy ? long_lots : short_lots; }
};

class Matcher {
 public:
  explicit Matcher(const Performance& p) : hedge_(p.hedge_mode), equity_(p.initial_capital.value_or(0.0)) {
    peak_ = equity_;
  }

  void fill(Book& book, const OpenedTrade& t) {
    ++out_.fills;
    const OrderSide other = t.side == OrderSide::Buy ? OrderSide::Sell : OrderSide::Buy;
    double left = t.quantity;
    if (!hedge_ || t.is_close) left = close(book.leg(other), other, left, t.entry_price);
    // What the other leg did not take opens a lot (rounding noise of the fill's size does not).
    if (left > t.quantity * 1e-9) book.leg(t.side).push_back(Lot{left, left, t.entry_price});
  }

  Summary finish(const std::map<std::string, Book>& books, const Performance& p) {
    for (const auto& [key, book] : books) {
      OpenLegs legs;
      for (const auto& lot : book.long_lots) legs.long_quantity += lot.quantity;
      for (const auto& lot : book.short_lots) legs.short_quantity += lot.quantity;
      if (!book.long_lots.empty() || !book.short_lots.empty()) out_.open_position.emplace(key, legs);
    }
    if (out_.trades > 0) out_.win_rate = static_cast<double>(out_.wins) / static_cast<double>(out_.trades);
    if (p.initial_capital) out_.final_equity = *p.initial_capital + out_.realised_pnl;
    return out_;
  }

 private:
  // Closes lots of `leg` (the side `leg_side`) oldest first with up to `quantity` at `price`;
  // returns what the leg could not take.
  double close(std::deque<Lot>& leg, OrderSide leg_side, double quantity, double price) {
    const double sign = leg_side == OrderSide::Buy ? 1.0 : -1.0;
    bool realised = false;
    while (quantity > 0 && !leg.empty()) {
      Lot& lot = leg.front();
      const double matched = std::min(lot.quantity, quantity);
      const double gain = matched * (price - lot.price) * sign;
      lot.pnl += gain;
      out_.realised_pnl += gain;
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
      const double equity = equity_ + out_.realised_pnl;
      peak_ = std::max(peak_, equity);
      out_.max_drawdown = std::max(out_.max_drawdown, peak_ - equity);
    }
    return quantity;
  }

  bool hedge_;
  double equity_;
  double peak_;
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
