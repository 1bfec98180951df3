/*
 * Checks how order entities become text and return from it: the spellings the JSON readers accept,
 * the wording produced for each exchange, debug output, the refusal of unusable numbers and the
 * makeup of client order ids. Most tests are tables that pair an input with its exact result or
 * error message, so rewording a message means updating its row. The format grid and the id test
 * both walk all_exchanges(), so a new exchange reaches them without being named here. Only the
 * last test uses threads, and it joins them before looking at their results.
 */
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <thread>

#include <boost/uuid/string_generator.hpp>
#include <gtest/gtest.h>

#include "qz-core/src/domain/exchanges/entities/order.hpp"
#include "qz-core/src/utils/time.hpp"

namespace json = qz_core::utils::json;
using namespace qz_core::domain::exchanges::entities;
using Kind = OrderType::Kind;

TEST(OrderEnums, ReadAcceptedTexts) {
  // Several texts fold into one status, so reading loses the original word: "PENDING",
  // "PENDING_FILL" and "live" all become Created.
  const std::pair<const char*, OrderStatus> statuses[] = {
      {"PENDING_NEW", OrderStatus::Rejected}, {"PENDING", OrderStatus::Created},
      {"PENDING_FILL", OrderStatus::Created}, {"live", OrderStatus::Created},
      {"match", OrderStatus::PartiallyFilled}, {"done", OrderStatus::Filled},
      {"CLOSED", OrderStatus::Filled},        {"EXPIRED", OrderStatus::Cancelled},
      {"PartiallyFilledCanceled", OrderStatus::PartiallyFilledCancelled},
      {"update", OrderStatus::Updated},       {"useless_status", OrderStatus::UselessStatus}};
  for (auto [s, e] : statuses) EXPECT_EQ(json::from_str<OrderStatus>(json::quote(s)), e) << s;
  // Matching is exact in case and spelling. "live" and "CLOSED" are accepted above, but "LIVE" and
  // "closed" are not, and the single-l spelling works for the partially filled status without
  // working for "Canceled".
  for (const char* bad : {"rejected", "Canceled", "pending", "LIVE", "closed"}) {
    auto r = json::from_str<OrderStatus>(json::quote(bad));
    ASSERT_FALSE(r) << bad;
    // The message lists the canonical names only; accepted aliases do not appear in it.
    EXPECT_EQ(r.error().message,
              std::string("unknown variant `") + bad +
                  "`, expected one of `Created`, `PartiallyFilled`, `PartiallyFilledCancelled`, `Filled`, `Cancelled`, "
                  "`Untriggered`, `Triggered`, `Deactivated`, `Active`, `Rejected`, `Updated`, `CancelRejected`, "
                  "`ReplaceRejected`, `UselessStatus`");
  }
  EXPECT_EQ(json::from_str<TimeInForce>(R"("GOOD_TILL_CANCELED")"), TimeInForce::GTC);
  EXPECT_FALSE(json::from_str<TimeInForce>(R"("GOOD_TILL_CANCEL")"));
  // Two unrelated spellings, "GTX" and "poc", lead to the same PostOnly value.
  EXPECT_EQ(json::from_str<TimeInForce>(R"("GTX")"), TimeInForce::PostOnly);
  EXPECT_EQ(json::from_str<TimeInForce>(R"("poc")"), TimeInForce::PostOnly);
  EXPECT_EQ(json::from_str<OrderType>(R"("post_only")"), OrderType(Kind::LimitMaker));
  // The alias for LimitMaker is "post_only"; the snake-case form of its own name is not accepted.
  EXPECT_FALSE(json::from_str<OrderType>(R"("limit_maker")"));
  EXPECT_EQ(json::from_str<OrderType>(R"("Block trade-Limit")"), OrderType(Kind::BlockTradeLimit));
  EXPECT_EQ(json::from_str<OrderType>(R"("BlockTrade")"), OrderType(Kind::BlockTrade));
  EXPECT_EQ(json::from_str<OrderType>(R"("BLOCKTRADE")").error().message,
            "unknown variant `BLOCKTRADE`, expected one of `Market`, `Limit`, `StopMarket`, `StopLimit`, "
            "`LimitMaker`, `BlockTrade`, `BlockTradeLimit`");
  EXPECT_FALSE(json::from_str<Direction>(R"("up")"));
  // as_string gives a lower-case word that the JSON reader has just refused, so the two are not a
  // pair for a round trip.
  EXPECT_EQ(as_string(Direction::Up), "up");
  EXPECT_EQ(json::from_str<OrderSide>(R"({"sell": null})"), OrderSide::Sell);
  EXPECT_EQ(json::from_str<OrderSide>(R"("SeLL")").error().message, "unknown variant `SeLL`, expected `Buy` or `Sell`");
}

