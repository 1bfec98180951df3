#include <algorithm>
#include <cctype>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "qz-core/src/domain/exchanges/entities/mod.hpp"

namespace json = qz_core::utils::json;
using namespace qz_core::domain::exchanges::entities;

namespace {

std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

const char* kAllNames =
    "`BinanceSpot`, `BinanceLinear`, `BinanceInverse`, `BinanceOption`, `BybitSpot`, `BybitLinear`, "
    "`BybitOption`, `BybitCopyTrade`, `BybitInverse`, `ZoomexLinear`, `ZoomexInverse`, `OkxSpot`, `OkxLinear`, "
    "`OkxInverse`, `OkxOption`, `KucoinSpot`, `KucoinLinear`, `KucoinInverse`, `GateIoSpot`, `GateIoLinear`, "
    "`GateIoInverse`, `GateIoOption`, `ParadigmFutureSpreadDashboard`, `BinanceSpotMargin`, `BybitSpotMargin`, "
    "`OkxSpotMargin`, `GateIoSpotMargin`, `KucoinSpotMargin`, `BitmartSpot`, `BitmartSpotMargin`, "
    "`BitmartLinear`, `BitmartInverse`, `MexcSpot`, `MexcLinear`, `MexcInverse`, `GmexSpot`";

json::Result<Exchange> read_exchange(const std::string& text) { return json::from_str<Exchange>(json::quote(text)); }

}  // namespace

TEST(Exchange, EverySpellingReadsAsItsKind) {
  // Name, written text and upper-case text of every kind, plus the further spellings.
  std::vector<std::pair<std::string, Exchange>> spellings;
  for (Exchange e : all_exchanges()) {
    spellings.emplace_back(std::string(exchange_name(e)), e);
    spellings.emplace_back(std::string(exchange_text(e)), e);
    spellings.emplace_back(upper(std::string(exchange_text(e))), e);
  }
  const std::pair<const char*, Exchange> further[] = {
      {"bybit_copytrade", Exchange::BybitCopyTrade},
      {"BYBIT_COPYTRADE", Exchange::BybitCopyTrade},
      {"gateio_spot", Exchange::GateIoSpot},
      {"GATEIO_SPOT", Exchange::GateIoSpot},
      {"gateio_linear", Exchange::GateIoLinear},
      {"GATEIO_LINEAR", Exchange::GateIoLinear},
      {"gateio_inverse", Exchange::GateIoInverse},
      {"GATEIO_INVERSE", Exchange::GateIoInverse},
      {"gateio_option", Exchange::GateIoOption},
      {"GATEIO_OPTION", Exchange::GateIoOption},
      {"paradigmFutureSpreadDashboard", Exchange::ParadigmFutureSpreadDashboard},
      {"gateio_spot_margin", Exchange::GateIoSpotMargin},
      {"GATEIO_SPOT_MARGIN", Exchange::GateIoSpotMargin},
  };
  for (auto [s, e] : further) spellings.emplace_back(s, e);

  std::set<std::string> distinct;
  for (const auto& [s, e] : spellings) distinct.insert(s);
  EXPECT_EQ(distinct.size(), 121u);

  for (const auto& [s, e] : spellings) {
    auto r = read_exchange(s);
    ASSERT_TRUE(r) << s << ": " << r.error().message;
    EXPECT_EQ(*r, e) << s;
    // The one-member object form reads the same.
    auto o = json::from_str<Exchange>("{" + json::quote(s) + ": null}");
    ASSERT_TRUE(o) << s;
    EXPECT_EQ(*o, e);
  }
}

