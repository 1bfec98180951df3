// The Gate.io options client, built through the factory, against the fake Gate.io (its futures
// host serves the options routes; the cross-margin balance comes from the spot host), and the
// option contract names a caller's pair and extras give.
#include <gtest/gtest.h>

#include <functional>

#include "qz-core/src/utils/ids.hpp"
#include "qz-core/src/utils/json.hpp"
#include "qz-core/testkit/log_capture.hpp"
#include "qz-exchanges/src/gateio/option/client.hpp"
#include "qz-exchanges/src/gateio/option/orders.hpp"
#include "qz-exchanges/src/gateio/option/records.hpp"
#include "qz-exchanges/tests/gateio/client_fixture.hpp"

namespace {

namespace ent = qz_core::domain::exchanges::entities;
namespace json = qz_core::utils::json;
namespace rc = qz_core::domain::exchanges::rest_caller;
namespace tk = qz_core::testkit;
using ent::CurrencyPair;
using ent::Exchange;
using ent::OrderSide;
using ent::OrderType;
using rest_test::body_of;
using rest_test::order;
using Host = gateio_test::FakeGateIo::Host;

using gateio_test::kCalling;
// The name contract_name gives for kOptionPair with kCallExtras below. The tests use it as a key
// into listings and inside expected bodies and queries, so the three constants have to change
// together.
constexpr const char* kCall = "BTC_USDT-20211130-65000-C";
const CurrencyPair kOptionPair("BTC", "USDT");
// 2021-11-30 08:00 UTC, strike 65000, call: the documented contract.
const ent::Params kCallExtras{{"option_delivery_date", "1638259200000"}, {"option_price", "65000"}, {"option_type", "call"}};

// A position keeps the sixteen fields of its record as the venue sends them (the documented
// reply); the implied volatility, the underlying's price, the orders pending and the greeks are
// read leniently: missing, null or malformed, each is none and the row, with the rest, stays.
TEST(GateIoOptionPositions, ARowKeepsItsSixteenFieldsAndTheDescribingOnesNeverVoidIt) {
  namespace gor = qz_exchanges::gateio::option::records;
  // The recorded reply holds one row. It is kept as JSON because the second half of the test
  // derives its spoilt rows from it.
  const auto sample = *json::parse(gateio_test::data_file("options_positions.docexample.json"));
  auto rows = json::SkipUnreadableRows<gor::Position>::read(sample);
  ASSERT_TRUE(rows) << rows.error().display();
  ASSERT_EQ(rows->size(), 1u);
  const auto& p = rows->front();
  EXPECT_EQ(p.contract, "BTC_USDT-20211216-5000-P");
  EXPECT_EQ(p.size, 10);
  EXPECT_EQ(p.underlying, "BTC_USDT");
  EXPECT_EQ(p.entry_price, 1234);
  EXPECT_EQ(p.realised_pnl, 120);
  EXPECT_EQ(p.unrealised_pnl, -320);
  EXPECT_EQ(p.mark_price, 6000);
  EXPECT_EQ(p.mark_iv, 0.9638);
  EXPECT_EQ(p.underlying_price, 70000);
  EXPECT_EQ(p.pending_orders, 1u);
  EXPECT_EQ(p.delta, -0.0046);
  EXPECT_EQ(p.gamma, 0);
  EXPECT_EQ(p.vega, 2.87656);
  EXPECT_EQ(p.theta, -1.00247);
  ASSERT_TRUE(p.close_order);
  EXPECT_EQ(p.close_order->id, 232323u);
  EXPECT_EQ(p.close_order->price, 5779);
  EXPECT_EQ(p.close_order->is_liq, false);
  EXPECT_EQ(p.user, 11027586u);

  using Member = std::optional<double> gor::Position::*;
  // Pointers to members let one loop name the JSON key to spoil and check the very field that key
  // fills.
  const std::pair<const char*, Member> described[] = {
      {"mark_iv", &gor::Position::mark_iv}, {"underlying_price", &gor::Position::underlying_price},
      {"delta", &gor::Position::delta},     {"gamma", &gor::Position::gamma},
      {"vega", &gor::Position::vega},       {"theta", &gor::Position::theta}};
  // An absent optional means the key is left out, while json::Value() is a null that is present.
  // The empty string is in the list because it must be read as no value rather than as 0, which is
  // a real reading here: the sample's gamma is 0.
  const std::optional<json::Value> spoilt[] = {std::nullopt,  // missing
                                               json::Value(), json::Value("abc"), json::Value(""),
                                               json::Value(json::Object{}), json::Value(true)};
  // Builds a one-row list from the sample with a single key changed and reads it as a reply. An
  // empty result means the row was dropped, which callers turn into a stop with ASSERT_TRUE before
  // they look at any field.
  const auto read_with = [&](const std::string& key, const std::optional<json::Value>& value) {
    // A copy, so every call starts from the unspoilt sample.
    auto row = sample.as_array().front();
    json::Object kept;
    for (auto& [k, v] : row.as_object())
      if (k != key) kept.emplace_back(k, v);
    // The old entry was skipped in the loop above, so the key never appears twice; a replaced key
    // only moves to the end of the object.
    if (value) kept.emplace_back(key, *value);
    auto read = json::SkipUnreadableRows<gor::Position>::read(json::Value(json::Array{json::Value(std::move(kept))}));
    // EXPECT rather than ASSERT, since gtest's ASSERT macros return without a value and so can't
    // be used in a lambda that returns one.
    EXPECT_TRUE(read && read->size() == 1u) << key << " " << (value ? json::serialize(*value) : "missing");
    return read && read->size() == 1u ? std::optional(read->front()) : std::nullopt;
  };
  // Six fields times six spoilt values, 36 rows in all, each with one bad field.
  for (const auto& [key, member] : described)
    for (const auto& value : spoilt) {
      auto row = read_with(key, value);
      ASSERT_TRUE(row);
      EXPECT_FALSE((*row).*member) << key;
      EXPECT_EQ(row->contract, "BTC_USDT-20211216-5000-P");
      EXPECT_EQ(row->size, 10);
      // Each has_value() adds 0 or 1. All six fields are set in the sample, so 5 proves that the
      // spoilt one is empty and that it took none of its neighbours with it.
      EXPECT_EQ(row->mark_iv.has_value() + row->underlying_price.has_value() + row->delta.has_value() +
                    row->gamma.has_value() + row->vega.has_value() + row->theta.has_value(),
                5)
          << key;
    }
  // This field is a count, so besides a missing or non-numeric value it also has to turn down
  // numbers that are no count: -1 must not wrap to a huge unsigned value, and 1.5 must not be cut
  // to 1.
  for (const auto& value : {std::optional<json::Value>(), std::optional(json::Value("abc")),
                            std::optional(json::Value(-1)), std::optional(json::Value(1.5))}) {
    auto row = read_with("pending_orders", value);
    ASSERT_TRUE(row);
    EXPECT_FALSE(row->pending_orders);
    EXPECT_EQ(row->theta, -1.00247);
  }
}

// The name is pair, date, strike and type joined by dashes, and a part that the extras lack stays
// empty while its dash remains. With only {"option_type", "Put"} the result is "BTC_USDT-" + "-" +
// "-P", that is "BTC_USDT---P". Such a name is no error at this level; it fails later, when the
// listing is searched for it.
TEST(GateIoOptionNames, ContractNamesFromPairAndExtras) {
  struct Case {
    std::optional<ent::Params> extra;
    std::string expected;  // or the refusal
  };
  // Between them the rows give the type as "call", "c", "P" and "Put", and each ends as a single
  // capital letter. The date 1638259200000 is in milliseconds and becomes 20211130. A type that is
  // given but unknown is refused, unlike one that is absent.
  const Case cases[] = {
      {kCallExtras, kCall},
      {ent::Params{{"option_delivery_date", "1638259200000"}, {"option_price", "3000"}, {"option_type", "P"}},
       "BTC_USDT-20211130-3000-P"},
      {ent::Params{{"option_type", "Put"}}, "BTC_USDT---P"},
      {ent::Params{{"option_type", "c"}}, "BTC_USDT---C"},
      {std::nullopt, "BTC_USDT---"},
      {ent::Params{{"option_type", "straddle"}}, "The option type is invalid: straddle, expected call or put"},
  };
  for (const auto& c : cases) {
    auto name = qz_exchanges::gateio::option::orders::contract_name(kOptionPair, c.extra);
    // Name and refusal text share one column, so a case that should fail but yields a name, or the
    // reverse, shows up as a plain string mismatch.
    EXPECT_EQ(name ? *name : name.error().display(), c.expected);
  }
}

// The routes are switched on in the constructor, before a test body can build a client, because
// building already downloads the instrument lists. The spot routes are needed as well for the
// wallet balance.
class GateIoOptions : public gateio_test::ClientFixture {
 protected:
  GateIoOptions() {
    fake_.serve_options();
    fake_.serve_spot();
  }
  // An order on the kCall contract. The extras are what single out the contract: without them the
  // pair alone gives "BTC_USDT---", which no listing holds. The price stays 0 for market orders.
  ent::OrderRequest option_order(OrderType type, OrderSide side, double quantity, double price = 0) {
    auto o = order(kOptionPair, type, side, quantity, price);
    o.extra_params = kCallExtras;
    return o;
  }
};

TEST_F(GateIoOptions, ConstructionListsBothUnderlyings) {
  auto client = build(Exchange::GateIoOption);
  ASSERT_TRUE(client);
  EXPECT_EQ(client->client_id(), "gateio-option");
  EXPECT_EQ(tk::run(client->base_url()), "fx-api.gateio.ws");
  // One request per underlying, BTC_USDT before ETH_USDT. The tests below lean on that order when
  // they script replies, since the first scripted reply then goes to BTC_USDT.
  const auto lists = fake_.requests("GET", "/api/v4/options/contracts");
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(lists[0].query, "underlying=BTC_USDT");
  EXPECT_EQ(lists[1].query, "underlying=ETH_USDT");
  EXPECT_TRUE(cache_->get("gate_io_option-mainnet_fx-api.gateio.ws_symbol_info"));

  // With neither pair nor extras the whole listing comes back, keyed by contract name. Both
  // BTC_USDT options would share one CurrencyPair, so the pair could not serve as the key.
  auto all = tk::run(client->unified_symbol_info(std::nullopt, std::nullopt)).value();
  ASSERT_EQ(all.size(), 2u);
  const auto& call = all.at(kCall);
  EXPECT_EQ(call.symbol, kOptionPair);
  EXPECT_EQ(call.quanto_multiplier, 0.0001);
  EXPECT_EQ(call.min_qty, 0.0001);
  EXPECT_EQ(call.max_amount, 100000);
  ASSERT_TRUE(call.option_info);
  EXPECT_EQ(call.option_info->option_type, ent::OptionType::Call);
  EXPECT_EQ(call.option_info->price, 65000);
  // This is 2021-11-26 08:00 UTC, four days before the 20211130 in the contract's name. The
  // differing dates show that the delivery time is not worked out from the name.
  EXPECT_EQ(call.option_info->delivery_time, *qz_core::utils::time::get_datetime_from_millis(1637913600000));
  EXPECT_EQ(all.at("ETH_USDT-20211130-3000-P").option_info->option_type, ent::OptionType::Put);

  auto one = tk::run(client->unified_symbol_info(kOptionPair, kCallExtras)).value();
  EXPECT_TRUE(one.contains(kCall));
  // A pair without extras is not taken to mean "all options of that pair": it is looked up as the
  // incomplete name "BTC_USDT---" and not found.
  auto none = tk::run(client->unified_symbol_info(kOptionPair, std::nullopt));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), std::string(kCalling) + "Unable to find symbol info for BTC_USDT---");
  EXPECT_EQ(fake_.refused(), 0);
}

