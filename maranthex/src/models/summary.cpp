#include "maranthex/src/models/summary.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <limits>
#include <unordered_map>
#include <vector>

#include <boost/multiprecision/cpp_dec_float.hpp>
#include <fmt/format.h>

namespace maranthex::models {

namespace {

// Quantities, prices and profits are summed exactly, each float taken as the decimal it prints as
// (Python's repr: the shortest text that reads back as the same float, so 0.03 is 0.03 and
// 4239.529 is 4239.529): a round trip that bought 0.05 at 104.1 and sold 0.03 at 104.0 and 0.02 at
// 104.25 made exactly 0, not the +1e-16 of a sum of floats, and is no win. Two ways of summing give
// the same results:
// - scaled integers, where every value the run can reach fits: each quantity a whole number of
//   10^-q (q the most places of any quantity), each price of 10^-p, each profit of 10^-(q+p),
//   quantities and prices in 64 bits (or in 128 where they need more), profits in 128 bits,
//   within 10^36 of zero. About what summing floats costs;
// - fifty-digit decimals otherwise (a quantity of 5e-324 at a price of 1e300, say): with an
//   exponent range far wider than a float's they hold every finite float exactly (17 digits at
//   most) and the products of two. Every sum the integers hold has at most 38 digits, so both
//   ways agree to the last digit, and the results leave through the same rounding.
using Dec = boost::multiprecision::cpp_dec_float_50;
using Int128 = __int128;

// Every digit the decimal holds, rounded once, by strtod (a text cut short first would round twice:
// 1.000000000000000111022302462516 is 1.0000000000000002, its first 29 digits 1.0).
double to_double(const Dec& v) {
  if (v.is_zero()) return 0.0;
  const std::string text = v.str(std::numeric_limits<Dec>::max_digits10, std::ios_base::scientific);
  return std::strtod(text.c_str(), nullptr);
}

// A finite float as the decimal it prints as: digits x 10^exponent, no trailing zero in digits.
struct Shortest {
  std::int64_t digits = 0;  // signed, at most 17 digits
  int exponent = 0;

  int places() const { return exponent < 0 ? -exponent : 0; }
  // The power of ten the value's size stays below (digits' count + exponent; 0 for zero).
  int magnitude() const {
    if (digits == 0) return 0;
    int n = 0;
    for (std::uint64_t d = digits < 0 ? 0 - static_cast<std::uint64_t>(digits) : digits; d; d /= 10) ++n;
    return n + exponent;
  }
};

constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

Shortest shortest(double v) {
  Shortest out;
  if (v == 0.0) return out;
  const double a = std::fabs(v);
  // Most values have 15 digits or fewer: the first count of places k at which the rounded
  // a x 10^k reads back as the float (a quotient of two exact floats rounds correctly, so this
  // is the decimal's reading). A decimal of at most 15 digits is the only one of its length or
  // shorter that reads as its float, so it is the shortest text's.
  if (a < 1e15) {
    for (int k = 0; k <= 22; ++k) {
      const double scaled = a * kPow10[k];
      if (scaled >= 1e15) break;
      const double r = std::nearbyint(scaled);
      if (r != 0.0 && r / kPow10[k] == a) {
        out.digits = static_cast<std::int64_t>(r);
        out.exponent = -k;
        break;
      }
    }
  }
  if (out.digits == 0) {
    // The shortest text itself ("1e-30", "0.1", "1.2345678901234567e+20").
    char buf[40];
    auto r = std::to_chars(buf, buf + sizeof buf, a);
    bool point = false;
    const char* p = buf;
    for (; p < r.ptr && *p != 'e'; ++p) {
      if (*p == '.') {
        point = true;
        continue;
      }
      const int c = *p - '0';
      if (out.digits == 0 && c == 0) {
        if (point) --out.exponent;
        continue;
      }
      out.digits = out.digits * 10 + c;
      if (point) --out.exponent;
    }
    if (p < r.ptr) {
      int e = 0;
      std::from_chars(p + 1 + (p[1] == '+'), r.ptr, e);
      out.exponent += e;
    }
  }
  while (out.digits % 10 == 0) {
    out.digits /= 10;
    ++out.exponent;
  }
  if (v < 0) out.digits = -out.digits;
  return out;
}

// 10^0 to 10^38, the powers a 128-bit integer holds.
constexpr auto kPow10Int = [] {
  std::array<Int128, 39> out{};
  out[0] = 1;
  for (std::size_t i = 1; i < out.size(); ++i) out[i] = out[i - 1] * 10;
  return out;
}();

// The decimal of `value` x 10^-scale.
Dec decimal_of(Int128 value, int scale) {
  if (value == 0) return Dec(0);
  const bool negative = value < 0;
  unsigned __int128 u = negative ? 0 - static_cast<unsigned __int128>(value) : static_cast<unsigned __int128>(value);
  char buf[64];
  char* p = buf + sizeof buf;
  do {
    *--p = static_cast<char>('0' + static_cast<int>(u % 10));
    u /= 10;
  } while (u);
  std::string text = negative ? "-" : "";
  text.append(p, buf + sizeof buf);
  text += "e-" + std::to_string(scale);
  return Dec(text);
}

// Scaled integers: quantities and prices of type Q (64 or 128 bits), profits of 128 bits.
template <class Q>
struct Scaled {
  using Quantity = Q;
  using Price = Q;
  using Money = Int128;
  int quantity_scale = 0;
  int price_scale = 0;