TEST(OrderType, StopFieldsJson) {
  // Members may come in any order, unknown ones are skipped whatever their value, and the integer
  // 100 is read as the double 100.0.
  auto r = json::from_str<OrderType>(R"({"StopMarket": {"trigger_price": 100, "trigger_direction": "Down", "x": [1]}})");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, OrderType::stop_market(Direction::Down, 100.0));
  // The alias of the kind and the object form of the direction can be combined.
  EXPECT_EQ(json::from_str<OrderType>(R"({"STOP_LIMIT": {"trigger_direction": {"Up": null}, "trigger_price": 1.5}})"),
            OrderType::stop_limit(Direction::Up, 1.5));
  // In the array form position decides: direction first, then price.
  EXPECT_EQ(json::from_str<OrderType>(R"({"stop_market": ["Up", 7]})"), OrderType::stop_market(Direction::Up, 7.0));

  // A bare "StopMarket" is refused because a stop kind can't exist without its two fields. Arrays
  // fail differently on each side of the right length: a short one names the variant, a long one
  // only says how many elements were expected.
  const std::pair<const char*, const char*> errors[] = {
      {R"("StopMarket")", "invalid type: unit variant, expected struct variant"},
      {R"({"StopMarket": {"trigger_direction": "Down"}})", "missing field `trigger_price`"},
      {R"({"StopMarket": {"trigger_price": 1}})", "missing field `trigger_direction`"},
      {R"({"StopMarket": {"trigger_price": 1, "trigger_price": 2}})", "duplicate field `trigger_price`"},
      {R"({"StopMarket": {"trigger_direction": "Down", "trigger_price": "1"}})",
       R"(invalid type: string "1", expected f64)"},
      {R"({"StopLimit": []})", "invalid length 0, expected struct variant OrderType::StopLimit with 2 elements"},
      {R"({"StopMarket": ["Up"]})", "invalid length 1, expected struct variant OrderType::StopMarket with 2 elements"},
      {R"({"StopMarket": ["Up", 1, 2]})", "invalid length 3, expected 2 elements in sequence"},
      {R"({"StopMarket": 5})", "invalid type: integer `5`, expected struct variant OrderType::StopMarket"},
  };
  for (auto [text, msg] : errors) {
    auto e = json::from_str<OrderType>(text);
    ASSERT_FALSE(e) << text;
    EXPECT_EQ(e.error().message, msg) << text;
  }

  EXPECT_EQ(json::to_string(OrderType::stop_market(Direction::Down, 100.0)),
            R"({"StopMarket":{"trigger_direction":"Down","trigger_price":100.0}})");
  // JSON has no number for infinity, so the trigger price is written as null.
  EXPECT_EQ(json::to_string(OrderType::stop_limit(Direction::Up, std::numeric_limits<double>::infinity())),
            R"({"StopLimit":{"trigger_direction":"Up","trigger_price":null}})");
  EXPECT_EQ(json::to_string(OrderType(Kind::LimitMaker)), R"("LimitMaker")");
  EXPECT_EQ(OrderType::stop_market(Direction::Down, 100.0).debug(),
            "StopMarket { trigger_direction: Down, trigger_price: 100.0 }");
  // to_string gives only the name of the kind; the trigger fields show up in debug and in the
  // JSON.
  EXPECT_EQ(OrderType::stop_market(Direction::Down, 100.0).to_string(), "StopMarket");
}

TEST(OrderType, Equality) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Trigger prices compare as doubles, not as bits: NaN differs even from itself, while 0.0 and
  // -0.0 are equal. A request holding a NaN trigger therefore never equals its own copy.
  EXPECT_NE(OrderType::stop_limit(Direction::Up, nan), OrderType::stop_limit(Direction::Up, nan));
  EXPECT_EQ(OrderType::stop_limit(Direction::Up, 0.0), OrderType::stop_limit(Direction::Up, -0.0));
  EXPECT_NE(OrderType::stop_limit(Direction::Up, 1.0), OrderType::stop_limit(Direction::Down, 1.0));
  // The kind takes part in the comparison even when both trigger fields match.
  EXPECT_NE(OrderType::stop_limit(Direction::Up, 1.0), OrderType::stop_market(Direction::Up, 1.0));
  EXPECT_EQ(OrderType::market(), OrderType(Kind::Market));
}

