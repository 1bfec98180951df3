// The records of the Binance user-data streams: the options account push (recorded and edited)
// and what the position listeners take as a push.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "qz-exchanges/src/binance/ws/records.hpp"
#include "qz-exchanges/src/binance/ws/positions.hpp"
#include "qz-exchanges/tests/binance/samples.hpp"

namespace {

namespace json = qz_core::utils::json;
namespace owm = qz_exchanges::binance::ws::records;
namespace positions = qz_exchanges::binance::ws::positions;
using binance_test::data_file;
using binance_test::edited;
using binance_test::read_error;
using binance_test::read_ok;

// The same letter can mean different things in different rows: "a" is the margin asset of a
// balance and the average price of a position, so the keys are mapped per row type.
TEST(BinanceUserDataRecords, TheRecordedOptionsPushReads) {
  const auto push = read_ok<owm::AccountUpdate>(data_file("options/ws_BALANCE_POSITION_UPDATE.json"));
  EXPECT_EQ(push.event_type, "BALANCE_POSITION_UPDATE");
  EXPECT_EQ(push.event_time, 1762917544216u);
  ASSERT_EQ(push.account_info.size(), 1u);
  EXPECT_EQ(push.account_info[0].margin_asset, "USDT");  // "a" of a balance row
  EXPECT_EQ(push.account_info[0].asset_balance, 10000471.379409);
  EXPECT_EQ(push.account_info[0].unrealized_pnl_long, std::nullopt);
  ASSERT_EQ(push.positions_info.size(), 1u);
  // The recorded figures agree with each other: a size of -0.1 at an average price of 1200 makes
  // the value of -120.
  EXPECT_EQ(push.positions_info[0],
            (owm::PositionInfoUpdate{"BTC-251123-126000-C", -0.1, 0, -120, 1200}));  // "a": price
  EXPECT_TRUE(push.option_data.empty());
  EXPECT_EQ(json::debug::record(push.positions_info[0]),
            "PositionInfoUpdate { symbol: \"BTC-251123-126000-C\", position_size: -0.1, remain_position_size: 0.0, "
            "position_value: -120.0, avg_price: 1200.0 }");

  // The long keys, and a mixture, read to the same record.
  const std::string full =
      R"({"e":"BALANCE_POSITION_UPDATE","E":5,"B":[{"b":"1","m":"2","u":"3","U":null,"M":"4","i":"5","a":"USDT"}],)"
      R"("G":[{"ui":"BTCUSDT","d":1,"t":-0.5,"g":0.25,"v":2}],"P":[{"s":"X","c":"1","r":"1","p":"2","a":"3"}],"uid":7})";
  // The same push with the long names. Balance and position figures are texts while the option
  // figures and the id are numbers, and null leaves the long unrealized figure empty.
  const std::string long_keys =
      R"({"event_type":"BALANCE_POSITION_UPDATE","event_time":5,"account_info":[{"asset_balance":"1","position_value":"2",)"
      R"("unrealized_pnl":"3","unrealized_pnl_long":null,"maintenance_margin":"4","init_margin":"5","margin_asset":"USDT"}],)"
      R"("option_data":[{"underlying":"BTCUSDT","delta":1,"theta":-0.5,"gamma":0.25,"vega":2}],)"
      R"("positions_info":[{"symbol":"X","position_size":"1","remain_position_size":"1","position_value":"2","avg_price":"3"}],"id":7})";
  const auto a = read_ok<owm::AccountUpdate>(full);
  EXPECT_EQ(read_ok<owm::AccountUpdate>(long_keys), a);
  std::string mixed = full;
  // 7 is the length of the replaced text "uid":7. The other keys stay short, so one object mixes
  // both forms.
  mixed.replace(mixed.find(R"("uid":7)"), 7, R"("id":7)");
  EXPECT_EQ(read_ok<owm::AccountUpdate>(mixed), a);
  EXPECT_EQ(a.id, 7u);
  EXPECT_EQ(a.option_data[0].theta, -0.5);
}

TEST(BinanceUserDataRecords, OptionsPushReaderRules) {
  // Gives the recorded push as text with one edit applied, so a failure can be traced to that
  // edit.
  auto with = [](const std::function<void(json::Value&)>& edit) {
    return edited("options/ws_BALANCE_POSITION_UPDATE.json", edit);
  };
  struct Failure {
    std::string text;
    const char* error;  // a part of the reader's error
  };
  // A short and a long key fill the same field, so adding event_type beside e is a duplicate and
  // not an override. The erase counts on the file's member order, with the positions sixth. Number
  // forms are strict: the position and balance figures edited here must be texts, the option
  // figure a number, and uid a number that is not negative.
  const std::vector<Failure> failures = {
      {with([](json::Value& v) { v["event_type"] = json::Value("x"); }), "duplicate field `event_type`"},
      {with([](json::Value& v) { v.as_object().erase(v.as_object().begin() + 5); }), "missing field `positions_info`"},
      {with([](json::Value& v) { v["P"] = json::Value(nullptr); }), "invalid type"},
      {with([](json::Value& v) { v["P"].as_array()[0]["c"] = json::Value(1); }), "invalid type"},
      {with([](json::Value& v) { v["B"].as_array()[0]["b"] = json::Value(1); }), "invalid type"},
      {with([](json::Value& v) { v["G"] = *json::parse(R"([{"ui":"BTCUSDT","d":"1","t":0,"g":0,"v":0}])"); }),
       "invalid type"},
      {with([](json::Value& v) { v["uid"] = json::Value(-1); }), "invalid"},
      {with([](json::Value& v) { v["uid"] = json::Value("7"); }), "invalid type"},
      {data_file("options/ws_BALANCE_POSITION_UPDATE.json") + "x", ""},  // text after the push
      {"7", "expected struct AccountUpdate"},
  };
  for (const auto& f : failures)
    EXPECT_NE(read_error<owm::AccountUpdate>(f.text).find(f.error), std::string::npos) << f.text;

  // The long unrealized figure of a balance row: absent, a number, or a text as the venue writes it.
  struct Long {
    // JSON text to put under U; nullptr leaves the recorded row as it is, without a value there.
    const char* value;
    std::optional<double> expected;
  };
  for (const auto& c : std::vector<Long>{{nullptr, std::nullopt},
                                         {"null", std::nullopt},
                                         {R"("")", std::nullopt},
                                         {R"("UNKNOWN")", std::nullopt},
                                         {R"("INF")", INFINITY},
                                         {R"("1,234.5")", 1234.5},
                                         {"3", 3.0}}) {
    const auto text = with([&](json::Value& v) {
      if (c.value) v["B"].as_array()[0]["U"] = *json::parse(c.value);
    });
    // This field takes a number as well as a text, and a word such as UNKNOWN gives no value
    // instead of failing the push. Grouping commas are dropped: "1,234.5" reads as 1234.5.
    EXPECT_EQ(read_ok<owm::AccountUpdate>(text).account_info[0].unrealized_pnl_long, c.expected)
        << (c.value ? c.value : "absent");
  }
}

TEST(BinanceUserDataRecords, APushIsTheFramesObjectOrTheDataOfACombinedStream) {
  using Frame = qz_core::client::ws::transport::Frame;
  const auto plain = positions::push_value(Frame::text(R"({"e":"ACCOUNT_UPDATE"})"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->find("e")->as_string(), "ACCOUNT_UPDATE");
  // find reaches e at the top of the result, so the wrapper of the combined stream is already off
  // and callers handle one shape.
  const auto combined = positions::push_value(Frame::text(data_file("options/ws_ACCOUNT_UPDATE.json")));
  ASSERT_TRUE(combined);
  EXPECT_EQ(combined->find("e")->as_string(), "ACCOUNT_UPDATE");
  // Valid JSON is not enough: an array is no push. Text that does not parse and a ping frame give
  // nothing either.
  EXPECT_FALSE(positions::push_value(Frame::text("[1,2]")));
  EXPECT_FALSE(positions::push_value(Frame::text("not json")));
  EXPECT_FALSE(positions::push_value(Frame::ping()));
}

}  // namespace
