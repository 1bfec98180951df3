// The Gate.io spot records and sizing: pair lists as documented and as recorded, the smallest
// order quantity, and the unified order of each reply kind.
#include <gtest/gtest.h>

#include <cmath>

#include "qz-core/src/utils/json.hpp"
#include "qz-exchanges/src/gateio/spot/orders.hpp"
#include "qz-exchanges/tests/gateio/fake_gateio.hpp"

namespace {

namespace ent = qz_core::domain::exchanges::entities;
namespace json = qz_core::utils::json;
namespace sr = qz_exchanges::gateio::spot::records;
namespace so = qz_exchanges::gateio::spot::orders;

TEST(GateIoSpotRecords, PairListsReadAsDocumentedAndAsRecorded) {
  // The documentation sends precisions and start times as numbers, the venue as texts.
  for (const char* file : {"spot_currency_pairs.docexample.json", "spot_currency_pairs.trimmed.json"}) {
    SCOPED_TRACE(file);
    auto pairs = json::from_str<std::vector<sr::Pair>>(gateio_test::data_file(file));
    ASSERT_TRUE(pairs) << pairs.error().display();
    for (const auto& p : *pairs) EXPECT_TRUE(sr::into_unified(p, ent::Exchange::GateIoSpot)) << p.id;
  }
  sr::Pair wide;
  wide.id = "X_USDT";
  wide.precision = 19;
  auto refused = sr::into_unified(wide, ent::Exchange::GateIoSpot);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "The currency pair X_USDT has a precision beyond 18 decimals");
}

TEST(GateIoSpotRecords, TheSmallestQuantity) {
  struct Case {
    std::optional<double> min_base, min_quote;
    std::uint64_t amount_precision;
    double expected;
  };
  const Case cases[] = {
      {0.001, 5, 3, 0.001},            // the pair's own minimum
      {1, 5, 2, 0.01},                 // a minimum of 1: one unit of the last decimal
      {0.001, 1, 2, 0.01},             // a value minimum of 1 likewise
      {0.001, std::nullopt, 4, 0.0001},  // no value minimum
      {std::nullopt, 5, 0, 1},
      {0, 5, 6, 0},
  };
  for (const auto& c : cases) {
    sr::Pair p;
    p.min_base_amount = c.min_base;
    p.min_quote_amount = c.min_quote;
    p.amount_precision = c.amount_precision;
    EXPECT_DOUBLE_EQ(so::min_quantity(p), c.expected) << c.amount_precision;
  }
}

TEST(GateIoSpotRecords, OrdersConvertByTheirTypeAndSide) {
  ent::SymbolInfoMap symbols;
  ent::UnifiedSymbolInfo btc;
  btc.symbol = ent::CurrencyPair("BTC", "USDT");
  symbols.emplace("BTC_USDT", btc);
  struct Case {
    const char* reply;
    std::optional<ent::OrderType> type;
    std::optional<double> quantity;
  };
  const Case cases[] = {
      {R"({"id":"1","currency_pair":"BTC_USDT","type":"limit","side":"buy","amount":"3","price":"10","time_in_force":"ioc"})",
       ent::OrderType::limit(), 3},
      {R"({"id":"1","currency_pair":"BTC_USDT","order_type":"market","side":"sell","amount":3,"price":"0"})",
       ent::OrderType::market(), 3},
      {R"({"id":"1","currency_pair":"BTC_USDT","type":"market","side":"buy","amount":"100","price":"25"})",
       ent::OrderType::market(), 4},
      // An unfilled market buy reports price 0: its quantity in the base currency is unknown.
      {R"({"id":"1","currency_pair":"BTC_USDT","type":"market","side":"buy","amount":"100","price":"0"})",
       ent::OrderType::market(), std::nullopt},
      {R"({"id":"1","currency_pair":"BTC_USDT","side":"sell","amount":"1","time_in_force":"poc"})",
       ent::OrderType::limit(), 1},
      {R"({"id":"1","currency_pair":"BTC_USDT","amount":"1","time_in_force":"fok"})", ent::OrderType::market(), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    auto record = json::from_str<sr::CreateOrderResult>(c.reply);
    ASSERT_TRUE(record) << record.error().display();
    auto o = sr::order_of(*record, symbols, ent::Exchange::GateIoSpot);
    ASSERT_TRUE(o) << o.error().display();
    EXPECT_EQ(o->order_type, c.type);
    EXPECT_EQ(o->quantity, c.quantity);
    EXPECT_EQ(o->symbol, "BTC_USDT");
  }
  auto unknown = sr::order_of(*json::from_str<sr::CreateOrderResult>(R"({"id":"1","currency_pair":"ETH_USDT"})"), symbols, ent::Exchange::GateIoSpot);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().display(), "Cannot find symbol info for ETH_USDT in exchange gate_io_spot");
  EXPECT_FALSE(json::from_str<sr::GetOrderResult>(R"({"id":"1","currency_pair":"BTC_USDT","type":"limit","order_type":"limit"})"));
  // A listed order needs its side and amount; what else it holds reads as unknown when it does not
  // read, and an empty type as none (the time in force then tells it).
  EXPECT_FALSE(json::from_str<sr::GetOrderResult>(R"({"id":"1","currency_pair":"BTC_USDT","amount":"1"})"));
  EXPECT_FALSE(json::from_str<sr::GetOrderResult>(R"({"id":"1","currency_pair":"BTC_USDT","side":"buy"})"));
  auto listed = json::from_str<sr::GetOrderResult>(
      R"({"id":"1","currency_pair":"BTC_USDT","side":"buy","amount":"1","type":"","time_in_force":"ioc",)"
      R"("gt_discount":""})");
  ASSERT_TRUE(listed) << listed.error().display();
  EXPECT_EQ(sr::order_of(*listed, symbols, ent::Exchange::GateIoSpot)->order_type, ent::OrderType::market());
}

}  // namespace