  // `v` x 10^scale, `v` being a decimal of at most `scale` places. Below 2^50 the float's own
  // product rounds to it: the float lies within half a unit of its last place of the decimal
  // (at most 2^-53 of it), the product within as much again, so within a quarter of the integer.
  static Int128 scaled(double v, int scale) {
    if (scale <= 22) {
      const double product = v * kPow10[scale];
      if (std::fabs(product) < 0x1p50) return static_cast<Int128>(static_cast<std::int64_t>(std::nearbyint(product)));
    }
    const Shortest s = shortest(v);
    return static_cast<Int128>(s.digits) * kPow10Int[s.exponent + scale];
  }
  Q quantity(double v) const { return static_cast<Q>(scaled(v, quantity_scale)); }
  Q price(double v) const { return static_cast<Q>(scaled(v, price_scale)); }
  Money money(double v) const { return scaled(v, quantity_scale + price_scale); }
  // What is left of a quantity at or below this is rounding noise of its size (q x 2^-50, a few
  // units of the float's last place, what the float of a sum of floats may miss it by; more is a
  // rest the trader holds too): for integers x <= q / 2^50 exactly when x <= floor(q / 2^50).
  static Q noise(const Q& q) { return q / (Q(1) << 50); }
  static Money gain(bool long_leg, const Q& matched, const Q& exit, const Q& entry) {
    const Int128 move = long_leg ? static_cast<Int128>(exit) - entry : static_cast<Int128>(entry) - exit;
    return static_cast<Int128>(matched) * move;
  }
  double quantity_out(Money v) const { return to_double(decimal_of(v, quantity_scale)); }
  double money_out(Money v) const { return to_double(decimal_of(v, quantity_scale + price_scale)); }
};

// Fifty-digit decimals, each float converted once (prices and quantities repeat).
class Decimals {
 public:
  using Quantity = Dec;
  using Price = Dec;
  using Money = Dec;

  const Dec& quantity(double v) { return of(v); }
  const Dec& price(double v) { return of(v); }
  const Dec& money(double v) { return of(v); }
  static Dec noise(const Dec& q) {
    static const Dec kNoise("8.8817841970012523233890533447265625e-16");  // 2^-50
    return q * kNoise;
  }
  static Dec gain(bool long_leg, const Dec& matched, const Dec& exit, const Dec& entry) {
    return long_leg ? matched * (exit - entry) : matched * (entry - exit);
  }
  double quantity_out(const Dec& v) const { return to_double(v); }
  double money_out(const Dec& v) const { return to_double(v); }