// The request-text grid: per kind the rule for side (N name, U upper, L lower), order type
// (N, U, L, B binance, Z zoomex, O okx, K kucoin), time in force (N, G gtx, P paradigm) and
// spot-margin type (L lower, U upper, F flag).
TEST(OrderEnums, ToExchangeFormatGrid) {
  // One row per exchange, in the order of the enum's values. For example "NUPL" at index 22
  // expects "Buy", "MARKET", "GOOD_TILL_CANCELED" and "auto_borrow".
  const char* grid[36] = {"UBGL", "UBGL", "UBGL", "UBNL", "NNNL", "NNNL", "NNNL", "NNNL", "NNNL",
                          "NZNL", "NZNL", "LONL", "LONL", "LONL", "LONL", "LKNL", "LKNL", "LKNL",
                          "LLNL", "NNNL", "NNNL", "NNNL", "NUPL", "UBNU", "NNNF", "LONL", "LLNF",
                          "LKNF", "LNNL", "LNNL", "NNNL", "NNNL", "UUNL", "NNNL", "NNNL", "NNNL"};
  // The lists in these four maps are indexed by enumerator value, so their order has to follow the
  // enums and not the alphabet.
  const std::map<char, std::vector<std::string>> side = {
      {'N', {"Buy", "Sell"}}, {'U', {"BUY", "SELL"}}, {'L', {"buy", "sell"}}};
  // Z and K fold the stop kinds into plain market and limit, and O gives both the one word
  // "conditional". From such a text alone the kind can't be recovered.
  const std::map<char, std::vector<std::string>> type = {
      {'N', {"Market", "Limit", "StopMarket", "StopLimit", "LimitMaker", "BlockTrade", "BlockTradeLimit"}},
      {'U', {"MARKET", "LIMIT", "STOPMARKET", "STOPLIMIT", "LIMITMAKER", "BLOCKTRADE", "BLOCKTRADELIMIT"}},
      {'L', {"market", "limit", "stopmarket", "stoplimit", "limitmaker", "blocktrade", "blocktradelimit"}},
      {'B', {"MARKET", "LIMIT", "STOP_MARKET", "STOP", "LIMITMAKER", "BLOCKTRADE", "BLOCKTRADELIMIT"}},
      {'Z', {"Market", "Limit", "Market", "Limit", "LimitMaker", "BlockTrade", "BlockTradeLimit"}},
      {'O', {"market", "limit", "conditional", "conditional", "limitmaker", "blocktrade", "blocktradelimit"}},
      {'K', {"market", "limit", "market", "limit", "limitmaker", "blocktrade", "blocktradelimit"}}};
  // P writes GTC and PostOnly alike, so there the post-only wish is not visible in the time in
  // force.
  const std::map<char, std::vector<std::string>> tif = {
      {'N', {"GTC", "IOC", "FOK", "PostOnly", "UNKNOWN"}},
      {'G', {"GTC", "IOC", "FOK", "GTX", "UNKNOWN"}},
      {'P', {"GOOD_TILL_CANCELED", "IMMEDIATE_OR_CANCEL", "FOK", "GOOD_TILL_CANCELED", "UNKNOWN"}}};
  // The flag form has one text for both types: it says that the option is on, not which one it is.
  const std::map<char, std::vector<std::string>> margin = {
      {'L', {"auto_borrow", "auto_repay"}}, {'U', {"AUTO_BORROW", "AUTO_REPAY"}}, {'F', {"true", "true"}}};

  for (Exchange e : all_exchanges()) {
    // The enum value is used as the index with no bounds check. Reordering the exchanges means
    // reordering the rows, and an exchange past the 36th needs a row of its own before this runs.
    const char* row = grid[static_cast<int>(e)];
    const std::string who(exchange_name(e));
    for (int i = 0; i < 2; ++i)
      EXPECT_EQ(to_exchange_format(static_cast<OrderSide>(i), e), side.at(row[0])[i]) << who;
    for (int i = 0; i < 7; ++i) {
      OrderType t(static_cast<Kind>(i));
      // Stop kinds get a trigger price as a real order would; the expected text holds the kind
      // alone, so the price must not show in it.
      if (t.is_stop()) t.trigger_price = 5.0;
      EXPECT_EQ(t.to_exchange_format(e), type.at(row[1])[i]) << who << " " << i;
    }
    for (int i = 0; i < 5; ++i)
      EXPECT_EQ(to_exchange_format(static_cast<TimeInForce>(i), e), tif.at(row[2])[i]) << who;
    for (int i = 0; i < 2; ++i)
      EXPECT_EQ(to_exchange_format(static_cast<SpotMarginType>(i), e), margin.at(row[3])[i]) << who;
  }
  // Spot checks straight from the venues' documents.
  EXPECT_EQ(OrderType(Kind::LimitMaker).to_exchange_format(Exchange::BinanceSpot), "LIMITMAKER");
  // The Binance rule shortens StopLimit to "STOP" but writes StopMarket as "STOP_MARKET".
  EXPECT_EQ(OrderType::stop_limit(Direction::Up, 1).to_exchange_format(Exchange::BinanceLinear), "STOP");
  // Plain upper case adds no underscore, which sets this rule apart from the Binance one.
  EXPECT_EQ(OrderType::stop_market(Direction::Up, 1).to_exchange_format(Exchange::MexcSpot), "STOPMARKET");
  EXPECT_EQ(OrderType::stop_market(Direction::Up, 1).to_exchange_format(Exchange::GateIoSpot), "stopmarket");
  // "GTX" is not used for every Binance kind: the option venue keeps the plain name.
  EXPECT_EQ(to_exchange_format(TimeInForce::PostOnly, Exchange::BinanceOption), "PostOnly");
  EXPECT_EQ(to_exchange_format(OrderSide::Buy, Exchange::BitmartSpot), "buy");
  // The four rules are independent of each other: this venue takes the side in lower case but the
  // order type by its name.
  EXPECT_EQ(OrderType::market().to_exchange_format(Exchange::BitmartSpot), "Market");
}

