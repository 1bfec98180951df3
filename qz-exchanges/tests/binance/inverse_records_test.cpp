// Binance COIN-M records and order parameters: the readers (strictness, both key spellings, the
// array form), the cache text, the conversions, and the order table (contracts, "_PERP").
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "qz-core/src/domain/exchanges/common.hpp"
#include "qz-exchanges/src/binance/inverse/records.hpp"
#include "qz-exchanges/src/binance/inverse/orders.hpp"
#include "qz-exchanges/tests/binance/samples.hpp"

namespace {

namespace json = qz_core::utils::json;
namespace ent = qz_core::domain::exchanges::entities;
namespace bm = qz_exchanges::binance::records;
namespace coinm = qz_exchanges::binance::inverse::records;
namespace orders = qz_exchanges::binance::inverse::orders;
using binance_test::data_file;
using binance_test::edited;
using Query = orders::Query;

using binance_test::read_error;
using binance_test::read_ok;

// The JSON array of a record's field values, in declaration order.
std::string as_array(const std::string& record_text, const std::vector<std::string>& keys) {
  // The text must parse and must hold each of the keys, as neither result is checked before it is
  // dereferenced. The order of the keys decides the order of the output: {"a":1,"b":2} with the
  // keys b, a gives [2,1].
  auto v = *json::parse(record_text);
  json::Array out;
  for (const auto& k : keys) out.push_back(*v.find(k));
  return json::serialize(json::Value(std::move(out)));
}

TEST(BinanceInverseRecords, ExchangeInformation) {
  const auto info = read_ok<coinm::SymbolInfoResult>(binance_test::coinm_exchange_info());
  ASSERT_EQ(info.symbols.size(), 2u);
  EXPECT_EQ(info.symbols[0].contract_size, 100u);
  EXPECT_EQ(info.symbols[0].symbol_filters.size(), 5u);
  // The cache text: snake_case record keys, the filters' own keys, numbers as plain texts.
  const std::string text = json::to_string(info);
  // The fee stays text through reading and writing, so "0.010000" keeps its trailing zeros.
  EXPECT_NE(text.find(R"("liquidation_fee":"0.010000")"), std::string::npos);
  EXPECT_NE(text.find(R"({"filterType":"PERCENT_PRICE","multiplierUp":"1.05","multiplierDown":"0.95","multiplierDecimal":"4"})"),
            std::string::npos);
  // The cache depends on this round trip: a client built from cached text must get the same record
  // as one built from the download.
  EXPECT_EQ(read_ok<coinm::SymbolInfoResult>(text), info);

  struct Case {
    std::string text;
    const char* error;
  };
  // This helper and the next change only the first contract, so each failure below shows that one
  // bad entry fails the whole reply.
  auto with_filter = [](const char* filter) {
    return edited("coinm/exchangeInfo.json",
                  [&](json::Value& v) { v["symbols"].as_array()[0]["filters"].push_back(*json::parse(filter)); });
  };
  auto with_contract = [](const std::function<void(json::Value&)>& edit) {
    return edited("coinm/exchangeInfo.json", [&](json::Value& v) { edit(v["symbols"].as_array()[0]); });
  };
  // A filter limit must be a number and a fee must be text, so the opposite form is an "invalid
  // type". The value 70000 has the right type but does not fit the field, hence "invalid value". A
  // snake_case key beside the venue's spelling is a duplicate, since both name the same field.
  const Case failures[] = {
      {with_filter(R"({"filterType":"MIN_NOTIONAL","notional":"5"})"), "unknown variant `MIN_NOTIONAL`"},
      {with_filter(R"({"filterType":"MAX_NUM_ORDERS","limit":"200"})"), "invalid type"},
      {with_contract([](json::Value& s) { s["liquidationFee"] = json::Value(0.01); }), "invalid type"},
      {with_contract([](json::Value& s) { s["liquidation_fee"] = json::Value("0.01"); }),
       "duplicate field `liquidation_fee`"},
      {with_contract([](json::Value& s) { s["pricePrecision"] = json::Value(70000); }), "invalid value"},
      {edited("coinm/exchangeInfo.json", [](json::Value& v) { v["server_time"] = json::Value(1); }),
       "duplicate field `server_time`"},
      {edited("coinm/exchangeInfo.json",
              [](json::Value& v) { v["exchangeFilters"].push_back(*json::parse(R"({"a":1})")); }),
       "invalid type"},
  };
  // Only a part of each message is matched, and the text that was read is printed when a case does
  // not hold.
  for (const auto& c : failures) EXPECT_NE(read_error<coinm::SymbolInfoResult>(c.text).find(c.error), std::string::npos) << c.text;
}

TEST(BinanceInverseRecords, SymbolInformation) {
  // Not const, because the filters of the first contract are edited step by step below.
  auto info = read_ok<coinm::SymbolInfoResult>(binance_test::coinm_exchange_info());
  auto unified = coinm::into_unified(info);
  ASSERT_TRUE(unified) << unified.error().display();
  const auto& q = unified->at("BTCUSD_200925");
  EXPECT_EQ(q.symbol, ent::CurrencyPair("BTC", "USD"));
  EXPECT_EQ(q.price_precision, 1);
  EXPECT_EQ(q.quantity_precision, 0);
  EXPECT_EQ(q.tick_size, 0.1);
  // The contract size of 100 is carried as the multiplier and not worked into the quantities.
  EXPECT_EQ(q.quanto_multiplier, 100.0);
  EXPECT_EQ(q.exchange, ent::Exchange::BinanceInverse);

  // MARKET_LOT_SIZE bounds win over LOT_SIZE; the order-size bounds follow them.
  auto& filters = info.symbols[0].symbol_filters;
  // The positions are those of the recorded reply: LOT_SIZE at 1, MARKET_LOT_SIZE at 2. The name
  // filters refers into info, so each edit is seen by the next conversion, and the steps below
  // build on one another.
  filters[2] = bm::MarketLotSize{1, 30000, 1};
  // The market lot allows 1 to 30000 and LOT_SIZE up to 100000; the maximum becomes 30000.
  EXPECT_EQ(coinm::into_unified(info)->at("BTCUSD_200925").max_amount, 30000);
  filters.erase(filters.begin() + 2);
  // With the market lot erased, the maximum falls back to the 100000 of LOT_SIZE.
  EXPECT_EQ(coinm::into_unified(info)->at("BTCUSD_200925").max_qty, 100000);
  // A contract without LOT_SIZE, or with a minimum that is no finite number, fails it all.
  filters[1] = bm::LotSize{std::numeric_limits<double>::infinity(), 100000, 1};
  auto inf = coinm::into_unified(info);
  ASSERT_FALSE(inf);
  EXPECT_EQ(inf.error().display(), "The minQty of LOT_SIZE is not a finite number: inf");
  filters.erase(filters.begin() + 1);
  // Now both lot filters are erased and nothing supplies a minimum. The error names the missing
  // key.
  EXPECT_EQ(coinm::into_unified(info).error().display(), "Unable to find 'minQty' in SymbolFilters");
}

TEST(BinanceInverseRecords, OrderReplies) {
  // As recorded: a trailing stop, read as a stop-market order triggered at its stop price; the
  // open-order row lacks "pair".
  const auto trailing = read_ok<coinm::CreateOrderResult>(data_file("coinm/order_create.json"));
  // The conversion looks the symbol up in the map it is given. An entry with default values is
  // enough for the order type checked here.
  EXPECT_EQ(coinm::into_unified(trailing, ent::Exchange::BinanceInverse, {{trailing.symbol, ent::UnifiedSymbolInfo{}}})
                ->order_type,
            ent::OrderType::stop_market(ent::Direction::Up, 9300));
  // "pair" is read by no conversion: the row reads without it.
  EXPECT_EQ(read_ok<std::vector<coinm::GetOrderResult>>(
                edited("coinm/openOrders.json", [](json::Value& v) { binance_test::as_limit_order(v.as_array()[0]); }))
                .at(0)
                .pair,
            "");

  const std::string create_text = binance_test::coinm_order_create();
  const auto created = read_ok<coinm::CreateOrderResult>(create_text);
  EXPECT_EQ(created.cum_base, "0");
  EXPECT_EQ(created.pair, "BTCUSD");
  // Written with the snake_case names, in key order; read back equal.
  const auto written = json::sort_keys(json::write(created));
  // The keys are sorted first, so the front and back entries can be named whatever the declaration
  // order is.
  EXPECT_EQ(written.size(), 22u);
  EXPECT_EQ(written.as_object().front().first, "avg_price");
  EXPECT_EQ(written.as_object().back().first, "working_type");
  // The type is written as "Limit" under order_type, where the venue sends "LIMIT" under "type".
  // The reader has to take both forms, or the round trip on the next line would fail.
  EXPECT_EQ(json::serialize(*written.find("order_type")), R"("Limit")");
  EXPECT_EQ(read_ok<coinm::CreateOrderResult>(json::serialize(written)), created);
  // The array form of the 22 values in declaration order reads; one that stops before the order
  // id does not.
  const std::vector<std::string> create_keys = {
      "clientOrderId", "cumQty",   "cumBase",       "executedQty", "orderId", "avgPrice",    "origQty",    "price",
      "reduceOnly",    "side",     "positionSide",  "status",      "stopPrice", "closePosition", "symbol",  "pair",
      "timeInForce",   "type",     "origType",      "updateTime",  "workingType", "priceProtect"};
  // In the array form only its position names a value. The key list must therefore follow the
  // record's declaration order, and moving a field in the record means moving it here too.
  EXPECT_EQ(read_ok<coinm::CreateOrderResult>(as_array(create_text, create_keys)), created);
  // The first four keys end just before "orderId", the fifth. The error states the 22 elements
  // that were expected.
  EXPECT_NE(read_error<coinm::CreateOrderResult>(
                as_array(create_text, std::vector<std::string>(create_keys.begin(), create_keys.begin() + 4)))
                .find("with 22 elements"),
            std::string::npos);

  struct Case {
    std::string text;
    const char* error;
  };
  // The recorded reply is made into a limit order before the edit runs, so a case can still
  // override what that step sets, as the one with "ICEBERG" does for "type".
  auto create_with = [](const std::function<void(json::Value&)>& edit) {
    return edited("coinm/order_create.json", [&](json::Value& v) {
      binance_test::as_limit_order(v);
      edit(v);
    });
  };
  // An order id given as text may not start with a zero here, and an average price must be text,
  // so the number 0 is refused. Both {} and the venue's error object stop at the missing order id,
  // which keeps an error reply from being read as an order.
  const Case failures[] = {
      {create_with([](json::Value& v) { v["cum_qty"] = json::Value("0"); }), "duplicate field `cum_qty`"},
      {create_with([](json::Value& v) { v["order_type"] = json::Value("LIMIT"); }), "duplicate field `order_type`"},
      {create_with([](json::Value& v) { v["orderId"] = json::Value("022542179"); }), "invalid order id text"},
      {create_with([](json::Value& v) { v["avgPrice"] = json::Value(0); }), "invalid type"},
      {"{}", "missing field `order_id`"},
      {R"({"code":-1,"msg":"x"})", "missing field `order_id`"},
  };
  for (const auto& c : failures) EXPECT_NE(read_error<coinm::CreateOrderResult>(c.text).find(c.error), std::string::npos) << c.text;
  // A type without a name here only describes the order: it reads as none.
  EXPECT_EQ(read_ok<coinm::CreateOrderResult>(create_with([](json::Value& v) {
              // Unlike the bad values above, an unknown type name is tolerated: order_type is left
              // empty and the rest of the record stands.
              v["type"] = json::Value("ICEBERG");
            })).order_type,
            std::nullopt);

  // An open order's price is its average price unless that is zero.
  const auto symbols = *coinm::into_unified(read_ok<coinm::SymbolInfoResult>(binance_test::coinm_exchange_info()));
  // Turns the recorded array into its first row, makes that a limit order, adds the pair the row
  // lacks and sets the average price under test.
  auto row = [](const char* avg) {
    return edited("coinm/openOrders.json", [&](json::Value& v) {
      v = v.as_array()[0];
      binance_test::as_limit_order(v);
      v["pair"] = json::Value("BTCUSD");
      v["avgPrice"] = json::Value(avg);
    });
  };
  // An average of "0.0" means nothing to report yet, so the order's own price of 9000 is taken.
  // The "9012.5" in the next case is not zero and replaces it.
  auto zero = coinm::into_unified(read_ok<coinm::GetOrderResult>(row("0.0")), ent::Exchange::BinanceInverse, symbols);
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->price, 9000);
  EXPECT_EQ(coinm::into_unified(read_ok<coinm::GetOrderResult>(row("9012.5")), ent::Exchange::BinanceInverse, symbols)->price,
            9012.5);
  // Placements and open orders name symbols the client knows; cancellations are not checked.
  auto unknown = coinm::into_unified(created, ent::Exchange::BinanceInverse, {});
  ASSERT_FALSE(unknown);
  // The map passed in is empty, so the delivery contract named in the reply can't be found. The
  // error gives both the symbol and the exchange.
  EXPECT_EQ(unknown.error().display(), "Cannot find symbol info for BTCUSD_200925 in exchange BinanceInverse");

