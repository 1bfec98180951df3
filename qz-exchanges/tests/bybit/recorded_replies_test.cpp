// Recorded Bybit V5 replies (tests/data/bybit/recorded, copied from real venue answers) read
// through the readers and conversions the clients use: fields the venue sends as null or
// leaves out must not cost a whole list.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "qz-exchanges/src/bybit/records.hpp"
#include "qz-exchanges/tests/bybit/fake_bybit.hpp"

namespace {

namespace bm = qz_exchanges::bybit::records;
namespace ent = qz_core::domain::exchanges::entities;
namespace json = qz_core::utils::json;

std::string recorded(const std::string& name) { return bybit_test::data_file("recorded/" + name + ".json"); }

// Reads the text as T; "" on success, else the reader's error.
template <class T>
std::string reads(const std::string& text) {
  auto r = json::from_str<T>(text);
  return r ? std::string() : r.error().display();
}

using Check = std::function<std::string(const std::string&)>;

// The recorded replies the clients read, each with its reader.
const std::vector<std::pair<std::string, Check>>& read_cases() {
  static const std::vector<std::pair<std::string, Check>> cases = {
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
  return cases;
}

TEST(RecordedReplies, EveryReplyReadsThroughItsReader) {
  for (const auto& [name, read] : read_cases()) {
    const std::string text = recorded(name);
    ASSERT_FALSE(text.empty()) << name;
    EXPECT_EQ(read(text), "") << name;
  }
}

TEST(RecordedReplies, OpenOrdersWithNullTextsConvert) {
  auto reply = json::from_str<bm::Response<bm::GetOrderResult>>(recorded("http_get_orders_realtime"));
  ASSERT_TRUE(reply) << reply.error().display();
  // The listing names no category; the client takes its own.
  EXPECT_EQ(reply->result.category, "");
  reply->result.category = "linear";
  auto orders = bm::into_unified(reply->result);
  ASSERT_TRUE(orders) << orders.error().display();
  ASSERT_EQ(orders->size(), 2u);
  EXPECT_EQ((*orders)[1].exchange_order_id.value, "open-order-2");
  EXPECT_EQ((*orders)[1].price, 3940.42);
  const auto& row = reply->result.list[0];
  EXPECT_EQ(row.block_trade_id, "");
  EXPECT_FALSE(row.avg_price.has_value());
  EXPECT_FALSE(row.order_iv.has_value());
}

TEST(RecordedReplies, CoinRowsWithoutMarginFiguresKeepTheirBalances) {
  auto reply = json::from_str<bm::Response<bm::GetBalanceResult>>(recorded("http_get_wallet_balance"));
  ASSERT_TRUE(reply) << reply.error().display();
  const auto& coins = reply->result.list.at(0).coin;
  ASSERT_EQ(coins.size(), 3u);
  EXPECT_EQ(coins[0].total_order_im, 0.0);
  EXPECT_FALSE(coins[1].total_order_im.has_value());
  EXPECT_FALSE(coins[1].total_position_im.has_value());
  EXPECT_FALSE(coins[1].total_position_mm.has_value());
  auto balances = bm::into_unified(reply->result, ent::Exchange::BybitLinear);
  ASSERT_EQ(balances.size(), 3u);
  EXPECT_EQ(balances[1].coin, "USDT");
  EXPECT_EQ(balances[1].wallet_balance, 1000.5);
}

TEST(RecordedReplies, InstrumentsAndPositionsConvert) {
  auto page = json::from_str<bm::Response<bm::InstrumentPage>>(recorded("http_get_instruments_linear"));
  ASSERT_TRUE(page);
  auto symbols = bm::into_unified(bm::GetFuturesSymbolResult{"linear", page->result.list});
  ASSERT_TRUE(symbols) << symbols.error().display();
  auto positions = json::from_str<bm::Response<bm::GetPositionResult>>(recorded("http_get_positions"));
  ASSERT_TRUE(positions);
  for (const auto& row : positions->result.list) {
    if (!symbols->contains(row.symbol)) continue;
    auto p = bm::into_unified(row, ent::Exchange::BybitLinear, *symbols);
    EXPECT_TRUE(p) << row.symbol << ": " << p.error().display();
  }
  auto spot = json::from_str<bm::Response<bm::GetSpotSymbolResult>>(recorded("http_get_instruments_spot"));
  ASSERT_TRUE(spot);
  auto spots = bm::into_unified(spot->result);
  ASSERT_TRUE(spots) << spots.error().display();
  EXPECT_EQ(spots->size(), spot->result.list.size());
  auto option = json::from_str<bm::Response<bm::GetOptionSymbolResult>>(recorded("http_get_instruments_option"));
  ASSERT_TRUE(option);
  auto options = bm::into_unified(option->result);
  EXPECT_TRUE(options) << options.error().display();
}

// The other recorded samples: what the system does not read, and why. Each check shows the
// sample is what its row says (a V5 reply, a push of that topic).
std::string v5_reply(const std::string& text) {
  auto doc = json::parse(text);
  return doc && doc->is_object() && doc->find("retCode") ? std::string() : std::string("not a V5 reply");
}
Check push_of(std::string topic) {
  return [topic](const std::string& text) -> std::string {
    auto doc = json::parse(text);
    if (!doc || !doc->is_object() || !doc->find("topic")) return "not a push";
    return doc->find("topic")->as_string().starts_with(topic) ? "" : "a push of another topic";
  };
}

struct NotRead {
  Check check;
  const char* why;
};

const std::map<std::string, NotRead>& not_read() {
  static constexpr const char* kOrderStream =
      "read by the private order stream (exchange/bybit), whose tests feed it every recorded order and execution push";
  static constexpr const char* kAccountAdmin = "the system manages no sub-accounts or API keys";
  static constexpr const char* kPublic =
      "the system has no public Bybit stream: candles come from the data service, books and prices over REST";
  static const std::map<std::string, NotRead> table = {
      {"http_get_account_info", {v5_reply, "the system reads no account settings"}},
      {"http_get_executions", {v5_reply, "executions reach the system over the private order stream"}},
      {"http_get_fee_rate", {v5_reply, "the system reads no fee rates"}},
      {"http_get_funding_history", {v5_reply, "funding rates are read from the tickers, not the history"}},
      {"http_get_klines_linear", {v5_reply, "candles come from the data service"}},
      {"http_get_trades_recent", {v5_reply, "the system reads no public trades"}},
      {"http_get_user_escrow_sub_members", {v5_reply, kAccountAdmin}},
      {"http_get_user_query_api", {v5_reply, kAccountAdmin}},
      {"http_get_user_sub_apikeys", {v5_reply, kAccountAdmin}},
      {"http_get_user_sub_members", {v5_reply, kAccountAdmin}},
      {"http_get_user_sub_members_paged", {v5_reply, kAccountAdmin}},
      {"http_post_user_update_master_api", {v5_reply, kAccountAdmin}},
      {"http_post_user_update_sub_api", {v5_reply, kAccountAdmin}},
      {"ws_account_execution", {push_of("execution"), kOrderStream}},
      {"ws_account_execution_adl", {push_of("execution"), kOrderStream}},
      {"ws_account_execution_fast",
       {push_of("execution.fast"), "the order stream follows \"execution\", not \"execution.fast\""}},
      {"ws_account_execution_fast_envelope_id",
       {push_of("execution.fast"), "the order stream follows \"execution\", not \"execution.fast\""}},
      {"ws_account_order", {push_of("order"), kOrderStream}},
      {"ws_account_order_buy_stop_market", {push_of("order"), kOrderStream}},
      {"ws_account_order_filled", {push_of("order"), kOrderStream}},
      {"ws_account_order_limit_if_touched", {push_of("order"), kOrderStream}},
      {"ws_account_order_market_if_touched", {push_of("order"), kOrderStream}},
      {"ws_account_order_sell_market_if_touched", {push_of("order"), kOrderStream}},
      {"ws_account_order_stop_limit", {push_of("order"), kOrderStream}},
      {"ws_account_order_stop_loss", {push_of("order"), kOrderStream}},
      {"ws_account_order_stop_market", {push_of("order"), kOrderStream}},
      {"ws_account_order_take_profit", {push_of("order"), kOrderStream}},
      {"ws_account_wallet", {push_of("wallet"), "balances are read over REST"}},
      {"ws_account_wallet_locked_exceeds_total", {push_of("wallet"), "balances are read over REST"}},
      {"ws_account_wallet_small_order", {push_of("wallet"), "balances are read over REST"}},
      // The stream replies are judged by the position streams' message builder (its tests).
      {"ws_auth_failure", {v5_reply, "the login reply is judged by the stream's message builder"}},
      {"ws_auth_success", {v5_reply, "the login reply is judged by the stream's message builder"}},
      {"ws_subscription_ack",
       {[](const std::string& t) { return json::parse(t) ? "" : "no JSON"; }, "judged by the stream's message builder"}},
      {"ws_subscription_failure",
       {[](const std::string& t) { return json::parse(t) ? "" : "no JSON"; }, "judged by the stream's message builder"}},
      {"ws_order_response", {v5_reply, "orders are placed over REST, not the stream's order operations"}},
      {"ws_kline", {push_of("kline"), kPublic}},
      {"ws_orderbook_delta", {push_of("orderbook"), kPublic}},
      {"ws_orderbook_snapshot", {push_of("orderbook"), kPublic}},
      {"ws_public_trade", {push_of("trade"), kPublic}},
      {"ws_ticker_linear", {push_of("tickers"), kPublic}},
      {"ws_ticker_option", {push_of("tickers"), kPublic}},
  };
  return table;
}

TEST(RecordedReplies, EverySampleReadsOrIsNotReadForAStatedReason) {
  std::set<std::string> read;
  for (const auto& [name, check] : read_cases()) read.insert(name);
  const std::filesystem::path folder =
      std::filesystem::path(QZ_SOURCE_DIR) / "qz-exchanges/tests/data/bybit/recorded";
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().stem().string();
    if (read.contains(name)) continue;
    auto row = not_read().find(name);
    if (row == not_read().end()) {
      ADD_FAILURE() << name << " has no row: say how it reads or why it is not read";
      continue;
    }
    EXPECT_EQ(row->second.check(recorded(name)), "") << name << " (not read: " << row->second.why << ")";
  }
}

}  // namespace