 private:
  const Dec& of(double v) {
    auto [it, fresh] = seen_.try_emplace(v);
    if (fresh) it->second = convert(v);
    return it->second;
  }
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

// Every fill once, all symbols in time order (ties: symbol key, then list order).
struct Ref {
  std::int64_t time;
  const std::string* key;
  const OpenedTrade* fill;
};

template <class A>
class Matcher {
  using Q = typename A::Quantity;
  using P = typename A::Price;
  using M = typename A::Money;

  // What is left of one opening fill, what of it is rounding noise, and the profit its closed
  // parts made.
  struct Lot {
    Q quantity;
    Q noise;
    P price;
    M pnl{};
  };
  struct Book {
    std::deque<Lot> long_lots, short_lots;
    std::deque<Lot>& leg(OrderSide side) { return side == OrderSide::Buy ? long_lots : short_lots; }
  };

 public:
  Matcher(A arith, const Performance& p)
      : a_(std::move(arith)), hedge_(p.hedge_mode), equity_(a_.money(p.initial_capital.value_or(0.0))) {
    peak_ = equity_;
  }

  Summary run(const std::vector<Ref>& order, const Performance& p) {
    std::map<std::string, Book> books;
    const std::string* key = nullptr;
    Book* book = nullptr;
    for (const auto& r : order) {
      if (r.key != key) book = &books[*(key = r.key)];
      fill(*book, *r.fill);
    }
    for (const auto& [key, book] : books) {
      M long_quantity{}, short_quantity{};
      for (const auto& lot : book.long_lots) long_quantity += lot.quantity;
      for (const auto& lot : book.short_lots) short_quantity += lot.quantity;
      if (!book.long_lots.empty() || !book.short_lots.empty())
        out_.open_position.emplace(key, OpenLegs{a_.quantity_out(long_quantity), a_.quantity_out(short_quantity)});
    }
    if (out_.trades > 0) out_.win_rate = static_cast<double>(out_.wins) / static_cast<double>(out_.trades);
    out_.realised_pnl = a_.money_out(realised_);
    out_.max_drawdown = a_.money_out(max_drawdown_);
    if (p.initial_capital) out_.final_equity = a_.money_out(equity_ + realised_);
    return std::move(out_);
  }

 private:
  void fill(Book& book, const OpenedTrade& t) {
    ++out_.fills;
    const OrderSide other = t.side == OrderSide::Buy ? OrderSide::Sell : OrderSide::Buy;
    const Q quantity = a_.quantity(t.quantity);
    const P price = a_.price(t.entry_price);
    Q left = quantity;
    if (!hedge_ || t.is_close) left = close(book.leg(other), other, left, price);
    // What the other leg did not take opens a lot (rounding noise of the fill's size does not).
    if (left > A::noise(quantity)) book.leg(t.side).push_back(Lot{left, A::noise(left), price});
  }

  // Closes lots of `leg` (the side `leg_side`) oldest first with up to `quantity` at `price`;
  // returns what the leg could not take.
  Q close(std::deque<Lot>& leg, OrderSide leg_side, Q quantity, const P& price) {
    const bool long_leg = leg_side == OrderSide::Buy;
    bool realised = false;
    while (quantity > 0 && !leg.empty()) {
      Lot& lot = leg.front();
      const Q matched = std::min(lot.quantity, quantity);
      const M gain = A::gain(long_leg, matched, price, lot.price);
      lot.pnl += gain;
      realised_ += gain;
      lot.quantity -= matched;
      quantity -= matched;
      realised = true;
      if (lot.quantity <= lot.noise) {
        ++out_.trades;
        if (lot.pnl > 0) ++out_.wins;
        leg.pop_front();
      }
    }
    if (realised) {
      const M equity = equity_ + realised_;
      peak_ = std::max(peak_, equity);
      max_drawdown_ = std::max(max_drawdown_, M(peak_ - equity));
    }
    return quantity;
  }

