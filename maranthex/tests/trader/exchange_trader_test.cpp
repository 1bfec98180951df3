// The exchange trader over in-process fake REST clients: construction and its failures,
// orders, cancellations, balances and account queries through the kind's own client, the
// candle update, order-update handling and the event subscriptions.
#include <cmath>
#include <limits>

#include <boost/uuid/uuid_io.hpp>

#include "maranthex/src/trader/exchange_trader.hpp"
#include "maranthex/tests/trader/helpers.hpp"
#include "qz-core/testkit/fake_rest_client.hpp"
#include "qz-core/testkit/log_capture.hpp"
#include "qz-core/testkit/test_ca.hpp"

namespace trader_test {
namespace trader_exchange_trader_test {

namespace et = maranthex::trader::exchange_trader;
using et::ExchangeTrader;
using qz_core::testkit::FakeOp;
using qz_core::testkit::FakeRestClients;
using qz_core::testkit::LogCapture;
using entities::Environment;
using entities::ExchangeCredentials;

// Drives a real trader, built by ExchangeTrader::create, against fakes that record the calls they
// get and return scripted replies. A test prepares the fakes through Fixture, builds the trader,
// calls it through run, which turns each asynchronous call into a plain result, and then compares
// three things: the returned value or error text, the trader's state for the exchange kind, and
// what the fake client received. State and clients are kept per kind, so many checks also show
// that the other kind was left alone. Symbol information has to be in the fakes before
// construction, because that is when the trader asks for it.
const CurrencyPair kBtcUsd("BTC", "USD");

// The secret differs from the key on purpose: the debug text shows the key, and a search for the
// secret's own text can then prove that it is absent.
ExchangeCredentials cred(Exchange kind, Environment env = Environment::Mainnet, std::string key = "test-key") {
  return ExchangeCredentials::from_exchange_public(kind, env, std::move(key), std::string("test-secret"));
}

// Holds the fakes that a trader is built on, so a test can script a client before the call and
// inspect it afterwards. Each Fixture has its own fakes, which keeps call counts and scripted
// failures from carrying over between tests or between two fixtures in one test.
struct Fixture {
  FakeRestClients fakes;
  Fixture() {
    // The keys are the venue's joined symbols, the values carry the pair with its quantity
    // precision and then its price precision. BTC/USDT with 3 and 1 means quantities keep three
    // decimals and prices one, which the order test relies on. ETH/USDT is known to the venue
    // although the default topics do not trade it.
    fakes.state(Exchange::BybitLinear)->set_symbol_info({{"BTCUSDT", info(btc(), 3, 1)},
                                                         {"ETHUSDT", info(CurrencyPair("ETH", "USDT"), 2, 2)}});
    // Quantity precision 0 makes inverse orders whole numbers, so 100.7 is sent as 100. It also
    // makes this kind's rounding differ from the linear one, which would expose a mix-up of the
    // two.
    fakes.state(Exchange::BybitInverse)->set_symbol_info({{"BTCUSD", info(kBtcUsd, 0, 1)}});
    fakes.state(Exchange::BybitSpot)->set_symbol_info({{"BTCUSDT", info(btc(), 6, 2)}});
  }

