/*
 * Exercises RuntimeConfig::create, which turns a set of arguments into a config or an error
 * message, and the JSON text of the result. Where several arguments are wrong, the order of the
 * checks decides the message: mode, then candle topics, then the key and secret pair, then the
 * order interval. Accepted topics get a |Normalized suffix, and in backtest mode the known
 * indicator topics also have their start_time and end_time replaced by the run's window in
 * milliseconds.
 */
#include <gtest/gtest.h>

#include "maranthex/src/models/runtime_config.hpp"

namespace m = maranthex::models;

namespace {

// Gives the smallest live arguments that pass, with optional topic lists. What is not set here
// keeps its default, which the first test relies on.
m::RuntimeConfigArgs live(std::vector<std::string> candles = {}, std::vector<std::string> ds = {}) {
  m::RuntimeConfigArgs a;
  a.mode = m::RuntimeMode::Live;
  a.candle_topics = std::move(candles);
  a.datasource_topics = std::move(ds);
  // Zero is refused, so 1 is the lowest interval that passes.
  a.active_order_interval = 1;
  return a;
}

TEST(RuntimeConfigCreate, SmallestLiveConfigurationGetsDefaults) {
  auto c = m::RuntimeConfig::create(live());
  ASSERT_TRUE(c.has_value());
  // With neither key nor secret given, both read none; the refusal tested further down applies
  // when one comes without the other.
  EXPECT_EQ(c->api_key, "none");
  EXPECT_EQ(c->api_secret, "none");
  EXPECT_EQ(c->permutation_id, "default_permutation");
  EXPECT_EQ(c->initial_capital, 10000.0);
  // These optionals stay empty instead of getting a default. They are joined in one expression, so
  // a failure does not tell which of them was set.
  EXPECT_FALSE(c->data_count || c->start_time || c->end_time || c->exchange_keys || c->secret_id || c->access_token);
  // The default secret prints as none, not as ***, and empty optionals print null. The access
  // token has no key in the text.
  EXPECT_EQ(c->to_json(),
            R"({"datasourceTopics":[],"initialCapital":10000.0,"candleTopics":[],"activeOrderInterval":1,)"
            R"("apiKey":"none","apiSecret":"none","permutationId":"default_permutation","hedgeMode":false,)"
            R"("exchangeKeys":null,"startTime":null,"endTime":null,"dataCount":null,"secretId":null})");
}

TEST(RuntimeConfigCreate, RefusalsInCheckOrder) {
  struct Case {
    m::RuntimeConfigArgs args;
    std::string message;
  };
  // Has an unsupported mode, a bad candle topic and a bad datasource topic at once, so the
  // expected message shows that the mode is checked first.
  auto paper = live({"bad"}, {"x|y"});
  paper.mode = m::RuntimeMode::Paper;
  // A bad topic together with a lone key: the topic message has to win, so candle topics are
  // checked before the keys.
  auto one_key = live({"bad"});
  one_key.api_key = "k";
  // Sets the secret and leaves the key out, the reverse of the lone key above; both directions
  // give the same message.
  auto key_only = live();
  key_only.api_secret = "s";
  auto zero = live();
  zero.active_order_interval = 0;
  // Adds a lone key to the zero interval, which shows that the keys are checked before the
  // interval.
  auto zero_and_key = zero;
  zero_and_key.api_key = "k";
  // A message closes with the topic rewritten when its parts can be recognised, and with a fixed
  // sample after the words "for example" when they cannot. btcusdt ends in a usual quote coin, so
  // it becomes BTC/USDT; XYZ has no such ending and gets the sample. If another separator joins
  // the parts, as in candles_1m_BTC_USDT_bybit, the message names it and the rewrite repairs the
  // pair too. The XYZ row also holds a bad datasource topic, yet the candle topic is the one
  // reported.
  Case cases[] = {
      {paper, "Invalid mode passed in. Runtime currently does not support Paper mode"},
      {live({"candles-1m-BTC/USDT"}),
       "Invalid topic passed in for candle topic: candles-1m-BTC/USDT. Perhaps exchange was not specified? A candle "
       "topic reads candles-<interval>-<BASE>/<QUOTE>-<exchange> (for example candles-1m-BTC/USDT-bybit)"},
      // Its parts at another separator: the topic written in the form.
      {live({"candles_1m_BTC/USD_bybit"}),
       "Invalid topic passed in for candle topic: candles_1m_BTC/USD_bybit. Its "
       "parts are joined by \"_\", where a candle topic reads candles-<interval>-<BASE>/<QUOTE>-<exchange> "
       "(candles-1m-BTC/USD-bybit)"},
      // The first part as written, the topic, the form and the topic written in it.
      {live({"trades-1m-BTC/USDT-bybit"}),
       "Irrelevant topic passed in for candle topic: trades (in trades-1m-BTC/USDT-bybit); a candle topic reads "
       "candles-<interval>-<BASE>/<QUOTE>-<exchange> (candles-1m-BTC/USDT-bybit)"},
      {live({"Trades-1m-BTC/USDT-bybit"}),
       "Irrelevant topic passed in for candle topic: Trades (in Trades-1m-BTC/USDT-bybit); a candle topic reads "
       "candles-<interval>-<BASE>/<QUOTE>-<exchange> (candles-1m-BTC/USDT-bybit)"},
      {live({"candle-5m-ETH/USDT-bybit"}),
       "Irrelevant topic passed in for candle topic: candle (in candle-5m-ETH/USDT-bybit); a candle topic reads "
       "candles-<interval>-<BASE>/<QUOTE>-<exchange> (candles-5m-ETH/USDT-bybit)"},
      // Parts in another order, or no interval after the first word: no rewrite can be trusted,
      // the form and an example only.
      {live({"1m-candles-BTC/USDT-bybit"}),
       "Irrelevant topic passed in for candle topic: 1m (in 1m-candles-BTC/USDT-bybit); a candle topic reads "
       "candles-<interval>-<BASE>/<QUOTE>-<exchange> (for example candles-1m-BTC/USDT-bybit)"},
      {live({"BTC/USDT-1m-candles-bybit"}),
       "Irrelevant topic passed in for candle topic: BTC/USDT (in BTC/USDT-1m-candles-bybit); a candle topic reads "
       "candles-<interval>-<BASE>/<QUOTE>-<exchange> (for example candles-1m-BTC/USDT-bybit)"},
      {live({"bybit-candles-1m-BTC/USDT"}),
       "Irrelevant topic passed in for candle topic: bybit (in bybit-candles-1m-BTC/USDT); a candle topic reads "
       "candles-<interval>-<BASE>/<QUOTE>-<exchange> (for example candles-1m-BTC/USDT-bybit)"},
      {live({"candle-1min-BTC/USDT-bybit"}),
       "Irrelevant topic passed in for candle topic: candle (in candle-1min-BTC/USDT-bybit); a candle topic reads "
       "candles-<interval>-<BASE>/<QUOTE>-<exchange> (for example candles-1m-BTC/USDT-bybit)"},
      // A pair without "/": written BASE/QUOTE where it ends with a usual quote coin.
      {live({"candles-1m-BTCUSD-bybit"}),
       "Invalid topic passed in for candle topic: candles-1m-BTCUSD-bybit. Perhaps the passed Symbol was not a pair? "
       "A candle topic reads candles-<interval>-<BASE>/<QUOTE>-<exchange> (candles-1m-BTC/USD-bybit)"},
      // The pair's two coins at another separator, or in small letters: written in capitals.
      {live({"candles-1m-BTC_USDT-bybit"}),
       "Invalid topic passed in for candle topic: candles-1m-BTC_USDT-bybit. Perhaps the passed Symbol was not a "
       "pair? A candle topic reads candles-<interval>-<BASE>/<QUOTE>-<exchange> (candles-1m-BTC/USDT-bybit)"},
      {live({"candles-1m-btcusdt-bybit"}),
       "Invalid topic passed in for candle topic: candles-1m-btcusdt-bybit. Perhaps the passed Symbol was not a "
       "pair? A candle topic reads candles-<interval>-<BASE>/<QUOTE>-<exchange> (candles-1m-BTC/USDT-bybit)"},
      {live({"candles.1m.btc/usdt.bybit"}),
       "Invalid topic passed in for candle topic: candles.1m.btc/usdt.bybit. Its "
       "parts are joined by \".\", where a candle topic reads candles-<interval>-<BASE>/<QUOTE>-<exchange> "
       "(candles-1m-BTC/USDT-bybit)"},
      // The pair's coins joined by "-" as well: the pair written BASE/QUOTE, the exchange after it.
      {live({"candles-1m-BTC-USD-bybit"}),
       "Invalid topic passed in for candle topic: candles-1m-BTC-USD-bybit. Perhaps the passed Symbol was not a "
       "pair? A candle topic reads candles-<interval>-<BASE>/<QUOTE>-<exchange> (candles-1m-BTC/USD-bybit)"},
      {live({"candles-1m-xrp-usdt-bybit"}),
       "Invalid topic passed in for candle topic: candles-1m-xrp-usdt-bybit. Perhaps the passed Symbol was not a "
       "pair? A candle topic reads candles-<interval>-<BASE>/<QUOTE>-<exchange> (candles-1m-XRP/USDT-bybit)"},
      // Spaces between the parts: told first.
      {live({"candles 5m ETH/USDT bybit"}),
       "Invalid topic passed in for candle topic: candles 5m ETH/USDT bybit. Its parts are joined by \" \", where a "
       "candle topic reads candles-<interval>-<BASE>/<QUOTE>-<exchange> (candles-5m-ETH/USDT-bybit)"},
      // The pair's coins joined by that separator too.
      {live({"candles_1m_BTC_USDT_bybit"}),
       "Invalid topic passed in for candle topic: candles_1m_BTC_USDT_bybit. Its parts are joined by \"_\", where a "
       "candle topic reads candles-<interval>-<BASE>/<QUOTE>-<exchange> (candles-1m-BTC/USDT-bybit)"},
      {live({"candles 5m eth usdt bybit"}),
       "Invalid topic passed in for candle topic: candles 5m eth usdt bybit. Its parts are joined by \" \", where a "
       "candle topic reads candles-<interval>-<BASE>/<QUOTE>-<exchange> (candles-5m-ETH/USDT-bybit)"},
      {live({"candles-1m-XYZ-bybit"}, {"x|y"}),
       "Invalid topic passed in for candle topic: candles-1m-XYZ-bybit. Perhaps the passed Symbol was not a pair? "
       "A candle topic reads candles-<interval>-<BASE>/<QUOTE>-<exchange> (for example candles-1m-BTC/USDT-bybit)"},
      {live({}, {"x|y"}), "Invalid topic passed in for datasource topic: x|y."},
      {one_key,
       "Invalid topic passed in for candle topic: bad. Perhaps exchange was not specified? A candle topic reads "
       "candles-<interval>-<BASE>/<QUOTE>-<exchange> (for example candles-1m-BTC/USDT-bybit)"},
      {key_only, "Api key passed in without Api secret or vice versa!"},
      {zero_and_key, "Api key passed in without Api secret or vice versa!"},
      {zero, m::kZeroActiveOrderInterval},
  };
  for (auto& c : cases) {
    auto r = m::RuntimeConfig::create(c.args);
    ASSERT_FALSE(r.has_value()) << c.message;
    EXPECT_EQ(r.error(), c.message);
  }
}

// A blank copied along with a candle topic is named in the refusal, the topic quoted so that the
// blank shows, and left out of the form suggested. One after the topic passes the form (the run
// refuses it at connect).
TEST(RuntimeConfigCreate, ABlankInACandleTopicIsNamedWhereTheTopicIsRefused) {
  struct Case {
    std::string topic;
    std::string message;
  };
  // Adjacent literals are joined before + applies, and having a std::string here makes each +
  // below build a string rather than add pointers.
  const std::string form = "candles-<interval>-<BASE>/<QUOTE>-<exchange>";
  // The blank is described by where it sits: before the first part, right after it or at the end.
  // With blanks at both ends just the leading one is named, and a closing \r\n is called a
  // newline. The no-break space stands in a literal of its own because \xa0 would otherwise take
  // the c and a of candles as further hex digits.
  Case cases[] = {
      {" candles-1m-BTC/USDT-bybit",
       "Irrelevant topic passed in for candle topic:  candles (in \" candles-1m-BTC/USDT-bybit\", which begins with a "
       "space); a candle topic reads " + form + " (candles-1m-BTC/USDT-bybit)"},
      {"\tcandles-1m-BTC/USDT-bybit\n",
       "Irrelevant topic passed in for candle topic: \tcandles (in \"\\tcandles-1m-BTC/USDT-bybit\\n\", which begins "
       "with a tab (\"\\t\")); a candle topic reads " + form + " (candles-1m-BTC/USDT-bybit)"},
      {"\xc2\xa0" "candles-1m-BTC/USDT-bybit",
       "Irrelevant topic passed in for candle topic: \xc2\xa0" "candles (in \"\\u00a0candles-1m-BTC/USDT-bybit\", "
       "which begins with a no-break space (U+00A0)); a candle topic reads " + form + " (candles-1m-BTC/USDT-bybit)"},
      {"candles -1m-BTC/USDT-bybit",
       "Irrelevant topic passed in for candle topic: candles  (in \"candles -1m-BTC/USDT-bybit\", which holds a space "
       "after \"candles\"); a candle topic reads " + form + " (candles-1m-BTC/USDT-bybit)"},
      {"candles-1m-BTC/USDT\n",
       "Invalid topic passed in for candle topic: \"candles-1m-BTC/USDT\\n\", which ends with a newline (\"\\n\"). "
       "Perhaps exchange was not specified? A candle topic reads " + form + " (for example candles-1m-BTC/USDT-bybit)"},
      {"candles-1m-BTCUSDT-bybit ",
       "Invalid topic passed in for candle topic: \"candles-1m-BTCUSDT-bybit \", which ends with a space. Perhaps the "
       "passed Symbol was not a pair? A candle topic reads " + form + " (candles-1m-BTC/USDT-bybit)"},
      {"candles_1m_BTC/USDT_bybit\r\n",
       "Invalid topic passed in for candle topic: \"candles_1m_BTC/USDT_bybit\\r\\n\", which ends with a newline "
       "(\"\\n\"). Its parts are joined by \"_\", where a candle topic reads " + form + " (candles-1m-BTC/USDT-bybit)"},
  };
  for (auto& c : cases) {
    // The topic is the sole fault in a config that otherwise passes, so the refusal can come from
    // nothing else.
    auto r = m::RuntimeConfig::create(live({c.topic}));
    ASSERT_FALSE(r.has_value()) << c.message;
    EXPECT_EQ(r.error(), c.message);
  }
  // Here the blank lands in the last part, the exchange, while the parts before it read as they
  // should, so create accepts the topic.
  for (const std::string topic : {"candles-1m-BTC/USDT-bybit ", "candles-1m-BTC/USDT-bybit\n"})
    EXPECT_TRUE(m::RuntimeConfig::create(live({topic})).has_value()) << topic;
}

TEST(RuntimeConfigCreate, TopicsAreSuffixedInEveryMode) {
  // The first word may be in capitals and a fifth part is allowed; both stay as written. The
  // suffix is added without looking for an existing one, so a topic that already ends in
  // |Normalized gets it a second time.
  auto c = m::RuntimeConfig::create(live({"candles-1m-BTC/USDT-bybit", "CANDLES-1m-BTC/USDT-bybit-extra",
                                          "candles-1m-BTC/USDT-bybit|Normalized"},
                                         {"a|b|indicator/funding_avg?window=1h&start_time=5"}));
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->candle_topics,
            (std::vector<std::string>{"candles-1m-BTC/USDT-bybit|Normalized", "CANDLES-1m-BTC/USDT-bybit-extra|Normalized",
                                      "candles-1m-BTC/USDT-bybit|Normalized|Normalized"}));
  // Live mode applies no window, so start_time=5 stays in the topic.
  EXPECT_EQ(c->datasource_topics,
            (std::vector<std::string>{"a|b|indicator/funding_avg?window=1h&start_time=5|Normalized"}));
}

