// The Binance options client, built through the factory, against the fake venue.
#include <gtest/gtest.h>

#include "qz-core/src/cache/cache.hpp"
#include "qz-core/src/utils/log.hpp"
#include "qz-exchanges/src/binance/option/records.hpp"
#include "qz-exchanges/src/client/factory.hpp"
#include "qz-exchanges/tests/binance/fake_binance.hpp"

namespace binance_option_client_test {

namespace ent = qz_core::domain::exchanges::entities;
namespace json = qz_core::utils::json;
namespace tk = qz_core::testkit;
using binance_test::FakeBinance;
using binance_test::has_param;
using binance_test::param;
using binance_test::param_names;
using Names = std::vector<std::string>;

// Prefix of errors returned by the client's calls. Errors raised while a client is being
// constructed do not carry it, as the construction tests below show.
constexpr const char* kRest = "An error occurred while calling the exchange's rest API: ";
// The venue's name for one option: underlying, expiry as year, month and day, strike, and C or P.
// It is what the default terms of option_params and the pair BTC/USDT add up to, with kExpiry
// giving 220815.
constexpr const char* kSymbol = "BTC-220815-50000-C";
constexpr const char* kExpiry = "1660521600000";  // 2022-08-15T00:00:00Z

// A pair alone does not identify an option, so expiry, strike and type travel as extra parameters,
// each as text. The client joins them into the symbol, which is why the spelling of the strike
// matters: "50000" and "50000.0" give different symbols.
ent::Params option_params(const char* strike = "50000", const char* type = "call") {
  return ent::Params{{"option_delivery_date", kExpiry}, {"option_price", strike}, {"option_type", type}};
}

// Adds the default terms to a plain order. Without them the client cannot tell which option is
// meant and refuses the order.
ent::OrderRequest option_order(ent::OrderType type, ent::OrderSide side, double qty, double price) {
  auto o = binance_test::order(type, side, qty, price);
  o.extra_params = option_params();
  return o;
}

// Follows the symbol list from the download to the cache, to lookups by terms, and to later builds
// that must or must not reuse the entry.
TEST(BinanceOptionClient, BuildsFromADownloadThenFromTheCache) {
  FakeBinance fake("the-key", "the-secret");
  fake.install_options();
  auto cache = qz_core::cache::make_text_cache(100);
  auto client = binance_test::build_client(ent::Exchange::BinanceOption, cache);
  ASSERT_TRUE(client);
  EXPECT_EQ(client->exchange(), ent::Exchange::BinanceOption);
  EXPECT_EQ(client->client_id(), "binance-option");
  EXPECT_EQ(tk::run(client->base_url()), "eapi.binance.com");
  auto info = fake.requests("GET", "/eapi/v1/exchangeInfo");
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0].query, "");
  // The list is public, so the download goes out without the API key header.
  EXPECT_FALSE(info[0].has_header("x-mbx-apikey"));
  auto text = cache->get("binance-option-rest_mainnet_eapi.binance.com_symbol_info");
  ASSERT_TRUE(text);
  // Checks the stored form itself, not just that it can be read: the expiry is kept as a number of
  // milliseconds under the names used here.
  EXPECT_NE(text->find(R"("option_symbols":[{"contract_id":1,"expiry_date":1660521600000,)"), std::string::npos);
  EXPECT_TRUE(json::from_str<qz_exchanges::binance::option::records::SymbolInfoResult>(*text));

  auto all = tk::run(client->unified_symbol_info(std::nullopt, std::nullopt));
  ASSERT_TRUE(all) << all.error().display();
  ASSERT_EQ(all->size(), 1u);
  // The map is keyed by the option's own symbol and not by the pair, since many options can share
  // BTC/USDT.
  const auto& call = all->at(kSymbol);
  EXPECT_EQ(call.symbol, ent::CurrencyPair("BTC", "USDT"));
  EXPECT_EQ(call.quantity_precision, 2);
  EXPECT_EQ(call.price_precision, 2);
  EXPECT_EQ(call.min_amount, 0.01);
  EXPECT_EQ(call.max_amount, 100);
  ASSERT_TRUE(call.option_info);
  EXPECT_EQ(call.option_info->option_type, ent::market::OptionType::Call);
  EXPECT_EQ(call.option_info->price, 50000);
  EXPECT_EQ(call.option_info->settle_coin, "USDT");
  EXPECT_EQ(call.option_info->delivery_time, qz_core::utils::time::get_datetime_from_millis(1660521600000));

  // One option by its pair and terms, under its own symbol.
  auto one = tk::run(client->unified_symbol_info(ent::CurrencyPair("BTC", "USDT"), option_params()));
  ASSERT_TRUE(one) << one.error().display();
  EXPECT_EQ(one->begin()->first, kSymbol);
  // One failing lookup: the terms given and the text expected after the common prefix.
  struct Miss {
    std::optional<ent::Params> extra;
    std::string error;
  };
  // Without terms their places in the symbol stay empty, which gives "BTC---". "50000.0" is not
  // compared as a number, so it misses the listed 50000. A date that is no count of milliseconds
  // is refused as such, even though the other two terms are absent as well.
  const Miss misses[] = {
      {std::nullopt, "Unable to find symbol info for BTC---"},
      {option_params("50000.0"), "Unable to find symbol info for BTC-220815-50000.0-C"},
      {ent::Params{{"option_delivery_date", "15 Aug"}},
       "Invalid option_delivery_date value: \"15 Aug\", expected milliseconds since the epoch"},
  };
  for (const auto& m : misses) {
    auto missing = tk::run(client->unified_symbol_info(ent::CurrencyPair("BTC", "USDT"), m.extra));
    // The expected text is printed on failure to tell which row of the table it was.
    ASSERT_FALSE(missing) << m.error;
    EXPECT_EQ(missing.error().display(), std::string(kRest) + m.error);
  }

  // A second build on the same cache sends nothing; the test network has its own entry.
  fake.server().clear_requests();
  ASSERT_TRUE(binance_test::build_client(ent::Exchange::BinanceOption, cache));
  EXPECT_TRUE(fake.server().requests().empty());
  ASSERT_TRUE(binance_test::build_client(ent::Exchange::BinanceOption, cache, ent::Environment::Testnet));
  // The log was cleared before the second build, so this one download belongs to the test
  // network's build.
  EXPECT_EQ(fake.requests("GET", "/eapi/v1/exchangeInfo").size(), 1u);
}