  // Returns the creation result unopened, so a test can examine the error of a construction that
  // is meant to fail. Tests that need a working trader go through trader instead.
  Expected<std::unique_ptr<ExchangeTrader>> build(std::vector<ExchangeCredentials> creds,
                                                  std::vector<std::string> topics = {"bybit_linear-1m-BTC/USDT"},
                                                  std::uint64_t interval = 0) {
    et::ExchangeTraderOptions options;
    // The trader gets its clients from this factory during create, so refusals and failures
    // scripted on the fakes must be in place before this call.
    options.rest_clients = fakes.factory();
    return run(ExchangeTrader::create(std::move(creds), et::ExchangeTraderParams{std::move(topics), {"ds-topic"}, interval},
                                      std::nullopt, std::move(options)));
  }
  // A trader with Bybit linear and inverse credentials, trading BTC/USDT and BTC/USD.
  std::unique_ptr<ExchangeTrader> two_kinds() {
    // The kind in each topic's prefix decides which state gets the pair, so the credentials and
    // the topics here have to name the same two kinds.
    return trader({cred(Exchange::BybitLinear), cred(Exchange::BybitInverse)},
                  {"bybit_linear-1m-BTC/USDT", "bybit_inverse-1m-BTC/USD"});
  }
  // A failed build is recorded as a test failure and gives nullptr. A fatal assertion cannot be
  // used here, since it returns without a value from the function, so each caller has to check the
  // pointer before using it.
  std::unique_ptr<ExchangeTrader> trader(std::vector<ExchangeCredentials> creds,
                                         std::vector<std::string> topics = {"bybit_linear-1m-BTC/USDT"},
                                         std::uint64_t interval = 0) {
    auto t = build(std::move(creds), std::move(topics), interval);
    if (!t) ADD_FAILURE() << t.error().display();
    return t ? std::move(*t) : nullptr;
  }
};

// Uses two linear topics for the same pair to separate what is stored once, the pair in the state,
// from what is done per topic, the symbol query.
TEST(ExchangeTrader, BuildsOneClientAndOneStatePerKind) {
  Fixture f;
  auto t = f.trader({cred(Exchange::BybitLinear), cred(Exchange::BybitInverse)},
                    {"bybit_linear-1m-BTC/USDT", "bybit_linear-5m-BTC/USDT", "bybit_inverse-1m-BTC/USD"});
  ASSERT_TRUE(t);
  const auto& linear = t->state(Exchange::BybitLinear);
  const auto& inverse = t->state(Exchange::BybitInverse);
  // Each topic's pair belongs to the kind the topic names.
  EXPECT_EQ(linear.symbols, std::vector<CurrencyPair>{btc()});
  EXPECT_EQ(inverse.symbols, std::vector<CurrencyPair>{kBtcUsd});
  EXPECT_EQ(linear.symbol_info.at(btc()).quantity_precision, 3);
  EXPECT_EQ(inverse.symbol_info.at(kBtcUsd).quantity_precision, 0);
  // The market entry and the trade list exist before the first candle or fill, with a last price
  // of 0.0 and no trades, so later lookups with at do not throw for a traded pair.
  EXPECT_EQ(linear.market.at(btc()).last_price, 0.0);
  EXPECT_TRUE(linear.trades.at(btc()).empty());
  // The balance history starts with one entry of 10000.0, stamped with the same instant as the
  // market. It is a starting value held in the state, while initial_capital stays unset.
  ASSERT_EQ(linear.available_balances.size(), 1u);
  EXPECT_EQ(linear.available_balances[0].value, 10000.0);
  EXPECT_EQ(linear.available_balances[0].timestamp, linear.market.at(btc()).current_time);
  EXPECT_EQ(linear.initial_capital, std::nullopt);
  EXPECT_NE(linear.bot_id, inverse.bot_id);
  EXPECT_FALSE(linear.bot_id.is_nil());
  EXPECT_FALSE(t->is_local());
  // A trader working through exchange clients answers the request for local states with an error
  // and not with an empty result.
  EXPECT_EQ(t->local_states().error().display(), et::kNotLocal);
  EXPECT_EQ(t->datasource_topics(), std::vector<std::string>{"ds-topic"});
  // Symbol information asked for per pair occurrence, with the pair.
  EXPECT_EQ(f.fakes.state(Exchange::BybitLinear)->count(FakeOp::SymbolInfo), 2u);
  EXPECT_EQ(f.fakes.state(Exchange::BybitLinear)->calls()[0].symbol, btc());

  // The debug form names the clients and the credentials, never a secret.
  EXPECT_EQ(t->debug(),
            "ExchangeTrader { rest: {BybitLinear: FakeRestClient(BybitLinear), BybitInverse: "
            "FakeRestClient(BybitInverse)}, credential: [BybitLinear({ api_key: test-key, environment: mainnet }), "
            "BybitInverse({ api_key: test-key, environment: mainnet })], cache: \"Arc<Box<dyn Cache<String, "
            "String>>>\", state: \"TraderState\" }");
  EXPECT_EQ(t->debug().find("test-secret"), std::string::npos);

  // A kind without credentials has no state of its own.
  EXPECT_FALSE(t->has_state(Exchange::BybitSpot));
  // Reading the state of an absent kind gives an empty state and no error, so a caller has to ask
  // has_state to tell it from a kind that trades nothing. The position and update calls below do
  // report the absence.
  EXPECT_TRUE(t->state(Exchange::BybitSpot).symbols.empty());
  EXPECT_EQ(t->position(Exchange::BybitSpot, btc()).error().display(), "MULTISYMBOL TODO");
  EXPECT_EQ(run(t->update(Exchange::BybitSpot, btc(), candle(60000, 1, 1, 1, 1))).error().display(),
            "MULTISYMBOL TODO");
}

// Each case breaks construction at a different point: making the client, asking for the symbol,
// and finding the pair in the answer. The last has no underlying client error, so its text ends
// after the pair.
TEST(ExchangeTrader, ConstructionFailures) {
  struct Case {
    std::string name;
    std::function<void(Fixture&)> arrange;
    std::vector<std::string> topics;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"factory refuses", [](Fixture& f) { f.fakes.refuse_build(Exchange::BybitLinear, "venue unreachable"); },
       {"bybit_linear-1m-BTC/USDT"}, "Failed creating an exchange rest client: venue unreachable"},
      {"instrument query fails",
       [](Fixture& f) { f.fakes.state(Exchange::BybitLinear)->fail_next(FakeOp::SymbolInfo, "timeout"); },
       {"bybit_linear-1m-BTC/USDT"},
       "Failed to retrieve symbol info for BTC/USDT: An error occurred while calling the exchange's rest API: timeout"},
      {"unknown pair", [](Fixture&) {}, {"bybit_linear-1m-DOGE/USDT"}, "Failed to retrieve symbol info for DOGE/USDT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fixture and capture are made anew in each round, so a failure scripted for one case or a
    // record it logged cannot affect the next.
    Fixture f;
    LogCapture logs;
    // The level has to be lowered before the build, otherwise the DEBUG record checked below would
    // be filtered out.
    qz_core::utils::log::set_target_level("maranthex::utils", qz_core::utils::log::Level::Debug);
    c.arrange(f);
    auto t = f.build({cred(Exchange::BybitLinear)}, c.topics, 1);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().display(), c.error);
    // The returned error is the failure's account; the record of it is a detail.
    EXPECT_TRUE(logs.messages("maranthex::utils", qz_core::utils::log::Level::Error).empty());
    auto recorded = logs.messages("maranthex::utils", qz_core::utils::log::Level::Debug);
    // Only the refused factory leaves a record under this log target. The two symbol failures are
    // reported through the returned error alone.
    if (c.name == "factory refuses") EXPECT_EQ(recorded, std::vector<std::string>{c.error});
    else EXPECT_TRUE(recorded.empty());
  }
  // No credentials: no clients, no states.
  Fixture f;
  // An empty credential list is a valid input: creation succeeds, and the topic for Bybit linear
  // does not bring a state into being by itself.
  auto empty = f.trader({});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->rest_clients()->empty());
  EXPECT_FALSE(empty->has_state(Exchange::BybitLinear));
}