TEST(Exchange, TextFormsAgreeAndRoundTrip) {
  EXPECT_EQ(static_cast<int>(Exchange::GmexSpot), 35);
  for (Exchange e : all_exchanges()) {
    EXPECT_EQ(json::to_string(e), json::quote(exchange_text(e)));
    EXPECT_EQ(fmt::format("{}", e), exchange_text(e));
    EXPECT_EQ(fmt::format("{:>40}", e), exchange_text(e)) << "width is not applied";
    EXPECT_EQ(read_exchange(std::string(exchange_text(e))), e);
  }
  EXPECT_EQ(debug(Exchange::GateIoSpotMargin), "GateIoSpotMargin");
  EXPECT_EQ(to_string(Exchange::GateIoSpotMargin), "gate_io_spot_margin");
  EXPECT_EQ(to_string(Exchange::BybitCopyTrade), "bybit_copy_trade");
}

TEST(Exchange, UpperCaseTextsKeepTheirVenue) {
  std::set<Exchange> linear, inverse;
  for (const char* venue : {"BINANCE", "BYBIT", "ZOOMEX", "OKX", "KUCOIN", "GATE_IO", "BITMART", "MEXC"}) {
    linear.insert(*read_exchange(std::string(venue) + "_LINEAR"));
    inverse.insert(*read_exchange(std::string(venue) + "_INVERSE"));
  }
  EXPECT_EQ(linear.size(), 8u);
  EXPECT_EQ(inverse.size(), 8u);
}

TEST(Exchange, UnknownSpellingsFailWithTheVariantList) {
  for (const char* bad : {"okx_SPOT", "okxspot", "okx-spot", " okx_spot", "okx_spot ", "gateIoSpot", "", "Okx_Spot"}) {
    auto r = read_exchange(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message, fmt::format("unknown variant `{}`, expected one of {}", bad, kAllNames));
  }
  EXPECT_FALSE(json::from_str<Exchange>(R"({"okx_spot": 1})"));
  EXPECT_FALSE(json::from_str<Exchange>("11"));
  EXPECT_FALSE(json::from_str<Exchange>(R"({"okx_spot": null, "bybit_spot": null})"));
}

TEST(Exchange, OrderBookDepths) {
  EXPECT_EQ(order_book_depth(Exchange::ParadigmFutureSpreadDashboard).value(), std::vector<std::uint64_t>{});
  EXPECT_EQ(order_book_depth(Exchange::GateIoOption).value(), (std::vector<std::uint64_t>{1, 5, 10, 20, 50}));
  EXPECT_EQ(order_book_depth(Exchange::BybitLinear).value(), (std::vector<std::uint64_t>{1, 50, 200, 500}));
  EXPECT_EQ(order_book_depth(Exchange::MexcInverse).value(), (std::vector<std::uint64_t>{5, 10, 20}));
  auto a = order_book_depth(Exchange::OkxOption).value();
  a.push_back(7);
  EXPECT_EQ(order_book_depth(Exchange::OkxOption).value(), (std::vector<std::uint64_t>{1, 5, 50, 400}));
  EXPECT_EQ(order_book_depth(Exchange::BybitCopyTrade).error().display(),
            "not implemented: Bybit copy trade does not have order book");
  EXPECT_EQ(order_book_depth(Exchange::GmexSpot).error().display(),
            "not implemented: GmexSpot doest not have order book");
}

// ---- Environment ---------------------------------------------------------------------------

