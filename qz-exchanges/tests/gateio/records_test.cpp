// The Gate.io futures records as Gate.io sends them (recorded and documented replies) and their
// conversions into unified records.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "qz-core/src/utils/json.hpp"
#include "qz-exchanges/src/gateio/records.hpp"
#include "qz-exchanges/tests/gateio/fake_gateio.hpp"

namespace {

namespace records = qz_exchanges::gateio::records;
namespace ent = qz_core::domain::exchanges::entities;
namespace json = qz_core::utils::json;
using ent::Exchange;
using gateio_test::contract;
using gateio_test::data_file;

template <class T>
T read(const std::string& text) {
  auto r = json::from_str<T>(text);
  EXPECT_TRUE(r) << (r ? "" : r.error().display());
  return r ? *r : T{};
}

// ---- Contracts -----------------------------------------------------------------------------

TEST(GateIoRecords, ContractListsReadAsSent) {
  // Every recorded contract carries both "type" and "contract_type", and numbers as texts.
  const auto usdt = read<std::vector<records::Contract>>(data_file("futures_usdt_contracts.trimmed.json"));
  ASSERT_EQ(usdt.size(), 4u);
  EXPECT_EQ(usdt[1].name, "XRP_USDT");
  EXPECT_EQ(usdt[1].order_size_min, 0);
  EXPECT_EQ(usdt[3].quanto_multiplier, 100);
  EXPECT_EQ(usdt[0].funding_next_apply, 1780300800u);
  const auto doc = read<std::vector<records::Contract>>(data_file("futures_usdt_contracts.docexample.json"));
  ASSERT_EQ(doc.size(), 1u);
  EXPECT_EQ(doc[0].order_size_min, 0.1);  // a decimal size of a contract with decimal sizes enabled
  const auto btc = read<std::vector<records::Contract>>(data_file("futures_btc_contracts_funding.recorded.json"));
  ASSERT_EQ(btc.size(), 1u);
  EXPECT_EQ(btc[0].quanto_multiplier, 0);
  EXPECT_EQ(btc[0].mark_price, 89029.86);
}

TEST(GateIoRecords, ContractsConvertWithTheEffectiveMultiplier) {
  struct Case {
    const char* name;
    double multiplier, round, min, max;
    Exchange kind;
    std::string base, quote;
    int quantity_precision, price_precision;
    double tick, min_qty, max_qty, min_amount;
  };
  const Case cases[] = {
      {"BTC_USDT", 0.0001, 0.1, 1, 1000000, Exchange::GateIoLinear, "BTC", "USDT", 4, 1, 0.5, 0.0001, 100, 1},
      {"ETH_USDT", 0.01, 0.05, 1, 1000, Exchange::GateIoLinear, "ETH", "USDT", 2, 2, 0.05, 0.01, 10, 1},
      {"DOGE_USDT", 10, 0.00001, 1, 12000000, Exchange::GateIoLinear, "DOGE", "USDT", 0, 5, 0.00001, 10, 120000000, 1},
      {"XRP_USDT", 10, 0.0001, 0, 680000, Exchange::GateIoLinear, "XRP", "USDT", 0, 4, 0.0001, 10, 6800000, 1},
      {"BTC_USD", 0, 0.1, 1, 1000000, Exchange::GateIoInverse, "BTC", "USD", 0, 1, 0.5, 1, 1000000, 1},
      {"btc_usd", -1, 1, 1, 10, Exchange::GateIoInverse, "btc", "usd", 0, 0, 0.5, 1, 10, 1},
      {"BTC_USDT_20240628", 0.0001, 0.1, 1, 10, Exchange::GateIoLinear, "BTC", "USDT", 4, 1, 0.5, 0.0001, 0.001, 1},
  };
  for (const auto& c : cases) {
    const auto row = contract(c.name, c.multiplier, c.round, c.min, c.max);
    const auto u = records::into_unified(row, c.kind);
    ASSERT_TRUE(u) << c.name;
    EXPECT_EQ(u->symbol, ent::CurrencyPair(c.base, c.quote)) << c.name;
    EXPECT_EQ(u->quantity_precision, c.quantity_precision) << c.name;
    EXPECT_EQ(u->price_precision, c.price_precision) << c.name;
    EXPECT_EQ(u->tick_size, c.tick) << c.name;
    EXPECT_DOUBLE_EQ(u->min_qty, c.min_qty) << c.name;
    EXPECT_DOUBLE_EQ(u->max_qty, c.max_qty) << c.name;
    EXPECT_EQ(u->min_amount, c.min_amount) << c.name;
    EXPECT_EQ(u->max_amount, c.max) << c.name;
    EXPECT_EQ(u->exchange, c.kind);
  }
  EXPECT_EQ(records::into_unified(contract("BTCUSDT", 1, 1, 1, 1), Exchange::GateIoLinear).error().display(),
            "unable to find quote in symbol");
  EXPECT_FALSE(records::into_unified(contract("A_B", std::numeric_limits<double>::infinity(), 1, 1, 1),
                                     Exchange::GateIoLinear));
}

// ---- Orders --------------------------------------------------------------------------------

ent::SymbolInfoMap symbols() {
  ent::SymbolInfoMap m;
  for (auto [name, mult] : {std::pair{"BTC_USDT", 0.0001}, {"DOGE_USDT", 10.0}, {"BTC_USD", 0.0}}) {
    auto u = records::into_unified(contract(name, mult, 0.1, 1, 1000000), Exchange::GateIoLinear);
    m.emplace(u->symbol.symbol("_"), *u);
  }
  return m;
}

TEST(GateIoRecords, OrderRepliesReadInEveryShapeGateIoSends) {
  const auto placed = read<records::CreateOrderResult>(data_file("futures_usdt_place_order.docexample.json"));
  EXPECT_EQ(placed.id, 15675394u);
  EXPECT_EQ(placed.status, "finished");
  EXPECT_EQ(placed.tif, ent::TimeInForce::GTC);
  EXPECT_EQ(placed.price, 3765);
  // Recorded: ids, sizes and times as texts.
  const auto finished = read<std::vector<records::GetOrderResult>>(data_file("futures_usdt_orders_finished.recorded.json"));
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].id, 402052804778u);
  EXPECT_EQ(finished[0].size, -1);
  EXPECT_EQ(finished[0].finish_as, "filled");
  EXPECT_EQ(finished[0].create_time, 1705950365.663);
  // A price-triggered order names an id beyond 2^53.
  EXPECT_EQ(read<records::CancelOrderResult>(data_file("futures_usdt_cancel_price_order.recorded.json")).id,
            2007048638370418688u);
  // "order_status" is the status's other name; both at once is a duplicate.
  EXPECT_EQ(read<records::CreateOrderResult>(R"({"id":1,"order_status":"open"})").status, "open");
  EXPECT_FALSE(json::from_str<records::CreateOrderResult>(R"({"id":1,"order_status":"open","status":"open"})"));
  // A reply needs only the id, a listed order its id, contract and size (which tells its side);
  // blank numbers are absent, and a listed order's describing field that does not read is unknown.
  EXPECT_FALSE(json::from_str<records::GetOrderResult>(R"({"contract":"BTC_USDT","size":1})"));
  EXPECT_FALSE(json::from_str<records::GetOrderResult>(R"({"id":2,"contract":"BTC_USDT"})"));
  EXPECT_EQ(read<records::CreateOrderResult>(R"({"id":2})").id, 2u);
  EXPECT_FALSE(json::from_str<records::CreateOrderResult>(R"({"id":2,"is_close":"yes"})"));
  EXPECT_FALSE(read<records::GetOrderResult>(R"({"id":2,"contract":"BTC_USDT","size":1,"is_close":"yes"})").is_close);
  const auto blank = read<records::GetOrderResult>(
      R"({"id":2,"contract":"BTC_USDT","size":1,"price":"","left":"","finish_time":"UNKNOWN"})");
  EXPECT_FALSE(blank.price);
  EXPECT_FALSE(blank.left);
  EXPECT_FALSE(blank.finish_time);
}

