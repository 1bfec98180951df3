// The exchange trader's pure steps: order completion, the balance query, the order topics,
// the conversion of pushed orders, and the candle update it shares with the simulated trader.
#include <cstdlib>

#include <boost/uuid/random_generator.hpp>

#include "maranthex/src/trader/exchange_trader.hpp"
#include "maranthex/tests/trader/helpers.hpp"
#include "qz-core/testkit/fake_rest_client.hpp"
#include "qz-core/testkit/log_capture.hpp"
#include "qz-core/testkit/test_ca.hpp"

namespace trader_test {
namespace {

namespace et = maranthex::trader::exchange_trader;
namespace wm = bybit::ws::models;
using qz_core::testkit::ScopedEnv;

// Unsets an environment variable for a scope.
class UnsetEnv {
 public:
  // Copies the old value into a string before unsetting: the pointer from getenv refers to the
  // environment itself and may no longer be valid after unsetenv.
  explicit UnsetEnv(std::string name) : name_(std::move(name)) {
    if (const char* v = std::getenv(name_.c_str())) old_ = v;
    ::unsetenv(name_.c_str());
  }
  // Puts the saved value back, overwriting whatever the scope set meanwhile. A variable that was
  // not set at the start is left as the scope leaves it.
  ~UnsetEnv() {
    if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
  }

