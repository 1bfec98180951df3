// The OKX option, spot and spot-margin clients, built through the factory, against the fake OKX
// (every signature, passphrase and demo-trading flag checked; requests recorded and counted).
#include <gtest/gtest.h>

#include "qz-core/src/cache/cache.hpp"
#include "qz-core/src/domain/exchanges/common.hpp"
#include "qz-core/src/domain/exchanges/rest_caller.hpp"
#include "qz-core/src/utils/json.hpp"
#include "qz-core/testkit/log_capture.hpp"
#include "qz-exchanges/src/client/factory.hpp"
#include "qz-exchanges/src/okx/records.hpp"
#include "qz-exchanges/tests/okx/client_fixture.hpp"

namespace {

namespace ent = qz_core::domain::exchanges::entities;
namespace okm = qz_exchanges::okx::records;
namespace rc = qz_core::domain::exchanges::rest_caller;
namespace json = qz_core::utils::json;
namespace tk = qz_core::testkit;
using ent::Environment;
using ent::Exchange;
using ExchangeError = qz_core::domain::exchanges::common::ExchangeError;
using Kind = qz_core::domain::exchanges::common::ExchangeErrorType::Kind;
using K = ent::OrderType::Kind;

// The key joins the client id, the environment, the host and a suffix. A demo client has "demo" in
// place of "mainnet", so the two environments do not share a list.
constexpr const char* kOptionKey = "okx-option-rest_mainnet_www.okx.com_symbol_info";
constexpr const char* kSpotKey = "okx-spot-rest_mainnet_www.okx.com_symbol_info";
constexpr const char* kInstruments = "/api/v5/public/instruments";
// Display texts of errors from the client calls start with this. The refusal of the test network
// at construction does not, as TestnetIsRefusedBeforeAnyRequest shows.
const std::string kPrefix = "An error occurred while calling the exchange's rest API: ";

using rest_test::exchange_error_of;

ent::OrderRequest order(ent::CurrencyPair pair, K kind, ent::OrderSide side, double quantity, double price) {
  return rest_test::order(std::move(pair), ent::OrderType(kind), side, quantity, price);
}

// The option BTC-USD-241217-92000-C and the put of the same strike.
ent::Params option_params(const char* type = "call") {
  // 1734422400000 ms is 2024-12-17 08:00 UTC, which gives the 241217 in the instrument name; the
  // strike follows as 92000 and "call" becomes C.
  return {{"option_price", "92000"}, {"option_delivery_date", "1734422400000"}, {"option_type", type}};
}

using OkxMarkets = okx_test::ClientFixture;

// ---- Construction --------------------------------------------------------------------------

TEST_F(OkxMarkets, AnOptionClientListsBothFamiliesAndCachesThemTogether) {
  auto client = build(Exchange::OkxOption);
  ASSERT_TRUE(client);
  EXPECT_EQ(client->exchange(), Exchange::OkxOption);
  EXPECT_EQ(client->client_id(), "okx-option");
  EXPECT_EQ(tk::run(client->base_url()), "www.okx.com");
  auto sent = fake_.requests("GET", kInstruments);
  ASSERT_EQ(sent.size(), 2u);
  // The families are asked for in a fixed order, BTC first, and the query parameters go out sorted
  // by name. Both matter to tests that script replies one by one.
  EXPECT_EQ(sent[0].query, "instFamily=BTC-USD&instType=OPTION");
  EXPECT_EQ(sent[1].query, "instFamily=ETH-USD&instType=OPTION");
  const auto cached = cache_->get(kOptionKey);
  ASSERT_TRUE(cached);
  auto listed = json::from_str<okm::Response<okm::SymbolInfoResult>>(*cached);
  ASSERT_TRUE(listed);
  // Four instruments per family, since the fake's ETH list is the BTC list renamed: 2 x 4 = 8 in a
  // single cache entry, BTC first.
  ASSERT_EQ(listed->result.size(), 8u);
  EXPECT_EQ(listed->result.front().instrument_id, "BTC-USD-241217-92000-C");
  EXPECT_EQ(listed->result.back().instrument_id, "ETH-USD-241217-94000-P");

  // Without a pair the extras do not filter: all 8 instruments return although the extras name one
  // call.
  auto all = tk::run(client->unified_symbol_info(std::nullopt, option_params())).value();
  EXPECT_EQ(all.size(), 8u);
  // With a pair, the extras pick a single instrument: the ETH put of the 92000 strike.
  auto one = tk::run(client->unified_symbol_info(ent::CurrencyPair("ETH", "USD"), option_params("put"))).value();
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one.at("ETH-USD-241217-92000-P").symbol, ent::CurrencyPair("ETH", "USD"));
  // Missing extras leave their places in the name empty, hence the three dashes after BTC-USD:
  // date, strike and type are all blank.
  EXPECT_EQ(tk::run(client->unified_symbol_info(ent::CurrencyPair("BTC", "USD"), std::nullopt)).error().display(),
            kPrefix + "Unable to find symbol info for BTC-USD---");
  // The date must be a number of milliseconds. This fails while the name is being built, so it
  // causes no list request, unlike the lookup above.
  EXPECT_EQ(tk::run(client->unified_symbol_info(ent::CurrencyPair("BTC", "USD"),
                                                ent::Params{{"option_delivery_date", "Dec 17"}}))
                .error()
                .display(),
            kPrefix + "Invalid option_delivery_date value: \"Dec 17\", expected milliseconds since the epoch");

