// Recorded Bybit V5 replies (tests/data/bybit/recorded, copied from real venue answers) read
// through the readers and conversions the clients use: fields the venue sends as null or
// leaves out must not cost a whole list.
#include <gtest/gtest.h>

#include <functional>

#include "qz-exchanges/src/bybit/records.hpp"
#include "qz-exchanges/tests/bybit/fake_bybit.hpp"

namespace {

namespace bm = qz_exchanges::bybit::records;
namespace ent = qz_core::domain::exchanges::entities;
namespace json = qz_core::utils::json;

// Takes the bare stem and adds folder and extension: "http_get_positions" asks data_file for
// "recorded/http_get_positions.json". The raw text comes back unparsed, so each test picks the
// record type it reads it as.
std::string recorded(const std::string& name) { return bybit_test::data_file("recorded/" + name + ".json"); }

// Reads the text as T; "" on success, else the reader's error.
template <class T>
std::string reads(const std::string& text) {
  // The parsed value is dropped here; only whether T could be read matters. Every instantiation
  // has the same signature whatever T is, which lets readers of different types sit in one table.
  auto r = json::from_str<T>(text);
  return r ? std::string() : r.error().display();
}

// Each row pairs a recording with the record type it must parse as, envelope included. The last
// row reads a bare Position, with no envelope around it. A new recording is covered here only once
// it has a row.
TEST(RecordedReplies, EveryReplyReadsThroughItsReader) {
  const std::vector<std::pair<std::string, std::function<std::string(const std::string&)>>> cases = {
      {"http_get_instruments_linear", reads<bm::Response<bm::InstrumentPage>>},
      {"http_get_instruments_inverse", reads<bm::Response<bm::InstrumentPage>>},
      {"http_get_instruments_inverse_symbol_type", reads<bm::Response<bm::InstrumentPage>>},
      {"http_get_instruments_option", reads<bm::Response<bm::GetOptionSymbolResult>>},
      {"http_get_instruments_option_symbol_id", reads<bm::Response<bm::GetOptionSymbolResult>>},
      {"http_get_instruments_spot", reads<bm::Response<bm::GetSpotSymbolResult>>},
      {"http_get_instruments_spot_xstocks", reads<bm::Response<bm::GetSpotSymbolResult>>},
      {"http_get_orders_realtime", reads<bm::Response<bm::GetOrderResult>>},
      {"http_get_orders_history", reads<bm::Response<bm::GetOrderResult>>},
      {"http_get_order_partially_filled_rejected", reads<bm::Response<bm::GetOrderResult>>},
      {"http_get_positions", reads<bm::Response<bm::GetPositionResult>>},
      {"http_get_wallet_balance", reads<bm::Response<bm::GetBalanceResult>>},
      {"http_get_wallet_balance_spot_short", reads<bm::Response<bm::GetBalanceResult>>},
      {"http_get_orderbook", reads<bm::Response<bm::OrderBookSnapShotData>>},
      {"ws_account_position", reads<bm::PrivateWsResponse<std::vector<bm::Position>>>},
      {"ws_account_position_short", reads<bm::PrivateWsResponse<std::vector<bm::Position>>>},
      {"ws_account_position_with_open_time", reads<bm::Position>},
  };
  for (const auto& [name, read] : cases) {
    const std::string text = recorded(name);
    // An empty recording ends the whole test, while a reader error below is only noted and the
    // loop goes on, so one run can list several unreadable replies by name.
    ASSERT_FALSE(text.empty()) << name;
    EXPECT_EQ(read(text), "") << name;
  }
}

TEST(RecordedReplies, OpenOrdersWithNullTextsConvert) {
  auto reply = json::from_str<bm::Response<bm::GetOrderResult>>(recorded("http_get_orders_realtime"));
  ASSERT_TRUE(reply) << reply.error().display();
  // The listing names no category; the client takes its own.
  EXPECT_EQ(reply->result.category, "");
  // Must be set before the conversion, which is given only this result and would otherwise see the
  // empty category checked above.
  reply->result.category = "linear";
  auto orders = bm::into_unified(reply->result);
  ASSERT_TRUE(orders) << orders.error().display();
  // Fatal on purpose: the lines below index element 1.
  ASSERT_EQ(orders->size(), 2u);
  EXPECT_EQ((*orders)[1].exchange_order_id.value, "open-order-2");
  // Compared exactly, so a conversion that rounds or scales the price off 3940.42 fails.
  EXPECT_EQ((*orders)[1].price, 3940.42);
  const auto& row = reply->result.list[0];
  // Absence shows in two ways: this text field becomes an empty string, while the two figures
  // below stay empty optionals.
  EXPECT_EQ(row.block_trade_id, "");
  EXPECT_FALSE(row.avg_price.has_value());
  EXPECT_FALSE(row.order_iv.has_value());
}

TEST(RecordedReplies, CoinRowsWithoutMarginFiguresKeepTheirBalances) {
  auto reply = json::from_str<bm::Response<bm::GetBalanceResult>>(recorded("http_get_wallet_balance"));
  ASSERT_TRUE(reply) << reply.error().display();
  const auto& coins = reply->result.list.at(0).coin;
  ASSERT_EQ(coins.size(), 3u);
  // An empty optional never equals 0.0, so this demands a figure that is present and zero. The
  // next coin has none at all, and the two cases must stay distinct.
  EXPECT_EQ(coins[0].total_order_im, 0.0);
  EXPECT_FALSE(coins[1].total_order_im.has_value());
  EXPECT_FALSE(coins[1].total_position_im.has_value());
  EXPECT_FALSE(coins[1].total_position_mm.has_value());
  auto balances = bm::into_unified(reply->result, ent::Exchange::BybitLinear);
  // Three coins in, three balances out: the row without margin figures is neither dropped nor
  // fatal, and it keeps its place at index 1.
  ASSERT_EQ(balances.size(), 3u);
  EXPECT_EQ(balances[1].coin, "USDT");
  EXPECT_EQ(balances[1].wallet_balance, 1000.5);
}

TEST(RecordedReplies, InstrumentsAndPositionsConvert) {
  auto page = json::from_str<bm::Response<bm::InstrumentPage>>(recorded("http_get_instruments_linear"));
  ASSERT_TRUE(page);
  // The instrument page is rewrapped with an explicit category to form the conversion's input. The
  // resulting symbols are needed again below, since converting a position takes them as an
  // argument.
  auto symbols = bm::into_unified(bm::GetFuturesSymbolResult{"linear", page->result.list});
  ASSERT_TRUE(symbols) << symbols.error().display();
  auto positions = json::from_str<bm::Response<bm::GetPositionResult>>(recorded("http_get_positions"));
  ASSERT_TRUE(positions);
  for (const auto& row : positions->result.list) {
    // Positions and instruments come from separate recordings, so a position whose symbol is not
    // among the converted ones is passed over, not counted as a failure.
    if (!symbols->contains(row.symbol)) continue;
    auto p = bm::into_unified(row, ent::Exchange::BybitLinear, *symbols);
    // The streamed message is evaluated only when the check fails, so error() is not called on a
    // result that holds a value.
    EXPECT_TRUE(p) << row.symbol << ": " << p.error().display();
  }
  auto spot = json::from_str<bm::Response<bm::GetSpotSymbolResult>>(recorded("http_get_instruments_spot"));
  ASSERT_TRUE(spot);
  auto spots = bm::into_unified(spot->result);
  ASSERT_TRUE(spots) << spots.error().display();
  // Equal sizes show that no spot row was dropped or merged on the way. The option check below
  // asks only that the conversion succeeds.
  EXPECT_EQ(spots->size(), spot->result.list.size());
  auto option = json::from_str<bm::Response<bm::GetOptionSymbolResult>>(recorded("http_get_instruments_option"));
  ASSERT_TRUE(option);
  auto options = bm::into_unified(option->result);
  EXPECT_TRUE(options) << options.error().display();
}

}  // namespace