TEST(GateIoRecords, OrdersConvertWithTheirSideQuantityAndType) {
  struct Case {
    const char* json;
    std::optional<ent::OrderSide> request_side;
    std::optional<ent::OrderSide> side;
    double quantity;
    ent::OrderType::Kind type;
  };
  const Case cases[] = {
      {R"({"id":1,"contract":"BTC_USDT","size":25,"price":"27000.5","tif":"gtc"})", std::nullopt,
       ent::OrderSide::Buy, 0.0025, ent::OrderType::Kind::Limit},
      {R"({"id":1,"contract":"DOGE_USDT","size":-3,"price":"0","tif":"ioc"})", std::nullopt, ent::OrderSide::Sell, 30,
       ent::OrderType::Kind::Market},
      {R"({"id":1,"contract":"DOGE_USDT","size":"-3","price":"0.2","tif":"ioc"})", std::nullopt,
       ent::OrderSide::Sell, 30, ent::OrderType::Kind::Limit},
      {R"({"id":1,"contract":"BTC_USD","size":7,"tif":"poc"})", std::nullopt, ent::OrderSide::Buy, 7,
       ent::OrderType::Kind::Limit},
      {R"({"id":1,"contract":"BTC_USD","size":0,"price":"0","tif":"ioc","is_close":true})", ent::OrderSide::Sell,
       ent::OrderSide::Sell, 0, ent::OrderType::Kind::Market},
  };
  const auto m = symbols();
  for (const auto& c : cases) {
    const auto record = read<records::CreateOrderResult>(c.json);
    const auto o = records::order_of(record, m, Exchange::GateIoLinear, c.request_side);
    ASSERT_TRUE(o) << c.json << " " << o.error().display();
    EXPECT_EQ(o->side, c.side) << c.json;
    EXPECT_DOUBLE_EQ(*o->quantity, c.quantity) << c.json;
    EXPECT_EQ(o->order_type->kind, c.type) << c.json;
  }
  const auto close = read<records::GetOrderResult>(R"({"id":9,"contract":"BTC_USDT","size":0,"price":"0"})");
  EXPECT_EQ(records::order_of(close, m, Exchange::GateIoLinear).error().display(),
            "order side can't be determine if is a close order where size is 0");
  EXPECT_FALSE(records::order_of(close, m, Exchange::GateIoLinear, std::nullopt, true)->side);
  const auto unknown = read<records::GetOrderResult>(R"({"id":9,"contract":"ETH_USDT","size":1})");
  EXPECT_EQ(records::order_of(unknown, m, Exchange::GateIoLinear).error().display(),
            "Cannot find symbol info for ETH_USDT in exchange gate_io_linear");
}