  // The instrument the incomplete pair names is looked for once in both families read again; a
  // second client reads the cache.
  ASSERT_TRUE(build(Exchange::OkxOption));
  // Two requests from the first construction plus two from the repeated lookup of "BTC-USD---"
  // make 4. The second construction adds none.
  EXPECT_EQ(fake_.count("GET", kInstruments), 4u);
  EXPECT_EQ(fake_.refused(), 0);
}

TEST_F(OkxMarkets, AnOptionFamilyThatFailsCachesNothing) {
  // Scripted replies are used once each and in order, so the first family succeeds and the second
  // fails.
  fake_.script_body("GET", kInstruments, okx_test::option_instruments("BTC-USD"));
  fake_.script_body("GET", kInstruments, R"({"code":"50026","msg":"System error","data":[]})");
  auto failed = construct(Exchange::OkxOption);
  ASSERT_FALSE(failed);
  const auto* e = exchange_error_of(failed.error());
  ASSERT_TRUE(e) << failed.error().display();
  EXPECT_EQ(e->error_type.kind, Kind::Unknown);
  EXPECT_EQ(e->code, 50026);
  EXPECT_EQ(e->message, "System error");
  // The list is stored after both families have answered. Storing the BTC half would make later
  // clients read it as complete and miss the ETH options.
  EXPECT_FALSE(cache_->get(kOptionKey));
  EXPECT_EQ(fake_.count("GET", kInstruments), 2u);

  // A first family that fails asks for no second one.
  fake_.server().clear_requests();
  // The record was just cleared, so the count of 1 below belongs to this construction alone.
  fake_.script_body("GET", kInstruments, R"({"code":"50011","msg":"","data":[]})");
  EXPECT_FALSE(construct(Exchange::OkxOption));
  EXPECT_EQ(fake_.count("GET", kInstruments), 1u);
  EXPECT_FALSE(cache_->get(kOptionKey));

  // Both families empty: a client with no instruments.
  fake_.script_empty_data("GET", kInstruments);
  // One scripted reply per family; with a single one, the second request would fall back to the
  // recorded list.
  fake_.script_empty_data("GET", kInstruments);
  auto empty = build(Exchange::OkxOption);
  ASSERT_TRUE(empty);
  // An empty list is a valid answer and not an error, so the lookup succeeds with nothing in it.
  EXPECT_TRUE(tk::run(empty->unified_symbol_info(std::nullopt, std::nullopt))->empty());
}

TEST_F(OkxMarkets, SpotClientsShareTheListAndRequestItAgainForTheirOrders) {
  auto spot = build(Exchange::OkxSpot);
  ASSERT_TRUE(spot);
  EXPECT_EQ(spot->client_id(), "okx-spot");
  // A miss: the list for the cache, then again for the orders' checks.
  auto sent = fake_.requests("GET", kInstruments);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].query, "instType=SPOT");
  EXPECT_EQ(sent[1].query, "instType=SPOT");
  ASSERT_TRUE(cache_->get(kSpotKey));

  // The spot-margin client reads the same entry and still asks once.
  auto margin = build(Exchange::OkxSpotMargin);
  ASSERT_TRUE(margin);
  // Both spot clients use the id "okx-spot", which is why they share the cache key. Tell them
  // apart by exchange(), not by client_id().
  EXPECT_EQ(margin->client_id(), "okx-spot");
  EXPECT_EQ(margin->exchange(), Exchange::OkxSpotMargin);
  // Two requests by the spot client and one by the margin client, which found the cached list and
  // asked just for its orders' checks.
  EXPECT_EQ(fake_.count("GET", kInstruments), 3u);
  auto btc = tk::run(margin->unified_symbol_info(ent::CurrencyPair("BTC", "USD"), std::nullopt)).value();
  // The exchange on a symbol is that of the client asked, not of the client that filled the shared
  // cache entry.
  EXPECT_EQ(btc.at("BTC-USD").exchange, Exchange::OkxSpotMargin);
  EXPECT_EQ(btc.at("BTC-USD").quantity_precision, 8);
  EXPECT_EQ(tk::run(spot->unified_symbol_info(std::nullopt, std::nullopt))->size(), 5u);
  EXPECT_EQ(tk::run(spot->unified_symbol_info(ent::CurrencyPair("BTC", "USDT"), std::nullopt)).error().display(),
            kPrefix + "Unable to find symbol info for BTC-USDT");

  // The second request failing fails the construction; the cached list stays.
  fake_.script_body("GET", kInstruments, R"({"code":"50011","msg":"","data":[]})");
  // The list itself now comes from the cache, so the scripted refusal falls on the request made
  // for the orders' checks.
  auto failed = construct(Exchange::OkxSpot);
  ASSERT_FALSE(failed);
  EXPECT_EQ(exchange_error_of(failed.error())->error_type.kind, Kind::RateLimit);
  EXPECT_TRUE(cache_->get(kSpotKey));

  // A demo client has its own entry and flag.
  fake_.server().clear_requests();
  ASSERT_TRUE(build(Exchange::OkxSpotMargin, Environment::Demo));
  // The fake answers a flag that does not match the key's environment with 50101, so a wrong flag
  // would also show up in the refused() count below.
  for (const auto& r : fake_.requests("GET", kInstruments)) EXPECT_EQ(r.header("x-simulated-trading"), "1");
  EXPECT_TRUE(cache_->get("okx-spot-rest_demo_www.okx.com_symbol_info"));
  EXPECT_EQ(fake_.refused(), 0);
}

