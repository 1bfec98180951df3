// What the simulated trader's benchmarks share: a trader over a one-pair instrument table, order
// requests, and coroutines run to their end.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "maranthex/src/trader/local_trader.hpp"
#include "qz-core/src/utils/json.hpp"
#include "qz-core/src/utils/runtime.hpp"

namespace bench_kit {

namespace asio = boost::asio;
using namespace maranthex::trader;

// Runs a coroutine on the shared run time and waits for it.
template <class T>
T run(asio::awaitable<T> op) {
  return asio::co_spawn(qz_core::utils::runtime::executor(), std::move(op), asio::use_future).get();
}

// Runs `op` on a context of its own, on this thread (a run's one-thread context).
inline void on_own_context(std::function<asio::awaitable<void>()> op) {
  asio::io_context io{1};
  asio::co_spawn(io, op(), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
  io.run();
}

inline void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "%s failed\n", what);
  std::exit(1);
}

// A trader of one pair (a capital of 1e9): quantities at 3 places, prices at `price_precision`.
inline std::unique_ptr<local_trader::LocalTrader> make_trader(const CurrencyPair& pair,
                                                              std::uint8_t price_precision = 2) {
  local_trader::LocalTraderParams p;
  p.candle_topics = {"bybit_linear-1m-" + pair.base + "/" + pair.quote};
  p.initial_capital = 1e9;
  p.start_date = DateTime{};
  auto source = [price_precision](CurrencyPair pair) -> asio::awaitable<Expected<entities::market::SymbolInfoMap>> {
    UnifiedSymbolInfo info;
    info.symbol = pair;
    info.quantity_precision = 3;
    info.price_precision = price_precision;
    entities::market::SymbolInfoMap m;
    m.emplace(pair.symbol_by_exchange(Exchange::BybitLinear), info);
    co_return m;
  };
  auto t = run(local_trader::LocalTrader::create(std::move(p), source));
  if (!t) {
    std::fprintf(stderr, "construction failed: %s\n", t.error().display().c_str());
    std::exit(1);
  }
  return std::move(*t);
}

inline std::string text(double v) { return qz_core::utils::json::number::plain(v); }

// An order request; a stop's carries its trigger as "stop_price".
inline OrderRequest order(const CurrencyPair& pair, OrderSide side, entities::order::OrderType type, double quantity,
                          double price, std::string id = {}) {
  OrderRequest r;
  r.currency_pair = pair;
  r.side = side;
  r.order_type = type;
  r.quantity = quantity;
  r.price = price;
  r.hedge_mode = hedge_mode();
  r.extra_params = entities::order::Params{};
  if (!id.empty()) r.client_order_id = ClientOrderId(std::move(id));
  if (type.is_stop()) (*r.extra_params)["stop_price"] = text(type.trigger_price);
  return r;
}

}  // namespace bench_kit