TEST_F(GateIoOptions, AnUnderlyingWhoseListFailsIsLeftOut) {
  // One scripted failure is used up by the first list request, BTC_USDT's, and the request for
  // ETH_USDT gets the normal reply.
  fake_.script_label("GET", "/api/v4/options/contracts", "SERVER_ERROR", 500);
  tk::LogCapture logs;
  auto client = build(Exchange::GateIoOption);
  ASSERT_TRUE(client);
  auto all = tk::run(client->unified_symbol_info(std::nullopt, std::nullopt)).value();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_TRUE(all.contains("ETH_USDT-20211130-3000-P"));
  EXPECT_TRUE(logs.contains("The instrument list [underlying=BTC_USDT] is left out"));

  // Every part failing fails the construction, told by its error alone (no part is said to be
  // left out of a list that is not made); so does a futures list, which is one part.
  logs.clear();
  // Two failures, one for each underlying, so that nothing is left to build a listing from.
  fake_.script_label("GET", "/api/v4/options/contracts", "SERVER_ERROR", 500);
  fake_.script_label("GET", "/api/v4/options/contracts", "SERVER_ERROR", 500);
  EXPECT_FALSE(construct(Exchange::GateIoOption));
  fake_.script_label("GET", "/api/v4/futures/usdt/contracts", "SERVER_ERROR", 500);
  EXPECT_FALSE(construct(Exchange::GateIoLinear));
  // Covers both failed constructions above, as the capture was cleared before them.
  EXPECT_TRUE(logs.messages({}, qz_core::utils::log::Level::Warn).empty()) << logs.all_text();
}