TEST_F(OkxMarkets, TestnetIsRefusedBeforeAnyRequest) {
  for (auto kind : {Exchange::OkxOption, Exchange::OkxSpot, Exchange::OkxSpotMargin}) {
    // The refusal comes from the constructor path, before a client exists; the empty request
    // record at the end proves that nothing was sent for all three kinds.
    auto r = construct(kind, Environment::Testnet);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "not implemented: Testnet is not supported on OKX");
  }
  EXPECT_TRUE(fake_.server().requests().empty());
}

// ---- Options -------------------------------------------------------------------------------

TEST_F(OkxMarkets, OptionOrders) {
  auto client = build(Exchange::OkxOption);
  ASSERT_TRUE(client);

  auto limit = order(ent::CurrencyPair("BTC", "USD"), K::Limit, ent::OrderSide::Buy, 3, 0.05);
  limit.extra_params = option_params();
  // The extra "tradeMode" is sent as tdMode. The option_* extras do not appear in the body
  // themselves; they end up inside instId.
  limit.extra_params->emplace("tradeMode", "cash");
  limit.client_order_id = ent::ClientOrderId("6b9ad766b55dBCDE63969a1144bfb943");  // the recorded reply's
  auto placed = tk::run(client->unified_create_order(limit));
  ASSERT_TRUE(placed) << placed.error().display();
  EXPECT_EQ(placed->exchange, Exchange::OkxOption);
  EXPECT_EQ(placed->exchange_order_id.value, "2896576259728695296");
  EXPECT_EQ(placed->client_order_id.value, "6b9ad766b55dBCDE63969a1144bfb943");
  EXPECT_EQ(only("POST", "/api/v5/trade/order").body,
            R"({"clOrdId":"6b9ad766b55dBCDE63969a1144bfb943","instId":"BTC-USD-241217-92000-C","ordType":"limit",)"
            R"("px":"0.05","side":"buy",)"
            R"("sz":"3","tdMode":"cash"})");

  auto put = limit;
  // Replacing the extras also drops the tradeMode set on the first order, and the client order id
  // is cleared so that the two orders do not share one.
  put.extra_params = option_params("put");
  put.client_order_id.reset();
  auto batch = tk::run(client->unified_batch_create_order({limit, put}));
  ASSERT_TRUE(batch) << batch.error().display();
  ASSERT_EQ(batch->size(), 2u);
  EXPECT_EQ((*batch)[1].exchange_order_id.value, "12344");
  auto elements = json::parse(only("POST", "/api/v5/trade/batch-orders").body)->as_array();
  ASSERT_EQ(elements.size(), 2u);
  // Each order of a batch resolves its own instrument: the same pair gives the C name for the
  // first element and the P name for this one.
  EXPECT_EQ(elements[1].find("instId")->as_string(), "BTC-USD-241217-92000-P");

  // Cancels name the option by the same extras.
  ent::CancelOrderRequest cancel{ent::CurrencyPair("BTC", "USD"), ent::ExchangeOrderId("12345689"), option_params()};
  auto cancelled = tk::run(client->unified_cancel_order(cancel));
  ASSERT_TRUE(cancelled) << cancelled.error().display();
  // The original reply is kept under the record's own field names, so ordId appears as order_id
  // and clOrdId as order_link_id.
  EXPECT_EQ(json::serialize(cancelled->orig),
            R"({"code":"0","msg":"","order_id":"12345689","order_link_id":"oktswap6"})");
  EXPECT_EQ(only("POST", "/api/v5/trade/cancel-order").body,
            R"({"instId":"BTC-USD-241217-92000-C","ordId":"12345689"})");
  auto cancels = tk::run(client->unified_batch_cancel_order({cancel, cancel}));
  ASSERT_TRUE(cancels);
  EXPECT_EQ(cancels->size(), 2u);
  // The pair is optional in the request type, but without it no instId can be formed. The call
  // fails before sending, so the batch route still counts one request below.
  cancel.currency_pair.reset();
  EXPECT_EQ(tk::run(client->unified_batch_cancel_order({cancel})).error().display(),
            kPrefix + "Currency pair is required");
  EXPECT_EQ(fake_.count("POST", "/api/v5/trade/cancel-batch-orders"), 1u);

  // Amendments: the size in contracts of the multiplier.
  ent::ReplaceOrderRequest amend;
  amend.currency_pair = ent::CurrencyPair("BTC", "USD");
  amend.extra_params = option_params();
  amend.order_id = ent::ExchangeOrderId("12344");
  // 0.05 leaves as newSz 5, which means one contract stands for 0.01 here: 0.05 / 0.01 = 5.
  amend.quantity = 0.05;
  amend.price = 0.06;
  auto amended = tk::run(client->unified_replace_order(amend));
  ASSERT_TRUE(amended) << amended.error().display();
  EXPECT_EQ(json::serialize(amended->orig),
            R"({"order_id":"12344","order_link_id":"","request_id":"b12344","s_code":"0","s_msg":""})");
  EXPECT_EQ(only("POST", "/api/v5/trade/amend-order").body,
            R"({"instId":"BTC-USD-241217-92000-C","newPx":"0.06","newSz":"5","ordId":"12344"})");
  auto amends = tk::run(client->unified_batch_replace_order({amend}));
  ASSERT_TRUE(amends);
  EXPECT_EQ(amends->size(), 2u);  // the recorded reply
  // One amendment was sent although two results came back: the results follow the elements of the
  // reply, not those of the request.
  EXPECT_EQ(json::parse(only("POST", "/api/v5/trade/amend-batch-orders").body)->as_array().size(), 1u);

  // Checks before anything is sent.
  auto unnamed = limit;
  // Without extras no listed option matches the name, so the order is refused locally, with the
  // pair in the message.
  unnamed.extra_params.reset();
  EXPECT_EQ(tk::run(client->unified_create_order(unnamed)).error().display(),
            kPrefix + "This currency pair is invalid: CurrencyPair { base: \"BTC\", quote: \"USD\" }");
  auto bad_date = cancel;
  bad_date.currency_pair = ent::CurrencyPair("BTC", "USD");
  // A number in exponent form is refused as well: the date has to be written out in digits.
  bad_date.extra_params = ent::Params{{"option_delivery_date", "1e12"}};
  EXPECT_EQ(tk::run(client->unified_cancel_order(bad_date)).error().display(),
            kPrefix + "Invalid option_delivery_date value: \"1e12\", expected milliseconds since the epoch");
  // Both counts still stand at the one request made earlier in the test, so the two failed calls
  // sent nothing.
  EXPECT_EQ(fake_.count("POST", "/api/v5/trade/order"), 1u);
  EXPECT_EQ(fake_.count("POST", "/api/v5/trade/cancel-order"), 1u);
  EXPECT_EQ(fake_.refused(), 0);
}