TEST(BinanceOptionClient, AnOptionSymbolThatIsNotFourPartsFailsConstruction) {
  FakeBinance fake("the-key", "the-secret");
  auto info = *json::parse(binance_test::option_exchange_info());
  // Dropping the last part leaves three, without the letter that tells a call from a put, so no
  // option terms can be read from the symbol.
  info["optionSymbols"].as_array()[0]["symbol"] = json::Value("BTC-220815-50000");
  fake.serve_public("GET", "/eapi/v1/exchangeInfo", json::serialize(info));
  // Here the result of the construction is kept, because the test needs its error and not a
  // working client.
  auto r = rest_test::construct_client(
      ent::ExchangeCredentials::from_exchange_public(ent::Exchange::BinanceOption, ent::Environment::Mainnet, "k", "s"),
      qz_core::cache::make_text_cache(10));
  ASSERT_FALSE(r);
  // One unreadable symbol fails the whole construction instead of being skipped, and the message
  // names it.
  EXPECT_EQ(r.error().display(), "Failed to extract option info from symbol BTC-220815-50000");
}

TEST(BinanceOptionClient, DemoIsRefusedForEveryKindOfThisIssue) {
  auto cache = qz_core::cache::make_text_cache(10);
  // No fake venue is set up here: the refusal has to come from the environment alone, with the
  // same words for each of the three kinds.
  for (auto kind : {ent::Exchange::BinanceInverse, ent::Exchange::BinanceOption, ent::Exchange::BinanceSpotMargin}) {
    auto r = rest_test::construct_client(
        ent::ExchangeCredentials::from_exchange_public(kind, ent::Environment::Demo, "k", "s"), cache);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "not implemented: Demo environment is not supported on Binance");
  }
}

// Same fixture as for the other Binance clients, with a client of the options kind; each test
// starts with its own fake venue and client.
class OptionClient : public binance_test::ClientFixture<ent::Exchange::BinanceOption> {};