TEST(Environment, Spellings) {
  const std::pair<const char*, Environment> good[] = {
      {"Mainnet", Environment::Mainnet}, {"MAINNET", Environment::Mainnet}, {"mainnet", Environment::Mainnet},
      {"Testnet", Environment::Testnet}, {"TESTNET", Environment::Testnet}, {"testnet", Environment::Testnet},
      {"Demo", Environment::Demo},       {"DEMO", Environment::Demo},       {"demo", Environment::Demo}};
  for (auto [s, e] : good) EXPECT_EQ(json::from_str<Environment>(json::quote(s)), e) << s;
  for (const char* bad : {"MainNet", "main_net", " mainnet", "mainnet ", "prod", ""}) {
    auto r = json::from_str<Environment>(json::quote(bad));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, fmt::format("unknown variant `{}`, expected one of `Mainnet`, `Testnet`, `Demo`", bad));
  }
  EXPECT_EQ(json::from_str<Environment>(R"({"demo": null})"), Environment::Demo);
  EXPECT_EQ(json::from_str<Environment>(R"({"demo": null, "mainnet": null})").error().message,
            "invalid value: map, expected map with a single key");
  EXPECT_EQ(json::from_str<Environment>("{}").error().message, "invalid value: map, expected map with a single key");
  EXPECT_EQ(json::from_str<Environment>("3").error().message, "invalid type: integer `3`, expected string or map");
  EXPECT_FALSE(json::from_str<Environment>(R"({"demo": 1})"));

  EXPECT_EQ(json::to_string(Environment::Testnet), "\"testnet\"");
  EXPECT_EQ(debug(Environment::Testnet), "Testnet");
  EXPECT_EQ(fmt::format("{:>12}", Environment::Testnet), "testnet");
}

// ---- Credentials ---------------------------------------------------------------------------

TEST(Credentials, ObjectAndArrayForms) {
  struct Case {
    const char* json;
    Exchange exchange;
    const char* key;
    const char* secret;
    const char* passphrase;  // null: no passphrase payload
    Environment env;
  };
  const Case cases[] = {
      {R"({"exchange":"okx_spot","api_key":"k","api_secret":"s","api_passphrase":"p","environment":"mainnet"})",
       Exchange::OkxSpot, "k", "s", "p", Environment::Mainnet},
      {R"({"api_key":"k","api_secret":"s","api_passphrase":"p","environment":"demo","exchange":"okx_spot"})",
       Exchange::OkxSpot, "k", "s", "p", Environment::Demo},
      {R"({"exchange":"gmex_spot","api_key":"k","api_secret":"ignored","environment":"TESTNET"})", Exchange::GmexSpot,
       "k", "", nullptr, Environment::Testnet},
      {R"({"exchange":"binance_spot","api_key":"k","api_secret":"s","api_passphrase":"x","environment":"Mainnet"})",
       Exchange::BinanceSpot, "k", "s", nullptr, Environment::Mainnet},
      {R"({"exchange":"ZOOMEX_LINEAR","api_key":"","api_secret":"","environment":{"testnet":null},"other":[1]})",
       Exchange::ZoomexLinear, "", "", nullptr, Environment::Testnet},
      {R"({"exchange":"KUCOIN_LINEAR","api_key":"k","api_secret":"s","api_passphrase":"p","environment":{"demo":{}}})",
       Exchange::KucoinLinear, "k", "s", "p", Environment::Demo},
      {R"(["okx_spot","k","s","p","testnet"])", Exchange::OkxSpot, "k", "s", "p", Environment::Testnet},
      {R"(["bybit_linear","k","s","MAINNET"])", Exchange::BybitLinear, "k", "s", nullptr, Environment::Mainnet},
  };
  for (const auto& c : cases) {
    auto r = json::from_str<ExchangeCredentials>(c.json);
    ASSERT_TRUE(r) << c.json << ": " << r.error().message;
    EXPECT_EQ(r->exchange(), c.exchange);
    EXPECT_EQ(r->api_key(), c.key);
    EXPECT_EQ(r->api_secret(), c.secret);
    EXPECT_EQ(r->environment(), c.env);
    if (c.passphrase) {
      ASSERT_NE(r->with_passphrase(), nullptr);
      EXPECT_EQ(r->with_passphrase()->api_passphrase, c.passphrase);
    } else {
      EXPECT_EQ(r->with_passphrase(), nullptr);
    }
    // The same record read from an already parsed value gives the same credentials.
    EXPECT_EQ(json::read<ExchangeCredentials>(*json::parse(c.json)), *r);
  }
}