TEST(ExchangeTrader, OrdersGoThroughTheClientOfTheirKind) {
  Fixture f;
  // Set before the trader is built and kept for the whole test, so the code is present both at
  // construction and when the orders are placed.
  qz_core::testkit::ScopedEnv broker(et::kBrokerCodeVar, "BRK");
  auto t = f.two_kinds();
  ASSERT_TRUE(t);
  OrderRequest linear;
  linear.currency_pair = btc();
  linear.order_type = OrderType::limit();
  linear.quantity = 0.1239;
  linear.price = 30000.99;
  auto placed = run(t->place_order(Exchange::BybitLinear, linear));
  ASSERT_TRUE(placed) << placed.error().display();
  // Copies the linear request as the test wrote it, not as it was sent: the price is still
  // 30000.99 and no client order id has been filled in.
  OrderRequest inverse = linear;
  inverse.currency_pair = kBtcUsd;
  inverse.quantity = 100.7;
  ASSERT_TRUE(run(t->place_order(Exchange::BybitInverse, inverse)));

  auto sent_linear = f.fakes.state(Exchange::BybitLinear)->order_requests();
  auto sent_inverse = f.fakes.state(Exchange::BybitInverse)->order_requests();
  ASSERT_EQ(sent_linear.size(), 1u);
  ASSERT_EQ(sent_inverse.size(), 1u);
  // Quantity and price are cut down to the symbol's precision, not rounded to nearest: 0.1239 at
  // three decimals becomes 0.123, where rounding would give 0.124, and 30000.99 at one decimal
  // becomes 30000.9, not 30001.0.
  EXPECT_EQ(sent_linear[0].quantity, 0.123);
  EXPECT_EQ(sent_linear[0].price, 30000.9);
  EXPECT_EQ(sent_inverse[0].quantity, 100.0);
  // The broker code from the environment is added to the outgoing request as an extra parameter;
  // the test's own request sets none.
  EXPECT_EQ(sent_inverse[0].extra_params->at("Referer"), "BRK");
  // The id is generated on the way out, since the request carried none, and the caller gets the
  // same one back. It begins with the last eight characters of the bot id of that kind's state,
  // which ties an order to the bot that placed it.
  EXPECT_EQ(placed->client_order_id, *sent_linear[0].client_order_id);
  auto linear_id = boost::uuids::to_string(t->state(Exchange::BybitLinear).bot_id);
  EXPECT_TRUE(sent_linear[0].client_order_id->value.starts_with(linear_id.substr(linear_id.size() - 8)));

  // A kind without a client, and a pair the run does not trade.
  Fixture g;
  // The fake for the linear kind exists in g as well, but the trader was given no linear
  // credentials. The order therefore fails on the missing state, and the check further down
  // confirms that the fake got nothing.
  auto only_inverse = g.trader({cred(Exchange::BybitInverse)}, {"bybit_inverse-1m-BTC/USD"});
  ASSERT_TRUE(only_inverse);
  OrderRequest stop = linear;
  stop.order_type = OrderType::stop_market(entities::Direction::Up, 31000);
  EXPECT_EQ(run(only_inverse->place_order(Exchange::BybitLinear, linear)).error().display(), "MULTISYMBOL TODO");
  // ETH/USDT has symbol information in the fakes but is in none of the topics, so it was not
  // loaded at construction. Being known to the venue is not enough for an order.
  EXPECT_EQ(run(t->place_order(Exchange::BybitLinear, [&] {
              auto o = linear;
              o.currency_pair = CurrencyPair("ETH", "USDT");
              return o;
            }())).error().display(),
            "Initalized on startup");
  EXPECT_TRUE(g.fakes.state(Exchange::BybitLinear)->order_requests().empty());

  // Values that are no finite numbers, prices at or below zero and quantities without a
  // finite value never reach the client.
  auto with = [&](auto change) {
    auto o = linear;
    change(o);
    return run(t->place_order(Exchange::BybitLinear, o)).error().display();
  };
  EXPECT_EQ(with([](OrderRequest& o) { o.quantity = std::numeric_limits<double>::infinity(); }),
            "The quantity is invalid: inf");
  EXPECT_EQ(with([](OrderRequest& o) { o.price = std::nan(""); }), "The price is invalid: NaN");
  // Stop loss and take profit arrive as text in the extra parameters and are held to the same
  // rules as the numeric prices once parsed: "-inf" is refused as not finite, "0" as not above
  // zero.
  EXPECT_EQ(with([](OrderRequest& o) { o.extra_params = entities::Params{{"stopLoss", "-inf"}}; }),
            "The sl price is invalid: -inf");
  EXPECT_EQ(with([](OrderRequest& o) { o.price = -100; }), "The price is invalid: -100.0");
  EXPECT_EQ(with([](OrderRequest& o) { o.extra_params = entities::Params{{"takeProfit", "0"}}; }),
            "The tp price is invalid: 0.0");
  EXPECT_EQ(with([](OrderRequest& o) { o.order_type = OrderType::stop_market(entities::Direction::Up, 0); }),
            "The stop price is invalid: 0.0");
  // 1e308 is itself a finite double, so a test of the input alone would let it pass. Multiplied by
  // the price of 30000.99 it exceeds the largest double, about 1.8e308.
  EXPECT_EQ(with([](OrderRequest& o) { o.quantity = 1e308; }), "The quantity is invalid: 1e308");
  // The single request is the valid order from the start of the test, so none of the refused ones
  // was sent.
  EXPECT_EQ(f.fakes.state(Exchange::BybitLinear)->order_requests().size(), 1u);
}

