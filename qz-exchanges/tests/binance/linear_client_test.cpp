// The Binance USD-M futures client, built through the factory, against the fake venue.
#include <gtest/gtest.h>

#include "qz-core/src/cache/cache.hpp"
#include "qz-exchanges/src/binance/linear/records.hpp"
#include "qz-exchanges/src/client/factory.hpp"
#include "qz-exchanges/tests/binance/fake_binance.hpp"

namespace binance_linear_client_test {

namespace ent = qz_core::domain::exchanges::entities;
namespace rc = qz_core::domain::exchanges::rest_caller;
namespace json = qz_core::utils::json;
namespace tk = qz_core::testkit;
using binance_test::FakeBinance;
using binance_test::has_param;
using binance_test::order;
using binance_test::param;
using binance_test::param_names;
using Names = std::vector<std::string>;

// Prefix that the client's errors carry in display(). Each check appends the specific text to it,
// so the whole message is compared and a change in the shared wording breaks these tests in one
// place.
constexpr const char* kRest = "An error occurred while calling the exchange's rest API: ";

// Three builds share one cache. The first downloads the symbol list and stores it, the second has
// to live on the stored text, and the third, on another network, must not find that entry.
TEST(BinanceLinearClient, BuildsFromADownloadThenFromTheCache) {
  FakeBinance fake("the-key", "the-secret");
  // The venue's routes have to be in place before the client is built, because the build itself
  // already requests exchangeInfo.
  fake.install_usdm();
  auto cache = qz_core::cache::make_text_cache(100);
  auto client = binance_test::build_client(ent::Exchange::BinanceLinear, cache, ent::Environment::Testnet);
  ASSERT_TRUE(client);
  EXPECT_EQ(client->exchange(), ent::Exchange::BinanceLinear);
  EXPECT_EQ(client->client_id(), "binance-linear_contract");
  EXPECT_EQ(tk::run(client->base_url()), "testnet.binancefuture.com");
  ASSERT_EQ(fake.requests("GET", "/fapi/v1/exchangeInfo").size(), 1u);
  EXPECT_EQ(fake.key_on_public(), 0);
  // The key is written out in full: client id, then the network, then the host, then the kind of
  // data. A client that composed it otherwise would still work but would no longer find entries
  // stored under this form.
  auto text = cache->get("binance-linear_contract-rest_testnet_testnet.binancefuture.com_symbol_info");
  ASSERT_TRUE(text);
  // Parsing the entry back into the record type shows that it is a complete symbol list that a
  // later build can read, not merely some text under the right key.
  EXPECT_TRUE(json::from_str<qz_exchanges::binance::linear::records::SymbolInfoResult>(*text));

  // Emptying the request log makes the next check speak of the second build alone, and lets the
  // count at the end start from zero for the main network.
  fake.server().clear_requests();
  auto second = binance_test::build_client(ent::Exchange::BinanceLinear, cache, ent::Environment::Testnet);
  ASSERT_TRUE(second);
  EXPECT_TRUE(fake.server().requests().empty());
  // No pair and no extra terms asks for the whole list. It comes from the client built without a
  // download, so the three symbols prove that the cached text was really used.
  auto all = tk::run(second->unified_symbol_info(std::nullopt, std::nullopt));
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 3u);
  EXPECT_EQ(all->at("BTCUSDT").price_precision, 0);
  // Another network is another key: the main network downloads its own list.
  auto main = binance_test::build_client(ent::Exchange::BinanceLinear, cache, ent::Environment::Mainnet);
  ASSERT_TRUE(main);
  EXPECT_EQ(fake.requests("GET", "/fapi/v1/exchangeInfo").size(), 1u);
}

// The fixture supplies the fake venue, a client already built against it, and sent(), which counts
// requests. GoogleTest constructs a new fixture for each TEST_F, so counts and queued replies do
// not carry over from one test to the next.
class LinearClient : public binance_test::ClientFixture<ent::Exchange::BinanceLinear> {};

