// A seeded random back-test against the record of an earlier build: two pairs (one-minute candles
// of BTC/USDT, five-minute candles of ETH/USDT with some missing), orders of every kind placed at
// the minutes' closes (market, limit, stop-market and stop-limit orders either way, reduce-only
// ones, brackets with a take-profit and a stop-loss, orders far from the price that rest for long)
// and cancels among them, in one-way and hedge mode; every price on a tenth, so that orders, stops
// and candles often meet at one price. Every order update (its order, status,
// quantities, price and moment), every trade and every refusal goes into a digest, which must be
// the recorded one: how the trader keeps and visits its resting orders must not change one fill.
// A change of the fill rules themselves changes the digest; the failure prints the new figures,
// to take over once the change is meant.
#include "maranthex/tests/trader/helpers.hpp"

namespace trader_replay_record_test {
namespace {

using namespace trader_test;
using entities::Direction;

const CurrencyPair kEth("ETH", "USDT");

struct Rng {
  std::uint64_t s = 0x9E3779B97F4A7C15ull;
  std::uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
  double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
};

struct Record {
  std::uint64_t digest = 14695981039346656037ull;
  std::size_t updates = 0, trades = 0, refusals = 0;
  void add(const std::string& line) {
    for (unsigned char c : line) digest = (digest ^ c) * 1099511628211ull;
    digest = (digest ^ '\n') * 1099511628211ull;
  }
};

std::string text(double v) { return qz_core::utils::json::number::plain(v); }
std::int64_t ms(const DateTime& t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}
double tenths(double v) { return std::round(v * 10.0) / 10.0; }

// One pair's random walk of candles.
struct Walk {
  double close;
  Candle next(Rng& rng, std::int64_t start_ms, double spread) {
    const double open = tenths(close + (rng.unit() - 0.5) * spread * 0.3);
    const double c = tenths(open + (rng.unit() - 0.5) * spread);
    const double high = tenths(std::max(open, c) + rng.unit() * spread * 0.6);
    const double low = tenths(std::min(open, c) - rng.unit() * spread * 0.6);
    const double volume = rng.below(10) < 3 ? 0.2 + rng.below(9) * 0.1 : 5.0 + rng.below(16);
    close = c;
    return Candle{{"start", std::to_string(start_ms)}, {"open", text(open)}, {"high", text(high)},
                  {"low", text(low)},                  {"close", text(c)},    {"volume", text(volume)}};
  }
};

Record replay(bool hedge) {
  auto trader = make_trader(1e6, hedge, {"bybit_linear-1m-BTC/USDT", "bybit_linear-5m-ETH/USDT"});
  auto [shutdown_tx, shutdown_rx] = broadcast::channel<Shutdown>(1);
  auto updates = run(trader->subscribe_order_update(shutdown_rx.resubscribe()));
  auto fills = run(trader->subscribe_trades(shutdown_rx.resubscribe()));
  EXPECT_TRUE(updates && fills);
  Record record;
  Rng rng;
  Walk btc_walk{100.0}, eth_walk{50.0};
  std::vector<std::pair<CurrencyPair, std::string>> placed;
  int serial = 0;

  auto drain = [&] {
    while (auto u = updates->try_recv()) {
      ++record.updates;
      record.add("U " + u->client_order_id + " " + entities::order::debug(u->status) + " " + text(u->filled_size) +
                 " " + text(u->remain_size) + " " + text(u->price) + " " + std::to_string(ms(u->updated_time)) + " " +
                 std::to_string(ms(u->order_time)));
    }
    while (auto t = fills->try_recv()) {
      ++record.trades;
      record.add("T " + t->debug());
    }
  };
  auto place = [&](const CurrencyPair& pair, OrderSpec wanted) {
    wanted.client_order_id = "o" + std::to_string(++serial);
    OrderRequest r = request(wanted);
    r.currency_pair = pair;
    auto placed_now = trader->place_order_now(Exchange::BybitLinear, r);
    if (!placed_now || !*placed_now) {
      ++record.refusals;
      record.add("R " + *wanted.client_order_id + " " + (placed_now ? placed_now->error().display() : "?"));
      return std::string();
    }
    placed.emplace_back(pair, *wanted.client_order_id);
    return *wanted.client_order_id;
  };
  auto side = [&] { return rng.below(2) ? OrderSide::Buy : OrderSide::Sell; };
  auto quantity = [&] { return (1 + rng.below(30)) * 0.01; };

  // What a handler does at a minute's close: a few orders and cancels on either pair.
  auto act = [&](const CurrencyPair& pair, double close) {
    const double spread = pair == btc() ? 1.0 : 0.5;
    const OrderSide s = side();
    const double sign = s == OrderSide::Buy ? 1.0 : -1.0;  // a buy's exits lie above (take-profit) and below
    switch (rng.below(12)) {
      case 0:
        place(pair, {s, Kind::Market, quantity()});
        break;
      case 1:
      case 2:
        place(pair, {s, Kind::Limit, quantity(), tenths(close - sign * rng.unit() * 2 * spread)});
        break;
      case 3: {
        // A stop-market either way, in its own direction or against it.
        OrderSpec o{s, Kind::StopMarket, quantity(), 0, false, tenths(close + (rng.unit() - 0.5) * 3 * spread)};
        o.direction = rng.below(2) ? Direction::Up : Direction::Down;
        place(pair, o);
        break;
      }
      case 4: {
        OrderSpec o{s, Kind::StopLimit, quantity(), tenths(close - sign * spread), false,
                    tenths(close + sign * rng.unit() * 2 * spread)};
        place(pair, o);
        break;
      }
      case 5:
        place(pair, {s, Kind::Limit, quantity(), tenths(close + sign * rng.unit() * spread), true});
        break;
      case 6:
        place(pair, {s, Kind::StopMarket, quantity(), 0, true, tenths(close - sign * rng.unit() * 2 * spread)});
        break;
      case 7:
      case 8: {
        // A bracket: a market or limit entry, its take-profit and its stop-loss.
        const bool limit = rng.below(2);
        OrderSpec entry{s, limit ? Kind::Limit : Kind::Market, quantity(),
                        limit ? tenths(close - sign * rng.unit() * spread) : 0};
        entry.extra = {{"exits", "2"}};
        const std::string id = place(pair, entry);
        if (id.empty()) break;
        const OrderSide exit = s == OrderSide::Buy ? OrderSide::Sell : OrderSide::Buy;
        OrderSpec tp{exit, Kind::Limit, entry.quantity, tenths(close + sign * (0.5 + rng.unit() * 2) * spread), true};
        OrderSpec sl{exit, Kind::StopMarket, entry.quantity, 0, true,
                     tenths(close - sign * (0.5 + rng.unit() * 2) * spread)};
        sl.direction = s == OrderSide::Buy ? Direction::Down : Direction::Up;
        tp.extra = sl.extra = {{"exit_of", id}};
        place(pair, tp);
        place(pair, sl);
        break;
      }
      case 9:
        // Far from the price: it rests for long.
        place(pair, {s, Kind::Limit, quantity(), tenths(close - sign * (15 + rng.unit() * 30) * spread)});
        break;
      default:
        if (!placed.empty()) {
          const auto& [p, id] = placed[static_cast<std::size_t>(rng.below(static_cast<int>(placed.size())))];
          CancelOrderRequest req{p, entities::order::OrderId(ClientOrderId(id)), std::nullopt};
          auto r = run(trader->cancel_order(Exchange::BybitLinear, req));
          if (!r) {
            ++record.refusals;
            record.add("C " + id + " " + r.error().display());
          }
        }
    }
  };

  constexpr int kMinutes = 1500;
  for (int m = 0; m < kMinutes; ++m) {
    const std::int64_t close_ms = (m + 1) * 60000LL;
    trader->set_now(at_ms(close_ms));
    EXPECT_TRUE(trader->apply_candle(Exchange::BybitLinear, btc(),
                                     market::CandleRow::from(btc_walk.next(rng, m * 60000LL, 1.0))));
    // ETH/USDT's five minutes close with every fifth minute; one in eight is missing.
    if ((m + 1) % 5 == 0) {
      Candle eth = eth_walk.next(rng, (m - 4) * 60000LL, 0.5);
      if (m > 5 && rng.below(8) == 0) {
        record.add("missing " + std::to_string(m));
      } else {
        EXPECT_TRUE(trader->apply_candle(Exchange::BybitLinear, kEth, market::CandleRow::from(eth)));
      }
    }
    drain();
    for (int k = rng.below(4); k > 0; --k) {
      if (m < 5 || rng.below(3)) act(btc(), btc_walk.close);
      else act(kEth, eth_walk.close);
      drain();
    }
  }
  drain();
  return record;
}

struct Recorded {
  bool hedge;
  std::uint64_t digest;
  std::size_t updates, trades, refusals;
};

void PrintTo(const Recorded& r, std::ostream* os) { *os << (r.hedge ? "hedge" : "one-way"); }

class ReplayRecord : public ::testing::TestWithParam<Recorded> {
  void TearDown() override { HEDGE_MODE = false; }
};

TEST_P(ReplayRecord, FillsAreTheRecordedOnes) {
  const Recorded& e = GetParam();
  const Record r = replay(e.hedge);
  EXPECT_EQ(r.digest, e.digest) << std::hex << "digest 0x" << r.digest << std::dec << ", " << r.updates
                                << " updates, " << r.trades << " trades, " << r.refusals << " refusals";
  EXPECT_EQ(r.updates, e.updates);
  EXPECT_EQ(r.trades, e.trades);
  EXPECT_EQ(r.refusals, e.refusals);
}

INSTANTIATE_TEST_SUITE_P(Modes, ReplayRecord,
                         ::testing::Values(Recorded{false, 0x3c23ecf8b80ecc9full, 5723, 1557, 317},
                                           Recorded{true, 0x42ae1d3b34623250ull, 5793, 1968, 312}),
                         [](const auto& info) { return info.param.hedge ? "Hedge" : "OneWay"; });

}  // namespace
}  // namespace trader_replay_record_test
