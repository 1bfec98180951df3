// The trader built over the default instrument source: the key-less Bybit linear client from
// the unified factory, answered by the fake Bybit on loopback.
#include "maranthex/src/trader/symbol_source.hpp"
#include "maranthex/tests/trader/helpers.hpp"
#include "qz-exchanges/tests/bybit/fake_bybit.hpp"

namespace trader_test {
namespace {

// Runs the whole path from the paged instrument list to the stored orders: the trader reads its
// precisions when it is created, and later truncates quantities, prices and triggers with them.
TEST(BybitSource, TraderTakesItsPrecisionsFromTheInstrumentList) {
  bybit_test::FakeBybit fake("", "");
  // The first request has no cursor and gets page one, whose cursor leads to page two. One full
  // load is therefore two requests; loading once per topic would make four below.
  fake.serve_pages("/v5/market/instruments-info",
                   {{"", "instruments_linear_page1.json"}, {"instruments-page-2", "instruments_linear_page2.json"}});
  LocalTraderParams p;
  p.candle_topics = {"bybit_linear-1m-BTC/USDT", "bybit_linear-5m-BTC/USDT"};
  p.initial_capital = 1000;
  p.active_order_interval = 1;
  auto t = run(LocalTrader::create(std::move(p), local_trader::bybit_linear_symbol_source()));
  ASSERT_TRUE(t) << t.error().display();
  // the list was loaded once, for both topics
  EXPECT_EQ(fake.requests("GET", "/v5/market/instruments-info").size(), 2u);
  const auto& info = (*t)->state(Exchange::BybitLinear).symbol_info.at(btc());
  EXPECT_EQ(info.quantity_precision, 3);
  EXPECT_EQ(info.price_precision, 1);
  // orders are truncated with those precisions, prices on the tick size (0.5): a trigger too
  ASSERT_TRUE(run((*t)->update(Exchange::BybitLinear, btc(), candle(60000, 99, 101, 100, 10))));
  auto r = run((*t)->place_order(Exchange::BybitLinear, request({OrderSide::Buy, Kind::Limit, 0.12345, 95.77})));
  ASSERT_TRUE(r) << r.error().display();
  const auto& entry = *(*t)->order_pools().at(btc()).find(r->client_order_id.value);
  // Cut, not rounded: 0.12345 at three decimals is 0.123, and 95.77 on a tick of 0.5 is 95.5,
  // where the nearest tick would be 96.0.
  EXPECT_EQ(entry.associated_order_param.quantity, 0.123);
  EXPECT_EQ(entry.associated_order_param.price, 95.5);
  OrderSpec stop{OrderSide::Sell, Kind::StopMarket, 1, 0, false, 47249.37};
  ASSERT_TRUE(run((*t)->place_order(Exchange::BybitLinear, request(stop))));
  // The only stop of the pair so far. Its trigger 47249.37 goes down to 47249.0, although 47249.5
  // is nearer.
  EXPECT_EQ((*t)->stop_orders().at(btc()).begin()->second.stop_price, 47249.0);

  // Without a tick size ("0"), prices and triggers are truncated to the listing's price scale
  // (2): a stop-loss asked at 89.996 stops at 89.99.
  fake.serve("GET", "/v5/market/instruments-info", [](const qz_core::testkit::RecordedRequest& r) {
    std::string page = bybit_test::data_file(qz_core::testkit::query_value(r, "cursor").empty()
                                                 ? "instruments_linear_page1.json"
                                                 : "instruments_linear_page2.json");
    // Changes just the first match in a page; a page without this exact text is served as it is.
    if (auto at = page.find(R"("tickSize": "0.5")"); at != std::string::npos)
      page.replace(at, std::string_view(R"("tickSize": "0.5")").size(), R"("tickSize": "0")");
    return qz_core::testkit::Reply::json(page);
  });
  LocalTraderParams no_tick;
  no_tick.candle_topics = {"bybit_linear-1m-BTC/USDT"};
  no_tick.active_order_interval = 1;
  // A second trader is needed because the precisions are read at creation; the first keeps those
  // it was built with.
  auto u = run(LocalTrader::create(std::move(no_tick), local_trader::bybit_linear_symbol_source()));
  ASSERT_TRUE(u) << u.error().display();
  EXPECT_EQ((*u)->state(Exchange::BybitLinear).symbol_info.at(btc()).price_precision, 2);
  ASSERT_TRUE(run((*u)->update(Exchange::BybitLinear, btc(), candle(60000, 89, 91, 90, 10))));
  OrderSpec stop_loss{OrderSide::Sell, Kind::StopMarket, 1, 0, true, 89.996};
  // The buy goes first, as the stop-loss after it is a reduce-only sell. Rounding 89.996 to two
  // decimals would give 90.0, so 89.99 proves truncation.
  ASSERT_TRUE(run((*u)->place_order(Exchange::BybitLinear, request({OrderSide::Buy, Kind::Market, 1}))));
  ASSERT_TRUE(run((*u)->place_order(Exchange::BybitLinear, request(stop_loss))));
  EXPECT_EQ((*u)->stop_orders().at(btc()).begin()->second.stop_price, 89.99);

  // Neither page lists this pair, so creation itself fails, and the message names the joined
  // symbol, not the topic's spelling with a slash.
  LocalTraderParams unknown;
  unknown.candle_topics = {"bybit_linear-1m-XRP/USDT"};
  unknown.active_order_interval = 1;
  auto missing = run(LocalTrader::create(std::move(unknown), local_trader::bybit_linear_symbol_source()));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().display().find("Unable to find symbol info for XRPUSDT"), std::string::npos)
      << missing.error().display();
}

}  // namespace
}  // namespace trader_test