TEST_F(LinearClient, PlacesOrders) {
  // Hedge mode, post-only limit: GTX, the long side, no reduceOnly; the quantity as given.
  auto o = order(ent::OrderType::limit(), ent::OrderSide::Buy, 0.0019, 30000);
  o.hedge_mode = true;
  o.post_only = true;
  o.client_order_id = ent::ClientOrderId("c-1");
  // Of the two extra parameters workingType is passed on to the venue, while Referer is dropped:
  // it is absent from the list of names checked below.
  o.extra_params = ent::Params{{"workingType", "MARK_PRICE"}, {"Referer", "x"}};
  auto placed = tk::run(client->unified_create_order(o));
  ASSERT_TRUE(placed) << placed.error().display();
  EXPECT_EQ(placed->exchange, ent::Exchange::BinanceLinear);
  EXPECT_EQ(placed->client_order_id.value, "c-1");
  // The count pins how many members orig keeps, so a field lost while reading the reply shows up
  // here.
  EXPECT_EQ(placed->orig.size(), 21u);
  auto sent_order = fake.last("POST", "/fapi/v1/order");
  // The whole list is compared in order, so a parameter too many fails as surely as a missing one.
  // The names are sorted, with signature after them at the very end.
  EXPECT_EQ(param_names(sent_order), (Names{"newClientOrderId", "positionSide", "price", "quantity", "side", "symbol",
                                            "timeInForce", "timestamp", "type", "workingType", "signature"}));
  EXPECT_EQ(param(sent_order, "positionSide"), "LONG");
  EXPECT_EQ(param(sent_order, "timeInForce"), "GTX");
  // A limit order's quantity is not cut to the symbol's step: 0.0019 goes out with four decimals,
  // whereas the market order below loses its fourth.
  EXPECT_EQ(param(sent_order, "quantity"), "0.0019");

  // A market order: truncated quantity, valued at the book's best bid.
  auto m = order(ent::OrderType::market(), ent::OrderSide::Sell, 20.0019, 0);
  m.reduce_only = true;
  auto market = tk::run(client->unified_create_order(m));
  ASSERT_TRUE(market) << market.error().display();
  // The request names no price, so the client reads the book first. The query holds neither
  // timestamp nor signature: the book is read with an unsigned request.
  EXPECT_EQ(fake.last("GET", "/fapi/v1/depth").query, "limit=5&symbol=BTCUSDT");
  sent_order = fake.last("POST", "/fapi/v1/order");
  // 20.0019 is cut to three decimals, giving 20.001; rounding to the nearest would give 20.002 and
  // sell more than was asked. At a bid of 4 this is worth about 80, well above the minimum of 10.
  EXPECT_EQ(param(sent_order, "quantity"), "20.001");
  EXPECT_EQ(param(sent_order, "reduceOnly"), "true");
  // Without hedge mode the position side is BOTH and reduceOnly may be sent; the hedge-mode order
  // above had LONG and no reduceOnly.
  EXPECT_EQ(param(sent_order, "positionSide"), "BOTH");
  // Worth 4 x 1 = 4 at the bid: below the minimum of 10.
  auto small = tk::run(client->unified_create_order(order(ent::OrderType::market(), ent::OrderSide::Sell, 1, 0)));
  ASSERT_FALSE(small);
  EXPECT_EQ(small.error().display(),
            std::string(kRest) + "The order value is invalid: 4.0, order value must be greater than: 10.0");

  // A stop-market order closes the whole position; the venue's reply names the stop type, and
  // the placed order is reported as the stop it is.
  auto stop = tk::run(client->unified_create_order(
      order(ent::OrderType::stop_market(ent::Direction::Down, 25000), ent::OrderSide::Sell, 0.01, 0)));
  sent_order = fake.last("POST", "/fapi/v1/order");
  EXPECT_EQ(param(sent_order, "closePosition"), "true");
  EXPECT_EQ(param(sent_order, "stopPrice"), "25000");
  EXPECT_EQ(param(sent_order, "type"), "STOP_MARKET");
  // The request did carry a quantity of 0.01. It is left out because closePosition already makes
  // the order cover the whole position.
  EXPECT_FALSE(has_param(sent_order, "quantity"));
  ASSERT_TRUE(stop) << stop.error().display();
  // The id is a JSON number inside orig. Comparing its digits as text avoids a conversion to
  // double, which could alter a long id.
  EXPECT_EQ(stop->exchange_order_id.value, stop->orig.find("order_id")->number_text());
  // The order type is written to orig as an object whose first key is the name of the type, so the
  // check reads that key instead of a plain string.
  EXPECT_EQ(stop->orig.find("order_type")->as_object()[0].first, "StopMarket");

  // Refusals send nothing.
  const auto before = sent("POST", "/fapi/v1/order");
  auto big = tk::run(client->unified_create_order(order(ent::OrderType::limit(), ent::OrderSide::Buy, 5000, 30000)));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().display(),
            std::string(kRest) + "The quantity is invalid: 5000.0, quantity must be within: 0.001 and: 1000.0");
  auto unknown = order(ent::OrderType::limit(), ent::OrderSide::Buy, 1, 30000);
  // The order is otherwise valid, with a quantity of 1 inside the limits, so the unknown pair is
  // what gets it refused.
  unknown.currency_pair = ent::CurrencyPair("ETH", "BTC");
  auto refused = tk::run(client->unified_create_order(unknown));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            std::string(kRest) + "This currency pair is invalid: CurrencyPair { base: \"ETH\", quote: \"BTC\" }");
  EXPECT_EQ(sent("POST", "/fapi/v1/order"), before);
}