  // A cancellation keeps its average price as the venue's text, under "average_price".
  const auto cancelled = read_ok<coinm::CancelOrderResult>(binance_test::coinm_order_cancel());
  const auto cancel_written = json::sort_keys(json::write(cancelled));
  // The field is written as average_price, where a placement writes avg_price. Code that reads a
  // written record has to know which of the two it holds.
  EXPECT_EQ(cancel_written.as_object().front().first, "average_price");
  EXPECT_EQ(cancel_written.find("average_price")->as_string(), "0.0");
  EXPECT_EQ(read_ok<coinm::CancelOrderResult>(json::serialize(cancel_written)), cancelled);
  // For a cancellation the conversion takes no symbol map, and its result is used directly, with
  // no success to check first.
  EXPECT_EQ(coinm::into_unified(cancelled, ent::Exchange::BinanceInverse).exchange_order_id.value, "283194212");
  // There "avg_price" is a key the record does not list.
  EXPECT_EQ(read_ok<coinm::CancelOrderResult>(edited("coinm/order_cancel.json",
                                                     [](json::Value& v) {
                                                       binance_test::as_limit_order(v);
                                                       // The number 1 would be a wrong type or a duplicate
                                                       // if the record knew this key. It is passed over
                                                       // instead, and the venue's own "0.0" stays.
                                                       v["avg_price"] = json::Value(1);
                                                     }))
                .avg_price,
            "0.0");