TEST(GateIoRecords, AnOrderIsWrittenBackWithItsPriceAsText) {
  const auto placed = read<records::CreateOrderResult>(data_file("futures_usdt_place_order.docexample.json"));
  const auto v = json::write(placed);
  EXPECT_EQ(v.find("price")->as_string(), "3765");
  EXPECT_EQ(v.find("tif")->as_string(), "GTC");
  EXPECT_EQ(v.find("id")->to_u64(), 15675394u);
  EXPECT_TRUE(v.find("auto_size")->is_null());
}

// Placement and amendment records write the state as "order_status", cancellations as "status";
// each reads either key, and both at once is a duplicate.
TEST(GateIoRecords, EachOrderRecordWritesItsStateUnderItsOwnKey) {
  const auto check = [](const auto& record, const char* key, const char* other) {
    const auto v = json::write(record);
    ASSERT_TRUE(v.find(key)) << key;
    EXPECT_EQ(v.find(key)->as_string(), "finished") << key;
    EXPECT_FALSE(v.find(other)) << other;
  };
  const auto placed = data_file("futures_usdt_place_order.docexample.json");  // carries "status"
  check(read<records::CreateOrderResult>(placed), "order_status", "status");
  check(read<records::ReplaceOrderResult>(placed), "order_status", "status");
  check(read<records::CancelOrderResult>(placed), "status", "order_status");
  check(read<records::CancelOrderResult>(R"({"id":1,"order_status":"finished"})"), "status", "order_status");
  check(read<records::ReplaceOrderResult>(R"({"id":1,"order_status":"finished"})"), "order_status", "status");
  EXPECT_FALSE(json::from_str<records::CancelOrderResult>(R"({"id":1,"order_status":"open","status":"open"})"));
}

// ---- Positions, books, accounts ------------------------------------------------------------