TEST_F(LinearClient, CancelsListsAndModifies) {
  ent::CancelOrderRequest cancel;
  cancel.currency_pair = ent::CurrencyPair("BTC", "USDT");
  cancel.order_id = ent::ExchangeOrderId("283194212");
  auto cancelled = tk::run(client->unified_cancel_order(cancel));
  ASSERT_TRUE(cancelled) << cancelled.error().display();
  EXPECT_EQ(cancelled->exchange_order_id.value, "283194212");
  EXPECT_EQ(cancelled->orig.size(), 20u);
  // An id of the exchange kind travels as orderId. The choice follows the type held in order_id,
  // not the look of the text.
  EXPECT_EQ(param_names(fake.last("DELETE", "/fapi/v1/order")), (Names{"orderId", "symbol", "timestamp", "signature"}));

  // The venue confirms cancelling all orders with {"code":200,...}: a success.
  auto all = tk::run(client->unified_cancel_all_orders({ent::CurrencyPair("BTC", "USDT"), std::nullopt}));
  ASSERT_TRUE(all) << all.error().display();
  EXPECT_EQ(param(fake.last("DELETE", "/fapi/v1/allOpenOrders"), "symbol"), "BTCUSDT");

  auto open = tk::run(client->unified_get_open_orders(std::nullopt, std::nullopt));
  ASSERT_TRUE(open) << open.error().display();
  ASSERT_EQ(open->size(), 1u);
  EXPECT_EQ((*open)[0].exchange_order_id.value, "12345678");
  EXPECT_EQ((*open)[0].price, 50000);
  EXPECT_EQ((*open)[0].is_reduce_only, false);
  // With no pair given the symbol parameter is omitted altogether, not sent empty, and the venue
  // is asked for the open orders of the whole account.
  EXPECT_EQ(param_names(fake.last("GET", "/fapi/v1/openOrders")), (Names{"timestamp", "signature"}));

  ent::ReplaceOrderRequest replace;
  replace.currency_pair = ent::CurrencyPair("BTC", "USDT");
  replace.side = ent::OrderSide::Buy;
  replace.quantity = 2.0;
  replace.price = 30005.5;
  replace.order_id = ent::ExchangeOrderId("20072994037");
  // Both ids are set on purpose. The parameter list below has origClientOrderId and no orderId, so
  // the client order id takes precedence when a replacement names both.
  replace.client_order_id = ent::ClientOrderId("LJ9R4QZDihCaS8UAOOLpgW");
  auto replaced = tk::run(client->unified_replace_order(replace));
  ASSERT_TRUE(replaced) << replaced.error().display();
  EXPECT_EQ(replaced->orig.size(), 24u);
  auto sent_replace = fake.last("PUT", "/fapi/v1/order");
  EXPECT_EQ(param_names(sent_replace),
            (Names{"origClientOrderId", "price", "quantity", "side", "symbol", "timestamp", "signature"}));
  // Whole numbers are written without a decimal part, 2.0 as "2", while 30005.5 keeps its
  // fraction.
  EXPECT_EQ(param(sent_replace, "quantity"), "2");
  EXPECT_EQ(param(sent_replace, "price"), "30005.5");
}