TEST_F(OkxMarkets, OptionQueriesAndRefusals) {
  // Created before the client, because the line looked for below is logged while the client is
  // being built.
  tk::LogCapture logs;
  auto client = build(Exchange::OkxOption);
  ASSERT_TRUE(client);
  EXPECT_TRUE(
      logs.contains("Base url: https://www.okx.com/api/v5/public/instruments?instFamily=ETH-USD&instType=OPTION"));
  auto orders = tk::run(client->unified_get_open_orders(ent::CurrencyPair("BTC", "USD"), option_params()));
  ASSERT_TRUE(orders) << orders.error().display();
  ASSERT_EQ(orders->size(), 1u);
  EXPECT_EQ((*orders)[0].is_reduce_only, false);
  EXPECT_EQ(only("GET", "/api/v5/trade/orders-pending").query, "instId=BTC-USD-241217-92000-C&instType=OPTION");
  fake_.server().clear_requests();
  // The caller's instType does not win: the option client sends OPTION in place of SPOT, so it
  // cannot list another market's orders.
  ASSERT_TRUE(tk::run(client->unified_get_open_orders(std::nullopt, ent::Params{{"instType", "SPOT"}})));
  EXPECT_EQ(only("GET", "/api/v5/trade/orders-pending").query, "instType=OPTION");
  // The caller's texts stay values of the query: encoded, and signed as sent.
  fake_.server().clear_requests();
  auto odd = option_params();
  // The strike is free text that goes into the instrument name. Unencoded, its "&" would start a
  // second instType parameter; encoded, it stays inside instId as %26 and %3D. The fake signs the
  // target it received, so encoding after signing would fail with 50113.
  odd["option_price"] = "1&instType=SWAP";
  ASSERT_TRUE(tk::run(client->unified_get_open_orders(ent::CurrencyPair("BTC", "USD"), odd)));
  EXPECT_EQ(only("GET", "/api/v5/trade/orders-pending").query,
            "instId=BTC-USD-241217-1%26instType%3DSWAP-C&instType=OPTION");
  auto balances = tk::run(client->unified_get_wallet_balance(std::nullopt, std::nullopt));
  ASSERT_TRUE(balances);
  EXPECT_EQ((*balances)[0].exchange, Exchange::OkxOption);

  // Cleared so that the empty record at the end covers all of the refusals below.
  fake_.server().clear_requests();
  const ent::CurrencyPair btc("BTC", "USD");
  // The wording differs between "does not support" and "has yet to implement", and the exact text
  // is compared, so a change of either is a visible change for callers.
  EXPECT_EQ(tk::run(client->unified_order_book_snapshot(btc, std::nullopt)).error().display(),
            kPrefix + "OkxOption does not support get_order_book_snapshot");
  EXPECT_EQ(tk::run(client->unified_funding_rate(btc)).error().display(),
            kPrefix + "OkxOption has yet to implement get_funding_rate");
  EXPECT_EQ(tk::run(client->unified_get_spot_margin_info({"BTC"})).error().display(),
            kPrefix + "OkxOption has yet to implement get_spot_margin_info");
  EXPECT_EQ(tk::run(client->unified_get_open_positions(std::nullopt, std::nullopt)).error().display(),
            kPrefix + "okx_option API does not support get open positions yet!");
  EXPECT_EQ(tk::run(client->unified_cancel_all_orders({btc, std::nullopt})).error().display(),
            kPrefix + "OKX has no [cancel_all_orders]");
  EXPECT_FALSE(logs.contains("OKX has no [cancel_all_orders]"));  // the refusal is its one account
  EXPECT_TRUE(fake_.server().requests().empty());
}