// The list read again for a contract listed since the build answers for one underlying only: the
// call naming it fails with that read's failure, and the client keeps its list (the contracts of
// the underlying that did not answer stay listed, and orders on them go out without a read).
TEST_F(GateIoOptions, AListReadAgainWithAnUnderlyingMissingKeepsTheListing) {
  auto client = build(Exchange::GateIoOption);
  ASSERT_TRUE(client);
  const std::string contracts = "/api/v4/options/contracts";
  const auto lists = [&] { return fake_.requests("GET", contracts).size(); };
  // Counted after the build, so the comparisons below see only the reads that orders cause.
  const std::size_t before = lists();
  fake_.script_label("GET", contracts, "SERVER_ERROR", 500);  // underlying=BTC_USDT
  // An empty list is a valid answer, not a failure. Were this half-answered read accepted as the
  // new listing, the client would lose the contracts it already knew, and the second order below
  // would no longer find kCall.
  fake_.script_body("GET", contracts, "[]");                  // underlying=ETH_USDT
  tk::LogCapture logs;
  auto later = option_order(OrderType::limit(), OrderSide::Buy, 0.00035, 120.5);
  // The delivery date is 2021-12-31 08:00 UTC, a contract that the list read at construction does
  // not have. That is what triggers the second read.
  later.extra_params = ent::Params{{"option_delivery_date", "1640937600000"}, {"option_price", "70000"},
                                   {"option_type", "call"}};
  auto failed = tk::run(client->unified_create_order(later));
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().display().find("[place_order] the request names BTC_USDT-2021123"), std::string::npos)
      << failed.error().display();
  EXPECT_NE(failed.error().display().find(", which the instrument list lacks and could not be read again ("),
            std::string::npos)
      << failed.error().display();
  // Exactly one more read, made of one request for each underlying; the failed part is not tried
  // again within the call.
  EXPECT_EQ(lists(), before + 2);

  auto placed = tk::run(client->unified_create_order(option_order(OrderType::limit(), OrderSide::Buy, 0.00035, 120.5)));
  ASSERT_TRUE(placed) << placed.error().display();
  // The count has not moved, so kCall was found in the listing kept from construction.
  EXPECT_EQ(lists(), before + 2);
  // The failure is the call's to tell.
  EXPECT_TRUE(logs.messages({}, qz_core::utils::log::Level::Warn).empty()) << logs.all_text();
}

