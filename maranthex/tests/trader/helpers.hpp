// Shared fixtures of the trader tests: a synchronous runner for coroutines, candles, orders
// and a trader built over an in-memory instrument table.
#pragma once

#include <chrono>
#include <future>
#include <map>
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "maranthex/src/trader/common.hpp"
#include "maranthex/src/trader/local_trader.hpp"
#include "qz-core/src/domain/exchanges/common.hpp"
#include "qz-core/src/utils/runtime.hpp"
#include <boost/uuid/uuid_io.hpp>

namespace trader_test {

namespace asio = boost::asio;
using namespace maranthex::trader;
using maranthex::trader::local_trader::LocalTrader;
using maranthex::trader::local_trader::LocalTraderParams;
using entities::order::OrderType;
using Kind = entities::order::OrderType::Kind;

// Runs a coroutine on the shared run time and waits for it (a hang guard of a minute: the
// operations complete without waiting on anything).
template <class T>
T run(asio::awaitable<T> op) {
  // The calling thread blocks here while the executor's own threads drive the coroutine, and the
  // future carries back its result or its exception.
  auto fut = asio::co_spawn(qz_core::utils::runtime::executor(), std::move(op), asio::use_future);
  // FAIL() needs a void function, so the failure is recorded first and the process then ended:
  // there is no T to return.
  if (fut.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "operation did not complete";
    std::abort();
  }
  // An exception that escaped the coroutine is rethrown here, in the test's own thread.
  return fut.get();
}

inline CurrencyPair btc() { return CurrencyPair("BTC", "USDT"); }
inline DateTime at_ms(std::int64_t ms) { return DateTime(std::chrono::milliseconds(ms)); }

// Low comes before high in the parameters. The open is set to the close, so a candle built here
// shows no rise or fall; a test that needs one overwrites "open" afterwards.
inline Candle candle(std::int64_t start_ms, double low, double high, double close, double volume) {
  auto f = [](double v) { return qz_core::utils::json::number::plain(v); };
  return Candle{{"start", std::to_string(start_ms)}, {"open", f(close)}, {"high", f(high)},
                {"low", f(low)},                      {"close", f(close)}, {"volume", f(volume)}};
}

inline UnifiedSymbolInfo info(const CurrencyPair& p, std::uint8_t qty_precision, std::uint8_t price_precision) {
  UnifiedSymbolInfo i;
  i.symbol = p;
  i.quantity_precision = qty_precision;
  i.price_precision = price_precision;
  return i;
}

// An instrument table answering like the venue client: the pair's entry under its Bybit text.
inline local_trader::SymbolInfoSource table_source(std::map<std::string, UnifiedSymbolInfo> table,
                                                   int* calls = nullptr) {
  // The table is captured by copy, but the coroutine reads it through the closure, so the closure
  // has to outlive each awaited call. The counter is the caller's and must live as long as the
  // source is used.
  return [table, calls](CurrencyPair pair) -> asio::awaitable<Expected<entities::market::SymbolInfoMap>> {
    // Counted before the lookup, so a pair that is not found counts too.
    if (calls) ++*calls;
    entities::market::SymbolInfoMap out;
    auto key = pair.symbol_by_exchange(Exchange::BybitLinear);
    if (auto it = table.find(key); it != table.end()) out.emplace(key, it->second);
    else co_return Expected<entities::market::SymbolInfoMap>(
        std::unexpected(qz_core::domain::exchanges::common::invalid_order("Unable to find symbol info for " + key)));
    co_return out;
  };
}

// BTC gets three decimals for quantities and two for prices, which is what the truncation tests
// rely on: 1.23456 becomes 1.234.
inline std::unique_ptr<LocalTrader> make_trader(double capital = 10000.0, bool hedge = false,
                                                std::vector<std::string> topics = {"bybit_linear-1m-BTC/USDT"}) {
  // The mode is a global that outlives this trader, so it is set on each call and a test that
  // turns hedging on has to turn it off again.
  HEDGE_MODE = hedge;
  LocalTraderParams p;
  p.candle_topics = std::move(topics);
  p.initial_capital = capital;
  p.active_order_interval = 1;
  p.start_date = at_ms(0);
  // The keys must be spelled as symbol_by_exchange gives them for BybitLinear, or the source
  // answers with an error.
  auto t = run(LocalTrader::create(std::move(p), table_source({{"BTCUSDT", info(btc(), 3, 2)},
                                                               {"ETHUSDT", info(CurrencyPair("ETH", "USDT"), 2, 2)}})));
  EXPECT_TRUE(t.has_value()) << (t ? "" : t.error().display());
  return std::move(*t);
}

// Tests fill this positionally, as in {OrderSide::Buy, Kind::Limit, 1.23456, 100.129}, so a new
// field belongs at the end: one put in the middle would shift the values after it.
struct OrderSpec {
  OrderSide side = OrderSide::Buy;
  Kind kind = Kind::Market;
  double quantity = 0.0;
  double price = 0.0;
  bool reduce_only = false;
  std::optional<double> stop_price{};
  std::optional<std::string> client_order_id{};
  std::optional<std::string> market_price{};
  std::map<std::string, std::string> extra{};  // further extra parameters (exits and their opening order)
  std::optional<entities::Direction> direction{};  // a stop's; by default a buy's rises, a sell's falls
};

// The hedge flag is read from the global mode at the time of the call, so a test has to set
// HEDGE_MODE before building its request.
inline OrderRequest request(const OrderSpec& s) {
  OrderRequest r;
  r.currency_pair = btc();
  r.side = s.side;
  r.order_type = OrderType(s.kind);
  r.quantity = s.quantity;
  r.price = s.price;
  r.reduce_only = s.reduce_only;
  r.hedge_mode = hedge_mode();
  // Present even when empty, since place_order refuses a request without it.
  r.extra_params = entities::order::Params{};
  // A stop price travels twice, as text in the parameters and as a number in the order type, and
  // both have to agree for an ordinary stop.
  if (s.stop_price) {
    (*r.extra_params)["stop_price"] = qz_core::utils::json::number::plain(*s.stop_price);
    r.order_type.trigger_price = *s.stop_price;
    r.order_type.trigger_direction =
        s.direction.value_or(s.side == OrderSide::Buy ? entities::Direction::Up : entities::Direction::Down);
  }
  // Without it a market order is priced at the symbol's last price.
  if (s.market_price) (*r.extra_params)["market_price"] = *s.market_price;
  if (s.client_order_id) r.client_order_id = ClientOrderId(*s.client_order_id);
  // Written last, so an extra named "stop_price" or "market_price" replaces the value set above.
  for (const auto& [k, v] : s.extra) (*r.extra_params)[k] = v;
  return r;
}

// Balances are kept as a history, whose newest entry is the current one.
inline double balance(LocalTrader& t) { return t.state(Exchange::BybitLinear).available_balances.back().value; }

// The reference points into the trader's own state, not at a snapshot.
inline const std::vector<Trade>& trades(LocalTrader& t) {
  return t.state(Exchange::BybitLinear).trades.at(btc());
}

// Drains everything a subscription has received so far, waiting for at least `n` messages.
template <class T>
std::vector<T> take(Subscription<T>& rx, std::size_t n) {
  // May return fewer than `n` messages when the stream ends early, so callers check the size
  // before indexing.
  std::vector<T> out;
  while (out.size() < n) {
    auto m = run(rx.recv());
    if (!m) break;
    out.push_back(std::move(*m));
  }
  // From here nothing waits: the loop stops at the first moment no message is ready.
  for (;;) {
    auto m = rx.try_recv();
    if (!m) break;
    out.push_back(std::move(*m));
  }
  return out;
}

}  // namespace trader_test