TEST(ExchangeTrader, OrderFailuresAreReturnedWithOneRecordAtDebug) {
  Fixture f;
  auto t = f.trader({cred(Exchange::BybitLinear)});
  ASSERT_TRUE(t);
  // The capture begins after construction, so the exact comparison of records below sees only what
  // placing orders logs.
  LogCapture logs;
  qz_core::utils::log::set_target_level(et::kTarget, qz_core::utils::log::Level::Debug);
  qz_core::utils::log::set_target_level("maranthex::utils", qz_core::utils::log::Level::Debug);
  // The scripted failure is used up by one call. The same order is placed again below and
  // succeeds, which shows that a failed order does not block the next.
  f.fakes.state(Exchange::BybitLinear)->fail_next(FakeOp::CreateOrder, "Insufficient balance");
  OrderRequest o;
  o.currency_pair = btc();
  o.quantity = 1;
  auto r = run(t->place_order(Exchange::BybitLinear, o));
  ASSERT_FALSE(r);
  const std::string text = "An error occurred while calling the exchange's rest API: Insufficient balance";
  EXPECT_EQ(r.error().display(), text);
  EXPECT_EQ(logs.messages("maranthex::utils", qz_core::utils::log::Level::Debug), std::vector<std::string>{text});
  ASSERT_TRUE(run(t->place_order(Exchange::BybitLinear, o)));
  EXPECT_EQ(logs.starting_with("[PLACE_ORDER] place order response: OrderResponse { exchange: BybitLinear").size(), 1u);
  auto stop = o;
  stop.order_type = OrderType::stop_limit(entities::Direction::Down, 29000.123);
  stop.price = 29000;
  ASSERT_TRUE(run(t->place_order(Exchange::BybitLinear, stop)));
  // The count is still the one from the market-style order before it, although the stop order
  // succeeded too.
  EXPECT_EQ(logs.starting_with("[PLACE_ORDER]").size(), 1u);  // stop orders are not logged
  qz_core::utils::log::reset_filter();
}