TEST(OrderIds, TextsAndDebug) {
  // Both ids hold the same text on purpose. to_string can't tell them apart, so code that needs
  // the origin has to use the variant, which debug and JSON keep.
  OrderId by_venue(ExchangeOrderId("12345")), by_client(ClientOrderId("12345"));
  EXPECT_EQ(by_venue.to_string(), "12345");
  EXPECT_EQ(by_client.to_string(), "12345");
  EXPECT_EQ(by_venue.debug(), R"(Exchange(ExchangeOrderId("12345")))");
  EXPECT_EQ(by_client.debug(), R"(Client(ClientOrderId("12345")))");
  EXPECT_EQ(json::to_string(by_client), R"({"Client":"12345"})");
  EXPECT_EQ(json::from_str<OrderId>(R"({"Exchange":"9"})"), OrderId(ExchangeOrderId("9")));
}

TEST(OrderRequests, CloneIsDeepAndJsonRoundTrips) {
  OrderRequest req;
  req.currency_pair = CurrencyPair("BTC", "USDT");
  req.side = OrderSide::Sell;
  req.order_type = OrderType::stop_market(Direction::Down, 25000.0);
  req.quantity = 0.01;
  req.price = 25000.5;
  req.client_order_id = ClientOrderId("abc");
  req.extra_params = Params{{"positionIdx", "1"}};
  // Changing the copy's parameters must leave the original alone. A shared map would show "2" in
  // the request that was copied.
  OrderRequest copy = req;
  (*copy.extra_params)["positionIdx"] = "2";
  EXPECT_EQ(req.extra_params->at("positionIdx"), "1");

  auto back = json::from_str<OrderRequest>(json::to_string(req));
  ASSERT_TRUE(back) << back.error().message;
  // Equality covers the stop fields, the client id and the extra parameters, so a member dropped
  // by either the writer or the reader is noticed.
  EXPECT_EQ(*back, req);
  // Time in force and the three flags were not set above, so this text also pins their defaults:
  // GTC and false.
  EXPECT_EQ(req.debug(),
            "OrderRequest { currency_pair: CurrencyPair { base: \"BTC\", quote: \"USDT\" }, side: Sell, order_type: "
            "StopMarket { trigger_direction: Down, trigger_price: 25000.0 }, time_in_force: GTC, quantity: 0.01, "
            "client_order_id: Some(ClientOrderId(\"abc\")), price: 25000.5, reduce_only: false, post_only: false, "
            "hedge_mode: false, extra_params: Some({\"positionIdx\": \"1\"}) }");

  CancelOrderRequest cancel{std::nullopt, OrderId(ExchangeOrderId("7")), std::nullopt};
  EXPECT_EQ(cancel.debug(), "CancelOrderRequest { currency_pair: None, order_id: Exchange(ExchangeOrderId(\"7\")), "
                            "extra_params: None }");
  // Most members stay at their defaults here, so the round trip shows that an amendment with few
  // values set survives it as well.
  ReplaceOrderRequest replace;
  replace.order_id = OrderId(ClientOrderId("c1"));
  replace.order_type = OrderType::limit();
  auto rback = json::from_str<ReplaceOrderRequest>(json::to_string(replace));
  ASSERT_TRUE(rback) << rback.error().message;
  EXPECT_EQ(*rback, replace);
}