// ---- Spot and spot margin ------------------------------------------------------------------

// Both spot clients built, the requests of their construction forgotten.
class OkxSpotMarkets : public OkxMarkets {
 protected:
  void SetUp() override {
    spot_ = build(Exchange::OkxSpot);
    margin_ = build(Exchange::OkxSpotMargin);
    // A fatal failure in SetUp keeps the test body from running, so the tests can use both
    // pointers without checking them.
    ASSERT_TRUE(spot_ && margin_);
    // Building the clients sent instrument requests; dropping them lets the tests count from zero.
    fake_.server().clear_requests();
  }
  std::unique_ptr<rc::UnifiedRestClient> spot_, margin_;
};

TEST_F(OkxSpotMarkets, SpotOrders) {
  const ent::CurrencyPair btc("BTC", "USD");

  // The quantity has more decimals than the instrument takes. It is cut, not rounded: 0.123456789
  // goes out as 0.12345, where rounding would give 0.12346 and sell more than was asked.
  auto limit = order(btc, K::Limit, ent::OrderSide::Sell, 0.123456789, 70000);
  auto placed = tk::run(spot_->unified_create_order(limit));
  ASSERT_TRUE(placed) << placed.error().display();
  EXPECT_EQ(placed->exchange, Exchange::OkxSpot);
  EXPECT_EQ(only("POST", "/api/v5/trade/order").body,
            R"({"instId":"BTC-USD","ordType":"limit","px":"70000","side":"sell","sz":"0.12345","tdMode":"cross"})");
  fake_.server().clear_requests();
  auto margined = tk::run(margin_->unified_create_order(limit));
  ASSERT_TRUE(margined);
  EXPECT_EQ(margined->exchange, Exchange::OkxSpotMargin);
  // The same order from the margin client adds the automatic borrowing mode and a ccy. For this
  // sale ccy is the base currency, BTC; the market buy in the next test has USD.
  EXPECT_EQ(only("POST", "/api/v5/trade/order").body,
            R"({"ccy":"BTC","instId":"BTC-USD","ordType":"limit","px":"70000","quickMgnType":"auto_borrow",)"
            R"("side":"sell","sz":"0.12345","tdMode":"cross"})");

  auto batch = tk::run(spot_->unified_batch_create_order({limit, limit}));
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->size(), 2u);
  // The instId among the extras has no effect: the body below names BTC-USD, taken from the pair.
  // An order given by client id is sent as clOrdId instead of ordId.
  ent::CancelOrderRequest cancel{btc, ent::ClientOrderId("oktswap6"), ent::Params{{"instId", "X"}}};
  ASSERT_TRUE(tk::run(margin_->unified_cancel_order(cancel)));
  EXPECT_EQ(only("POST", "/api/v5/trade/cancel-order").body, R"({"clOrdId":"oktswap6","instId":"BTC-USD"})");
  auto cancels = tk::run(spot_->unified_batch_cancel_order({cancel}));
  ASSERT_TRUE(cancels);
  EXPECT_EQ((*cancels)[0].exchange, Exchange::OkxSpot);
  EXPECT_EQ(only("POST", "/api/v5/trade/cancel-batch-orders").body, R"([{"clOrdId":"oktswap6","instId":"BTC-USD"}])");
  auto margin_cancels = tk::run(margin_->unified_batch_cancel_order({cancel, cancel}));
  ASSERT_TRUE(margin_cancels);
  ASSERT_EQ(margin_cancels->size(), 2u);
  EXPECT_EQ((*margin_cancels)[1].exchange, Exchange::OkxSpotMargin);
  // The second id comes from the second element of the recorded reply, so results keep the order
  // of the reply.
  EXPECT_EQ((*margin_cancels)[1].exchange_order_id.value, "12344");
  auto balances = tk::run(margin_->unified_get_wallet_balance(std::nullopt, ent::Params{{"ccy", "BTC"}}));
  ASSERT_TRUE(balances);
  ASSERT_EQ(balances->size(), 1u);
  EXPECT_EQ((*balances)[0].exchange, Exchange::OkxSpotMargin);
  EXPECT_EQ((*balances)[0].available_balance, 94.42612990333333);
  // The ccy extra does not reach the request, whose target has no query. Currencies are chosen
  // through the first argument, as SpotQueries does with USDT.
  EXPECT_EQ(only("GET", "/api/v5/account/balance").target, "/api/v5/account/balance");
  EXPECT_EQ(fake_.refused(), 0);
}

