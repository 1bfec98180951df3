// Cost of a resting book in the simulated trader's candle pass: 1,000 to 10,000 limit orders, then
// as many untriggered stops, resting far from the price, which no candle reaches, then as many
// brackets waiting for their entry: a limit buy far below the price with its take-profit below
// the market and its stop-loss below the entry (exits a candle's range reaches, which wait for
// their entry's fill), then as many brackets whose entry holds nothing while it waits to fill
// more ("emptied": it bought part of its quantity, which its take-profit then sold; the
// take-profit lies below the market). Per book it prints the microseconds per candle, the
// nanoseconds per resting order (bracket) and candle, and the ratio of the time per candle to the
// smallest book's: a pass that visits only the orders its candle can trade costs the same
// whatever rests beyond them (a ratio near 1). Last, the cost of a fill that cuts what the
// entries with exits hold ("cuts": a reduce-only sell of 0.001 among 1,000 to 10,000 filled
// entries of 1, each sell taking from the oldest), which does not grow with them either. Each
// figure is the fastest of three runs.
//
// With --fills FILE it runs instead a grid back-test of 10,000 resting limit orders on the bundled
// 1-minute candles (each grid fill placing its counter-order a step away, beside brackets, stops,
// limit entries with exits and cancels among the grid) and writes every order update and trade to
// FILE, in the order published, with a digest on stdout: the same file from two builds means the
// same fills.
//
//   build/main/bench/bench_resting_orders [--hedge] [--candles N]
//   build/main/bench/bench_resting_orders --fills FILE [--hedge] [--candles N]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/trader_kit.hpp"
#include "qz-core/src/utils/log.hpp"
#include "qz-core/src/utils/time.hpp"

using namespace bench_kit;
using local_trader::LocalTrader;
using Clock = std::chrono::steady_clock;
using entities::order::OrderType;