TEST_F(OptionClient, PlacesOrders) {
  tk::LogCapture logs;
  namespace log = qz_core::utils::log;
  // The default level and both library targets are opened up to trace before the order is placed.
  // With lines filtered out, the search for the secret further down would succeed without proving
  // anything.
  log::set_default_level(log::Level::Trace);
  log::set_target_level("qz_exchanges", log::Level::Trace);
  log::set_target_level("qz_core", log::Level::Trace);
  // With two decimals allowed, 1.239 is cut to 1.23, not rounded to 1.24. Unlike on the futures
  // client, this applies to limit orders too.
  auto o = option_order(ent::OrderType::limit(), ent::OrderSide::Buy, 1.239, 250.5);
  o.post_only = true;
  o.client_order_id = ent::ClientOrderId("c-1");
  o.reduce_only = true;
  // The new entries join the option terms already present. isMmp and newOrderRespType reach the
  // venue, while Referer and the three option terms do not appear among the sent names.
  o.extra_params->insert({{"isMmp", "true"}, {"newOrderRespType", "RESULT"}, {"Referer", "x"}});
  auto placed = tk::run(client->unified_create_order(o));
  ASSERT_TRUE(placed) << placed.error().display();
  EXPECT_EQ(placed->exchange, ent::Exchange::BinanceOption);
  EXPECT_EQ(placed->client_order_id.value, "c-1");
  EXPECT_EQ(placed->orig.size(), 21u);
  EXPECT_EQ(placed->orig.find("quantity")->as_string(), "1.23");
  auto sent_order = fake.last("POST", "/eapi/v1/order");
  EXPECT_EQ(param_names(sent_order),
            (Names{"clientOrderId", "isMmp", "newOrderRespType", "price", "quantity", "reduceOnly", "side", "symbol",
                   "timeInForce", "timestamp", "type", "signature"}));
  EXPECT_EQ(param(sent_order, "symbol"), kSymbol);
  EXPECT_EQ(param(sent_order, "quantity"), "1.23");
  // Post-only is expressed through the time in force, with a word of its own here where the
  // futures client sends GTX.
  EXPECT_EQ(param(sent_order, "timeInForce"), "PostOnly");
  EXPECT_EQ(param(sent_order, "type"), "LIMIT");
  // No signature and no secret in any log line, even at TRACE.
  EXPECT_TRUE(logs.contains("Raw response from [place_order]"));
  // The signature is taken from the request that was really sent, so the search looks for the
  // exact value that must not be logged. The check before it makes sure that the capture did hold
  // the trace lines.
  EXPECT_EQ(logs.all_text().find(param(sent_order, "signature")), std::string::npos);
  EXPECT_EQ(logs.all_text().find("the-secret"), std::string::npos);
  // The levels are global to the process, so they are put back before the test goes on; otherwise
  // later tests would run at trace level.
  log::reset_filter();

  // A market order in hedge mode: no price, no time in force, no reduceOnly.
  auto m = option_order(ent::OrderType::market(), ent::OrderSide::Sell, 2, 300);
  // Reduce-only is requested but not sent, because hedge mode is on; the price of 300 is dropped
  // too, as the order is a market order.
  m.reduce_only = true;
  m.hedge_mode = true;
  ASSERT_TRUE(tk::run(client->unified_create_order(m)));
  EXPECT_EQ(param_names(fake.last("POST", "/eapi/v1/order")),
            (Names{"quantity", "side", "symbol", "timestamp", "type", "signature"}));

  // Refusals send nothing.
  const auto before = sent("POST", "/eapi/v1/order");
  auto plain = binance_test::order(ent::OrderType::limit(), ent::OrderSide::Buy, 1, 100);
  auto put = option_order(ent::OrderType::limit(), ent::OrderSide::Buy, 1, 100);
  // The list has the call at this strike but not the put, so well-formed terms are not enough: the
  // option must be listed for an order to go out.
  put.extra_params = option_params("50000", "put");
  auto bad_date = option_order(ent::OrderType::limit(), ent::OrderSide::Buy, 1, 100);
  (*bad_date.extra_params)["option_delivery_date"] = "1.5";
  // A request together with the text its refusal must carry after the common prefix.
  struct Refusal {
    ent::OrderRequest order;
    std::string error;
  };
  // The first two rows share one message, since it names the pair and not the option. The last two
  // lie on either side of the range 0.01 to 100; 0.001 is reported as given, not as the zero that
  // cutting to two decimals would leave.
  const Refusal refusals[] = {
      {plain, R"(This currency pair is invalid: CurrencyPair { base: "BTC", quote: "USDT" })"},
      {put, R"(This currency pair is invalid: CurrencyPair { base: "BTC", quote: "USDT" })"},
      {bad_date, "Invalid option_delivery_date value: \"1.5\", expected milliseconds since the epoch"},
      {option_order(ent::OrderType::limit(), ent::OrderSide::Buy, 100.5, 100),
       "The quantity is invalid: 100.5, quantity must be within: 0.01 and: 100.0"},
      {option_order(ent::OrderType::limit(), ent::OrderSide::Buy, 0.001, 100),
       "The quantity is invalid: 0.001, quantity must be within: 0.01 and: 100.0"},
  };
  for (const auto& r : refusals) {
    auto refused = tk::run(client->unified_create_order(r.order));
    ASSERT_FALSE(refused) << r.error;
    EXPECT_EQ(refused.error().display(), std::string(kRest) + r.error);
  }
  // The count was taken after the two orders that were placed, so equality shows that none of the
  // five refusals reached the venue.
  EXPECT_EQ(sent("POST", "/eapi/v1/order"), before);

  // The venue's refusal reaches the caller mapped.
  fake.fail_next("POST", "/eapi/v1/order", -1111, "Precision is over the maximum defined for this asset.");
  auto venue = tk::run(client->unified_create_order(option_order(ent::OrderType::limit(), ent::OrderSide::Buy, 1, 100)));
  ASSERT_FALSE(venue);
  // The venue's code -1111 is turned into the client's own InvalidOrder type, so callers need not
  // know Binance's numbers.
  EXPECT_NE(venue.error().display().find("Type: InvalidOrder"), std::string::npos);
}