TEST(ExchangeTrader, CancellationsAndAccountQueriesUseTheKindsClient) {
  Fixture f;
  auto t = f.two_kinds();
  ASSERT_TRUE(t);
  auto inverse = f.fakes.state(Exchange::BybitInverse);
  auto linear = f.fakes.state(Exchange::BybitLinear);
  entities::UnifiedPosition p;
  p.symbol = kBtcUsd;
  p.quantity = 5;
  inverse->set_open_positions({p});
  // The scripted reply names the wrong kind and carries a raw payload, so the checks can tell
  // fields taken from the reply, the two ids, from those the trader sets itself, the kind and the
  // empty payload.
  inverse->reply_next(FakeOp::CancelOrder, OrderResponse{Exchange::BybitLinear, entities::ExchangeOrderId("ex-9"),
                                                         ClientOrderId("c-9"), qz_core::utils::json::Value("raw")});

  CancelOrderRequest cancel{kBtcUsd, entities::ExchangeOrderId("ex-9"), std::nullopt};
  auto cancelled = run(t->cancel_order(Exchange::BybitInverse, cancel));
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->exchange, Exchange::BybitInverse);  // the call's kind, the raw reply dropped
  EXPECT_EQ(cancelled->exchange_order_id.value, "ex-9");
  EXPECT_EQ(cancelled->client_order_id.value, "c-9");
  EXPECT_TRUE(cancelled->orig.is_null());
  EXPECT_EQ(inverse->cancel_requests(), std::vector<CancelOrderRequest>{cancel});

  ASSERT_TRUE(run(t->cancel_all_orders(Exchange::BybitInverse, {kBtcUsd, std::nullopt})));
  EXPECT_EQ(inverse->cancel_all_requests().size(), 1u);
  auto orders = run(t->get_open_orders(Exchange::BybitInverse, std::nullopt, std::nullopt));
  ASSERT_TRUE(orders);
  EXPECT_TRUE(orders->empty());
  auto positions = run(t->get_open_positions(Exchange::BybitInverse, kBtcUsd, entities::Params{{"settleCoin", "BTC"}}));
  ASSERT_TRUE(positions);
  EXPECT_EQ(*positions, std::vector<entities::UnifiedPosition>{p});
  auto calls = inverse->calls();
  // The last two calls are the open orders query followed by the open positions query. The first
  // was made without a pair and must reach the client that way, rather than with the traded pair
  // filled in.
  EXPECT_EQ(calls[calls.size() - 2].symbol, std::nullopt);  // no symbol substituted
  EXPECT_EQ(calls.back().params, (entities::Params{{"settleCoin", "BTC"}}));
  // Counts these four operations and not all calls, because construction has already asked the
  // linear client for symbol information.
  EXPECT_EQ(linear->count(FakeOp::CancelOrder) + linear->count(FakeOp::CancelAllOrders) +
                linear->count(FakeOp::OpenOrders) + linear->count(FakeOp::OpenPositions),
            0u);

  // No client for the kind: nothing is sent.
  EXPECT_EQ(run(t->cancel_order(Exchange::BybitSpot, cancel)).error().display(), et::kNoClient);
  EXPECT_EQ(run(t->cancel_all_orders(Exchange::BybitSpot, {btc(), std::nullopt})).error().display(), et::kNoClient);
  EXPECT_EQ(run(t->get_open_orders(Exchange::BybitSpot, std::nullopt, std::nullopt)).error().display(), et::kNoClient);
  EXPECT_EQ(run(t->get_open_positions(Exchange::BybitSpot, std::nullopt, std::nullopt)).error().display(),
            et::kNoClient);

  // A client error: returned, with one record of the same text at DEBUG (the error is the account).
  LogCapture logs;
  qz_core::utils::log::set_target_level("maranthex::utils", qz_core::utils::log::Level::Debug);
  inverse->fail_next(FakeOp::OpenOrders, "rate limited");
  auto failed = run(t->get_open_orders(Exchange::BybitInverse, std::nullopt, std::nullopt));
  ASSERT_FALSE(failed);
  EXPECT_EQ(logs.messages("maranthex::utils", qz_core::utils::log::Level::Debug),
            std::vector<std::string>{failed.error().display()});
}