TEST(GateIoRecords, PositionsConvertByTheirMode) {
  const auto rows = read<std::vector<records::Position>>(data_file("futures_usdt_positions.docexample.json"));
  ASSERT_EQ(rows.size(), 1u);
  const auto m = symbols();
  struct Case {
    const char* mode;
    double size;
    ent::PositionSide side;
  };
  // A one-way position of 0 is closed; a hedge leg is named by its leg whatever its size.
  for (const auto& c :
       {Case{"single", -3, ent::PositionSide::OneWayShort}, Case{"single", 3, ent::PositionSide::OneWayLong},
        Case{"single", 0, ent::PositionSide::Closed}, Case{"dual_long", -3, ent::PositionSide::HedgeLong},
        Case{"dual_long", 0, ent::PositionSide::HedgeLong}, Case{"dual_short", 3, ent::PositionSide::HedgeShort},
        Case{"dual_short", 0, ent::PositionSide::HedgeShort}}) {
    auto p = rows[0];
    p.mode = c.mode;
    p.size = c.size;
    const auto u = records::into_unified(p, m, Exchange::GateIoLinear);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->position_side, c.side) << c.mode;
    EXPECT_DOUBLE_EQ(u->quantity, std::abs(c.size) * 0.0001);
  }
  auto portfolio = rows[0];
  portfolio.mode = "portfolio";
  EXPECT_EQ(records::into_unified(portfolio, m, Exchange::GateIoLinear).error().display(),
            "Unknown position mode: portfolio");
  auto leveraged = rows[0];
  leveraged.leverage = 10;
  EXPECT_EQ(records::into_unified(leveraged, m, Exchange::GateIoLinear)->margin, ent::PositionMargin::Isolated);
}

TEST(GateIoRecords, APositionCarriesTheLeverageItsReplyNames) {
  // The documented reply names its leverage "lever" (and has no "leverage"); older replies send
  // "leverage". 0 is cross margin, any other leverage isolated. A leverage the reply does not give
  // (absent, null, blank, no number) leaves leverage (0) and margin unknown, and the row is kept.
  const auto m = symbols();
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> keys;  // set (a JSON text) or left out (nullptr)
    double leverage;
    std::optional<ent::PositionMargin> margin;
  };
  const Case cases[] = {
      {"as documented", {}, 0, ent::PositionMargin::Cross},
      {"lever 10", {{"lever", R"("10")"}}, 10, ent::PositionMargin::Isolated},
      {"leverage 5 only", {{"lever", nullptr}, {"leverage", R"("5")"}}, 5, ent::PositionMargin::Isolated},
      {"leverage 0 only", {{"lever", nullptr}, {"leverage", "0"}}, 0, ent::PositionMargin::Cross},
      {"both: leverage first", {{"lever", R"("10")"}, {"leverage", R"("3")"}}, 3, ent::PositionMargin::Isolated},
      {"neither", {{"lever", nullptr}}, 0, std::nullopt},
      {"lever null", {{"lever", "null"}}, 0, std::nullopt},
      {"leverage blank", {{"lever", nullptr}, {"leverage", R"("")"}}, 0, std::nullopt},
      {"lever no number", {{"lever", R"("abc")"}}, 0, std::nullopt},
      {"leverage no number, lever 10", {{"lever", R"("10")"}, {"leverage", R"("abc")"}}, 10,
       ent::PositionMargin::Isolated},
      // A number that is no leverage is unknown too.
      {"lever NaN", {{"lever", R"("NaN")"}}, 0, std::nullopt},
      {"leverage inf only", {{"lever", nullptr}, {"leverage", R"("inf")"}}, 0, std::nullopt},
      {"lever -3", {{"lever", R"("-3")"}}, 0, std::nullopt},
      {"leverage -3, lever 10", {{"lever", R"("10")"}, {"leverage", "-3"}}, 10, ent::PositionMargin::Isolated},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto doc = *json::parse(data_file("futures_usdt_positions.docexample.json"));
    auto& row = doc.as_array().front();
    for (const auto& [key, value] : c.keys) {
      std::erase_if(row.as_object(), [&](const json::Member& member) { return member.first == key; });
      if (value) row[key] = *json::parse(value);
    }
    const auto rows = read<std::vector<records::Position>>(json::serialize(doc));
    ASSERT_EQ(rows.size(), 1u);
    const auto u = records::into_unified(rows[0], m, Exchange::GateIoLinear);
    ASSERT_TRUE(u) << u.error().display();
    EXPECT_EQ(u->leverage, c.leverage);
    EXPECT_EQ(u->margin, c.margin);
    // The position itself as the row says: 9440 contracts of 0.0001 BTC are 0.944 (the product of
    // doubles, 0.9440000000000001, is not what the venue said).
    EXPECT_EQ(rows[0].size, -9440);
    EXPECT_EQ(u->quantity, 0.944);
  }
  // A push's leverage reads the same way, under either name.
  const auto push =
      read<records::PositionPush>(R"({"contract":"BTC_USDT","size":-10,"mode":"single","leverage":"abc"})");
  EXPECT_EQ(push.leverage, std::nullopt);
  const auto lever = read<records::PositionPush>(
      R"({"contract":"BTC_USDT","size":-10,"mode":"single","leverage":"NaN","lever":"5"})");
  EXPECT_EQ(lever.leverage, std::nullopt);
  EXPECT_EQ(lever.lever, 5);
}