TEST_F(OkxSpotMarkets, AMarketBuyWithoutAPriceIsValuedAtTheBestAsk) {
  tk::LogCapture logs;
  // A price of 0 stands for "no price given" and is what triggers the look at the order book.
  const auto buy = order(ent::CurrencyPair("BTC", "USD"), K::Market, ent::OrderSide::Buy, 0.001, 0);

  // Spot sends the quantity in the base currency; the check uses the best ask (67973.4).
  ASSERT_TRUE(tk::run(spot_->unified_create_order(buy)));
  // One level of the book is enough, as just the best ask is needed.
  EXPECT_EQ(only("GET", "/api/v5/market/books").query, "instId=BTC-USD&sz=1");
  // The ask serves the local check and does not appear in the body. The tgtCcy field says that sz
  // counts BTC, not USD.
  EXPECT_EQ(
      only("POST", "/api/v5/trade/order").body,
      R"({"instId":"BTC-USD","ordType":"market","side":"buy","sz":"0.001","tdMode":"cross","tgtCcy":"base_ccy"})");
  EXPECT_TRUE(logs.contains("A market buy of BTC-USD without a price is valued at the best ask 67973.4"))
      << logs.all_text();

  // Spot margin sends the quote amount at that price.
  fake_.server().clear_requests();
  ASSERT_TRUE(tk::run(margin_->unified_batch_create_order({buy})));
  EXPECT_EQ(fake_.count("GET", "/api/v5/market/books"), 1u);
  // The size is now an amount of USD: 0.001 x 67973.4 = 67.9734. That makes the fetched ask part
  // of the order itself, and a different ask would change what is bought.
  EXPECT_EQ(json::serialize(json::parse(only("POST", "/api/v5/trade/batch-orders").body)->as_array()[0]),
            R"({"ccy":"USD","instId":"BTC-USD","ordType":"market","quickMgnType":"auto_borrow","side":"buy",)"
            R"("sz":"67.9734","tdMode":"cross"})");

  // With a price, or for a sale, the book is not asked.
  fake_.server().clear_requests();
  auto priced = buy;
  // The given price replaces the best ask as the value for the check, so no book request is
  // needed.
  priced.price = 50000;
  ASSERT_TRUE(tk::run(spot_->unified_create_order(priced)));
  auto sell = buy;
  sell.side = ent::OrderSide::Sell;
  ASSERT_TRUE(tk::run(margin_->unified_create_order(sell)));
  EXPECT_EQ(fake_.count("GET", "/api/v5/market/books"), 0u);

  // A book without asks, or an unknown pair, sends no order.
  fake_.script_body("GET", "/api/v5/market/books", R"({"code":"0","msg":"","data":[{"asks":[],"bids":[],"ts":"1"}]})");
  // With nothing to value the order at, the call stops after the book request and before the
  // order.
  EXPECT_EQ(tk::run(spot_->unified_create_order(buy)).error().display(),
            kPrefix + "A market buy of BTC-USD has no price and its order book no ask to value it at");
  auto unknown = buy;
  unknown.currency_pair = ent::CurrencyPair("DOGE", "USD");
  // The pair is looked up in the instrument list before the book is fetched, so the one book
  // request counted below is that of the call before.
  EXPECT_EQ(tk::run(spot_->unified_create_order(unknown)).error().display(),
            kPrefix + "This currency pair is invalid: CurrencyPair { base: \"DOGE\", quote: \"USD\" }");
  EXPECT_EQ(fake_.count("GET", "/api/v5/market/books"), 1u);
  // The two orders are the priced buy and the sale; neither of the failed buys added one.
  EXPECT_EQ(fake_.count("POST", "/api/v5/trade/order"), 2u);
}

TEST_F(OkxSpotMarkets, SpotQueries) {
  // Open orders: an order without a limit price is listed with price 0.
  auto pending = *json::parse(okx_test::data_file("orders_pending.json"));
  // A reference into the parsed reply, so the edits below change the text that is scripted. The
  // second row is a copy of the first with its price emptied and its type changed to market.
  auto& rows = pending.find("data")->as_array();
  rows.push_back(rows[0]);
  *rows[1].find("px") = "";
  *rows[1].find("ordType") = "market";
  fake_.script_body("GET", "/api/v5/trade/orders-pending", json::serialize(pending));
  // The limit is passed on, but the instType is not: the query below has SPOT in place of the
  // caller's SWAP.
  auto orders = tk::run(margin_->unified_get_open_orders(ent::CurrencyPair("BTC", "USD"),
                                                         ent::Params{{"limit", "50"}, {"instType", "SWAP"}}));
  ASSERT_TRUE(orders) << orders.error().display();
  ASSERT_EQ(orders->size(), 2u);
  EXPECT_EQ((*orders)[0].price, 0.2);
  // An empty px is normal for a market order and must not fail the whole list; it reads as 0.
  EXPECT_EQ((*orders)[1].price, 0);
  EXPECT_EQ((*orders)[1].order_type->kind, K::Market);
  EXPECT_FALSE((*orders)[1].is_reduce_only);
  EXPECT_EQ((*orders)[1].exchange, Exchange::OkxSpotMargin);
  EXPECT_EQ(only("GET", "/api/v5/trade/orders-pending").query, "instId=BTC-USD&instType=SPOT&limit=50");
  // 0 lies just below the accepted range of 1 to 100 and is refused instead of being adjusted.
  EXPECT_EQ(tk::run(spot_->unified_get_open_orders(std::nullopt, ent::Params{{"limit", "0"}})).error().display(),
            kPrefix + "Invalid limit request params input, must within 1 to 100!");

  auto balances = tk::run(spot_->unified_get_wallet_balance(std::vector<std::string>{"USDT"}, std::nullopt));
  ASSERT_TRUE(balances);
  EXPECT_EQ((*balances)[0].exchange, Exchange::OkxSpot);
  EXPECT_EQ(only("GET", "/api/v5/account/balance").query, "ccy=USDT");

  auto book = tk::run(spot_->unified_order_book_snapshot(ent::CurrencyPair("BTC", "USD"), ent::Params{{"sz", "5"}}));
  ASSERT_TRUE(book) << book.error().display();
  EXPECT_EQ(book->exchange, Exchange::OkxSpot);
  EXPECT_EQ(book->asks[0].price, 67973.4);
  // The caller's depth of 5 goes out as 25, so the book can hold more levels than were asked for.
  EXPECT_EQ(only("GET", "/api/v5/market/books").query, "instId=BTC-USD&sz=25");

  auto quota = tk::run(margin_->unified_get_spot_margin_info({"BTC", "ETH"}));
  ASSERT_TRUE(quota) << quota.error().display();
  // Two currencies were asked for, but one record comes back. A currency without a record is left
  // out and raises no error.
  ASSERT_EQ(quota->size(), 1u);
  // The recorded rate is divided by 24: 0.00019992 / 24 = 0.00000833.
  EXPECT_EQ((*quota)[0],
            (ent::UnifiedSpotMarginInfo{"BTC", 10, 0, 0, 0, 0.00019992 / 24, true, Exchange::OkxSpotMargin}));
  auto sent = only("GET", "/api/v5/public/interest-rate-loan-quota");
  // The currencies are not part of the request, which has no query.
  EXPECT_EQ(sent.target, "/api/v5/public/interest-rate-loan-quota");
  EXPECT_EQ(sent.header("x-simulated-trading"), "0");
  fake_.script_empty_data("GET", "/api/v5/public/interest-rate-loan-quota");
  // An empty reply is an error here, unlike the empty instrument list, which gives a client
  // without instruments.
  EXPECT_EQ(exchange_error_of(tk::run(margin_->unified_get_spot_margin_info({"BTC"})).error())->message,
            "Unable to parse collaterral info: the reply holds no record");
  EXPECT_EQ(fake_.refused(), 0);
}