// The coin looked up depends on the kind: linear uses the quote currency, USDT for BTC/USDT, and
// inverse the base currency, BTC for BTC/USD. The account type sent along changes with it.
TEST(ExchangeTrader, AvailableBalance) {
  Fixture f;
  auto t = f.two_kinds();
  ASSERT_TRUE(t);
  auto linear = f.fakes.state(Exchange::BybitLinear);
  auto balance = [](std::string coin, double available) {
    entities::UnifiedBalance b;
    b.coin = std::move(coin);
    b.wallet_balance = available + 100.0;
    b.available_balance = available;
    return b;
  };
  // The entry for USDC comes first so that the coin has to be matched, and of two USDT entries the
  // first one counts. The wallet balance is 850.5 there, so a result of 750.5 proves that the
  // available amount was read.
  linear->set_wallet({balance("USDC", 5), balance("USDT", 750.5), balance("USDT", 1.0)});
  EXPECT_EQ(run(t->get_current_available_balance(Exchange::BybitLinear, btc())).value(), 750.5);
  auto call = linear->calls().back();
  EXPECT_EQ(call.coins, std::vector<std::string>{"USDT"});
  EXPECT_EQ(call.params, (entities::Params{{"account_type", "UNIFIED"}}));

  auto inverse = f.fakes.state(Exchange::BybitInverse);
  // No wallet was set for the inverse client, so its answer holds no BTC entry. That is an error
  // and not a balance of zero.
  EXPECT_EQ(run(t->get_current_available_balance(Exchange::BybitInverse, kBtcUsd)).error().display(),
            "Failed to fetch BTC balance");
  EXPECT_EQ(inverse->calls().back().params, (entities::Params{{"account_type", "CONTRACT"}}));
  // The trader has neither an option client nor an option state, yet the error is about the kind
  // itself, so the kind is judged before the state is looked up. Spot is an acceptable kind and
  // fails on the missing state.
  EXPECT_EQ(run(t->get_current_available_balance(Exchange::BybitOption, btc())).error().display(),
            "Invalid exchange bybit_option (cannot be inverse and spot/linear at the same time)");
  EXPECT_EQ(run(t->get_current_available_balance(Exchange::BybitSpot, btc())).error().display(), "MULTISYMBOL TODO");
}