TEST(GateIoRecords, PositionPushesReadAsDocumented) {
  // Both documented pushes send "size" and "user" as texts.
  for (const char* file : {"ws_futures_positions_update.docexample.json", "ws_futures_positions_update.vendordoc.json"}) {
    const auto doc = *json::parse(data_file(file));
    const auto rows = read<std::vector<records::PositionPush>>(json::serialize(*doc.find("result")));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].mode, "single");
    EXPECT_EQ(rows[0].time_ms, 1628736848321u);
    EXPECT_TRUE(rows[0].user->starts_with("110"));
  }
  EXPECT_EQ(read<records::PositionPush>(R"({"contract":"BTC_USD","size":-10,"mode":"dual_short","user":110})").user,
            "110");
}

TEST(GateIoRecords, OrderBookLevelsAndTimes) {
  const auto book = read<records::OrderBook>(data_file("futures_usdt_order_book.docexample.json"));
  ASSERT_EQ(book.asks.size(), 2u);
  EXPECT_EQ(book.bids[0].s, 150);
  const auto arrays = read<records::OrderBook>(R"({"asks":[["1.5",2]],"bids":[],"update":12.7})");
  const auto u = records::into_unified(arrays, ent::CurrencyPair("DOGE", "USDT"), symbols(), Exchange::GateIoLinear);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->asks[0].quantity, 20);
  EXPECT_EQ(u->timestamp, *qz_core::utils::time::get_datetime_from_millis(12700));
}

TEST(GateIoRecords, AccountsReadUnderEitherKeyAndConvert) {
  const auto cross = read<records::CrossMarginAccount>(data_file("margin_cross_accounts.docexample.json"));
  EXPECT_EQ(cross.account_is_locked, false);
  EXPECT_EQ(cross.total_value, 230.94621713);
  EXPECT_EQ(read<records::CrossMarginAccount>(R"({"balances":{},"account_is_locked":true,"total_value":"1"})").total_value,
            1);
  EXPECT_FALSE(json::from_str<records::CrossMarginAccount>(R"({"balances":{},"locked":true,"account_is_locked":true})"));
  const auto balances = records::into_unified(
      read<records::CrossMarginAccount>(
          R"({"balances":{"USDT":{"available":"10","freeze":"2"},"BTC":{"available":"1"}},"total_initial_margin":"3"})"),
      Exchange::GateIoSpot);
  ASSERT_EQ(balances.size(), 2u);
  EXPECT_EQ(balances[1].coin, "USDT");
  EXPECT_EQ(balances[1].wallet_balance, 12);
  EXPECT_EQ(balances[1].available_balance, 10);
  EXPECT_EQ(balances[0].initial_margin, 3);

  const auto futures = read<records::FuturesAccount>(data_file("futures_usdt_accounts.docexample.json"));
  const auto one = records::into_unified(futures, Exchange::GateIoInverse);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].coin, "USDT");
  EXPECT_DOUBLE_EQ(*one[0].margin_balance, 9707.803567115145 + 3371.248828);
}

}  // namespace
