/*
 * Checks how a currency pair is split out of a text, spelled as a venue's symbol, and kept as JSON
 * and as a hash key. The first two tests walk tables and stream the row into a failure, so the
 * failing row can be told. Refused input is compared by its full error text.
 */
#include <unordered_map>

#include <gtest/gtest.h>

#include "qz-core/src/domain/exchanges/entities/currency_pair.hpp"

namespace json = qz_core::utils::json;
using namespace qz_core::domain::exchanges::entities;

TEST(CurrencyPair, Construct) {
  struct Case {
    const char* text;
    std::initializer_list<std::string_view> seps;
    const char* base;
    const char* quote;
  };
  // Separators are tried in the order listed, not by their place in the text: ETH-USD/T splits at
  // the slash, giving ETH-USD and T. Pieces after the second are dropped (BTC-USDT-SWAP), and an
  // empty piece counts, so BTC//USDT has an empty quote.
  const Case ok[] = {
      {"BTC/USDT", {"/"}, "BTC", "USDT"},     {"BTC-USDT-SWAP", {"-"}, "BTC", "USDT"},
      {"ETH-USD/T", {"/", "-", "_"}, "ETH-USD", "T"}, {"/USDT", {"/"}, "", "USDT"},
      {"BTC/", {"/"}, "BTC", ""},             {"BTC//USDT", {"/"}, "BTC", ""},
      {"BTC_USDT", {"/", "-", "_"}, "BTC", "USDT"},   {"BTC→USDT", {"→"}, "BTC", "USDT"},
  };
  for (const auto& c : ok) {
    auto p = CurrencyPair::construct(c.text, c.seps);
    ASSERT_TRUE(p) << c.text;
    EXPECT_EQ(p->base, c.base) << c.text;
    EXPECT_EQ(p->quote, c.quote) << c.text;
  }
  EXPECT_EQ(CurrencyPair::construct("BTCUSDT", {"/"}).error().display(), "Invalid symbol: BTCUSDT");
  EXPECT_EQ(CurrencyPair::construct("", {"/"}).error().display(), "Invalid symbol: ");
  // With no separators to try, even a text with a slash is refused.
  EXPECT_EQ(CurrencyPair::construct("BTC/USDT", {}).error().display(), "Invalid symbol: BTC/USDT");
}

TEST(CurrencyPair, SymbolByExchange) {
  const CurrencyPair btc_usdt("BTC", "USDT"), btc_usd("BTC", "USD"), eth_usdt("ETH", "USDT"), btc("BTC", ""),
      eth("ETH", ""), eth_usdc("ETH", "USDC"), btc_lower_usd("BTC", "usd"), lower_btc("btc", "USDT");
  struct Case {
    // A reference, so the pairs have to outlive the table.
    const CurrencyPair& pair;
    Exchange exchange;
    const char* symbol;
  };
  // Suffixes depend on the exact quote: BinanceInverse adds _PERP for USD but not for usd or USDT.
  // KucoinLinear turns BTC into XBT but leaves btc alone, and adds M after USDT, not after USDC or
  // an empty quote.
  const Case cases[] = {
      {btc_usdt, Exchange::BinanceSpot, "BTCUSDT"},       {btc_usdt, Exchange::BybitLinear, "BTCUSDT"},
      {btc_usdt, Exchange::ParadigmFutureSpreadDashboard, "BTCUSDT"},
      {btc_usdt, Exchange::MexcSpot, "BTCUSDT"},          {btc, Exchange::BybitInverse, "BTC"},
      {btc_usdt, Exchange::BinanceInverse, "BTCUSDT"},    {btc_usd, Exchange::BinanceInverse, "BTCUSD_PERP"},
      {btc_lower_usd, Exchange::BinanceInverse, "BTCusd"}, {btc, Exchange::BinanceInverse, "BTC"},
      {btc_usdt, Exchange::OkxSpot, "BTC-USDT"},          {btc_usdt, Exchange::BybitOption, "BTC-USDT"},
      {btc, Exchange::KucoinSpotMargin, "BTC"},           {btc_usdt, Exchange::OkxLinear, "BTC-USDT-SWAP"},
      {btc_usd, Exchange::OkxInverse, "BTC-USD-SWAP"},    {btc, Exchange::OkxInverse, "BTC-SWAP"},
      {btc_usdt, Exchange::KucoinLinear, "XBTUSDTM"},     {btc_usd, Exchange::KucoinInverse, "XBTUSDM"},
      {eth_usdt, Exchange::KucoinLinear, "ETHUSDTM"},     {lower_btc, Exchange::KucoinLinear, "btcUSDTM"},
      {btc, Exchange::KucoinLinear, "XBT"},               {eth, Exchange::KucoinLinear, "ETH"},
      {eth_usdc, Exchange::KucoinLinear, "ETHUSDC"},      {btc_usdt, Exchange::GateIoLinear, "BTC_USDT"},
      {btc_usdt, Exchange::BitmartSpot, "BTC_USDT"},      {btc_usdt, Exchange::MexcLinear, "BTC_USDT"},
      {btc, Exchange::GateIoSpot, "BTC"},                 {btc_usdt, Exchange::GmexSpot, "BTC/USDT"},
      {btc, Exchange::GmexSpot, "BTC"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.pair.symbol_by_exchange(c.exchange), c.symbol) << exchange_name(c.exchange) << " " << c.pair.to_string();
  // An empty quote takes the separator with it, so the result is not "BTC-".
  EXPECT_EQ(btc.symbol("-"), "BTC");
  EXPECT_EQ(btc_usdt.symbol(), "BTCUSDT");
}

TEST(CurrencyPair, TextAndJson) {
  CurrencyPair p("BTC", "USDT");
  EXPECT_EQ(fmt::format("{}", p), "BTC/USDT");
  EXPECT_EQ(p.debug(), R"(CurrencyPair { base: "BTC", quote: "USDT" })");
  EXPECT_EQ(json::to_string(p), R"("BTC/USDT")");
  EXPECT_EQ(json::from_str<CurrencyPair>(R"("BTC-USDT")"), p);
  EXPECT_EQ(json::from_str<CurrencyPair>(R"("BTC_USDT")"), p);
  CurrencyPair lone("BTC", "");
  // The trailing slash has to stay, since a text without a separator is refused on reading, as
  // BTCUSDT is below.
  EXPECT_EQ(json::to_string(lone), R"("BTC/")");
  EXPECT_EQ(json::from_str<CurrencyPair>(json::to_string(lone)), lone);
  EXPECT_EQ(json::from_str<CurrencyPair>("42").error().message,
            "invalid type: integer `42`, expected string for CurrencyPair");
  EXPECT_EQ(json::from_str<CurrencyPair>(R"("BTCUSDT")").error().message,
            R"(invalid value: string "BTCUSDT", expected symbol such as BTC/USD or BTC-USD or BTC_USD)");

  std::unordered_map<CurrencyPair, int> by_pair;
  by_pair[p] = 1;
  // Keys differ by case, so this must not overwrite the 1 stored under BTC.
  by_pair[CurrencyPair("btc", "USDT")] = 2;
  EXPECT_EQ(by_pair.size(), 2u);
  EXPECT_EQ(by_pair.at(CurrencyPair("BTC", "USDT")), 1);
}