TEST(ExchangeTrader, CandlesMoveTheMarketAndTheBalanceHistory) {
  Fixture f;
  // The mode is a global that outlives a single test, so it is set here rather than assumed.
  HEDGE_MODE = false;
  auto t = f.trader({cred(Exchange::BybitLinear)});
  ASSERT_TRUE(t);
  ASSERT_TRUE(run(t->update(Exchange::BybitLinear, btc(), candle(1700000060000, 90, 120, 110, 5))));
  const auto& s = t->state(Exchange::BybitLinear);
  EXPECT_EQ(s.market.at(btc()).last_price, 110.0);
  // The candle appends to the history and keeps the starting entry. The new entry repeats 10000.0,
  // since no trade has changed the balance, and takes the candle's time rather than the clock's.
  ASSERT_EQ(s.available_balances.size(), 2u);
  EXPECT_EQ(s.available_balances[1].value, 10000.0);
  EXPECT_EQ(s.available_balances[1].timestamp, at_ms(1700000060000));
}

// Builds a buy whose size equals its filled size, so the order counts as completely filled
// whatever the quantity. The kind is part of the update, and handle_order_update picks the state
// by it.
UnifiedOrderUpdate fill_of(const CurrencyPair& pair, Exchange kind, OrderStatus status, double filled) {
  UnifiedOrderUpdate u;
  u.symbol = pair;
  u.exchange = kind;
  u.order_type = OrderType::market();
  u.side = OrderSide::Buy;
  u.status = status;
  u.size = filled;
  u.filled_size = filled;
  u.price = 100.0;
  static int orders = 0;  // each fill an order of its own: an order's updates carry its whole filled quantity
  u.client_order_id = "c" + std::to_string(++orders);
  u.updated_time = at_ms(1700000000000);
  return u;
}

TEST(ExchangeTrader, OrderUpdatesBecomeTradesOfTheirKind) {
  Fixture f;
  HEDGE_MODE = false;
  auto t = f.two_kinds();
  ASSERT_TRUE(t);
  auto [stop_tx, stop_rx] = broadcast::channel<Shutdown>(1);
  // The subscription has to come before the first fill, because a broadcast receiver gets only
  // what is sent after it was created.
  auto trades = run(t->subscribe_trades(std::move(stop_rx)));
  ASSERT_TRUE(trades);

  ASSERT_TRUE(run(t->handle_order_update(fill_of(kBtcUsd, Exchange::BybitInverse, OrderStatus::Filled, 30))));
  auto trade = run(trades->recv());
  ASSERT_TRUE(trade);
  EXPECT_EQ(trade->quantity, 30.0);
  EXPECT_EQ(trade->entry_price, 100.0);
  EXPECT_EQ(t->state(Exchange::BybitInverse).trades.at(kBtcUsd).size(), 1u);
  EXPECT_TRUE(t->state(Exchange::BybitLinear).trades.at(btc()).empty());
  EXPECT_EQ(t->position(Exchange::BybitInverse, kBtcUsd)->long_.quantity, 30.0);

  // A given order-update sender gets the applied update; one whose receivers are gone fails
  // the call after the state took the update.
  auto [updates_tx, updates_rx] = broadcast::channel<UnifiedOrderUpdate>(4);
  // The sender is passed as a copy, so the test keeps its own for the next call, where only the
  // receiver is missing.
  ASSERT_TRUE(run(t->handle_order_update(fill_of(kBtcUsd, Exchange::BybitInverse, OrderStatus::Filled, 10),
                                         std::nullopt, updates_tx)));
  auto sent = run(updates_rx.recv());
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->filled_size, 10.0);
  EXPECT_EQ(sent->exchange, Exchange::BybitInverse);
  // Takes the trade of this fill out of the channel. A buffered trade left behind would be
  // delivered before the closing, and the last check would then see a trade instead of Closed.
  ASSERT_TRUE(run(trades->recv()));
  {
    // Moving the receiver into the inner block destroys it at the closing brace, which leaves the
    // sender without receivers.
    auto gone = std::move(updates_rx);
  }
  auto unsent = run(t->handle_order_update(fill_of(kBtcUsd, Exchange::BybitInverse, OrderStatus::Filled, 5),
                                           std::nullopt, updates_tx));
  ASSERT_FALSE(unsent);
  EXPECT_EQ(unsent.error().display(), "channel closed");
  // Three trades, from the fills of 30, 10 and 5: the last one was applied although its call
  // returned an error. A caller must not take this error to mean that the fill was dropped and
  // hand it in again. The trade was also forwarded, as the next line shows.
  EXPECT_EQ(t->state(Exchange::BybitInverse).trades.at(kBtcUsd).size(), 3u);
  ASSERT_TRUE(run(trades->recv()));

  // A status the trader does not apply: a WARN and an error, nothing changed.
  LogCapture logs;
  auto refused = run(t->handle_order_update(fill_of(btc(), Exchange::BybitLinear, OrderStatus::Untriggered, 1)));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "[VERIFY_ORDER_UPDATE] Received order update with status Untriggered, which can't be handled locally");
  EXPECT_TRUE(logs.contains(
      "[VERIFY_EXECUTION_UPDATE] Received order update with status Untriggered, which will not be handled locally"));
  EXPECT_TRUE(t->state(Exchange::BybitLinear).trades.at(btc()).empty());
  // An update of a kind the trader does not hold.
  EXPECT_EQ(run(t->handle_order_update(fill_of(btc(), Exchange::BybitSpot, OrderStatus::Filled, 1))).error().display(),
            "MULTISYMBOL TODO");

  // Shutdown ends the trade forwarder.
  ASSERT_TRUE(stop_tx.send(Shutdown{}));
  // The trader is still alive here, so the closing comes from the shutdown message and not from
  // its release.
  auto closed = run(trades->recv());
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().kind, broadcast::RecvErrorKind::Closed);
}