namespace {

// ---- The scan -----------------------------------------------------------------------------

const CurrencyPair kPair("BTC", "USDT");

Candle candle(std::int64_t i) {
  const double close = 100.0 + (i % 7) * 0.1;
  return Candle{{"start", std::to_string(60000 * (i + 1))}, {"open", text(close)}, {"high", text(close + 1)},
                {"low", text(close - 1)}, {"close", text(close)}, {"volume", "10"}};
}

enum class Resting { Limits, Stops, Brackets, Emptied };
const char* name(Resting kind) {
  switch (kind) {
    case Resting::Limits: return "limits";
    case Resting::Stops: return "stops";
    case Resting::Brackets: return "brackets";
    case Resting::Emptied: return "emptied";
  }
  return "";
}

// A candle of index `i` (its start `i` minutes on) of the given prices.
Candle bar(std::int64_t i, double open, double high, double low, double close, double volume) {
  return Candle{{"start", std::to_string(60000 * (i + 1))}, {"open", text(open)}, {"high", text(high)},
                {"low", text(low)}, {"close", text(close)}, {"volume", text(volume)}};
}

// Microseconds per candle update over `n` candles, with `orders` resting: limit buys (stops: sell
// stops falling to their trigger) between 50 and 40, out of every candle's reach; brackets: limit
// buys there, each with a take-profit between 60 and 70 (below every candle, which would fill it
// once its entry had) and a stop-loss 5 below the entry; emptied: the same brackets (their entries
// between 40 and 50), each entry having bought 0.5 of 1 on a candle of its own, which its
// take-profit then sold on a candle through every take-profit.
double per_candle(int orders, Resting kind, int n) {
  auto t = make_trader(kPair, 4);
  std::int64_t at = 0;
  auto apply = [&](const Candle& c) {
    check(t->apply_candle(Exchange::BybitLinear, kPair, market::CandleRow::from(c)).has_value(), "candle");
    ++at;
  };
  apply(candle(0));
  auto place = [&](OrderRequest r) {
    auto placed = t->place_order_now(Exchange::BybitLinear, r);
    check(placed && placed->has_value(), "placement");
    return (*placed)->client_order_id.value;
  };
  for (int i = 0; i < orders; ++i) {
    // The emptied entries rise, so that a candle's low at one reaches none placed before it.
    const double price = kind == Resting::Emptied ? 40.0 + i * 0.001 : 50.0 - i * 0.001;
    if (kind == Resting::Stops) {
      place(order(kPair, OrderSide::Sell, OrderType::stop_market(entities::Direction::Down, price), 1, 100));
      continue;
    }
    auto entry = order(kPair, OrderSide::Buy, OrderType::limit(), 1, price);
    if (kind == Resting::Limits) {
      place(entry);
      continue;
    }
    (*entry.extra_params)["exits"] = "2";
    const std::string id = place(entry);
    auto take = order(kPair, OrderSide::Sell, OrderType::limit(), 1, 60.0 + i * 0.001);
    auto stop = order(kPair, OrderSide::Sell, OrderType::stop_market(entities::Direction::Down, price - 5), 1, 0);
    take.reduce_only = stop.reduce_only = true;
    (*take.extra_params)["exit_of"] = (*stop.extra_params)["exit_of"] = id;
    place(take);
    place(stop);
    if (kind == Resting::Emptied) apply(bar(at, price + 0.5, price + 1, price, price + 0.5, 0.5));
  }
  if (kind == Resting::Emptied) apply(bar(at, 75, 75.5, 70.5, 75, 1e9));
  std::vector<market::CandleRow> rows;
  for (int i = 1; i <= n; ++i) rows.push_back(market::CandleRow::from(candle(at + i)));
  const auto start = Clock::now();
  for (auto& row : rows) check(t->apply_candle(Exchange::BybitLinear, kPair, std::move(row)).has_value(), "candle");
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / n;
}

// Microseconds per reduce-only sell of 0.001 (filled at once) among `entries` filled market
// entries of 1, each with its exits out of reach: each sell cuts the oldest entry's holding.
double per_cut(int entries, int sells) {
  auto t = make_trader(kPair, 4);
  t->set_now(DateTime(std::chrono::milliseconds(120000)));
  check(t->apply_candle(Exchange::BybitLinear, kPair, market::CandleRow::from(bar(0, 100, 101, 99, 100, 1e9)))
            .has_value(),
        "candle");
  auto place = [&](OrderRequest r) {
    auto placed = t->place_order_now(Exchange::BybitLinear, r);
    check(placed && placed->has_value(), "placement");
    return (*placed)->client_order_id.value;
  };
  for (int i = 0; i < entries; ++i) {
    auto entry = order(kPair, OrderSide::Buy, OrderType::market(), 1, 0);
    (*entry.extra_params)["exits"] = "2";
    const std::string id = place(entry);
    auto take = order(kPair, OrderSide::Sell, OrderType::limit(), 1, 200.0 + i * 0.001);
    auto stop = order(kPair, OrderSide::Sell, OrderType::stop_market(entities::Direction::Down, 10), 1, 0);
    take.reduce_only = stop.reduce_only = true;
    (*take.extra_params)["exit_of"] = (*stop.extra_params)["exit_of"] = id;
    place(take);
    place(stop);
  }
  const auto start = Clock::now();
  for (int i = 0; i < sells; ++i) {
    auto sell = order(kPair, OrderSide::Sell, OrderType::market(), 0.001, 0);
    sell.reduce_only = true;
    place(sell);
  }
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / sells;
}

void scan(int candles) {
  for (Resting kind : {Resting::Limits, Resting::Stops, Resting::Brackets, Resting::Emptied}) {
    double smallest = 0.0;
    for (int orders : {1000, 2000, 5000, 10000}) {
      const int n = candles > 0 ? candles : 2000;
      double us = per_candle(orders, kind, n);
      for (int run = 1; run < 3; ++run) us = std::min(us, per_candle(orders, kind, n));
      if (orders == 1000) smallest = us;
      std::printf("%-8s resting %6d: %10.2f us per candle, %8.2f ns per order and candle, x%6.2f the smallest "
                  "(%d candles)\n",
                  name(kind), orders, us, us * 1000.0 / orders, us / smallest, n);
    }
  }
  double smallest = 0.0;
  for (int entries : {1000, 2000, 5000, 10000}) {
    const int sells = 2000;
    double us = per_cut(entries, sells);
    for (int run = 1; run < 3; ++run) us = std::min(us, per_cut(entries, sells));
    if (entries == 1000) smallest = us;
    std::printf("cuts     holding %6d: %10.2f us per reducing fill, x%6.2f the smallest (%d fills)\n", entries, us,
                us / smallest, sells);
  }
}

// ---- The grid back-test -------------------------------------------------------------------

const CurrencyPair kBtcUsd("BTC", "USD");

struct Bar {
  std::int64_t start_ms;
  double open, high, low, close;
  Candle row;
};

std::vector<Bar> read_candles(const std::string& path, std::size_t limit) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);  // the header
  std::vector<Bar> out;
  while (out.size() < limit && std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string x; std::getline(ss, x, ',');) f.push_back(x);
    if (f.size() < 6) continue;
    std::string stamp = f[0];
    stamp[10] = 'T';
    auto t = qz_core::utils::time::parse_rfc3339(stamp + "Z");
    if (!t) continue;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t->time_since_epoch()).count();
    Bar b{ms, std::stod(f[1]), std::stod(f[2]), std::stod(f[3]), std::stod(f[4]), {}};
    b.row = Candle{{"start", std::to_string(ms)}, {"open", f[1]}, {"high", f[2]},
                   {"low", f[3]},             {"close", f[4]}, {"volume", f[5]}};
    out.push_back(std::move(b));
  }
  return out;
}