TEST(Credentials, Errors) {
  const std::pair<const char*, std::string> cases[] = {
      {R"("okx_spot")", R"(invalid type: string "okx_spot", expected internally tagged enum ExchangeCredentials)"},
      {R"({"api_key":"k","environment":"mainnet"})", "missing field `exchange`"},
      {R"([])", "missing field `exchange`"},
      {R"({"exchange":"okx_spot","exchange":"okx_spot"})", "duplicate field `exchange`"},
      {R"({"exchange":5})", "invalid type: integer `5`, expected variant identifier"},
      {R"({"exchange":null})", "invalid type: null, expected variant identifier"},
      {R"({"exchange":{"okx_spot":null}})", "invalid type: map, expected variant identifier"},
      {R"({"exchange":"okx"})", std::string("unknown variant `okx`, expected one of ") + kAllNames},
      {R"({"exchange":"okx_spot","api_key":"k","api_secret":"s","environment":"mainnet"})",
       "missing field `api_passphrase`"},
      {R"({"exchange":"binance_spot"})", "missing field `api_key`"},
      {R"({"exchange":"binance_spot","api_key":"k","api_key":"k"})", "duplicate field `api_key`"},
      {R"({"exchange":"binance_spot","api_key":1})", "invalid type: integer `1`, expected a string"},
      {R"({"exchange":"binance_spot","api_key":"k","api_secret":"s","environment":"prod"})",
       "unknown variant `prod`, expected one of `Mainnet`, `Testnet`, `Demo`"},
      {R"({"exchange":"binance_spot","api_key":"k","api_secret":"s","environment":true})",
       "invalid type: boolean `true`, expected string or map"},
      {R"({"exchange":"binance_spot","api_key":"k","api_secret":"s","environment":{"a":null,"b":null}})",
       "invalid value: map, expected map with a single key"},
      {R"(["binance_spot","k"])", "invalid length 1, expected struct ApiCredentials with 3 elements"},
      {R"(["okx_spot","k"])", "invalid length 1, expected struct ApiCredentialsWithPassphrase with 4 elements"},
      {R"(["gmex_spot"])", "invalid length 0, expected struct ApiCredentialsWithKeyOnly with 2 elements"},
      {R"(["gmex_spot","k","mainnet","x"])", "invalid length 3, expected 2 elements in sequence"},
  };
  for (const auto& [text, msg] : cases) {
    auto r = json::from_str<ExchangeCredentials>(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message, msg) << text;
  }
  // A list with one bad record fails as a whole.
  auto list = json::from_str<std::vector<ExchangeCredentials>>(
      R"([{"exchange":"bybit_linear","api_key":"k","api_secret":"s","environment":"mainnet"},
          {"exchange":"bybit_linear","api_key":"k","environment":"mainnet"}])");
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message, "missing field `api_secret`");
}

TEST(Credentials, DebugTextNeverShowsSecrets) {
  const char* records[] = {
      R"({"exchange":"okx_spot","api_key":"KEY1","api_secret":"SECRET1","api_passphrase":"PASS1","environment":"mainnet"})",
      R"({"exchange":"bybit_linear","api_key":"KEY1","api_secret":"SECRET1","environment":"testnet"})",
      R"({"exchange":"gmex_spot","api_key":"KEY1","environment":"demo"})",
  };
  for (const char* text : records) {
    auto c = json::from_str<ExchangeCredentials>(text).value();
    const std::string d = c.debug();
    EXPECT_NE(d.find("KEY1"), std::string::npos);
    EXPECT_EQ(d.find("SECRET1"), std::string::npos) << d;
    EXPECT_EQ(d.find("PASS1"), std::string::npos) << d;
  }
  auto okx = json::from_str<ExchangeCredentials>(records[0]).value();
  EXPECT_EQ(okx.debug(), "OkxSpot({ api_key: KEY1, environment: mainnet })");
}

