// The live side of a run (Live and LiveTestnet): where the credentials come from, the history
// load that ends now, and the live event loop over the data service's WebSocket and the
// exchange trader's events.
//
// The loop is five branches on the run's LoopContext: the stop signal, the data rows, the order
// updates, the trades and the active-order snapshots. The first branch that ends (only the stop
// ends without an error) decides the run; the others stop at their next step and a handler call
// in progress is left to finish, its outcome discarded. The trader's receivers are taken before
// `on_init` runs: what they hold when the loop starts (the updates and fills of orders placed in
// `on_init`) is handed on first, in order, and the first data row waits for it.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "maranthex/src/datasource/client.hpp"
#include "maranthex/src/datasource/rows.hpp"
#include "maranthex/src/runtime/handler.hpp"
#include "maranthex/src/runtime/loop_context.hpp"
#include "maranthex/src/runtime/request_fn.hpp"
#include "maranthex/src/strategy/common.hpp"
#include "maranthex/src/trader/mod.hpp"
#include "maranthex/src/trader/performance.hpp"
#include "qz-core/src/domain/exchanges/entities/mod.hpp"
#include "qz-core/src/utils/error.hpp"
#include "qz-core/src/utils/sync/event.hpp"

namespace maranthex::runtime::live {

using qz_core::domain::exchanges::entities::Environment;
using qz_core::domain::exchanges::entities::ExchangeCredentials;
using qz_core::utils::Expected;
using Row = ring_buffer::Row;
using RowMap = datasource::rows::RowMap;  // a live row as the stream yields it

// Reads the exchange-keys file of a live (`live` true) or live-testnet run: a JSON array of
// credentials, every one of the run's network (Mainnet for live, Testnet for live-testnet).
// Errors: the operating system's text when the file cannot be opened or read (logged at
// ERROR), the reader's error (which names fields, never values) when the text is not such an
// array, "Conflicting environment in retrieved api keys" for a credential of another network (the
// reason logged at ERROR first), each followed by " (exchange-keys file <path>)".
// Every error of the file carries `models::RefusedConfig`.
Expected<std::vector<ExchangeCredentials>> read_keys_file(const std::string& path, bool live);

// The credential of `exchange` on `environment` from an exchange-keys file, which may hold keys
// of other kinds and networks: the file's errors as `read_keys_file` gives them, or "No
// <Kind> key for <Environment> among the exchange keys" (each carrying `models::RefusedConfig`).
Expected<ExchangeCredentials> keys_file_credential(const std::string& path,
                                                   qz_core::domain::exchanges::entities::Exchange exchange,
                                                   Environment environment);

// The run's credentials: the keys file when the parameters name one, otherwise the BybitLinear
// credential of the run's network from the management service.
boost::asio::awaitable<Expected<std::vector<ExchangeCredentials>>> credentials(
    strategy::common::LiveStrategyParams params, std::string secret_id, std::string access_token, bool live);

// The kind whose market a live candle topic's rows update (the trader's Bybit linear market).
qz_core::domain::exchanges::entities::Exchange market_kind(const std::string& topic);
// Warns, once per kind, when the credentials hold no key of a kind the candle topics' market
// updates need: the run goes on, but those updates fail.
void warn_missing_keys(const std::vector<ExchangeCredentials>& credentials,
                       const std::vector<std::string>& candle_topics);

// How a live row is handled.
enum class RowKind { ClosedCandle, OpenCandle, Data };
// A topic whose first '-'-separated part is exactly "candles" with a row that has "confirm" is
// a candle: open when "confirm" is exactly "false", closed otherwise; everything else is data.
RowKind row_kind(const std::string& topic, const RowMap& row);

// What the live branch of `start` needs of the run.
struct LiveRun {
  loop_context::LoopContext* ctx = nullptr;
  strategy::common::LiveStrategyParams params;
  bool is_live = true;  // order updates go through the strategy first
  std::shared_ptr<handler::RuntimeHandler> handler;
  request_fn::SendRequest send;
  std::shared_ptr<qz_core::utils::sync::event::Event> stop;  // the loop stop signal
  trader::Subscription<qz_core::domain::exchanges::entities::market::UnifiedOrderUpdate> order_updates;
  trader::Subscription<trader::Trade> trades;
  trader::Subscription<std::vector<trader::ActiveOrder>> active_orders;
};

// The settings of the data service's live stream of later runs (the tests' shorter bounds); a
// run's idle bound is at most its shortest candle interval.
void set_stream_options(datasource::client::StreamOptions options);
// How long a live run's history request may go without a reply before it is cut (10 s; the
// tests' shorter bound).
void set_history_look_bound(std::chrono::milliseconds bound);

// Loads the newest `data_count` candles of every candle topic (ending now) and runs the live
// loop until the stop signal (an empty performance record) or the first error of a branch.
// Every closed candle reaches `on_candle_closed` once and in time order per topic: one not after
// the last one handed over (history included) is dropped (DEBUG for a repeat, WARN when it
// differs); after the history load and after every reconnection of the stream the candles
// missed are fetched from history and handed over first, or a WARN names the span that could
// not be had. The stream is closed with the closing handshake when the loop ends.
boost::asio::awaitable<Expected<statistics::Performance>> run(LiveRun run);

}  // namespace maranthex::runtime::live