  A a_;
  bool hedge_;
  M equity_;
  M peak_{};
  M realised_{};
  M max_drawdown_{};
  Summary out_;
};

// Whether the decimal `a` (finite, not negative) prints as has at most `places` places: the
// rounded a x 10^places reads back as `a` (within 15 digits and 22 places; beyond them, the
// shortest text is read).
bool within_places(double a, int places) {
  if (places <= 22) {
    const double scaled = a * kPow10[places];
    if (scaled < 1e15) return std::nearbyint(scaled) / kPow10[places] == a;
  }
  return shortest(a).places() <= places;
}

// The widest values of one kind (quantities, prices): the most places any has, the largest size
// and the sum of the sizes.
struct Widest {
  int places = 0;
  double largest = 0, sum = 0;

  void add(double v) {
    const double a = std::fabs(v);
    // Most values have no more places than one seen before: a multiplication and a division.
    if (!within_places(a, places)) places = shortest(a).places();
    largest = std::max(largest, a);
    sum += a;
  }
  // The power of ten every value stays below (the largest decimal is the largest float's).
  int magnitude() const { return largest == 0 ? -400 : shortest(largest).magnitude(); }
};

// The widest quantity and price the fills hold, to choose the integers that hold them all.
struct Extent {
  bool integers = true;  // false: a value no scaled integer holds (not finite, a negative quantity)
  Widest quantities, prices, capital;

  void fill(double quantity, double price) {
    if (!std::isfinite(quantity) || quantity < 0 || !std::isfinite(price)) {
      integers = false;
      return;
    }
    quantities.add(quantity);
    prices.add(price);
  }
  void initial_capital(double c) {
    if (!std::isfinite(c)) integers = false;
    else capital.add(c);
  }
};

std::string signed_amount(double v) { return fmt::format("{:+.2f}", v); }

template <class A>
Summary match(A arith, const std::vector<Ref>& order, const Performance& p) {
  return Matcher<A>(std::move(arith), p).run(order, p);
}

}  // namespace

Summary summarise(const Performance& performance) {
  std::vector<Ref> order;
  Extent extent;
  extent.initial_capital(performance.initial_capital.value_or(0.0));
  for (const auto& [key, fills] : performance.trades)
    for (const auto& f : fills) {
      order.push_back(Ref{f.entry_time, &key, &f});
      if (extent.integers) extent.fill(f.quantity, f.entry_price);
    }
  std::stable_sort(order.begin(), order.end(), [](const Ref& a, const Ref& b) { return a.time < b.time; });

  if (extent.integers) {
    // Profits count in 10^-(q+p), which the capital's places must not exceed.
    const int q = extent.quantities.places;
    const int p = std::max(extent.prices.places, extent.capital.places - q);
    // Every profit is at most the quantities' sum times the widest price move (twice the largest
    // price), and every equity, peak and fall within twice that and the capital: all well
    // inside 128 bits (below 1.7e38) when these stay within 10^36.
    const double quantities = extent.quantities.sum * std::pow(10.0, q);
    const double profits = quantities * 2 * extent.prices.largest * std::pow(10.0, p);
    const bool fits = quantities <= 1e36 && profits <= 1e36 && extent.capital.largest * std::pow(10.0, q + p) <= 1e36 &&
                      extent.capital.magnitude() + q + p <= 37;
    const int widest = std::max(extent.quantities.magnitude() + q, extent.prices.magnitude() + p);
    if (fits && widest <= 18) return match(Scaled<std::int64_t>{q, p}, order, performance);
    if (fits && widest <= 37) return match(Scaled<Int128>{q, p}, order, performance);
  }
  return match(Decimals{}, order, performance);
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