TEST_F(LinearClient, PositionsBalancesBooksAndFunding) {
  auto positions = tk::run(client->unified_get_open_positions(ent::CurrencyPair("BTC", "USDT"), std::nullopt));
  ASSERT_TRUE(positions) << positions.error().display();
  ASSERT_EQ(positions->size(), 1u);
  EXPECT_EQ((*positions)[0].position_side, ent::PositionSide::OneWayLong);
  EXPECT_EQ((*positions)[0].quantity, 0.001);
  EXPECT_EQ((*positions)[0].leverage, 20);
  EXPECT_EQ(param_names(fake.last("GET", "/fapi/v2/positionRisk")), (Names{"symbol", "timestamp", "signature"}));

  // A row whose symbol the client does not know is left out with a WARN.
  tk::LogCapture logs;
  auto rows = *json::parse(binance_test::data_file("usdm/position_risk.json"));
  // This is a copy of the known row, so renaming its symbol leaves the original row intact and the
  // reply holds one known and one unknown symbol.
  auto other = rows.as_array()[0];
  other["symbol"] = json::Value("XYZUSDT");
  rows.push_back(other);
  fake.reply_next("GET", "/fapi/v2/positionRisk", 200, json::serialize(rows));
  auto kept = tk::run(client->unified_get_open_positions(std::nullopt, std::nullopt));
  ASSERT_TRUE(kept) << kept.error().display();
  // The unknown row costs only itself: the call still succeeds and returns the known position.
  EXPECT_EQ(kept->size(), 1u);
  EXPECT_TRUE(logs.contains("Symbol XYZUSDT not found"));

  auto balances = tk::run(client->unified_get_wallet_balance(std::nullopt, std::nullopt));
  ASSERT_TRUE(balances) << balances.error().display();
  ASSERT_EQ(balances->size(), 1u);
  EXPECT_EQ((*balances)[0].wallet_balance, 23.72469206);
  EXPECT_EQ(param_names(fake.last("GET", "/fapi/v2/account")), (Names{"timestamp", "signature"}));

  auto book = tk::run(client->unified_order_book_snapshot(ent::CurrencyPair("BTC", "USDT"), std::nullopt));
  ASSERT_TRUE(book) << book.error().display();
  // A snapshot asks for 20 levels, unlike the 5 read to value a market order, and is likewise
  // unsigned.
  EXPECT_EQ(fake.last("GET", "/fapi/v1/depth").query, "limit=20&symbol=BTCUSDT");
  // A fixed time can only come from the venue's reply, so this also rules out the local clock as
  // the source.
  EXPECT_EQ(book->timestamp, qz_core::utils::time::get_datetime_from_millis(1589436922959));

  auto funding = tk::run(client->unified_funding_rate(ent::CurrencyPair("BTC", "USDT")));
  ASSERT_TRUE(funding) << funding.error().display();
  EXPECT_EQ(funding->funding_rate, 0.00038246);
  EXPECT_EQ(fake.last("GET", "/fapi/v1/premiumIndex").query, "symbol=BTCUSDT");

  // An operation this client lacks comes back as an ordinary error naming the exchange and the
  // operation, not as an exception or an empty list.
  EXPECT_EQ(tk::run(client->unified_get_spot_margin_info({"BTC"})).error().display(),
            std::string(kRest) + "BinanceLinear has yet to implement get_spot_margin_info");
}