TEST(OrderRequests, ValuesWithNoMeaningAreRefused) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    // Spoils one aspect of an order that is otherwise accepted, so the error can be traced to that
    // change.
    std::function<void(OrderRequest&)> change;
    std::string error;  // empty: accepted
  } cases[] = {
      {[](OrderRequest&) {}, ""},
      {[&](OrderRequest& r) { r.quantity = inf; }, "The quantity is invalid: inf"},
      {[&](OrderRequest& r) { r.quantity = -inf; }, "The quantity is invalid: -inf"},
      {[](OrderRequest& r) { r.price = std::nan(""); }, "The price is invalid: NaN"},
      {[&](OrderRequest& r) { r.order_type = OrderType::stop_limit(Direction::Down, inf); },
       "The stop price is invalid: inf"},
      // a trigger price only counts for the stop kinds
      {[&](OrderRequest& r) { r.order_type.trigger_price = inf; }, ""},
      {[](OrderRequest& r) { r.extra_params = Params{{"stopLoss", "-inf"}}; }, "The sl price is invalid: -inf"},
      {[](OrderRequest& r) { r.extra_params = Params{{"takeProfit", "1e999"}}; }, "The tp price is invalid: inf"},
      {[](OrderRequest& r) { r.extra_params = Params{{"stop_price", "NaN"}}; }, "The stop price is invalid: NaN"},
      {[](OrderRequest& r) { r.extra_params = Params{{"market_price", "Infinity"}}; },
       "The market price is invalid: inf"},
      // texts that are no numbers, and other parameters, are the venue's to judge
      {[](OrderRequest& r) { r.extra_params = Params{{"takeProfit", ""}, {"stopLoss", "abc"}, {"note", "inf"}}; }, ""},
      // prices at or below zero: a limit price, a stop trigger, a price parameter
      {[](OrderRequest& r) { r.order_type = OrderType::limit(); r.price = -100; }, "The price is invalid: -100.0"},
      {[](OrderRequest& r) { r.order_type = OrderType::limit(); r.price = 0; }, "The price is invalid: 0.0"},
      {[](OrderRequest& r) { r.order_type = OrderType::stop_limit(Direction::Up, 105); r.price = 0; },
       "The price is invalid: 0.0"},
      {[](OrderRequest& r) { r.order_type = OrderType::stop_market(Direction::Up, 0); },
       "The stop price is invalid: 0.0"},
      {[](OrderRequest& r) { r.extra_params = Params{{"takeProfit", "-1"}}; }, "The tp price is invalid: -1.0"},
      {[](OrderRequest& r) { r.extra_params = Params{{"market_price", "0"}}; }, "The market price is invalid: 0.0"},
      // a market order's price is no limit: a venue order carries 0
      {[](OrderRequest& r) { r.price = 0; }, ""},
      // a quantity whose value at the order's price is no finite number
      {[](OrderRequest& r) { r.quantity = 1e307; }, "The quantity is invalid: 1e307"},
  };
  // Every case gets a fresh order, so no change carries over to the next. The first row changes
  // nothing and proves that this starting order is accepted.
  for (const auto& c : cases) {
    OrderRequest r;
    // With a price of 100 the quantity 1e307 is worth 1e309, beyond the largest double of about
    // 1.8e308. It is refused although the quantity itself is finite.
    r.quantity = 1;
    r.price = 100;
    c.change(r);
    auto checked = check_finite(r);
    if (c.error.empty()) {
      EXPECT_TRUE(checked) << checked.error().display();
    } else {
      ASSERT_FALSE(checked) << c.error;
      // Numbers given as text are reported as parsed, not as written: "1e999" comes back as inf
      // and "-1" as -1.0.
      EXPECT_EQ(checked.error().display(), c.error);
    }
  }
  // A replacement goes through the same stop price rule with the same wording as a new order.
  ReplaceOrderRequest amend;
  amend.quantity = 1;
  amend.order_type = OrderType::stop_market(Direction::Up, std::nan(""));
  EXPECT_EQ(check_finite(amend).error().display(), "The stop price is invalid: NaN");
}