TEST_F(OkxMarkets, ElementVerdictsAndEmptyReplies) {
  tk::LogCapture logs;
  auto spot = build(Exchange::OkxSpot);
  auto option = build(Exchange::OkxOption);
  ASSERT_TRUE(spot && option);
  const auto sell = order(ent::CurrencyPair("BTC", "USD"), K::Limit, ent::OrderSide::Sell, 0.001, 70000);
  auto call = order(ent::CurrencyPair("BTC", "USD"), K::Limit, ent::OrderSide::Buy, 3, 0.05);
  call.extra_params = option_params();
  struct Case {
    // Borrowed from the two owning pointers above, which outlive the table.
    rc::UnifiedRestClient* client;
    ent::OrderRequest order;
    // A plain function pointer is enough because the lambdas below capture nothing; the fake is
    // passed in as an argument.
    void (*script)(okx_test::FakeOkx&);
    Kind kind;
    std::optional<std::int64_t> code;
    const char* message;
  };
  auto refuse = [](okx_test::FakeOkx& f) {
    // The outer code of this reply is 1, yet the expected error carries 51008: the code and words
    // of the element win over those of the envelope.
    f.script_element_refusal("POST", "/api/v5/trade/order", "51008", "Order failed. Insufficient BTC balance.");
  };
  // Code 0 without an element neither confirms nor denies the order. It is reported as an unknown
  // outcome, because a caller who took it for a failure and sent the order again could end up with
  // two.
  auto empty = [](okx_test::FakeOkx& f) { f.script_empty_data("POST", "/api/v5/trade/order"); };
  auto whole = [](okx_test::FakeOkx& f) {
    // Here the envelope itself carries the error and there is no element, so its code and message
    // are used.
    f.script_body("POST", "/api/v5/trade/order", R"({"code":"51000","msg":"Parameter instId error","data":[]})");
  };
  const Case cases[] = {
      {spot.get(), sell, refuse, Kind::InsufficientFunds, 51008, "Order failed. Insufficient BTC balance."},
      {option.get(), call, refuse, Kind::InsufficientFunds, 51008, "Order failed. Insufficient BTC balance."},
      {spot.get(), sell, empty, Kind::UnknownOutcome, std::nullopt,
       "unknown outcome of place_order: the venue answered code 0 without a record of the order; the order may "
       "have been placed: check open orders"},
      {option.get(), call, whole, Kind::InvalidOrder, 51000, "Parameter instId error"},
  };
  for (const auto& c : cases) {
    // Scripted just before the call, since a scripted reply is used up by the next request of its
    // route.
    c.script(fake_);
    auto r = tk::run(c.client->unified_create_order(c.order));
    ASSERT_FALSE(r) << c.message;
    const auto* e = exchange_error_of(r.error());
    ASSERT_TRUE(e) << r.error().display();
    EXPECT_EQ(e->error_type.kind, c.kind) << c.message;
    EXPECT_EQ(e->code, c.code) << c.message;
    EXPECT_EQ(e->message, c.message);
  }

  // A batch returns every element; a refused one without an exchange order id, with a WARN.
  fake_.script_body(
      "POST", "/api/v5/trade/batch-orders",
      R"({"code":"2","msg":"Batch operation partially succeeded","data":[)"
      R"({"ordId":"101","clOrdId":"a1","tag":"","sCode":"0","sMsg":""},)"
      R"({"ordId":"","clOrdId":"b2","tag":"","sCode":"51121","sMsg":"Order quantity must be a multiple of the lot size."}]})");
  auto batch = tk::run(spot->unified_batch_create_order({sell, sell}));
  // The batch succeeds as a whole although one order was refused, so callers must look at each
  // result and not just at the call.
  ASSERT_TRUE(batch) << batch.error().display();
  ASSERT_EQ(batch->size(), 2u);
  EXPECT_EQ((*batch)[0].exchange_order_id.value, "101");
  EXPECT_EQ((*batch)[1].exchange_order_id.value, "");
  // The reason for the refusal survives in the original record, as s_code and s_msg; the empty
  // exchange order id is merely the sign of it.
  EXPECT_EQ(json::serialize((*batch)[1].orig),
            R"({"order_id":"","order_link_id":"b2","s_code":"51121","s_msg":"Order quantity must be a multiple of )"
            R"(the lot size.","tag":""})");
  // Entries are numbered from 0, so entry 1 is the second order.
  EXPECT_TRUE(logs.contains("[place_batch_order] entry 1 ( b2) was rejected: code 51121")) << logs.all_text();

  // A cancel refused in its element, and an empty cancel reply.
  ent::CancelOrderRequest cancel{ent::CurrencyPair("BTC", "USD"), ent::ExchangeOrderId("1"), std::nullopt};
  fake_.script_body("POST", "/api/v5/trade/cancel-order", okx_test::data_file("error_code1_sCode51000_ordId.json"));
  // The envelope has code 1; the 51000 comes from the element, as it does for a refused order.
  EXPECT_EQ(exchange_error_of(tk::run(spot->unified_cancel_order(cancel)).error())->code, 51000);
  // A cancel without a record is as uncertain as an order without one, so the message sends the
  // caller to the open orders.
  fake_.script_empty_data("POST", "/api/v5/trade/cancel-order");
  EXPECT_EQ(exchange_error_of(tk::run(spot->unified_cancel_order(cancel)).error())->message,
            "unknown outcome of cancel_order: the venue answered code 0 without a record of the order; the order "
            "may have been cancelled: check open orders");
  EXPECT_EQ(fake_.refused(), 0);
}