// The memo is read for the Bitmart kinds only, and only when the record has one; the records
// of every other kind read as before (an "api_memo" member there is skipped like any other).
TEST(Credentials, MemoOfTheBitmartKinds) {
  const struct {
    const char* json;
    std::optional<std::string> memo;
  } cases[] = {
      {R"({"exchange":"bitmart_linear","api_key":"k","api_secret":"s","api_memo":"m","environment":"mainnet"})", "m"},
      {R"({"exchange":"BitmartSpot","api_memo":"memo two","api_key":"k","api_secret":"s","environment":"mainnet"})",
       "memo two"},
      {R"({"exchange":"bitmart_inverse","api_key":"k","api_secret":"s","environment":"mainnet"})", std::nullopt},
      {R"({"exchange":"bitmart_inverse","api_key":"k","api_secret":"s","api_memo":null,"environment":"mainnet"})",
       std::nullopt},
      {R"(["bitmart_linear","k","s","mainnet"])", std::nullopt},
      {R"({"exchange":"binance_spot","api_key":"k","api_secret":"s","api_memo":"m","environment":"mainnet"})",
       std::nullopt},
      {R"({"exchange":"bybit_linear","api_key":"k","api_secret":"s","api_memo":5,"environment":"mainnet"})",
       std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = json::from_str<ExchangeCredentials>(c.json);
    ASSERT_TRUE(r) << c.json << ": " << r.error().message;
    EXPECT_EQ(r->api_memo(), c.memo) << c.json;
    EXPECT_EQ(r->api_key(), "k");
    EXPECT_EQ(r->api_secret(), "s");
  }
  const std::pair<const char*, std::string> errors[] = {
      {R"({"exchange":"bitmart_linear","api_key":"k","api_secret":"s","api_memo":"a","api_memo":"b","environment":"mainnet"})",
       "duplicate field `api_memo`"},
      {R"({"exchange":"bitmart_spot","api_key":"k","api_secret":"s","api_memo":7,"environment":"mainnet"})",
       "invalid type: integer `7`, expected a string"},
  };
  for (const auto& [text, msg] : errors) {
    auto r = json::from_str<ExchangeCredentials>(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message, msg) << text;
  }
  // The memo is part of the credential (equality) but never of its debug text.
  auto with = json::from_str<ExchangeCredentials>(cases[0].json).value();
  auto without = json::from_str<ExchangeCredentials>(
                     R"({"exchange":"bitmart_linear","api_key":"k","api_secret":"s","environment":"mainnet"})")
                     .value();
  EXPECT_NE(with, without);
  EXPECT_EQ(with.debug(), "BitmartLinear({ api_key: k, environment: mainnet })");
  EXPECT_EQ(ExchangeCredentials::from_exchange_public(Exchange::BitmartLinear, Environment::Mainnet, "k").api_memo(),
            std::nullopt);
}

TEST(Credentials, FromExchangePublic) {
  auto keyless = ExchangeCredentials::from_exchange_public(Exchange::BybitLinear, Environment::Mainnet);
  EXPECT_EQ(keyless.exchange(), Exchange::BybitLinear);
  EXPECT_EQ(keyless.api_key(), "");
  EXPECT_EQ(keyless.api_secret(), "");
  EXPECT_TRUE(std::holds_alternative<ApiCredentials>(keyless.payload()));

  auto gmex = ExchangeCredentials::from_exchange_public(Exchange::GmexSpot, Environment::Demo, "k", "s", "p");
  EXPECT_TRUE(std::holds_alternative<ApiCredentialsWithKeyOnly>(gmex.payload()));
  EXPECT_EQ(gmex.api_secret(), "");
  EXPECT_EQ(gmex.environment(), Environment::Demo);

  auto okx = ExchangeCredentials::from_exchange_public(Exchange::OkxSpot, Environment::Testnet, "k");
  ASSERT_NE(okx.with_passphrase(), nullptr);
  EXPECT_EQ(okx.with_passphrase()->api_secret, "");
  EXPECT_EQ(okx.with_passphrase()->api_passphrase, "");
  EXPECT_EQ(okx.api_key(), "k");
}
