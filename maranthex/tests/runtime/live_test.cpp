// The live side's pure pieces: how a live row is handled, and the exchange-keys file.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "maranthex/src/runtime/live.hpp"

namespace {

using namespace maranthex::runtime;
using live::RowKind;

TEST(LiveRowKind, CandlesNeedTheExactFirstPartAndAConfirmField) {
  struct Case {
    const char* topic;
    std::optional<const char*> confirm;
    RowKind want;
  } cases[] = {
      {"candles-1m-BTC/USDT-bybit|Normalized", "false", RowKind::OpenCandle},
      {"candles-1m-BTC/USDT-bybit|Normalized", "true", RowKind::ClosedCandle},
      {"candles-1m-BTC/USDT-bybit", "False", RowKind::ClosedCandle},
      {"candles-1m-BTC/USDT-bybit", "", RowKind::ClosedCandle},
      {"candles-1m-BTC/USDT-bybit", std::nullopt, RowKind::Data},
      {"Candles-1m-BTC/USDT-bybit", "true", RowKind::Data},
      {"candlesticks-1m-BTC/USDT-bybit", "true", RowKind::Data},
      {"XRP|XRPUSDT|funding_rate?symbol=XRPUSDT|Normalized", "true", RowKind::Data},
      {"invalid_topic", std::nullopt, RowKind::Data},
  };
  for (const auto& c : cases) {
    live::RowMap row{{"start", "1"}};
    if (c.confirm) row.emplace("confirm", *c.confirm);
    EXPECT_EQ(live::row_kind(c.topic, row), c.want) << c.topic << " confirm=" << c.confirm.value_or("<none>");
  }
}

class KeysFile : public ::testing::Test {
 protected:
  std::string write(const std::string& text) {
    std::ofstream(path_, std::ios::binary) << text;
    return path_.string();
  }
  void TearDown() override { std::filesystem::remove(path_); }
  std::filesystem::path path_ = std::filesystem::temp_directory_path() /
                                ("keys-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                                 std::to_string(reinterpret_cast<std::uintptr_t>(this)) + ".json");
};

TEST_F(KeysFile, KeepsTheFilesOrderAndChecksTheNetwork) {
  auto path = write(R"([{"exchange": "bybit_linear", "api_key": "a", "api_secret": "s", "environment": "testnet"},
                        ["bybit_spot", "b", "t", "testnet"]])");
  auto read = live::read_keys_file(path, false);
  ASSERT_TRUE(read) << read.error().display();
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ((*read)[0].api_key(), "a");
  EXPECT_EQ((*read)[1].api_key(), "b");
  auto wrong = live::read_keys_file(path, true);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().display(),
            "Conflicting environment in retrieved api keys (exchange-keys file " + path + ")");  // names the file
  EXPECT_TRUE(live::read_keys_file(write("[]"), true));
}

TEST_F(KeysFile, ReaderErrorsNameFieldsNotValues) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {R"([{"exchange": "bybit_linear", "api_key": "SECRET1", "api_secret": 12345, "environment": "testnet"}])",
       "invalid type: integer, expected a string"},
      {R"([{"exchange": "bybit_linear", "api_key": "SECRET1", "api_secret": "SECRET2", "environment": "SECRET3"}])",
       "unknown variant"},
      {R"([{"exchange": "bybit_linear", "api_key": "SECRET1", "environment": "testnet"}])", "missing field `api_secret`"},
      {"\xff\xfe", "stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    auto read = live::read_keys_file(write(c.text), false);
    ASSERT_FALSE(read) << c.text;
    const std::string text = read.error().display();
    EXPECT_NE(text.find(c.want), std::string::npos) << text;
    EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
    EXPECT_EQ(text.find("12345"), std::string::npos) << text;
  }
}

}  // namespace