TEST(ClientOrderId, Shapes) {
  const auto uuid = boost::uuids::string_generator()("0b6c1f4e-12ab-4cde-9f00-a1b24f3a9c01");
  // The two clock readings bracket the call, so the time inside the id can be checked without
  // knowing it exactly.
  const auto before = qz_core::utils::time::get_current_milliseconds();
  const auto id = ClientOrderId::construct(uuid, Exchange::BybitLinear).to_string();
  const auto after = qz_core::utils::time::get_current_milliseconds();
  // 28 characters are 8 from the end of the UUID, 13 digits of milliseconds and 7 random ones. The
  // fixed widths are what let the parts be cut out by position below.
  ASSERT_EQ(id.size(), 28u) << id;
  EXPECT_EQ(id.substr(0, 8), "4f3a9c01");
  const auto millis = std::stoull(id.substr(8, 13));
  EXPECT_GE(millis, before);
  EXPECT_LE(millis, after);
  // Only letters and digits are allowed, so the hyphens of the UUID text must not get in.
  // BybitLinear is used because its ids carry no prefix.
  for (char c : id) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << id;

  // Every Gate.io kind takes "t-" and at most 28 more characters; no other venue gets the prefix.
  for (Exchange kind : all_exchanges()) {
    const auto g = ClientOrderId::construct(uuid, kind).to_string();
    const bool gate = exchange_name(kind).starts_with("GateIo");
    EXPECT_EQ(g.starts_with("t-"), gate) << exchange_name(kind);
    // The prefix is added to the usual 28 characters and replaces none of them, which gives 30.
    EXPECT_EQ(g.size(), gate ? 30u : 28u) << exchange_name(kind);
  }

  // The builder takes the time first and the UUID part second, but the text starts with the UUID
  // part. Both arguments are strings, so swapping them would compile without complaint.
  EXPECT_EQ(ClientOrderIdBuilder("1700000000123", "4f3a9c01").id("Qm7Zx2b").build(), "4f3a9c011700000000123Qm7Zx2b");
}

// Draws 20000 random parts on four threads and counts characters, which checks both the alphabet
// and the evenness of the choice.
TEST(ClientOrderId, RandomPartUsesTheWholeAlphabetEvenly) {
  std::map<char, int> counts;
  constexpr int kIds = 20000;
  std::vector<std::thread> threads;
  // Sized to 20000 before the threads start, as growing the vector while they write would move the
  // elements under them.
  std::vector<std::string> parts(4 * kIds / 4);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // Thread t fills t, t + 4, t + 8 and so on. No two threads touch the same element, so no
      // lock is needed.
      for (int i = t; i < kIds; i += 4) parts[i] = random_client_order_id_part();
    });
  // The joins make all writes visible to this thread; counting must not start earlier.
  for (auto& th : threads) th.join();
  for (const auto& p : parts) {
    ASSERT_EQ(p.size(), 7u);
    for (char c : p) ++counts[c];
  }
  // 26 upper-case letters, 26 lower-case ones and 10 digits make 62, and each of them has to turn
  // up at least once.
  ASSERT_EQ(counts.size(), 62u);
  const double expected = 7.0 * kIds / 62.0;  // ~2258 per character
  for (auto [c, n] : counts) {
    EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)));
    // The tolerance is about 339 around 2258, some seven standard deviations, so an even generator
    // practically never fails. A biased one does: a random byte taken modulo 62 gives eight
    // characters a chance of 5 in 256, about 21% too much.
    EXPECT_NEAR(n, expected, expected * 0.15) << c;
  }
}