  const auto replaced = read_ok<coinm::ReplaceOrderResult>(binance_test::coinm_order_modify());
  EXPECT_EQ(json::write(replaced).size(), 21u);
  // The text is read back without sorting its keys, so the reader may not depend on their order.
  EXPECT_EQ(read_ok<coinm::ReplaceOrderResult>(json::to_string(replaced)), replaced);
  EXPECT_EQ(read_error<coinm::ReplaceOrderResult>("{}"), "missing field `order_id`");
}

TEST(BinanceInverseRecords, AccountAndFunding) {
  const auto account = read_ok<coinm::GetBalanceResult>(data_file("coinm/account.json"));
  ASSERT_EQ(account.assets.size(), 1u);
  ASSERT_EQ(account.positions.size(), 3u);
  EXPECT_EQ(account.positions[0].max_quantity, "50");
  auto balances = coinm::into_unified(account);
  // There is one balance for the single asset; the three positions add none.
  ASSERT_EQ(balances.size(), 1u);
  EXPECT_EQ(balances[0].exchange, ent::Exchange::BinanceInverse);
  EXPECT_EQ(balances[0].available_balance, 0.00241969);
  // The initial margin is left unset and not given as zero, so a caller has to test for it before
  // use.
  EXPECT_FALSE(balances[0].initial_margin);

  struct Case {
    std::string text;
    const char* error;
  };
  auto account_with = [](const std::function<void(json::Value&)>& edit) {
    return edited("coinm/account.json", edit);
  };
  // The margin balance and the leverage must be texts, so the numbers 1.5 and 125 fail, while
  // canTrade must be a true JSON boolean and "true" in quotes fails. The first and last cases add
  // the snake_case name beside the venue's key for the same field.
  const Case failures[] = {
      {account_with([](json::Value& v) { v["fee_tier"] = json::Value(2); }), "duplicate field `fee_tier`"},
      {account_with([](json::Value& v) { v["canTrade"] = json::Value("true"); }), "invalid type"},
      {account_with([](json::Value& v) { v["assets"].as_array()[0]["marginBalance"] = json::Value(1.5); }),
       "invalid type"},
      {account_with([](json::Value& v) { v["positions"].as_array()[0]["leverage"] = json::Value(125); }),
       "invalid type"},
      {account_with([](json::Value& v) { v["positions"].as_array()[0]["max_quantity"] = json::Value("1"); }),
       "duplicate field `max_quantity`"},
  };
  for (const auto& c : failures) EXPECT_NE(read_error<coinm::GetBalanceResult>(c.text).find(c.error), std::string::npos) << c.text;
  // Only "maxQty" (or "max_quantity") names the largest quantity, which no conversion reads: a row
  // under another name reads without it.
  EXPECT_EQ(read_ok<coinm::GetBalanceResult>(account_with([](json::Value& v) {
              // The row is rebuilt with its other keys and their order unchanged. Only "maxQty"
              // becomes "maxQuantity", a name the reader passes over.
              json::Object row;
              for (auto& [k, e] : v["positions"].as_array()[0].as_object())
                row.emplace_back(k == "maxQty" ? "maxQuantity" : k, e);
              v["positions"].as_array()[0] = json::Value(std::move(row));
            }))
                .positions.at(0)
                .max_quantity,
            "");

  const std::string rows = data_file("coinm/premiumIndex.json");
  // The delivery contract's row has empty rates: it reads without them.
  const auto both = read_ok<std::vector<coinm::FundingRateData>>(rows);
  ASSERT_EQ(both.size(), 2u);
  // Empty text becomes std::nullopt and not 0, so an absent rate can't be mistaken for a funding
  // rate of zero.
  EXPECT_EQ(both[1].last_funding_rate, std::nullopt);
  EXPECT_EQ(both[1].interest_rate, std::nullopt);
  const std::string perp = json::serialize(json::parse(rows)->as_array()[0]);
  const auto row = read_ok<coinm::FundingRateData>(perp);
  EXPECT_EQ(row.pair, "BTCUSD");
  EXPECT_EQ(row.last_funding_rate, 0.00071003);
  const std::vector<std::string> keys = {"symbol",          "pair",         "markPrice",       "indexPrice", "estimatedSettlePrice",
                                         "lastFundingRate", "interestRate", "nextFundingTime", "time"};
  // As with the orders, the key list must follow the record's declaration order, since the array
  // form carries no names.
  EXPECT_EQ(read_ok<coinm::FundingRateData>(as_array(perp, keys)), row);
  // Only the symbol and the pair are given, two of the nine values.
  EXPECT_NE(read_error<coinm::FundingRateData>(as_array(perp, std::vector<std::string>(keys.begin(), keys.begin() + 2)))
                .find("struct FundingRateData with 9 elements"),
            std::string::npos);
  // "pair" is read by no conversion: a row without it (the USD-M form) reads.
  EXPECT_EQ(read_ok<coinm::FundingRateData>(data_file("usdm/premium_index.json")).pair, "");
  // The row is taken out of its array first, because a single record is read here. The added
  // mark_price then counts as a second "markPrice".
  EXPECT_NE(read_error<coinm::FundingRateData>(
                edited("coinm/premiumIndex.json", [](json::Value& v) { v = v.as_array()[0]; v["mark_price"] = json::Value("1"); }))
                .find("duplicate field `mark_price`"),
            std::string::npos);
}