TEST_F(OptionClient, CancelsAndListsOrders) {
  // The 70000 put is not in the symbol list, which an order would not survive. The short form "p"
  // is accepted as the type and becomes P in the symbol.
  ent::CancelOrderRequest cancel{ent::CurrencyPair("BTC", "USDT"), ent::ExchangeOrderId("123"), option_params("70000", "p")};
  auto cancelled = tk::run(client->unified_cancel_order(cancel));
  ASSERT_TRUE(cancelled) << cancelled.error().display();
  EXPECT_EQ(cancelled->exchange_order_id.value, "123");
  EXPECT_EQ(cancelled->orig.find("source")->as_string(), "API");
  auto sent_cancel = fake.last("DELETE", "/eapi/v1/order");
  EXPECT_EQ(param_names(sent_cancel), (Names{"orderId", "symbol", "timestamp", "signature"}));
  // A cancellation names the option without looking it up.
  EXPECT_EQ(param(sent_cancel, "symbol"), "BTC-220815-70000-P");
  // The caller's texts stay one value each, encoded and signed as sent.
  cancel.extra_params = option_params("1&symbol=ETH", "c");
  // An id of the client kind travels as origClientOrderId instead of orderId. Its space and equals
  // sign test the encoding of the value.
  cancel.order_id = ent::ClientOrderId("a b=c");
  ASSERT_TRUE(tk::run(client->unified_cancel_order(cancel)));
  sent_cancel = fake.last("DELETE", "/eapi/v1/order");
  // Had the ampersand in the strike gone out unencoded, it would have split the value and added a
  // second symbol parameter to this list.
  EXPECT_EQ(param_names(sent_cancel), (Names{"origClientOrderId", "symbol", "timestamp", "signature"}));
  EXPECT_EQ(param(sent_cancel, "symbol"), "BTC-220815-1&symbol=ETH-C");
  EXPECT_EQ(param(sent_cancel, "origClientOrderId"), "a b=c");
  auto no_pair = tk::run(client->unified_cancel_order({std::nullopt, ent::ExchangeOrderId("1"), std::nullopt}));
  ASSERT_FALSE(no_pair);
  EXPECT_EQ(no_pair.error().display(), std::string(kRest) + "Symbol is required!");

  // The venue confirms cancelling all orders with {"code":0,"msg":"success"}: a success.
  auto all = tk::run(client->unified_cancel_all_orders({ent::CurrencyPair("ETH", "USDT"), std::nullopt}));
  ASSERT_TRUE(all) << all.error().display();
  // Without terms the symbol is the base with three empty places, as in the failed lookup above,
  // but here it is sent as it stands: cancelling all orders does no lookup either.
  EXPECT_EQ(param(fake.last("DELETE", "/eapi/v1/allOpenOrders"), "symbol"), "ETH---");

  // limit and startTime are known to this request and pass through; orderLinkId and option_price
  // are dropped. A strike without a pair does not produce a symbol.
  auto open = tk::run(client->unified_get_open_orders(
      std::nullopt, ent::Params{{"limit", "1000"}, {"startTime", "1"}, {"orderLinkId", "x"}, {"option_price", "1"}}));
  ASSERT_TRUE(open) << open.error().display();
  ASSERT_EQ(open->size(), 1u);
  EXPECT_EQ((*open)[0].exchange_order_id.value, "4611875134427365377");
  EXPECT_EQ((*open)[0].price, 100);
  EXPECT_EQ((*open)[0].quantity, 1);
  EXPECT_EQ(param_names(fake.last("GET", "/eapi/v1/openOrders")), (Names{"limit", "startTime", "timestamp", "signature"}));
  ASSERT_TRUE(tk::run(client->unified_get_open_orders(ent::CurrencyPair("BTC", "USDT"), option_params())));
  EXPECT_EQ(param(fake.last("GET", "/eapi/v1/openOrders"), "symbol"), kSymbol);
  auto bad_limit = tk::run(client->unified_get_open_orders(std::nullopt, ent::Params{{"limit", "-5"}}));
  ASSERT_FALSE(bad_limit);
  // The limit is checked before sending and read as an unsigned number, so the minus sign already
  // counts as an invalid digit.
  EXPECT_EQ(bad_limit.error().display(),
            std::string(kRest) + "Unable to parse limit value: \"-5\", error: invalid digit found in string");
}