TEST_F(LinearClient, BatchesReadEachElement) {
  tk::LogCapture logs;
  auto first = order(ent::OrderType::limit(), ent::OrderSide::Buy, 0.01, 30000);
  first.client_order_id = ent::ClientOrderId("ok-1");
  auto second = order(ent::OrderType::limit(), ent::OrderSide::Sell, 0.02, 31000);
  second.client_order_id = ent::ClientOrderId("reject-2");
  // One rejected element does not fail the batch. Results keep the order of the requests, and a
  // caller has to look at each of them to learn which orders were placed.
  auto placed = tk::run(client->unified_batch_create_order({first, second}));
  ASSERT_TRUE(placed) << placed.error().display();
  ASSERT_EQ(placed->size(), 2u);
  EXPECT_EQ((*placed)[0].client_order_id.value, "ok-1");
  EXPECT_FALSE((*placed)[0].exchange_order_id.value.empty());
  // The venue's error object holds just a code and a message, so the client order id of the
  // rejected element has to be taken from the request at the same position.
  EXPECT_EQ((*placed)[1].client_order_id.value, "reject-2");
  // An empty exchange order id marks the element that was not placed; the venue's own words for it
  // are kept in orig.
  EXPECT_TRUE((*placed)[1].exchange_order_id.value.empty());
  EXPECT_EQ(json::serialize((*placed)[1].orig), R"({"code":-2022,"msg":"ReduceOnly Order is rejected."})");
  EXPECT_TRUE(logs.contains("was rejected: code -2022"));
  auto sent_batch = fake.last("POST", "/fapi/v1/batchOrders");
  EXPECT_EQ(param_names(sent_batch), (Names{"batchOrders", "timestamp", "signature"}));
  // The orders travel as one JSON text inside a single parameter. Timestamp and signature belong
  // to the outer request and do not appear in the elements, where numbers are written as strings.
  auto objects = json::parse(param(sent_batch, "batchOrders"));
  ASSERT_TRUE(objects);
  EXPECT_EQ(json::serialize(objects->as_array()[0]),
            R"({"newClientOrderId":"ok-1","positionSide":"BOTH","price":"30000","quantity":"0.01","side":"BUY",)"
            R"("symbol":"BTCUSDT","timeInForce":"GTC","type":"LIMIT"})");

  // Cancellation by exchange ids; a mixed or empty list is refused before sending.
  ent::CancelOrderRequest a{ent::CurrencyPair("BTC", "USDT"), ent::ExchangeOrderId("12"), std::nullopt};
  ent::CancelOrderRequest b{ent::CurrencyPair("BTC", "USDT"), ent::ExchangeOrderId("34"), std::nullopt};
  // The line that lists the ids is written at debug level, so the level has to be lowered before
  // the call for the capture to see it.
  qz_core::utils::log::set_target_level("qz_exchanges::binance", qz_core::utils::log::Level::Debug);
  auto cancelled = tk::run(client->unified_batch_cancel_order({a, b}));
  ASSERT_TRUE(cancelled) << cancelled.error().display();
  EXPECT_TRUE(logs.contains("order_req_arr_clientorderid: [], order_req_arr_orderid: [12, 34]"));
  ASSERT_EQ(cancelled->size(), 2u);
  EXPECT_EQ((*cancelled)[1].exchange_order_id.value, "34");
  auto sent_cancel = fake.last("DELETE", "/fapi/v1/batchOrders");
  EXPECT_EQ(param_names(sent_cancel), (Names{"orderIdList", "symbol", "timestamp", "signature"}));
  // The ids go out as bare numbers in a JSON array, without quotes.
  EXPECT_EQ(param(sent_cancel, "orderIdList"), "[12,34]");
  ent::CancelOrderRequest c{ent::CurrencyPair("BTC", "USDT"), ent::ClientOrderId("x"), std::nullopt};
  auto mixed = tk::run(client->unified_batch_cancel_order({a, c}));
  ASSERT_FALSE(mixed);
  EXPECT_EQ(mixed.error().display(),
            std::string(kRest) +
                "A batch cancel takes either exchange order ids or client order ids: the two kinds need one batch each");
  EXPECT_FALSE(tk::run(client->unified_batch_cancel_order({})));
  // One request in total: the valid batch sent before the mixed and the empty one.
  EXPECT_EQ(sent("DELETE", "/fapi/v1/batchOrders"), 1u);

  ent::ReplaceOrderRequest r;
  r.currency_pair = ent::CurrencyPair("BTC", "USDT");
  r.quantity = 1;
  r.price = 30010;
  r.order_id = ent::ExchangeOrderId("20072994037");
  auto replaced = tk::run(client->unified_batch_replace_order({r}));
  ASSERT_TRUE(replaced) << replaced.error().display();
  ASSERT_EQ(replaced->size(), 1u);
  EXPECT_EQ((*replaced)[0].exchange_order_id.value, "20072994037");

  // A reply that is not JSON fails the whole call.
  fake.reply_next("PUT", "/fapi/v1/batchOrders", 200, "<html>", "text/html");
  auto broken = tk::run(client->unified_batch_replace_order({r}));
  ASSERT_FALSE(broken);
  // The status was 200, so the failure comes from reading the body. Only the start of the message
  // is checked, since the rest depends on the parser.
  EXPECT_NE(broken.error().display().find("Unable to parse order: "), std::string::npos);
}

}  // namespace binance_linear_client_test