TEST(BinanceInverseOrders, ContractsAndPerpetualSymbols) {
  // The market lot ends at 500 and LOT_SIZE at 1000. The gap lets the refusals below show that the
  // tighter maximum holds for limit orders as well.
  const auto rules = std::optional<bm::FuturesRules>(bm::FuturesRules{
      bm::PriceFilter{0.1, 100000, 0.1}, bm::LotSize{1, 1000, 1}, bm::MarketLotSize{1, 500, 1}, std::nullopt});
  auto order = [](ent::OrderType type, ent::OrderSide side, double qty, double price, const char* quote = "USD") {
    ent::OrderRequest o;
    o.currency_pair = ent::CurrencyPair("BTC", quote);
    o.order_type = type;
    o.side = side;
    o.quantity = qty;
    o.price = price;
    return o;
  };
  // The order is taken by value, so each case edits a copy of its own.
  auto with = [](ent::OrderRequest o, const std::function<void(ent::OrderRequest&)>& edit) {
    edit(o);
    return o;
  };
  struct Case {
    const char* name;
    ent::OrderRequest order;
    Query expected;
  };
  // The whole query is compared, so a surplus parameter fails a case just as a missing one does.
  // No time stamp or signature is expected, as order_params yields only the order's own
  // parameters.
  const Case cases[] = {
      {"limit: USD quote gives the perpetual; the size as given",
       order(ent::OrderType::limit(), ent::OrderSide::Buy, 2, 1.5),
       {{"price", "1.5"}, {"quantity", "2"}, {"side", "BUY"}, {"symbol", "BTCUSD_PERP"}, {"timeInForce", "GTC"},
        {"type", "LIMIT"}}},
      {"another quote is joined unchanged", order(ent::OrderType::market(), ent::OrderSide::Sell, 3, 0, "USDT"),
       {{"quantity", "3"}, {"side", "SELL"}, {"symbol", "BTCUSDT"}, {"type", "MARKET"}}},
      {"market: no price or time in force whatever the request holds",
       with(order(ent::OrderType::market(), ent::OrderSide::Buy, 1, 9000), [](auto& o) { o.time_in_force = ent::TimeInForce::IOC; }),
       {{"quantity", "1"}, {"side", "BUY"}, {"symbol", "BTCUSD_PERP"}, {"type", "MARKET"}}},
      {"post-only is GTX; hedge mode changes nothing",
       with(order(ent::OrderType::limit(), ent::OrderSide::Sell, 500, 9000),
            [](auto& o) {
              o.post_only = true;
              o.hedge_mode = true;
              // The post-only flag wins over this: GTX is expected, not FOK.
              o.time_in_force = ent::TimeInForce::FOK;
              o.client_order_id = ent::ClientOrderId("c-1");
            }),
       {{"newClientOrderId", "c-1"}, {"price", "9000"}, {"quantity", "500"}, {"side", "SELL"}, {"symbol", "BTCUSD_PERP"},
        {"timeInForce", "GTX"}, {"type", "LIMIT"}}},
      {"stop limit: STOP, no price, the trigger only as an extra",
       with(order(ent::OrderType::stop_limit(ent::Direction::Up, 9500), ent::OrderSide::Buy, 1, 9600),
            [](auto& o) {
              o.reduce_only = true;
              // Of these four, stopPrice and workingType are passed on, while positionSide and
              // timestamp are dropped. The 9500 in the query comes from here and not from the
              // order type: the stop-market case below has a trigger of 8000, no extras, and no
              // stopPrice.
              o.extra_params = ent::Params{{"stopPrice", "9500"}, {"positionSide", "LONG"}, {"timestamp", "1"},
                                           {"workingType", "MARK_PRICE"}};
            }),
       {{"quantity", "1"}, {"reduceOnly", "true"}, {"side", "BUY"}, {"stopPrice", "9500"}, {"symbol", "BTCUSD_PERP"},
        {"type", "STOP"}, {"workingType", "MARK_PRICE"}}},
      {"stop market", order(ent::OrderType::stop_market(ent::Direction::Down, 8000), ent::OrderSide::Sell, 1, 0),
       {{"quantity", "1"}, {"side", "SELL"}, {"symbol", "BTCUSD_PERP"}, {"type", "STOP_MARKET"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = orders::order_params(rules, c.order);
    // Checked before the next line dereferences the result, which holds an error otherwise.
    ASSERT_TRUE(p) << p.error().display();
    EXPECT_EQ(*p, c.expected);
  }

  // Refusals, in the order of the checks; the size bounds are inclusive and the message names
  // the bounds both lots leave (LOT_SIZE from 1, MARKET_LOT_SIZE up to 500), an InvalidOrder.
  auto without = [&](auto member) {
    // The filter is removed from a copy, so the shared rules stay complete for the size cases
    // further down.
    auto r = *rules;
    r.*member = std::nullopt;
    return std::optional<bm::FuturesRules>(r);
  };
  // Its size of 1 lies within the bounds, so in the cases that use it only the rules can cause the
  // refusal.
  const auto limit = order(ent::OrderType::limit(), ent::OrderSide::Buy, 1, 9000);
  struct Refusal {
    std::optional<bm::FuturesRules> rules;
    ent::OrderRequest order;
    const char* error;
  };
  // Missing rules are reported first, then a missing price filter, lot and market lot. The sizes
  // come last: 0.5 and 501 lie on either side of the range, and -1 is refused by the same bounds
  // check on a market order.
  const Refusal refusals[] = {
      {std::nullopt, limit, R"(This currency pair is invalid: CurrencyPair { base: "BTC", quote: "USD" })"},
      {without(&bm::FuturesRules::price), limit, "no min_price"},
      {without(&bm::FuturesRules::lot), limit, "no min_qty"},
      {without(&bm::FuturesRules::market_lot), limit, "no market_min_qty"},
      {rules, order(ent::OrderType::limit(), ent::OrderSide::Buy, 0.5, 9000),
       "The order cont value is invalid: 0.5, order cont value must be within: 1.0, and: 500.0"},
      {rules, order(ent::OrderType::limit(), ent::OrderSide::Buy, 501, 9000),
       "The order cont value is invalid: 501.0, order cont value must be within: 1.0, and: 500.0"},
      {rules, order(ent::OrderType::market(), ent::OrderSide::Buy, -1, 0),
       "The order cont value is invalid: -1.0, order cont value must be within: 1.0, and: 500.0"},
  };
  for (const auto& r : refusals) {
    auto p = orders::order_params(r.rules, r.order);
    ASSERT_FALSE(p) << r.error;
    EXPECT_EQ(p.error().display(), r.error);
    const auto* e = p.error().payload_as<qz_core::domain::exchanges::common::ExchangeError>();
    // Only the size refusals begin with "The ". They must also carry an ExchangeError of kind
    // InvalidOrder, so callers can tell them by type and not by text. A payload of another type
    // gives a null pointer, which is tested first.
    if (std::string_view(r.error).starts_with("The "))
      EXPECT_TRUE(e && e->error_type.kind == qz_core::domain::exchanges::common::ExchangeErrorType::Kind::InvalidOrder)
          << r.error;
  }
  // The counterpart of the 501 case: 500 equals the upper bound and is accepted.
  EXPECT_TRUE(orders::order_params(rules, order(ent::OrderType::limit(), ent::OrderSide::Buy, 500, 9000)));
}

}  // namespace