// A cancellation's reply is the order with its state: the venue's documented reply names the
// order "ACCEPTED" (the cancellation taken), and "CANCELLED" (also "CANCELED") is done too;
// FILLED is the venue's word that it was filled, any other state leaves the outcome unknown. An
// order id given as its text reads as the number; whatever fails is told by the error alone (no
// WARN beside it).
TEST_F(OptionClient, ACancellationIsDoneOnlyOnTheOrderCancelled) {
  tk::LogCapture logs;
  // The id is odd and greater than 2^62, where a double can no longer hold odd numbers. It
  // survives only if it is read as an integer or kept as text.
  const std::string id = "4611875134427365377";
  const ent::CancelOrderRequest cancel{ent::CurrencyPair("BTC", "USDT"), ent::ExchangeOrderId(id), option_params()};
  const auto documented = *json::parse(binance_test::data_file("options/order_cancel.vendordoc.json"));
  // Each call copies the documented reply and changes its status, so one case cannot affect the
  // next. With id_text the order id becomes a JSON string instead of a number.
  const auto reply = [&](const std::string& status, bool id_text = false) {
    auto v = documented;
    v["status"] = json::Value(status);
    if (id_text) v["orderId"] = json::Value(id);
    return json::serialize(v);
  };
  for (const char* status : {"ACCEPTED", "CANCELLED", "CANCELED"}) {
    SCOPED_TRACE(status);
    for (bool id_text : {false, true}) {
      // The reply is queued for one request, so it has to be set again before each cancellation.
      fake.reply_next("DELETE", "/eapi/v1/order", 200, reply(status, id_text));
      auto done = tk::run(client->unified_cancel_order(cancel));
      ASSERT_TRUE(done) << done.error().display();
      EXPECT_EQ(done->exchange_order_id.value, id);
    }
  }
  fake.reply_next("DELETE", "/eapi/v1/order", 200, reply("FILLED", true));
  auto filled = tk::run(client->unified_cancel_order(cancel));
  ASSERT_FALSE(filled);
  const auto* completed = rest_test::exchange_error_of(filled.error());
  ASSERT_TRUE(completed) << filled.error().display();
  // A filled order gets its own error kind, so a caller can tell that there is nothing left to
  // cancel from a cancellation that should be checked again.
  EXPECT_EQ(completed->error_type.kind, qz_core::domain::exchanges::common::ExchangeErrorType::Kind::OrderCompleted);
  for (const char* status : {"NEW", "PARTIALLY_FILLED", "REJECTED", "EXPIRED", ""}) {
    SCOPED_TRACE(status);
    fake.reply_next("DELETE", "/eapi/v1/order", 200, reply(status));
    auto unknown = tk::run(client->unified_cancel_order(cancel));
    ASSERT_FALSE(unknown);
    // With these states, the empty one included, the caller may assume neither that the order is
    // gone nor that it still stands, and has to ask the venue for it.
    EXPECT_TRUE(unknown.error().outcome_unknown()) << unknown.error().display();
  }
  // The capture was opened at the top of the test, so this covers the successes as well as the
  // failures.
  EXPECT_TRUE(logs.messages({}, qz_core::utils::log::Level::Warn).empty()) << logs.all_text();
}

