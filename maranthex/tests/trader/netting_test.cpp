// Trade netting: the fold of both modes, the mended overshooting close, zero quantities, and
// the incremental netting of a growing trade list against the full fold.
#include "maranthex/tests/trader/helpers.hpp"

namespace trader_test {
namespace {

using trade::condense_trades;

Trade T(double q, OrderSide s, double p, std::int64_t time, TradeType type = TradeType::Open) {
  return Trade{q, s, p, time, type};
}
constexpr auto Buy = OrderSide::Buy;
constexpr auto Sell = OrderSide::Sell;
constexpr auto Close = TradeType::Close;

struct NetCase {
  std::string name;
  bool hedge;
  std::vector<Trade> trades;
  // hedge: long then short; one-way: the net trade
  std::vector<std::tuple<double, double, OrderSide>> expected;  // quantity, price, side
};

class Netting : public ::testing::TestWithParam<NetCase> {};

TEST_P(Netting, FoldsAsSpecified) {
  const auto& c = GetParam();
  auto net = condense_trades(c.trades, c.hedge);
  ASSERT_TRUE(net);
  ASSERT_EQ(net->size(), c.expected.size());
  for (std::size_t i = 0; i < net->size(); ++i) {
    EXPECT_DOUBLE_EQ((*net)[i].quantity, std::get<0>(c.expected[i])) << i;
    EXPECT_DOUBLE_EQ((*net)[i].entry_price, std::get<1>(c.expected[i])) << i;
    EXPECT_EQ((*net)[i].side, std::get<2>(c.expected[i])) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Netting,
    ::testing::Values(
        NetCase{"HedgeSingleSell", true, {T(2, Sell, 100, 5)}, {{0, 0, Buy}, {2, 100, Sell}}},
        NetCase{"HedgeAverageThenClose",
                true,
                {T(1, Buy, 100, 1), T(3, Buy, 200, 2), T(2, Sell, 250, 3, Close)},
                {{2, 175, Buy}, {0, 0, Sell}}},
        // Closing more than the short side holds empties it and ignores the excess; the long
        // side is left as it was (no invented price).
        NetCase{"HedgeOvershootingBuyClose",
                true,
                {T(3, Buy, 100, 1), T(1, Sell, 120, 2), T(2, Buy, 110, 3, Close)},
                {{3, 100, Buy}, {0, 0, Sell}}},
        NetCase{"HedgeOvershootingSellClose",
                true,
                {T(1, Buy, 100, 1), T(2, Sell, 120, 2), T(5, Sell, 90, 3, Close)},
                {{0, 0, Buy}, {2, 120, Sell}}},
        NetCase{"HedgeOnlyCloses", true, {T(1, Sell, 100, 1, Close), T(1, Sell, 100, 2, Close)},
                {{0, 0, Buy}, {0, 0, Sell}}},
        NetCase{"OutOfTimeOrderIsSorted",
                false,
                {T(3, Sell, 90, 2), T(1, Buy, 100, 1)},
                {{2, 90, Sell}}},
        NetCase{"OneWayFlip", false, {T(1, Buy, 100, 1), T(3, Sell, 90, 2)}, {{2, 90, Sell}}},
        NetCase{"OneWayToZeroKeepsPrice", false, {T(2, Buy, 100, 1), T(2, Sell, 120, 2)}, {{0, 100, Buy}}},
        NetCase{"OneWayDecimalAverage",
                false,
                {T(0.1, Buy, 0.1, 1), T(0.2, Buy, 0.2, 2)},
                {{0.3, 0.16666666666666666, Buy}}},
        // A zero-quantity trade onto an empty side must not divide by zero.
        NetCase{"ZeroQuantityOntoEmptySide", false, {T(0, Buy, 100, 1), T(0, Buy, 50, 2)}, {{0, 0, Buy}}},
        NetCase{"HedgeZeroQuantityOpen", true, {T(0, Sell, 100, 1), T(0, Sell, 90, 2)}, {{0, 0, Buy}, {0, 0, Sell}}}),
    [](const auto& info) { return info.param.name; });

TEST(NettingEdges, EmptyIsAbsentAndSingleOneWayTradeIsUnchanged) {
  EXPECT_FALSE(condense_trades({}, true));
  EXPECT_FALSE(condense_trades({}, false));
  Trade t = T(2, Sell, 100, 7, Close);
  auto net = condense_trades({t}, false);
  ASSERT_TRUE(net);
  EXPECT_EQ((*net)[0], t);
}

// The trader nets a growing list incrementally; each step must equal the full fold, in both
// modes, also after the list is changed behind its back.
TEST(NettingEdges, IncrementalNettingEqualsTheFold) {
  for (bool hedge : {false, true}) {
    HEDGE_MODE = hedge;
    TraderState state;
    auto& list = state.trades[btc()];
    for (int i = 0; i < 300; ++i) {
      OrderSide side = (i * 7 % 5) < 3 ? Buy : Sell;
      TradeType type = hedge && i % 4 == 3 ? Close : TradeType::Open;
      list.push_back(T(0.1 * (1 + i % 7), side, 100 + (i * 37 % 23) * 0.01, 1000 + i / 3, type));
      auto inc = state.net(btc());
      auto full = condense_trades(list, hedge);
      ASSERT_TRUE(inc && full);
      ASSERT_EQ(inc->size(), full->size());
      for (std::size_t k = 0; k < inc->size(); ++k) {
        EXPECT_EQ((*inc)[k].quantity, (*full)[k].quantity) << i;
        EXPECT_EQ((*inc)[k].entry_price, (*full)[k].entry_price) << i;
        EXPECT_EQ((*inc)[k].side, (*full)[k].side) << i;
      }
    }
    list.erase(list.begin());  // not an append: the trader folds again
    auto inc = state.net(btc());
    auto full = condense_trades(list, hedge);
    EXPECT_EQ((*inc)[0].quantity, (*full)[0].quantity);
    EXPECT_EQ((*inc)[0].entry_price, (*full)[0].entry_price);
  }
  HEDGE_MODE = false;
}

// What a close asks of the netting beforehand (does it leave the leg flat?) is what folding the
// close then shows, rounding noise of the newest lot included, in both modes and on either leg.
TEST(NettingEdges, ClosesForetellsTheFold) {
  struct Case {
    std::vector<double> lots;
    double close;
  };
  const std::vector<Case> cases = {
      {{10000}, 10000},           {{10000}, 9999.999999999998}, {{10000}, 9999.99999999},
      {{0.1, 0.2}, 0.3},          {{0.1, 0.2}, 0.29999999999999993}, {{4000, 174.154}, 4174.154},
      {{4000, 174.154}, 4174.153999999999}, {{1e-6}, 1e-6}, {{1e-6}, 9.99e-7},
      {{1}, 1.0000000000000002},  {{1}, 1.5},                   {{1, 1e-9}, 1.000000000999999}};
  for (bool hedge : {false, true})
    for (OrderSide side : {Buy, Sell})
      for (const auto& c : cases) {
        trade::Netting net(hedge);
        std::int64_t at = 1;
        if (hedge) net.add(T(3, side == Buy ? Sell : Buy, 100, at++));  // the other leg, open
        for (double q : c.lots) net.add(T(q, side, 100, at++));
        const std::size_t leg = hedge && side == Sell ? 1 : 0;
        const bool foretold = net.closes(leg, c.close);
        net.add(T(c.close, side == Buy ? Sell : Buy, 100, at++, hedge ? Close : TradeType::Open));
        const Trade after = net.leg(leg, 0);
        const bool flat = after.quantity == 0.0;
        EXPECT_EQ(foretold, flat) << hedge << " " << static_cast<int>(side) << " " << c.lots.back() << " closed by "
                                  << c.close << " leaves " << after.quantity;
      }
  trade::Netting none(false);
  EXPECT_FALSE(none.closes(0, 1));
}

TEST(Position, ZerosWithoutTradesAndErrorForUnknownSymbol) {
  for (bool hedge : {false, true}) {
    HEDGE_MODE = hedge;
    TraderState state;
    state.trades[btc()];
    auto p = maranthex::trader::common::position(state, btc());
    ASSERT_TRUE(p);
    EXPECT_EQ(p->long_.quantity, 0);
    EXPECT_EQ(p->short_.quantity, 0);
    // A symbol the run does not hold is refused as an invalid order, with the system's text.
    auto unknown = maranthex::trader::common::position(state, CurrencyPair("ETH", "USDT"));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().display(),
              "[Runtime: Update] Failed to retrieve trades from state due to unrecognized symbol.");
    const auto* refusal = unknown.error().payload_as<qz_core::domain::exchanges::common::ExchangeError>();
    ASSERT_NE(refusal, nullptr);
    EXPECT_EQ(refusal->error_type.kind, qz_core::domain::exchanges::common::ExchangeErrorType::Kind::InvalidOrder);
  }
  HEDGE_MODE = false;
  TraderState state;
  state.trades[btc()] = {T(2, Sell, 100, 1, Close)};
  auto p = maranthex::trader::common::position(state, btc());
  EXPECT_EQ(p->short_.quantity, 2);
  EXPECT_EQ(p->short_.avg_price, 100);
  EXPECT_EQ(p->long_.quantity, 0);
}

}  // namespace
}  // namespace trader_test