TEST(ExchangeTrader, ActiveOrderSnapshotsAndTheirEnd) {
  Fixture f;
  auto t = f.trader({cred(Exchange::BybitLinear)}, {"bybit_linear-1m-BTC/USDT"}, 1);
  ASSERT_TRUE(t);
  {
    auto& orders = *t->state_mut(Exchange::BybitLinear).active_orders;
    std::unique_lock lock(orders.mutex);
    orders.add(ActiveOrder{{1.0, {}, {}, OrderSide::Buy}, "a1"});
  }
  // A subscriber starts with the current list; the next snapshot is a minute away.
  auto [stop_tx, stop_rx] = broadcast::channel<Shutdown>(1);
  auto snapshots = run(t->subscribe_active_order_interval(std::move(stop_rx)));
  ASSERT_TRUE(snapshots);
  auto first = run(snapshots->recv());
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), 1u);
  EXPECT_EQ((*first)[0].client_order_id, "a1");

  // Releasing the trader ends its tasks and with them the subscribers' channels.
  auto [trade_stop_tx, trade_stop_rx] = broadcast::channel<Shutdown>(1);
  auto trades = run(t->subscribe_trades(std::move(trade_stop_rx)));
  t.reset();
  // Snapshots sent before the release may still be buffered, so the loop reads past them until the
  // channel reports its end. The number of snapshots is deliberately left open.
  for (;;) {
    auto s = run(snapshots->recv());
    if (!s) {
      EXPECT_EQ(s.error().kind, broadcast::RecvErrorKind::Closed);
      break;
    }
  }
  // No shutdown was sent and its sender is still in scope, so releasing the trader is what ended
  // this channel.
  auto ended = run(trades->recv());
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().kind, broadcast::RecvErrorKind::Closed);

  // An interval of 0 starts no snapshot task and sends nothing.
  auto quiet = f.trader({cred(Exchange::BybitLinear)}, {"bybit_linear-1m-BTC/USDT"}, 0);
  auto [q_stop_tx, q_stop_rx] = broadcast::channel<Shutdown>(1);
  auto none = run(quiet->subscribe_active_order_interval(std::move(q_stop_rx)));
  // Empty means that the channel is open but holds nothing, so even the starting list is not
  // delivered. A channel that had already ended would report Closed, which is expected only after
  // the trader is released.
  EXPECT_EQ(none->try_recv().error().kind, broadcast::RecvErrorKind::Empty);
  quiet.reset();
  auto end = run(none->recv());
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().kind, broadcast::RecvErrorKind::Closed);
}

}  // namespace trader_exchange_trader_test
}  // namespace trader_test