// Callers give quantities in the underlying coin, while the venue takes a signed number of
// contracts, each worth 0.0001 here. The test covers that conversion, the body for each order
// type, and the requests refused before they are posted.
TEST_F(GateIoOptions, OrdersAreWholeContractsOfTheNamedOption) {
  auto client = build(Exchange::GateIoOption);
  auto limit = option_order(OrderType::limit(), OrderSide::Buy, 0.00035, 120.5);
  limit.client_order_id = ent::ClientOrderId("t-opt1");
  auto placed = tk::run(client->unified_create_order(limit));
  ASSERT_TRUE(placed) << placed.error().display();
  // 0.00035 / 0.0001 is 3.5 contracts, sent as size 3: the part below a whole contract is dropped,
  // not rounded up. The price travels as a string and the size as a number.
  EXPECT_EQ(body_of(fake_.requests("POST", "/api/v4/options/orders").back()), *json::parse(R"(
      {"contract":"BTC_USDT-20211130-65000-C","price":"120.5","reduce_only":false,"size":3,"text":"t-opt1","tif":"gtc"})"));
  EXPECT_EQ(placed->exchange, Exchange::GateIoOption);
  EXPECT_EQ(placed->exchange_order_id.value, "2");
  EXPECT_EQ(placed->client_order_id.value, "t-opt1");

  auto close = option_order(OrderType::market(), OrderSide::Sell, 0.0001);
  close.reduce_only = true;
  ASSERT_TRUE(tk::run(client->unified_create_order(close)));
  // The sell turns 0.0001 into size -1, and the market order is expressed as price "0" with tif
  // "ioc". There is no "text" member because no client order id was set.
  EXPECT_EQ(body_of(fake_.requests("POST", "/api/v4/options/orders").back()), *json::parse(R"(
      {"close":false,"contract":"BTC_USDT-20211130-65000-C","price":"0","reduce_only":true,"size":-1,"tif":"ioc"})"));

  auto fok = option_order(OrderType::limit(), OrderSide::Buy, 0.0001, 100);
  fok.time_in_force = ent::TimeInForce::FOK;
  auto bad_id = option_order(OrderType::limit(), OrderSide::Buy, 0.0001, 100);
  bad_id.client_order_id = ent::ClientOrderId("my order");
  // Made with order() instead of option_order(), so it carries no extras and names no listed
  // contract.
  auto unknown = order(kOptionPair, OrderType::limit(), OrderSide::Buy, 1, 100);
  auto bad_type = option_order(OrderType::limit(), OrderSide::Buy, 1, 100);
  (*bad_type.extra_params)["option_type"] = "x";
  // Each request breaks one rule. The first asks for 0.00005, half a contract, which would come to
  // size 0 and is refused instead of being sent as an empty order.
  const std::pair<ent::OrderRequest, std::string> refusals[] = {
      {option_order(OrderType::limit(), OrderSide::Buy, 0.00005, 100),
       "The quantity is invalid: 5e-5, quantity must be greater: 0.0001"},
      {fok, "Gate.io options take gtc, ioc or poc orders, not FOK"},
      {bad_id, "The client order id is invalid: my order, expected \"t-\" and at most 28 of 0-9 A-Z a-z _ . -"},
      {unknown, "This currency pair is invalid: " + kOptionPair.debug()},
      {bad_type, "The option type is invalid: x, expected call or put"},
      {option_order(OrderType::stop_market(ent::Direction::Up, 1), OrderSide::Buy, 0.0001),
       "Gate.io options orders are market, limit or limit-maker orders, not StopMarket"},
  };
  for (const auto& [request, message] : refusals) {
    auto refused = tk::run(client->unified_create_order(request));
    ASSERT_FALSE(refused) << message;
    EXPECT_EQ(refused.error().display(), kCalling + message);
  }
  // Still the two orders placed at the start: none of the refused requests reached the order
  // route.
  EXPECT_EQ(fake_.requests("POST", "/api/v4/options/orders").size(), 2u);
  EXPECT_EQ(fake_.refused(), 0);
}

// The live trader's generated client order id ("t-" for every Gate.io kind) passes the check.
TEST_F(GateIoOptions, AGeneratedClientOrderIdIsSent) {
  auto client = build(Exchange::GateIoOption);
  auto o = option_order(OrderType::limit(), OrderSide::Buy, 0.0001, 100);
  // The accepted form is "t-" and at most 28 further characters, while a UUID's usual text has 36.
  // The generated id therefore can't be just that text behind the prefix, and a change to how it
  // is built can break order placement here.
  o.client_order_id = ent::ClientOrderId::construct(qz_core::utils::ids::random_uuid(), Exchange::GateIoOption);
  auto placed = tk::run(client->unified_create_order(o));
  ASSERT_TRUE(placed) << placed.error().display();
  const auto text = body_of(fake_.requests("POST", "/api/v4/options/orders").back()).find("text")->as_string();
  // The id must go out unchanged, since it is what later ties the venue's order to the caller's.
  EXPECT_EQ(text, o.client_order_id->to_string());
  EXPECT_TRUE(text.starts_with("t-")) << text;
  EXPECT_EQ(placed->client_order_id, *o.client_order_id);
}

// What the options client does not offer: refused at once, without a request.
TEST_F(GateIoOptions, OperationsItDoesNotOfferAreRefused) {
  auto client = build(Exchange::GateIoOption);
  // Taken after the build, which sends requests of its own.
  const auto before = fake_.total();
  // The calls return different result types; outcome() reduces each to success or error so that
  // they fit one table. The messages fall into two kinds, "does not support" and "has yet to
  // implement", and the test pins which operation gives which.
  const std::pair<std::function<rc::UnifiedResult<void>()>, std::string> cases[] = {
      {[&] { return gateio_test::outcome(tk::run(client->unified_replace_order(ent::ReplaceOrderRequest{}))); },
       "GateIoOption does not support replace_order"},
      {[&] { return gateio_test::outcome(tk::run(client->unified_order_book_snapshot(kOptionPair, kCallExtras))); },
       "GateIoOption does not support get_order_book_snapshot"},
      {[&] { return gateio_test::outcome(tk::run(client->unified_funding_rate(kOptionPair))); },
       "GateIoOption has yet to implement get_funding_rate"},
      {[&] { return gateio_test::outcome(tk::run(client->unified_batch_create_order({}))); },
       "GateIoOption has yet to implement place_batch_order"},
      {[&] { return gateio_test::outcome(tk::run(client->unified_batch_cancel_order({}))); },
       "GateIoOption has yet to implement cancel_batch_order"},
      {[&] { return gateio_test::outcome(tk::run(client->unified_batch_replace_order({}))); },
       "GateIoOption has yet to implement replace_batch_order"},
      {[&] { return gateio_test::outcome(tk::run(client->unified_get_spot_margin_info({"BTC"}))); },
       "GateIoOption has yet to implement get_spot_margin_info"},
  };
  for (const auto& [call, message] : cases) {
    auto result = call();
    ASSERT_FALSE(result) << message;
    EXPECT_EQ(result.error().display(), kCalling + message);
  }
  EXPECT_EQ(fake_.total(), before);
}

// The options' own contract records: one download without an underlying, so every underlying
// Gate.io lists; the client's unified map stays that of BTC_USDT and ETH_USDT.
TEST_F(GateIoOptions, TheNativeContractListHasEveryUnderlying) {
  qz_exchanges::client::config::RestConfigCachedWithAPI config{.api_key = "main-key", .api_secret = "gate-secret",
                                                               .cache = cache_};
  // The concrete class is created directly because the test calls members such as
  // get_native_symbol_info and compares the native records with the unified ones.
  auto client = tk::run(qz_exchanges::gateio::option::client::Client::create(config, ent::Environment::Mainnet));
  ASSERT_TRUE(client) << client.error().display();
  auto native = tk::run(client->get_native_symbol_info());
  ASSERT_TRUE(native) << native.error().display();
  const auto lists = fake_.requests("GET", "/api/v4/options/contracts");
  // Two requests from construction, one per underlying, plus the native download, which is last
  // and has an empty query.
  ASSERT_EQ(lists.size(), 3u);
  EXPECT_EQ(lists.back().query, "");
  ASSERT_EQ(native->size(), 3u);
  EXPECT_EQ(native->at("SOL_USDT-20211130-100-C").underlying, "SOL_USDT");
  EXPECT_EQ(native->at(kCall).multiplier, 0.0001);
  // The native download brought in a SOL_USDT contract, yet the client's own map still has two
  // entries: reading the native list doesn't widen what the client trades.
  EXPECT_EQ(tk::run(client->get_symbol_info(std::nullopt, std::nullopt))->size(), 2u);
  // The conversion itself filters nothing, and all three records come through. Keeping to the two
  // underlyings is a matter of which lists the client asks for.
  const auto unified = qz_exchanges::gateio::option::client::unified_contracts(*native);
  ASSERT_EQ(unified.size(), 3u);
  EXPECT_EQ(unified.at("SOL_USDT-20211130-100-C").symbol, CurrencyPair("SOL", "USDT"));

  // The earlier successful download doesn't cover for this one; the failure is returned to the
  // caller.
  fake_.script_label("GET", "/api/v4/options/contracts", "SERVER_ERROR", 500);
  EXPECT_FALSE(tk::run(client->get_native_symbol_info()));
  EXPECT_EQ(client->user_id(), 10000001u);  // the fixed account number, shown by the debug text
  const auto debug = client->debug();
  EXPECT_TRUE(debug.ends_with(", user_id: 10000001 }")) << debug;
  // The debug text may end up in logs, so the API secret must not appear in it.
  EXPECT_EQ(debug.find("gate-secret"), std::string::npos);
}

TEST_F(GateIoOptions, CancelsOpenOrdersPositionsAndBalance) {
  auto client = build(Exchange::GateIoOption);
  // The exchange order id alone is enough: no pair is given, and the id goes into the request
  // path.
  auto cancelled = tk::run(client->unified_cancel_order({std::nullopt, ent::ExchangeOrderId("2"), std::nullopt}));
  ASSERT_TRUE(cancelled) << cancelled.error().display();
  EXPECT_EQ(fake_.requests("DELETE", "/api/v4/options/orders/2").front().body, "");
  EXPECT_EQ(cancelled->exchange_order_id.value, "2");
  // Cancelled at the venue, with a reply that names an unlisted contract: done, with a WARN.
  fake_.script("DELETE", "/api/v4/options/orders/2",
               tk::Reply::json(R"({"id":2,"contract":"XRP_USDT-1-1-C","size":1,"status":"finished",)"
                               R"("finish_as":"cancelled"})"));
  tk::LogCapture logs;
  auto unlisted = tk::run(client->unified_cancel_order({std::nullopt, ent::ExchangeOrderId("2"), std::nullopt}));
  ASSERT_TRUE(unlisted) << unlisted.error().display();
  EXPECT_EQ(unlisted->exchange_order_id.value, "2");
  EXPECT_TRUE(logs.contains("was cancelled but its reply does not convert"));
  // Filled on such a contract: not cancelled, told once, by the call's error.
  fake_.script("DELETE", "/api/v4/options/orders/2",
               tk::Reply::json(R"({"id":2,"contract":"XRP_USDT-1-1-C","size":1,"status":"finished",)"
                               R"("finish_as":"filled"})"));
  // A fresh capture, because the one above already holds the warning from the previous cancel and
  // this check demands that there be none.
  tk::LogCapture told;
  auto filled = tk::run(client->unified_cancel_order({std::nullopt, ent::ExchangeOrderId("2"), std::nullopt}));
  ASSERT_FALSE(filled);
  EXPECT_FALSE(told.contains("was cancelled")) << told.all_text();
  EXPECT_TRUE(told.messages({}, qz_core::utils::log::Level::Warn).empty()) << told.all_text();

  auto extras = kCallExtras;
  extras["side"] = "bid";
  extras["underlying"] = "BTC_USDT";
  extras["x"] = "y";
  ASSERT_TRUE(tk::run(client->unified_cancel_all_orders({kOptionPair, extras})));
  const auto all = only("DELETE", "/api/v4/options/orders");
  // The three option_* extras are folded into the contract name, side and underlying are passed
  // on, and the unknown key "x" is dropped. The parameters are in alphabetical order.
  EXPECT_EQ(all.query, "contract=BTC_USDT-20211130-65000-C&side=bid&underlying=BTC_USDT");
  EXPECT_EQ(all.body, "");

  // The extras still hold side and "x" from the cancel. Neither shows up in the open orders query,
  // which takes limit and underlying and adds status=open itself.
  extras["limit"] = "10";
  auto open = tk::run(client->unified_get_open_orders(kOptionPair, extras));
  ASSERT_TRUE(open) << open.error().display();
  EXPECT_EQ(only("GET", "/api/v4/options/orders").query,
            "contract=BTC_USDT-20211130-65000-C&limit=10&status=open&underlying=BTC_USDT");
  ASSERT_EQ(open->size(), 1u);
  EXPECT_EQ(open->front().side, OrderSide::Sell);
  EXPECT_DOUBLE_EQ(open->front().quantity, 0.0001);  // one contract
  EXPECT_EQ(open->front().price, 100);

  auto positions = tk::run(client->unified_get_open_positions(std::nullopt, std::nullopt));
  ASSERT_TRUE(positions) << positions.error().display();
  ASSERT_EQ(positions->size(), 1u);
  // Contracts become coins: 10 * 0.0001 = 0.001. The value is that quantity at 1234, giving 1.234;
  // in the record test above, 1234 is the entry price and 6000 the mark price. Likewise 5779 is
  // the price of the close order there.
  const auto& p = positions->front();
  EXPECT_EQ(p.symbol.symbol_by_exchange(Exchange::GateIoOption), kCall);
  EXPECT_DOUBLE_EQ(p.quantity, 0.001);  // 10 contracts
  EXPECT_DOUBLE_EQ(p.value, 0.001 * 1234);
  EXPECT_EQ(p.position_side, ent::PositionSide::OneWayLong);
  EXPECT_EQ(p.liquidation_price, 5779);
  EXPECT_EQ(p.unrealized_pnl, -320);
  EXPECT_EQ(p.exchange, Exchange::GateIoOption);

  // The balance is read from the spot host's cross-margin account, so the entry is labelled
  // GateIoSpot even though the options client returns it. Code that matches balances to clients by
  // exchange has to allow for that.
  auto balances = tk::run(client->unified_get_wallet_balance(std::nullopt, std::nullopt));
  ASSERT_TRUE(balances) << balances.error().display();
  EXPECT_EQ(only("GET", "/api/v4/margin/cross/accounts", Host::Spot).query, "");
  EXPECT_EQ(balances->front().exchange, Exchange::GateIoSpot);
  EXPECT_EQ(fake_.refused(), 0);
}

}  // namespace