TEST_F(OkxSpotMarkets, SpotRefusals) {
  tk::LogCapture logs;
  const ent::CurrencyPair btc("BTC", "USD");
  ent::ReplaceOrderRequest amend;
  amend.currency_pair = btc;
  // Generic because the calls return different value types. A call that succeeds by mistake yields
  // "ok", which then shows in the failed comparison.
  auto text = [&](auto r) { return r ? std::string("ok") : r.error().display(); };
  EXPECT_EQ(text(tk::run(spot_->unified_replace_order(amend))), kPrefix + "OkxSpot does not support replace_order");
  EXPECT_EQ(text(tk::run(margin_->unified_replace_order(amend))),
            kPrefix + "OkxSpotMargin does not support replace_order");
  EXPECT_EQ(text(tk::run(spot_->unified_batch_replace_order({amend}))),
            kPrefix + "OkxSpot has yet to implement replace_batch_order");
  // An empty batch is refused too: the refusal does not depend on what the list holds.
  EXPECT_EQ(text(tk::run(margin_->unified_batch_replace_order({}))),
            kPrefix + "OkxSpotMargin has yet to implement replace_batch_order");
  EXPECT_EQ(text(tk::run(margin_->unified_order_book_snapshot(btc, std::nullopt))),
            kPrefix + "OkxSpotMargin does not support get_order_book_snapshot");
  EXPECT_EQ(text(tk::run(spot_->unified_funding_rate(btc))), kPrefix + "OkxSpot has yet to implement get_funding_rate");
  EXPECT_EQ(text(tk::run(margin_->unified_funding_rate(btc))),
            kPrefix + "OkxSpotMargin has yet to implement get_funding_rate");
  EXPECT_EQ(text(tk::run(spot_->unified_get_spot_margin_info({}))),
            kPrefix + "OkxSpot has yet to implement get_spot_margin_info");
  for (auto* client : {spot_.get(), margin_.get()}) {
    // Both spot clients give this text, which differs from the one of the option client.
    EXPECT_EQ(text(tk::run(client->unified_get_open_positions(btc, std::nullopt))),
              kPrefix + "Rest API does not support get open positions!");
    EXPECT_EQ(text(tk::run(client->unified_cancel_all_orders({btc, std::nullopt}))),
              kPrefix + "OKX has no [cancel_all_orders]");
    // The missing pair is noticed before anything is sent, which the empty request record at the
    // end confirms.
    EXPECT_EQ(text(tk::run(client->unified_cancel_order({std::nullopt, ent::ExchangeOrderId("1"), std::nullopt}))),
              kPrefix + "Currency pair is required");
  }
  EXPECT_FALSE(logs.contains("OKX has no [cancel_all_orders]"));  // the refusal is its one account
  EXPECT_TRUE(fake_.server().requests().empty());
}

TEST_F(OkxMarkets, DebugTextsShowNoSecret) {
  for (auto kind : {Exchange::OkxOption, Exchange::OkxSpot, Exchange::OkxSpotMargin}) {
    auto client = build(kind);
    ASSERT_TRUE(client);
    const auto text = client->debug();
    // The failure output is cut to 200 characters, as the full text can be long.
    EXPECT_TRUE(text.starts_with("Client { rest_client: ")) << text.substr(0, 200);
    for (const char* secret : {"main-key", "okx-secret", "pass phrase"})
      EXPECT_EQ(text.find(secret), std::string::npos);
  }
}

}  // namespace