TEST_F(OptionClient, PositionsBalancesAndRefusals) {
  // A row of an option the client does not list is left out with a WARN naming it.
  tk::LogCapture logs;
  auto positions = tk::run(client->unified_get_open_positions(std::nullopt, std::nullopt));
  ASSERT_TRUE(positions) << positions.error().display();
  ASSERT_EQ(positions->size(), 1u);
  const auto& p = (*positions)[0];
  EXPECT_EQ(p.symbol, ent::CurrencyPair("BTC", "USDT"));
  EXPECT_EQ(p.position_side, ent::PositionSide::HedgeLong);
  EXPECT_EQ(p.quantity, 0.5);
  EXPECT_EQ(p.value, 500);
  EXPECT_EQ(p.initial_margin, 500);
  EXPECT_EQ(p.leverage, 1);
  EXPECT_EQ(p.margin, ent::PositionMargin::Cross);
  EXPECT_TRUE(logs.contains("Skipping the position row of BTC-200730-9000-C: Symbol BTC-200730-9000-C not found"));
  EXPECT_EQ(param_names(fake.last("GET", "/eapi/v1/position")), (Names{"timestamp", "signature"}));
  auto one = tk::run(client->unified_get_open_positions(ent::CurrencyPair("BTC", "USDT"), option_params()));
  ASSERT_TRUE(one) << one.error().display();
  // With terms given, the request names the option and the result holds that one position.
  EXPECT_EQ(one->size(), 1u);
  EXPECT_EQ(param(fake.last("GET", "/eapi/v1/position"), "symbol"), kSymbol);

  auto balances = tk::run(client->unified_get_wallet_balance(std::nullopt, std::nullopt));
  ASSERT_TRUE(balances) << balances.error().display();
  ASSERT_EQ(balances->size(), 1u);
  EXPECT_EQ((*balances)[0].exchange, ent::Exchange::BinanceOption);
  EXPECT_EQ((*balances)[0].coin, "USDT");
  EXPECT_EQ((*balances)[0].wallet_balance, 23.72469206);
  EXPECT_EQ(param_names(fake.last("GET", "/eapi/v2/account")), (Names{"timestamp", "signature"}));

  // Taken after the position and balance requests and before the table below, whose rows make
  // their calls while the array is being filled.
  const auto before = fake.server().requests().size();
  const ent::CurrencyPair btc("BTC", "USDT");
  // Empty requests are enough, because the operation is refused whatever it contains. Two wordings
  // are kept apart: "does not support" and "has yet to implement".
  const std::pair<std::string, std::string> refused[] = {
      {tk::run(client->unified_replace_order({})).error().display(), "BinanceOption does not support replace_order"},
      {tk::run(client->unified_order_book_snapshot(btc, std::nullopt)).error().display(),
       "BinanceOption does not support get_order_book_snapshot"},
      {tk::run(client->unified_funding_rate(btc)).error().display(), "BinanceOption has yet to implement get_funding_rate"},
      {tk::run(client->unified_batch_create_order({})).error().display(),
       "BinanceOption has yet to implement place_batch_order"},
      {tk::run(client->unified_batch_replace_order({})).error().display(),
       "BinanceOption has yet to implement replace_batch_order"},
      {tk::run(client->unified_batch_cancel_order({})).error().display(),
       "BinanceOption has yet to implement cancel_batch_order"},
      {tk::run(client->unified_get_spot_margin_info({"BTC"})).error().display(),
       "BinanceOption has yet to implement get_spot_margin_info"},
  };
  for (const auto& [got, want] : refused) EXPECT_EQ(got, std::string(kRest) + want);
  // Each of these calls was answered by the client itself, without a request to the venue.
  EXPECT_EQ(fake.server().requests().size(), before);
}

}  // namespace binance_option_client_test