 private:
  std::string name_;
  // Empty when the variable was not set at all. A variable set to an empty string is kept as an
  // empty string and restored as such.
  std::optional<std::string> old_;
};

// A state that knows one pair: its instrument, an empty trade list and a market entry without a
// price. Any other pair is therefore unknown to it, which the failure cases rely on.
TraderState state_with(const CurrencyPair& pair, std::uint8_t qty_precision, std::uint8_t price_precision) {
  TraderState s;
  s.bot_id = boost::uuids::random_generator()();
  s.symbol_info.emplace(pair, info(pair, qty_precision, price_precision));
  s.trades.emplace(pair, std::vector<Trade>{});
  s.market.emplace(pair, MarketData{std::nullopt, 0.0, 0.0, at_ms(0)});
  // One balance entry must exist for orders to be completed and candles to be applied. The candle
  // tests count on it being entry 0, so that the entry an update adds is entry 1.
  s.available_balances.push_back({10000.0, at_ms(0)});
  return s;
}

// The side and the client order id are left at their defaults, so complete_order has to make an id
// unless the test sets one.
OrderRequest order_of(const CurrencyPair& pair, OrderType type, double qty, double price) {
  OrderRequest o;
  o.currency_pair = pair;
  o.order_type = type;
  o.quantity = qty;
  o.price = price;
  return o;
}

// With quantity precision 2 and price precision 1, 0.129 must become 0.12 and 100.999 must become
// 100.9. Rounding to nearest would give 0.13 and 101.0, so these inputs tell truncation from
// rounding.
TEST(CompleteOrder, TruncatesAndNamesTheOrderPerKind) {
  struct Case {
    Exchange kind;
    CurrencyPair pair;
    // True where the broker code is expected as Referer. False expects the key to be absent, not
    // present with an empty value.
    bool referer;
  };
  const std::vector<Case> cases = {
      {Exchange::BybitLinear, btc(), true},
      {Exchange::BybitInverse, CurrencyPair("BTC", "USD"), true},
      {Exchange::BybitSpot, btc(), true},
      {Exchange::BybitOption, CurrencyPair("BTC", "29MAR24-70000-C"), true},
      {Exchange::BinanceLinear, btc(), false},
      {Exchange::OkxInverse, CurrencyPair("BTC", "USD"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(entities::to_string(c.kind));
    auto state = state_with(c.pair, 2, 1);
    // Set for one pass of the loop and put back at its end, so the result does not depend on the
    // environment the tests are run in.
    ScopedEnv broker(et::kBrokerCodeVar, "BROKER42");
    auto sent = et::complete_order(order_of(c.pair, OrderType::limit(), 0.129, 100.999), c.kind, state);
    ASSERT_TRUE(sent) << sent.error().display();
    EXPECT_EQ(sent->quantity, 0.12);
    EXPECT_EQ(sent->price, 100.9);
    ASSERT_TRUE(sent->client_order_id);
    // The id starts with the last 8 characters of the state's bot id.
    auto uuid = boost::uuids::to_string(state.bot_id);
    EXPECT_TRUE(sent->client_order_id->value.starts_with(uuid.substr(uuid.size() - 8))) << sent->client_order_id->value;
    // The parameters exist for the other venues' kinds too, though the order came without any.
    // What differs between venues is the Referer key inside them.
    ASSERT_TRUE(sent->extra_params);
    if (c.referer) EXPECT_EQ(sent->extra_params->at("Referer"), "BROKER42");
    else EXPECT_FALSE(sent->extra_params->contains("Referer"));
  }
}

// What a caller sets is kept, with two exceptions: prices, the trigger price included, are
// truncated, and Referer is replaced.
TEST(CompleteOrder, KeepsGivenIdsStopTriggersAndExtraParams) {
  auto state = state_with(btc(), 3, 2);
  // At price precision 2 the trigger 99.999 becomes 99.99 and the price 100.555 becomes 100.55.
  // Rounding the trigger would move it to 100.00, a different level.
  auto stop = order_of(btc(), OrderType::stop_limit(entities::Direction::Down, 99.999), 1.0, 100.555);
  stop.client_order_id = ClientOrderId("mine");
  // One key that completion owns and one it does not touch: Referer must be overwritten, tpslMode
  // must come through.
  stop.extra_params = entities::Params{{"Referer", "caller"}, {"tpslMode", "Full"}};
  {
    // Limited to this block, so that the variable is back before the calls further down.
    UnsetEnv unset(et::kBrokerCodeVar);
    auto sent = et::complete_order(stop, Exchange::BybitLinear, state);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->client_order_id->value, "mine");
    EXPECT_EQ(sent->price, 100.55);
    EXPECT_EQ(sent->order_type.kind, Kind::StopLimit);
    EXPECT_EQ(sent->order_type.trigger_price, 99.99);
    EXPECT_EQ(sent->order_type.trigger_direction, entities::Direction::Down);
    // Without a broker code the caller's Referer gives way to an empty string. It is neither kept
    // nor removed.
    EXPECT_EQ(sent->extra_params, (entities::Params{{"Referer", ""}, {"tpslMode", "Full"}}));
    // Everything else passes unchanged.
    EXPECT_EQ(sent->side, stop.side);
    EXPECT_EQ(sent->reduce_only, stop.reduce_only);
  }
  // Two fresh ids of one state differ.
  auto a = et::complete_order(order_of(btc(), OrderType::market(), 1.0, 0.0), Exchange::BybitLinear, state);
  auto b = et::complete_order(order_of(btc(), OrderType::market(), 1.0, 0.0), Exchange::BybitLinear, state);
  // Neither request carries an id, so both are generated. The comparison also fails if both are
  // missing, since two empty optionals are equal.
  EXPECT_NE(a->client_order_id, b->client_order_id);

  // Failures.
  EXPECT_EQ(et::complete_order(order_of(CurrencyPair("ETH", "USDT"), OrderType::market(), 1, 0), Exchange::BybitLinear,
                               state)
                .error()
                .display(),
            "Initalized on startup");
  // The pair is one the state knows, so the instrument lookup succeeds and the missing balance is
  // what stops the order.
  state.available_balances.clear();
  EXPECT_EQ(et::complete_order(order_of(btc(), OrderType::market(), 1, 0), Exchange::BybitLinear, state).error().display(),
            "Available balance should exist before placing order");
}

// Linear and spot kinds ask for the quote coin, inverse kinds for the base coin: for BTC/USDT that
// is USDT or BTC. Bybit's kinds also name the account type, UNIFIED or, for inverse, CONTRACT.
TEST(BalanceQuery, CoinAndAccountPerKind) {
  const CurrencyPair pair("BTC", "USDT");
  struct Case {
    Exchange kind;
    std::string coin;
    // Empty for venues whose balance call takes no extra parameters. An empty optional and an
    // empty parameter map are different results here.
    std::optional<entities::Params> params;
  };
  const std::vector<Case> cases = {
      {Exchange::BybitLinear, "USDT", entities::Params{{"account_type", "UNIFIED"}}},
      {Exchange::BybitSpot, "USDT", entities::Params{{"account_type", "UNIFIED"}}},
      {Exchange::BybitInverse, "BTC", entities::Params{{"account_type", "CONTRACT"}}},
      {Exchange::BinanceLinear, "USDT", std::nullopt},
      {Exchange::OkxInverse, "BTC", std::nullopt},
      {Exchange::GateIoSpot, "USDT", std::nullopt},
      {Exchange::MexcInverse, "BTC", std::nullopt},
      {Exchange::GmexSpot, "USDT", std::nullopt},
  };
  for (const auto& c : cases) {
    auto q = et::balance_query(c.kind, pair);
    ASSERT_TRUE(q) << entities::to_string(c.kind);
    EXPECT_EQ(q->coin, c.coin) << entities::to_string(c.kind);
    EXPECT_EQ(q->params, c.params) << entities::to_string(c.kind);
  }
  // These kinds count as neither inverse nor spot/linear, so no coin can be chosen for them. The
  // query fails with the kind's name rather than falling back to one of the two coins.
  for (auto kind : {Exchange::BybitOption, Exchange::BinanceSpotMargin, Exchange::BybitCopyTrade})
    EXPECT_EQ(et::balance_query(kind, pair).error().display(),
              "Invalid exchange " + entities::to_string(kind) + " (cannot be inverse and spot/linear at the same time)");
}

// An empty result means that no order topic exists for the kind. That holds for another venue's
// kind and also for Bybit's spot margin, so being a Bybit kind is not enough to have a topic.
TEST(OrderTopic, OneTopicPerBybitKind) {
  using bybit::ws::models::private_::Topic;
  EXPECT_EQ(et::order_topic(Exchange::BybitSpot), Topic::OrderSpot);
  EXPECT_EQ(et::order_topic(Exchange::BybitLinear), Topic::OrderLinear);
  EXPECT_EQ(et::order_topic(Exchange::BybitInverse), Topic::OrderInverse);
  EXPECT_EQ(et::order_topic(Exchange::BybitOption), Topic::OrderOption);
  EXPECT_EQ(et::order_topic(Exchange::BinanceLinear), std::nullopt);
  EXPECT_EQ(et::order_topic(Exchange::BybitSpotMargin), std::nullopt);
}

// The way back from a pushed record's category to the kind, for the four kinds that have a topic.
// The match is exact: "Spot" with a capital and the empty string find nothing.
TEST(OrderTopic, EachFollowedCategoryNamesItsKind) {
  EXPECT_EQ(et::category_exchange("spot"), Exchange::BybitSpot);
  EXPECT_EQ(et::category_exchange("linear"), Exchange::BybitLinear);
  EXPECT_EQ(et::category_exchange("inverse"), Exchange::BybitInverse);
  EXPECT_EQ(et::category_exchange("option"), Exchange::BybitOption);
  for (const char* other : {"", "Spot", "spotmargin", "copy_trade"})
    EXPECT_EQ(et::category_exchange(other), std::nullopt) << other;
}

// The broker code goes with the orders of Bybit's kinds, and only theirs.
TEST(CompleteOrder, TheBybitKindsAreTheVenuesSix) {
  // Walks the full list of kinds and compares with the name's prefix, so a kind added to that list
  // later is checked without a change here.
  for (auto kind : entities::all_exchanges())
    EXPECT_EQ(et::is_bybit(kind), entities::exchange_name(kind).starts_with("Bybit")) << entities::exchange_name(kind);
}

// ---- Conversion of pushed orders -----------------------------------------------------------

et::PrivateOrder pushed(std::string category, std::string symbol) {
  // The baseline the conversion tests start from, a half-way limit buy: 0.5 of 1.5 executed leaves
  // 1.0. Tests change single fields of it, so a change of these values shifts their expected
  // results.
  et::PrivateOrder o;
  o.category = std::move(category);
  o.symbol = std::move(symbol);
  o.order_id = "ex-1";
  o.order_link_id = "link-1";
  o.price = 100.0;
  o.qty = 1.5;
  o.side = wm::OrderSide::Buy;
  o.order_status = wm::OrderStatus::PartiallyFilled;
  // Blank, so the converted price falls back to the order price of 100.0 until a test sets an
  // average.
  o.avg_price = std::optional<double>();
  o.cum_exec_qty = 0.5;
  o.time_in_force = wm::TimeInForce::GTC;
  o.order_type = wm::OrderType::Limit;
  // Times are milliseconds since the epoch; the update comes one second after the creation.
  o.created_time = 1700000000000;
  o.updated_time = std::uint64_t{1700000001000};
  return o;
}

// Keyed by the venue's symbol, which need not be the pair's two coins joined: BTCPERP is BTC/USDC.
// The instruments of several kinds share one map here, so the record's category alone decides
// which kind an update gets.
entities::market::SymbolInfoMap instruments() {
  entities::market::SymbolInfoMap m;
  m.emplace("BTCUSDT", info(btc(), 3, 1));
  m.emplace("BTCUSD", info(CurrencyPair("BTC", "USD"), 0, 1));
  m.emplace("BTCPERP", info(CurrencyPair("BTC", "USDC"), 3, 1));
  m.emplace("ETHUSDT", info(CurrencyPair("ETH", "USDT"), 6, 2));
  // An option is listed under BTC/USDC, yet its update must carry the pair BTC and
  // 29MAR24-70000-C. The listed pair can therefore not be passed on as it is.
  UnifiedSymbolInfo opt = info(CurrencyPair("BTC", "USDC"), 2, 1);
  opt.option_info = entities::UnifiedOptionInfo{70000.0, "USDC", entities::OptionType::Call,
                                                at_ms(1711699200000)};  // 2024-03-29 08:00 UTC
  m.emplace("BTC-29MAR24-70000-C", opt);
  // Covers the symbol forms the call does not: a strike with a fraction, 2.5, and a one-digit day,
  // 5APR24, without a leading zero. The expiry is seven days after the call's.
  UnifiedSymbolInfo put = info(CurrencyPair("ETH", "USDC"), 2, 1);
  put.option_info = entities::UnifiedOptionInfo{2.5, "USDC", entities::OptionType::Put, at_ms(1712304000000)};
  m.emplace("ETH-5APR24-2.5-P", put);
  return m;
}

TEST(ConvertOrder, ResolvesTheSymbolThroughItsKindsInstruments) {
  struct Case {
    std::string category;
    std::string symbol;
    Exchange exchange;
    CurrencyPair pair;
  };
  const std::vector<Case> cases = {
      {"linear", "BTCUSDT", Exchange::BybitLinear, btc()},
      {"inverse", "BTCUSD", Exchange::BybitInverse, CurrencyPair("BTC", "USD")},
      {"linear", "BTCPERP", Exchange::BybitLinear, CurrencyPair("BTC", "USDC")},
      {"spot", "ETHUSDT", Exchange::BybitSpot, CurrencyPair("ETH", "USDT")},
      {"option", "BTC-29MAR24-70000-C", Exchange::BybitOption, CurrencyPair("BTC", "29MAR24-70000-C")},
      {"option", "ETH-5APR24-2.5-P", Exchange::BybitOption, CurrencyPair("ETH", "5APR24-2.5-P")},
  };
  for (const auto& c : cases) {
    // The loop checks just the pair and the kind; the remaining fields are compared once, on the
    // whole update below.
    auto u = et::convert_order_to_order_update(pushed(c.category, c.symbol), instruments());
    ASSERT_TRUE(u) << c.symbol << ": " << u.error().display();
    EXPECT_EQ(u->symbol, c.pair) << c.symbol;
    EXPECT_EQ(u->exchange, c.exchange) << c.symbol;
  }
  auto u = et::convert_order_to_order_update(pushed("linear", "BTCUSDT"), instruments()).value();
  // Fields not set here keep their defaults and are compared as well, so a conversion that fills
  // in an extra field fails the test.
  UnifiedOrderUpdate expected;
  expected.symbol = btc();
  expected.order_type = OrderType::limit();
  expected.side = OrderSide::Buy;
  expected.time_in_force = entities::order::TimeInForce::GTC;
  expected.exchange_order_id = "ex-1";
  expected.order_time = at_ms(1700000000000);
  expected.updated_time = at_ms(1700000001000);
  expected.size = 1.5;
  expected.filled_size = 0.5;
  // Derived, not pushed: size 1.5 less filled 0.5.
  expected.remain_size = 1.0;
  expected.price = 100.0;
  expected.client_order_id = "link-1";
  expected.status = OrderStatus::PartiallyFilled;
  expected.exchange = Exchange::BybitLinear;
  EXPECT_EQ(u, expected) << u.debug();
}

TEST(ConvertOrder, FieldRules) {
  // Takes the record by value, so one record can be changed step by step and converted after each
  // change.
  auto convert = [](et::PrivateOrder o) { return et::convert_order_to_order_update(o, instruments()).value(); };
  // Price: the average when above zero, else the order price, else 0.
  auto o = pushed("linear", "BTCUSDT");
  EXPECT_EQ(convert(o).price, 100.0);
  // An average of zero means nothing has been filled yet, so it is treated like a blank one and
  // the order price is used.
  o.avg_price = 0.0;
  EXPECT_EQ(convert(o).price, 100.0);
  o.avg_price = 101.5;
  EXPECT_EQ(convert(o).price, 101.5);
  o.avg_price = std::optional<double>();
  o.price = std::optional<double>();
  // With both prices blank the result is 0.0 and not an error. A spot market buy is the exception,
  // since it needs a price to divide by.
  EXPECT_EQ(convert(o).price, 0.0);

  // Statuses.
  const std::vector<std::pair<wm::OrderStatus, OrderStatus>> statuses = {
      {wm::OrderStatus::Created, OrderStatus::Created},
      {wm::OrderStatus::New, OrderStatus::Created},
      {wm::OrderStatus::Rejected, OrderStatus::Rejected},
      {wm::OrderStatus::PartiallyFilledCancelled, OrderStatus::PartiallyFilledCancelled},
      {wm::OrderStatus::Filled, OrderStatus::Filled},
      {wm::OrderStatus::Cancelled, OrderStatus::Cancelled},
      {wm::OrderStatus::Untriggered, OrderStatus::Untriggered},
      {wm::OrderStatus::Triggered, OrderStatus::Triggered},
      {wm::OrderStatus::Deactivated, OrderStatus::Deactivated},
      {wm::OrderStatus::Active, OrderStatus::Active},
  };
  // The mapping is not one to one: New and Created both arrive as Created, so the two cannot be
  // told apart after conversion.
  for (auto [in, out] : statuses) {
    auto s = pushed("linear", "BTCUSDT");
    s.order_status = in;
    EXPECT_EQ(convert(s).status, out) << entities::order::debug(out);
  }
  // Hedge flag, side, type, time in force, reduce-only.
  for (std::uint8_t idx : {0, 1, 2}) {
    // Index 0 is one-way mode; 1 and 2 are the two sides of hedge mode. An index of 3 is refused,
    // as the failure test below shows.
    auto h = pushed("linear", "BTCUSDT");
    h.position_idx = idx;
    EXPECT_EQ(convert(h).is_hedge_mode, idx != 0);
  }
  auto m = pushed("linear", "BTCUSDT");
  m.side = wm::OrderSide::Sell;
  m.order_type = wm::OrderType::Market;
  m.time_in_force = wm::TimeInForce::IOC;
  m.reduce_only = true;
  auto mu = convert(m);
  EXPECT_EQ(mu.side, OrderSide::Sell);
  EXPECT_EQ(mu.order_type.kind, Kind::Market);
  EXPECT_EQ(mu.time_in_force, entities::order::TimeInForce::IOC);
  EXPECT_TRUE(mu.is_reduce_only);

  // A blank update time is the conversion time.
  auto b = pushed("linear", "BTCUSDT");
  b.updated_time = std::optional<std::uint64_t>();
  // Taken before the conversion, so it is a lower bound for the time the conversion stamps; an
  // exact value cannot be known.
  auto before = std::chrono::system_clock::now();
  auto bu = convert(b);
  EXPECT_GE(bu.updated_time, std::chrono::time_point_cast<std::chrono::nanoseconds>(before));

  // A spot market buy is sized in the quote coin: size = qty / price, truncated.
  auto spot = pushed("spot", "ETHUSDT");
  spot.order_type = wm::OrderType::Market;
  spot.qty = 100.0;
  // The average is the divisor: 100 / 25000 = 0.004, which fits the instrument's six quantity
  // decimals. Dividing by the order price of 100 would give a size of 1.
  spot.avg_price = 25000.0;
  spot.cum_exec_qty = 0.002;
  auto su = convert(spot);
  EXPECT_EQ(su.size, 0.004);
  EXPECT_EQ(su.filled_size, 0.002);
  EXPECT_EQ(su.remain_size, 0.002);
  // A limit order's quantity is already in the base coin, so the same record keeps its size of 100
  // undivided.
  spot.order_type = wm::OrderType::Limit;
  EXPECT_EQ(convert(spot).size, 100.0);
}

TEST(ConvertOrder, RecordsWithoutAnUpdateFail) {
  // Looks for a part of the message, so the wording around it may change. The ASSERT leaves just
  // this lambda, and the cases after a failed one still run.
  auto fails = [](et::PrivateOrder o, std::string_view part) {
    auto u = et::convert_order_to_order_update(o, instruments());
    ASSERT_FALSE(u) << o.symbol;
    EXPECT_NE(u.error().display().find(part), std::string::npos) << u.error().display();
  };
  fails(pushed("linear", "DOGEUSDT"), "no instrument DOGEUSDT");
  // The symbol is a listed one, so the category is the sole reason for the failure.
  fails(pushed("futures", "BTCUSDT"), "unknown category");
  auto unknown = pushed("linear", "BTCUSDT");
  // An order type that was not recognised must fail the record rather than pass as some default
  // type.
  unknown.order_type = wm::OrderType::UNKNOWN;
  fails(unknown, "UNKNOWN");
  auto idx = pushed("linear", "BTCUSDT");
  idx.position_idx = 3;
  fails(idx, "positionIdx 3");
  // BTCUSDT is found in the map but has no option information, so an option record naming it
  // cannot be given an option's pair.
  fails(pushed("option", "BTCUSDT"), "no option information");
  auto spot = pushed("spot", "ETHUSDT");
  spot.order_type = wm::OrderType::Market;
  // With the price zero and the average blank there is nothing to divide the quote amount by. An
  // error is expected instead of an infinite size.
  spot.price = 0.0;
  fails(spot, "without a price");
  auto late = pushed("linear", "BTCUSDT");
  // The largest unsigned 64-bit value. As milliseconds it is far beyond what a signed 64-bit count
  // of nanoseconds can hold, so it must fail and not wrap to a wrong time.
  late.created_time = 18446744073709551615ull;
  fails(late, "createdTime");
}

// ---- The candle update ---------------------------------------------------------------------

TEST(CandleUpdate, PnlAndBalanceHistory) {
  struct Case {
    // Copied to the global HEDGE_MODE before the update, because the update takes no such
    // argument.
    bool hedge;
    std::vector<Trade> trades;
    double close;
    double pnl;
  };
  // Profit is the price move times the quantity: long 2 from 100 to 110 gives 20, short 2 gives
  // -20. In hedge mode the two sides are valued apart and added: the long gains 10 from 100, the
  // short gains 10 from 120.
  const std::vector<Case> cases = {
      {false, {}, 110.0, 0.0},
      {false, {Trade{2, OrderSide::Buy, 100, 1, TradeType::Open}}, 110.0, 20.0},
      {false, {Trade{2, OrderSide::Sell, 100, 1, TradeType::Open}}, 110.0, -20.0},
      {true,
       {Trade{1, OrderSide::Buy, 100, 1, TradeType::Open}, Trade{1, OrderSide::Sell, 120, 2, TradeType::Open}},
       110.0,
       20.0},
  };
  for (const auto& c : cases) {
    HEDGE_MODE = c.hedge;
    auto state = state_with(btc(), 3, 2);
    state.trades[btc()] = c.trades;
    // The last argument selects the trader: true for the exchange trader, false for the simulated
    // one. It decides whether the trades of a flat position are cleared.
    auto pnl = common::update(state, btc(), candle(1700000060000, 90, 120, c.close, 5), true);
    ASSERT_TRUE(pnl) << pnl.error().display();
    EXPECT_EQ(*pnl, c.pnl);
    EXPECT_EQ(state.market.at(btc()).last_price, c.close);
    // The first balance plus the one this candle adds. It is an ASSERT because entry 1 is read
    // next.
    ASSERT_EQ(state.available_balances.size(), 2u);
    // The new entry repeats the last balance under the candle's time. Unrealised profit is
    // returned but not added to the balance.
    EXPECT_EQ(state.available_balances[1].value, 10000.0);
    EXPECT_EQ(state.available_balances[1].timestamp, at_ms(1700000060000));
    // An open position is never cleared, whatever its profit.
    EXPECT_EQ(state.trades.at(btc()), c.trades);
  }
  // The flag is global and outlives the test, so it is put back; the candle tests below also set
  // it themselves.
  HEDGE_MODE = false;
}

TEST(CandleUpdate, TradesClearOnlyWhenFlat) {
  HEDGE_MODE = false;
  // A close at the entry price: zero profit on an open position keeps its trades.
  auto open = state_with(btc(), 3, 2);
  // Two buys at 100 with a close of 100 give a profit of 0 while 2 are still held. Clearing on
  // zero profit instead of zero quantity would lose the position.
  open.trades[btc()] = {Trade{1, OrderSide::Buy, 100, 1, TradeType::Open}, Trade{1, OrderSide::Buy, 100, 2, TradeType::Open}};
  ASSERT_EQ(common::update(open, btc(), candle(1700000060000, 90, 120, 100.0, 5), true).value(), 0.0);
  EXPECT_EQ(open.trades.at(btc()).size(), 2u);
  // The position is worked out from the trade list, 1 + 1 = 2, which is why dropping trades too
  // early would falsify it.
  EXPECT_EQ(common::position(open, btc())->long_.quantity, 2.0);

  // A flat position is cleared by the exchange trader, kept by the simulated one.
  const std::vector<Trade> flat = {Trade{1, OrderSide::Buy, 100, 1, TradeType::Open},
                                   Trade{1, OrderSide::Sell, 105, 2, TradeType::Close}};
  // Buying 1 and closing 1 leaves nothing held, although the trades made a profit of 5: the
  // quantity decides, not the result.
  auto live = state_with(btc(), 3, 2);
  live.trades[btc()] = flat;
  ASSERT_TRUE(common::update(live, btc(), candle(1700000060000, 90, 120, 100.0, 5), true));
  EXPECT_TRUE(live.trades.at(btc()).empty());
  // The same trades and candle with the flag false: the simulated trader keeps its finished
  // trades.
  auto local = state_with(btc(), 3, 2);
  local.trades[btc()] = flat;
  ASSERT_TRUE(common::update(local, btc(), candle(1700000060000, 90, 120, 100.0, 5), false));
  EXPECT_EQ(local.trades.at(btc()), flat);
}

TEST(CandleUpdate, FailuresLeaveTheStateAlone) {
  HEDGE_MODE = false;
  auto state = state_with(btc(), 3, 2);
  // A copy, so the comparison after the failed update is against the values from before it.
  auto before = state.market.at(btc());
  auto bad = candle(1700000060000, 90, 120, 100.0, 5);
  // A close that is not a number. It must be rejected before the market data or the balance
  // history is written, or a failed candle would leave half an update behind.
  bad["close"] = "abc";
  auto r = common::update(state, btc(), bad, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "failed to update");
  EXPECT_EQ(state.market.at(btc()), before);
  EXPECT_EQ(state.available_balances.size(), 1u);

  // The state has no trade list for ETH/USDT, and the update reports this instead of creating an
  // empty one.
  EXPECT_EQ(common::update(state, CurrencyPair("ETH", "USDT"), candle(1, 1, 1, 1, 1), true).error().display(),
            "[Runtime] Unable to retrieve trades from states due to unrecognized symbol");
  // The pair is known this time, so the update gets as far as the balance and fails for want of an
  // earlier entry to carry forward.
  state.available_balances.clear();
  EXPECT_EQ(common::update(state, btc(), candle(1700000060000, 90, 120, 100.0, 5), true).error().display(),
            "`update` was called before `init`");
}

TEST(CandleUpdate, LogsMarketAndBalance) {
  HEDGE_MODE = false;
  // Created before the update so that its messages are captured.
  qz_core::testkit::LogCapture logs;
  // The messages are expected at Debug level, so the level of this target is lowered for the test.
  // The reset at the end keeps the setting from reaching other tests.
  qz_core::utils::log::set_target_level(common::kTarget, qz_core::utils::log::Level::Debug);
  auto state = state_with(btc(), 3, 2);
  // A second pair, not the updated one: finding "ETH" in the first message shows that it prints
  // the whole market map.
  state.market.emplace(CurrencyPair("ETH", "USDT"), MarketData{std::nullopt, 0.0, 0.0, at_ms(0)});
  ASSERT_TRUE(common::update(state, btc(), candle(1700000060000, 90, 120, 110.0, 5), true));
  auto texts = logs.messages(common::kTarget);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_TRUE(texts[0].starts_with("[UPDATE] Updated market data {CurrencyPair")) << texts[0];
  EXPECT_NE(texts[0].find("\"ETH\""), std::string::npos) << texts[0];
  EXPECT_EQ(texts[1],
            "[UPDATE: BTC/USDT] Current Time: 2023-11-14 22:14:20 UTC, Unrealised Pnl: 0, Initial Capital: None "
            "Available Balance: 10000");
  qz_core::utils::log::reset_filter();
}

}  // namespace
}  // namespace trader_test

namespace trader_test {
namespace {

// A kind's list is fetched once and kept; a symbol it lacks is asked of the client at each lookup
// (the client reads its list at most once a second): a lookup that failed or found nothing is
// not remembered, so a symbol the venue lists later is found by a later lookup.
TEST(InstrumentLists, FetchedOnDemandKeptAndAskedAgainForAMissingSymbol) {
  // The fakes and the clients they make share one state per kind, so changing the listing through
  // `inverse` changes what an already built client returns.
  qz_core::testkit::FakeRestClients fakes;
  auto inverse = fakes.state(Exchange::BybitInverse);
  inverse->set_symbol_info({{"BTCUSD", info(CurrencyPair("BTC", "USD"), 0, 1)}});
  auto clients = std::make_shared<et::RestClients>();
  auto built = run(fakes.factory()(entities::ExchangeCredentials::from_exchange_public(
                                       Exchange::BybitInverse, entities::Environment::Mainnet, "k", "s"),
                                   qz_core::cache::make_text_cache(10)));
  clients->emplace(Exchange::BybitInverse, std::move(*built));
  // Shares the client map, which holds a client for the inverse kind alone; the lookup for the
  // linear kind further down fails for that reason.
  et::InstrumentLists lists(clients);

  auto first = run(lists.lookup(Exchange::BybitInverse, "BTCUSD"));
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_TRUE((*first)->contains("BTCUSD"));
  EXPECT_TRUE(run(lists.lookup(Exchange::BybitInverse, "BTCUSD")));
  // Two lookups, one read: the second was answered from the kept list.
  EXPECT_EQ(inverse->count(qz_core::testkit::FakeOp::SymbolInfo), 1u);
  // The whole list is asked for, not one symbol.
  EXPECT_EQ(inverse->calls()[0].symbol, std::nullopt);

  // A symbol listed since: one more fetch finds it, and it is kept.
  inverse->set_symbol_info({{"BTCUSD", info(CurrencyPair("BTC", "USD"), 0, 1)},
                            {"ETHUSD", info(CurrencyPair("ETH", "USD"), 0, 2)}});
  EXPECT_TRUE((*run(lists.lookup(Exchange::BybitInverse, "ETHUSD")))->contains("ETHUSD"));
  EXPECT_TRUE((*run(lists.lookup(Exchange::BybitInverse, "ETHUSD")))->contains("ETHUSD"));
  // The first lookup of ETHUSD missed in the kept list and caused read 2; the second found it
  // there.
  EXPECT_EQ(inverse->count(qz_core::testkit::FakeOp::SymbolInfo), 2u);
  // A symbol not listed yet, or whose ask failed, is asked again by each lookup, and found once
  // the venue lists it.
  EXPECT_FALSE((*run(lists.lookup(Exchange::BybitInverse, "XRPUSD")))->contains("XRPUSD"));
  // Makes the next read fail while a list is already kept. The lookup then returns the kept list
  // without the symbol, not the error.
  inverse->fail_next(qz_core::testkit::FakeOp::SymbolInfo, "venue down");
  auto failed = run(lists.lookup(Exchange::BybitInverse, "XRPUSD"));  // a failure without a kind: not found
  ASSERT_TRUE(failed) << failed.error().display();
  EXPECT_FALSE((*failed)->contains("XRPUSD"));
  // This listing leaves ETHUSD out on purpose, to show that a new read is merged into the kept
  // list and does not replace it.
  inverse->set_symbol_info({{"BTCUSD", info(CurrencyPair("BTC", "USD"), 0, 1)},
                            {"XRPUSD", info(CurrencyPair("XRP", "USD"), 0, 4)}});
  auto listed = run(lists.lookup(Exchange::BybitInverse, "XRPUSD"));
  ASSERT_TRUE(listed) << listed.error().display();
  EXPECT_TRUE((*listed)->contains("XRPUSD"));
  EXPECT_TRUE((*listed)->contains("ETHUSD"));  // what the kept list held stays
  // One read for the first list, one that found ETHUSD, then three for XRPUSD: not listed, failed,
  // found.
  EXPECT_EQ(inverse->count(qz_core::testkit::FakeOp::SymbolInfo), 5u);

  EXPECT_EQ(run(lists.lookup(Exchange::BybitLinear, "BTCUSDT")).error().display(),
            "No rest client for bybit_linear to look its instruments up");
  // A fresh object has no kept list to fall back on, so the same failure is now reported to the
  // caller.
  et::InstrumentLists failing(clients);
  inverse->fail_next(qz_core::testkit::FakeOp::SymbolInfo, "venue down");
  EXPECT_EQ(run(failing.lookup(Exchange::BybitInverse, "BTCUSD")).error().display(),
            "An error occurred while calling the exchange's rest API: venue down");
}

// A placement refused for a pair the client's list lacks says that the list as read then lacked
// it, in its text and its record, with its kind; any other refusal is left as it is.
TEST(ToldUnlisted, ARefusalForAPairTheListLacksSaysWhatTheListWas) {
  namespace common = qz_core::domain::exchanges::common;
  using qz_core::domain::exchanges::rest_caller::UnifiedRestClientError;
  // One of the two refusal texts that are recognised as an unlisted pair; the loop adds the other.
  const std::string unlisted = R"(This currency pair is invalid: CurrencyPair { base: "NEW", quote: "USDT" })";
  for (const std::string& refusal : {unlisted, std::string("Unable to find symbol info for NEWUSDT")}) {
    const auto told = et::told_unlisted(UnifiedRestClientError::exchange(common::invalid_order(refusal)));
    EXPECT_EQ(told.display(),
              "An error occurred while calling the exchange's rest API: " + refusal + std::string(et::kUnlistedNote));
    // The note must be in the typed record too, since code that reads the payload does not see the
    // displayed text. The kind stays InvalidOrder.
    const auto* record = told.exchange_error()->payload_as<common::ExchangeError>();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->error_type.kind, common::ExchangeErrorType::Kind::InvalidOrder);
    EXPECT_EQ(record->message, refusal + std::string(et::kUnlistedNote));
  }
  // Each of these meets one half of the condition: the right kind with another text, and the right
  // text with another kind. Neither may get the note, so kind and text must both match.
  for (auto other : {common::invalid_order("The quantity is invalid: NaN"),
                     common::ExchangeError(common::ExchangeErrorType::Kind::ServiceUnavailable, unlisted).boxed()}) {
    // Built from the same error without told_unlisted, so the comparison requires the text to come
    // through unchanged.
    const std::string shown = UnifiedRestClientError::exchange(other).display();
    EXPECT_EQ(et::told_unlisted(UnifiedRestClientError::exchange(other)).display(), shown);
  }
}

}  // namespace
}  // namespace trader_test