TEST(RuntimeConfigCreate, BacktestWindowRewritesIndicatorTopics) {
  m::RuntimeConfigArgs a;
  a.mode = m::RuntimeMode::Backtest;
  a.active_order_interval = 5;
  a.start_time = m::DateTime{1, 0};
  // 2 s plus 0.9 ms: the window counts whole milliseconds, so end_time reads 2000 while the JSON
  // keeps .000900.
  a.end_time = m::DateTime{2, 900'000};
  // Each topic takes a different path. The first loses start_time=5 and gets the window after
  // window=1h. The ones named other and price_ohlcx are left alone apart from the suffix, so the
  // name has to match in full. In the third, weekend_time=1 and the fourth part drop out while k=v
  // stays. A topic without parameters gets its ? along with the window.
  a.datasource_topics = {"a|b|indicator/funding_avg?window=1h&start_time=5",
                         "a|b|other?x=1",
                         "a|b|indicator/price_ohlc?weekend_time=1&k=v|fourth",
                         "a|b|indicator/price_ohlc",
                         "a|b|indicator/price_ohlcx?k=v",
                         "a|b|indicator/price_ohlc?k=v?interval=h1"};
  a.api_key = "key";
  a.api_secret = "very-secret";
  // The arguments are passed without a move and stay usable, since the cases at the end change
  // single fields of them and create again.
  auto c = m::RuntimeConfig::create(a);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->datasource_topics,
            (std::vector<std::string>{"a|b|indicator/funding_avg?window=1h&start_time=1000&end_time=2000|Normalized",
                                      "a|b|other?x=1|Normalized",
                                      "a|b|indicator/price_ohlc?k=v&start_time=1000&end_time=2000|Normalized",
                                      "a|b|indicator/price_ohlc?start_time=1000&end_time=2000|Normalized",
                                      "a|b|indicator/price_ohlcx?k=v|Normalized",
                                      // The window closes the parameters; a second "?" and its text
                                      // stay after it.
                                      "a|b|indicator/price_ohlc?k=v&start_time=1000&end_time=2000?interval=h1|Normalized"}));
  // The secret never appears in the text form.
  auto text = c->to_json();
  EXPECT_EQ(text.find("very-secret"), std::string::npos);
  // A given secret shows as ***, which still tells that one was set; the key itself is printed.
  EXPECT_NE(text.find(R"("apiKey":"key","apiSecret":"***")"), std::string::npos);
  EXPECT_NE(text.find(R"("startTime":"1970-01-01T00:00:01Z","endTime":"1970-01-01T00:00:02.000900Z")"),
            std::string::npos)
      << text;

  // -1 s plus 999.5 ms is -0.5 ms and rounds down to start_time=-1; cutting toward zero would give
  // 0.
  a.start_time = m::DateTime{-1, 999'500'000};
  EXPECT_EQ(m::RuntimeConfig::create(a)->datasource_topics[0],
            "a|b|indicator/funding_avg?window=1h&start_time=-1&end_time=2000|Normalized");

  // With the start still set, the missing end is the sole fault.
  a.end_time.reset();
  EXPECT_EQ(m::RuntimeConfig::create(a).error(), "Backtest should have end time");
  // Both ends are missing now and the start is the one reported, so it is checked first.
  a.start_time.reset();
  EXPECT_EQ(m::RuntimeConfig::create(a).error(), "Backtest should have start time");
}

}  // namespace