std::uint64_t fnv(std::uint64_t h, const std::string& s) {
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

asio::awaitable<void> grid(const std::vector<Bar>& bars, const std::string& path) {
  auto t = make_trader(kBtcUsd, 1);
  auto [shutdown_tx, shutdown_rx] = broadcast::channel<Shutdown>(1);
  auto updates = std::move(*co_await t->subscribe_order_update(shutdown_rx.resubscribe()));
  auto trades = std::move(*co_await t->subscribe_trades(shutdown_rx.resubscribe()));
  std::ofstream out(path);
  std::uint64_t digest = 14695981039346656037ull;
  std::size_t n_updates = 0, n_trades = 0, refused = 0;
  auto write = [&](const std::string& line) {
    out << line << '\n';
    digest = fnv(digest, line);
  };
  std::uint64_t serial = 0;
  auto next_id = [&](const char* kind) { return std::string(kind) + std::to_string(++serial); };
  auto place = [&](OrderRequest r) {
    auto placed = t->place_order_now(Exchange::BybitLinear, r);
    if (!placed || !*placed) ++refused;
    return placed && *placed ? (*placed)->client_order_id.value : std::string();
  };
  // The grid: 5,000 limit buys below the first close and 5,000 limit sells above it, 4 apart.
  constexpr double kStep = 4.0;
  constexpr int kLevels = 5000;
  std::map<std::string, double> grid_price;  // resting grid orders: their price
  std::vector<std::string> grid_ids;
  auto grid_order = [&](OrderSide side, double price) {
    const std::string id = place(order(kBtcUsd, side, OrderType::limit(), 0.001, price, next_id("g")));
    if (!id.empty()) {
      grid_price[id] = price;
      grid_ids.push_back(id);
    }
  };
  auto bracket = [&](OrderSide side, std::optional<double> limit, double tp, double sl, double quantity) {
    auto entry = order(kBtcUsd, side, limit ? OrderType::limit() : OrderType::market(), quantity, limit.value_or(0),
                       next_id("b"));
    (*entry.extra_params)["exits"] = "2";
    const std::string id = place(entry);
    if (id.empty()) return;
    const OrderSide exit = side == OrderSide::Buy ? OrderSide::Sell : OrderSide::Buy;
    auto take = order(kBtcUsd, exit, OrderType::limit(), quantity, tp, next_id("tp"));
    auto stop = order(kBtcUsd, exit,
                      OrderType::stop_market(side == OrderSide::Buy ? entities::Direction::Down : entities::Direction::Up, sl),
                      quantity, 0, next_id("sl"));
    take.reduce_only = stop.reduce_only = true;
    (*take.extra_params)["exit_of"] = (*stop.extra_params)["exit_of"] = id;
    place(take);
    place(stop);
  };
  auto drain = [&]() -> asio::awaitable<void> {
    std::vector<std::pair<std::string, double>> filled;
    for (;;) {
      auto u = updates.try_recv();
      if (!u) break;
      ++n_updates;
      write("U " + u->client_order_id + " " + std::string(entities::order::debug(u->status)) + " " +
            text(u->filled_size) + " " + text(u->remain_size) + " " + text(u->price) + " " +
            std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(u->updated_time.time_since_epoch()).count()));
      if (u->status == OrderStatus::Filled)
        if (auto g = grid_price.find(u->client_order_id); g != grid_price.end()) {
          filled.emplace_back(u->client_order_id, u->side == OrderSide::Buy ? g->second : -g->second);
          grid_price.erase(g);
        }
      if (u->status == OrderStatus::Cancelled) grid_price.erase(u->client_order_id);
    }
    for (;;) {
      auto tr = trades.try_recv();
      if (!tr) break;
      ++n_trades;
      write("T " + std::string(entities::order::debug(tr->side)) + " " + text(tr->quantity) + " " +
            text(tr->entry_price) + " " + std::to_string(tr->entry_time) + " " + std::string(to_string(tr->trade_type)));
    }
    // Each grid order filled places its counter-order a step away.
    for (const auto& [id, signed_price] : filled)
      grid_order(signed_price > 0 ? OrderSide::Sell : OrderSide::Buy,
                 signed_price > 0 ? signed_price + kStep : -signed_price - kStep);
    co_return;
  };

  std::uint64_t rng = 88172645463325252ull;
  auto random = [&]() {
    rng ^= rng << 13;
    rng ^= rng >> 7;
    rng ^= rng << 17;
    return rng;
  };
  const auto begin = Clock::now();
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const Bar& b = bars[i];
    t->set_now(DateTime(std::chrono::milliseconds(b.start_ms + 60000)));
    check(t->apply_candle(Exchange::BybitLinear, kBtcUsd, market::CandleRow::from(b.row)).has_value(), "candle");
    co_await drain();
    const double c = b.close;
    if (i == 0)
      for (int k = 1; k <= kLevels; ++k) {
        grid_order(OrderSide::Buy, std::floor(c) - kStep * k);
        grid_order(OrderSide::Sell, std::floor(c) + kStep * k);
      }
    if (i % 97 == 5) bracket(OrderSide::Buy, std::nullopt, c + 200, c - 150, 0.01);
    if (i % 89 == 7) bracket(OrderSide::Sell, std::nullopt, c - 200, c + 150, 0.01);
    if (i % 71 == 3) bracket(OrderSide::Buy, c - 50, c + 60, c - 120, 0.02);
    if (i % 67 == 2) bracket(OrderSide::Sell, c + 50, c - 60, c + 120, 0.02);
    if (i % 61 == 11) {
      place(order(kBtcUsd, OrderSide::Buy, OrderType::stop_market(entities::Direction::Up, c + 100), 0.005, c,
                  next_id("s")));
      place(order(kBtcUsd, OrderSide::Sell, OrderType::stop_market(entities::Direction::Down, c - 100), 0.005, c,
                  next_id("s")));
      place(order(kBtcUsd, OrderSide::Sell, OrderType::stop_limit(entities::Direction::Down, c - 80), 0.004, c - 90,
                  next_id("s")));
    }
    if (i % 53 == 9) place(order(kBtcUsd, OrderSide::Sell, OrderType::market(), 0.003, 0, next_id("m")));
    // A grid order cancelled and placed again at its price, now and then.
    if (i % 7 == 0 && !grid_ids.empty()) {
      const std::string id = grid_ids[random() % grid_ids.size()];
      if (auto g = grid_price.find(id); g != grid_price.end()) {
        const double price = g->second;
        CancelOrderRequest request{kBtcUsd, entities::order::OrderId(ClientOrderId(id)), std::nullopt};
        if ((co_await t->cancel_order(Exchange::BybitLinear, request)).has_value())
          grid_order(price < c ? OrderSide::Buy : OrderSide::Sell, price);
      }
    }
    co_await drain();
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  std::printf("grid back-test (%s mode) over %zu candles: %zu order updates, %zu trades, %zu refusals, "
              "%zu grid orders resting at the end; digest %016llx; %.1f s (%.1f us per candle)\n",
              hedge_mode() ? "hedge" : "one-way", bars.size(), n_updates, n_trades, refused, grid_price.size(),
              static_cast<unsigned long long>(digest), seconds, seconds * 1e6 / bars.size());
  co_return;
}

}  // namespace

int main(int argc, char** argv) {
  qz_core::utils::log::set_default_level(qz_core::utils::log::Level::Warn);
  qz_core::utils::log::set_target_level("maranthex", qz_core::utils::log::Level::Warn);
  std::string fills;
  int candles = 0;
  bool hedge = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--fills") && i + 1 < argc) fills = argv[++i];
    else if (!std::strcmp(argv[i], "--candles") && i + 1 < argc) candles = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--hedge")) hedge = true;
    else {
      std::fprintf(stderr, "usage: %s [--hedge] [--candles N] | --fills FILE [--hedge] [--candles N]\n", argv[0]);
      return 2;
    }
  }
  HEDGE_MODE = hedge;
  if (fills.empty()) {
    scan(candles);
  } else {
    const auto bars = read_candles(std::string(MARANTHEX_SOURCE_DIR) + "/examples/data/btcusd-perp-1m.csv",
                                   candles > 0 ? static_cast<std::size_t>(candles) : SIZE_MAX);
    check(!bars.empty(), "reading the bundled candles");
    on_own_context([&] { return grid(bars, fills); });
  }
  qz_core::utils::runtime::shutdown();
  return 0;
}
