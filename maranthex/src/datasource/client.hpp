// The client of the historical-data service: candle and topic-data downloads over HTTP and the
// live subscription WebSocket with its self-reconnecting stream.
//
// Endpoints: DATASOURCE_RESTFUL_HOST (the request URL is its value followed directly by the
// path) and DATASOURCE_WS_URL (the whole WebSocket URL), read once per call; when unset, the
// built-in defaults below. Both credential values travel as the headers
// "x-maranthex-api-key" / "x-maranthex-api-secret" (HTTP) or inside the subscription message
// (WebSocket); they never appear in a log line or an error text.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "maranthex/src/datasource/rows.hpp"
#include "qz-core/src/client/endpoints.hpp"
#include "qz-core/src/client/ws/reconnect_policy.hpp"
#include "qz-core/src/utils/error.hpp"
#include "qz-core/src/utils/time.hpp"

namespace qz_core::client::ws::transport {
class Transport;
}  // namespace qz_core::client::ws::transport

namespace maranthex::datasource::client {

inline constexpr std::string_view kLogTarget = "maranthex::datasource::client";
inline constexpr std::string_view kRestfulHostVar = qz_core::client::endpoints::kDataRestfulHostVar;
inline constexpr std::string_view kWsUrlVar = qz_core::client::endpoints::kDataWsUrlVar;
// Built-in endpoints of the hosted service.
inline constexpr std::string_view kDefaultRestfulHost = qz_core::client::endpoints::kDataDefaultRestfulHost;
inline constexpr std::string_view kDefaultWsUrl = qz_core::client::endpoints::kDataDefaultWsUrl;
inline constexpr std::string_view kCandlesPath = "/historical_candles_normalized";
inline constexpr std::string_view kDataPath = "/historical_data_normalized";
inline constexpr std::string_view kApiKeyHeader = "x-maranthex-api-key";
inline constexpr std::string_view kApiSecretHeader = "x-maranthex-api-secret";

using qz_core::utils::Expected;
using DateTime = qz_core::utils::time::DateTime;

// One record of the service (a candle, or one value of a data series): text to text.
using Row = std::map<std::string, std::string>;
// Downloaded rows per topic, kept compact (rows.hpp).
using TopicRows = std::map<std::string, std::vector<rows::Row>>;
// What the live stream yields: a topic and one row, or nothing (an event without a row).
using LiveItem = std::optional<std::pair<std::string, Row>>;
// The topic of the item an error message of the service becomes (with an empty row; the
// message's text is logged at ERROR when it arrives).
inline constexpr std::string_view kServiceErrorTopic = "invalid_topic";

// The service's error body: {"_error": "text"} (other keys ignored) or ["text"].
struct DatasourceError {
  std::string error;
  // The HTTP status of the reply that carried it (0: read from a frame or a text alone).
  unsigned status = 0;
  // Reads a reply text; nothing when it is not an error body.
  static std::optional<DatasourceError> read(std::string_view text);
  // DatasourceError { _error: "text" }
  std::string debug() const;
};

// The most bytes one reply of the data topics' endpoint may hold: a year of one-minute rows (about
// 60 MiB of the stand-in's candle rows) fits four times over. A larger reply fails with this
// payload, the error naming the limit and the windowed form (which comes in pages); the candle
// endpoint's pages keep the HTTP client's own limit.
inline constexpr std::size_t kDataReplyLimit = std::size_t{256} * 1024 * 1024;
struct ReplyTooLarge {
  std::size_t limit = 0;
};

// The text of a failed download as the service gave it: the text of its error body (a download's
// error is the body's debug form; the error carries the body, or an `ExchangeError` of the
// reply's kind, which Python raises by its class: a 5xx reply ServiceUnavailable, 429 RateLimit
// with the reply's "Retry-After", 401 and 403 Authentication), else the error's own text. A
// request that got no reply ("request to the data service failed: could not connect: Connection
// refused (host ...)") carries an `ExchangeError` of kind ServiceUnavailable (Timeout when its
// time ran out) with that text.
std::string service_text(const qz_core::utils::Error& e);
// A failed download as a user reads it, with what it carries: an error body's text with the
// reply's failed status ("history unavailable (HTTP 503 Service Unavailable)", the cause of the
// body's debug form); a failed reply whose body is no error body, the status, an excerpt of the
// body and the host ("HTTP 502 Bad Gateway: <html>... (host ..., from DATASOURCE_RESTFUL_HOST)");
// any other failure as it is.
qz_core::utils::Error for_user(const qz_core::utils::Error& e);

// The downloaded rows of data topic `topic` in start order (`rows::in_start_order`) without the
// rows that repeat, equal in every field, one kept before at their start (a service that sent a
// row twice, a row on the seam of two pages): those are counted and named in one WARN ("The
// service sent ... whose start time it had sent before ..."). Rows of one start that differ (an
// event series' "long" and "short" rows) are all kept, in the order they came. Rows out of order
// (one without a readable start) are left as they are. Returns the count dropped.
std::size_t keep_distinct_rows(std::vector<rows::Row>& rows, const std::string& topic);

// The service's reply: topic -> rows, every row value a JSON string (a topic named twice keeps
// its last list, a column named twice its last text). Rows of one shape share their column
// names across the replies read with one builder.
Expected<TopicRows> read_reply(std::string_view text);
Expected<TopicRows> read_reply(std::string_view text, rows::Builder& builder);
// A data message of the live feed: [topic, row].
Expected<std::pair<std::string, Row>> read_data_message(std::string_view text);

// application/x-www-form-urlencoded value: alphanumerics and "*-._" as they are, " " as "+",
// every other byte as %XX.
std::string form_encode(std::string_view value);

// The client's error kinds of the live subscription.
struct Error {
  enum class Kind : std::uint8_t { SendWSMessage, ConnectFailed, ConnectRejected, ConnectionClosed, Deserialization };
  Kind kind = Kind::ConnectFailed;
  std::string message;      // the payload's text (send, client or reader error)
  std::uint16_t status = 0;  // ConnectRejected
  std::string reason{};     // ConnectRejected, ConnectionClosed

  // "Failed to connect: ...", "Connection rejected: [Code: 403 Forbidden] body", ...
  std::string display() const;
  // ConnectFailed("..."), ConnectRejected { status: 403, reason: "..." }, ...
  std::string debug() const;
  // The system's boxed error with the display text.
  qz_core::utils::Error boxed() const;
};

// How the live stream keeps its connection. A peer that sends nothing at all for
// `idle_timeout` (no frame, no pong to the pings the WebSocket layer sends after half of it) is a
// lost connection; so are a close frame, a read error and an error message of the service once
// rows have come on the connection. After a loss the first attempt is made at once, the next ones
// after the waits of the long-lived reconnect `policy` (1 s doubling to 60 s; they start over
// after a connection that held or delivered rows). A reconnection whose subscription the service
// answers with an error message is a failed attempt. `close_timeout` bounds the closing
// handshake of `finish`. Each connection is dated by `clock` (ms since the epoch; none: the
// system clock) once its handshake is done, before its subscription goes: the service sends on
// it what happens after that moment.
struct StreamOptions {
  std::chrono::nanoseconds idle_timeout = std::chrono::seconds(60);
  qz_core::client::ws::reconnect_policy::ReconnectPolicy policy{};
  std::chrono::nanoseconds close_timeout = std::chrono::seconds(1);
  std::function<std::int64_t()> clock{};
};

namespace detail {
struct Connection;
struct LiveStream;
}

// The reader of one connection. Yields one item per message read; `nullopt` once the
// connection has ended (close frame, read error, end of stream, silence, an error message of
// the service after rows). Dropping it (or `shutdown`) closes the connection and stops its
// sender task; `close` makes the closing handshake first.
// How many rows the live streams' readers have read and kept for their owners so far, all told.
std::uint64_t rows_read();
class MessageStream {
 public:
  explicit MessageStream(std::shared_ptr<detail::Connection> c);
  ~MessageStream();
  MessageStream(const MessageStream&) = delete;
  MessageStream& operator=(const MessageStream&) = delete;
  boost::asio::awaitable<std::optional<LiveItem>> next();
  void shutdown();
  boost::asio::awaitable<void> close();
  // Whether a data message came on the connection.
  bool delivered() const;
  // How many items the reader has read that wait to be taken (`next`).
  std::size_t waiting() const;
  // When the item `next` took last was read (by the hooks' clock; none: no clock).
  std::optional<std::int64_t> read_at() const;
  // When the next item waiting to be taken was read (none: none waits, or no clock).
  std::optional<std::int64_t> next_read_at() const;
  // Drops the connection for a new one: the reader ends (quietly, as the owner's choice). False
  // when it had ended already.
  bool abandon();

 private:
  std::shared_ptr<detail::Connection> c_;
};

// A sending handle of a connection's outgoing queue (capacity 100; a full queue makes the
// sender wait). The queue closes when every handle is gone.
class QueueSender {
 public:
  explicit QueueSender(std::shared_ptr<detail::Connection> c);
  ~QueueSender();
  QueueSender(const QueueSender&) = delete;
  QueueSender& operator=(const QueueSender&) = delete;
  // Queues a text message; fails when the queue is closed.
  boost::asio::awaitable<std::expected<void, Error>> send_text(std::string text);

 private:
  std::shared_ptr<detail::Connection> c_;
};

struct WsConnection {
  std::unique_ptr<MessageStream> stream;
  std::unique_ptr<QueueSender> sender;
};

// The live stream: the items of the current connection, and after every loss of it a new
// connection with the same URL and subscription (one absent item marks each reconnection),
// made by the reconnecting connection of the WebSocket layer under `StreamOptions`. Each failed
// attempt is logged at ERROR, a refused subscription included. It never ends; it stops when its
// owner drops it. `next` may be cancelled without harm.
class SubscribePersistStream {
 public:
  // The last time the stream was down, from the loss of a connection that had delivered rows to
  // the first row of a later one: how long, and the attempts that failed meanwhile (a
  // connection that ended before any row among them).
  struct Outage {
    std::chrono::nanoseconds lasted{0};
    std::uint64_t failed_attempts = 0;
  };

  SubscribePersistStream(std::shared_ptr<detail::LiveStream> live, std::vector<std::string> topics, std::string url);
  ~SubscribePersistStream();
  boost::asio::awaitable<LiveItem> next();
  // Ends the stream at once: the connection is dropped, no reconnection follows, and a `next` in
  // progress or later yields an absent item at once.
  void close();
  // Ends the stream as `close` does, but with the closing handshake on the connection
  // (bounded by the options' `close_timeout`).
  boost::asio::awaitable<void> finish();

  const std::vector<std::string>& topics() const { return topics_; }
  const std::string& url() const { return url_; }
  // 1 for the first connection, one more for every reconnection.
  std::uint64_t connections() const;
  // When connection number `connection` was made (by the options' clock: its handshake done,
  // before its subscription went), while it is the one up.
  std::optional<std::int64_t> made_at(std::uint64_t connection) const;
  Outage last_outage() const;
  // The outage under way (how long so far, the attempts failed so far) while the stream is down,
  // else the last one.
  Outage outage() const;
  // Whether the stream is down: from the loss of a connection until a later one delivers a row.
  bool down() const;
  // Whether a connection is up (made, and not lost since).
  bool connected() const;
  // Reconnection attempts that failed so far (for tests and diagnostics).
  std::uint64_t failed_attempts() const;
  // The service's text when it answered the first connection's subscription with an error
  // message before any row (the item of `kServiceErrorTopic` follows it).
  std::optional<std::string> refusal() const;
  // Drops connection number `connection` (as `connections` counts) for a new one, as after a
  // loss (a feed that answers pings but sends nothing). False when it is not the one up: lost
  // already, or a later one made.
  bool reconnect(std::uint64_t connection);
  // How many rows of connection number `connection` were read and wait to be taken (`next`): its
  // owner is behind it (none: it is not the one up).
  std::size_t waiting(std::uint64_t connection) const;
  // When the last item `next` took of connection number `connection` was read (by the options'
  // clock; none: it is not the one up).
  std::optional<std::int64_t> read_at(std::uint64_t connection) const;
  // When the next row of connection number `connection` waiting to be taken was read (none: none
  // waits, or it is not the one up).
  std::optional<std::int64_t> next_read_at(std::uint64_t connection) const;

 private:
  std::shared_ptr<detail::LiveStream> live_;
  std::vector<std::string> topics_;
  std::string url_;
};

// What the downloads of one candle topic have met so far, when its window is fetched piece by
// piece (oldest piece first, so that the replay can begin while the rest comes): its progress
// counts on from piece to piece, and the rows the service repeated are told once, by `finish`.
class CandleTally {
 public:
  // `wanted`: the rows of the whole window (0: not known).
  CandleTally(std::string topic, std::uint64_t wanted);
  ~CandleTally();
  CandleTally(const CandleTally&) = delete;
  CandleTally& operator=(const CandleTally&) = delete;

  // A page of `rows` rows taken: an INFO record and, while stderr is a terminal and the download
  // has taken a second, a counter on one line there.
  void page(std::uint64_t rows);
  // A row dropped for a start time already held.
  void repeat(std::int64_t start);
  // A row of a data page dropped for a start time outside the page asked for (a service that
  // ignores the page's window, or answers one page with another's rows).
  void outside(std::int64_t start);
  // The WARNs naming the repeated rows and those outside their page (once each), and the end of
  // the counter's line.
  void finish();

 private:
  std::string topic_;
  std::uint64_t wanted_;
  std::uint64_t received_ = 0;
  std::uint64_t pages_ = 0;
  std::uint64_t repeated_ = 0;
  std::int64_t first_repeat_ = 0;  // the earliest start time repeated
  std::uint64_t outside_ = 0;
  std::int64_t first_outside_ = 0;  // the earliest start time outside its page
  bool drawn_ = false;
  bool finished_ = false;
  std::chrono::steady_clock::time_point began_;
};

// Stateless: every operation takes the topics, the credentials and the window.
class DataSourceClient {
 public:
  // `count` candles per topic at or before the first page's start (the start's whole seconds;
  // without a start, now minus count intervals), in pages of at most 1000 going back: each page
  // after the first starts at the oldest start time received, so pages meet across gaps in the
  // data. A start time already held is dropped, so each candle comes once; the rows a reply
  // repeated are named in one WARN per topic with their count. Rows are stored under the
  // service's reply key, in time order.
  boost::asio::awaitable<Expected<TopicRows>> retrieve_historical_candles(std::vector<std::string> topics,
                                                                          std::uint64_t count,
                                                                          std::optional<DateTime> start,
                                                                          std::string api_key,
                                                                          std::string api_secret) const;
  // The same for one topic whose window comes piece by piece: the pages count into `tally`,
  // which also keeps the repeated rows for its one WARN (`CandleTally::finish`).
  boost::asio::awaitable<Expected<TopicRows>> retrieve_candle_piece(std::string topic, std::uint64_t count,
                                                                    DateTime start, std::string api_key,
                                                                    std::string api_secret, std::int64_t reach,
                                                                    CandleTally& tally) const;
  // Rows of data topics, under the requested topic text. Windowed topics (one of the ten
  // windowed paths) are fetched in forward pages of 500 rows of their interval, every page of the
  // window (an empty one is a gap in the series, not its end), each keeping only the rows that
  // start within it (others named in one WARN per topic).
  boost::asio::awaitable<Expected<TopicRows>> retrieve_historical_data(std::vector<std::string> topics,
                                                                      std::string api_key,
                                                                      std::string api_secret) const;

  // Opens the first connection (once, no retry) and returns the self-reconnecting stream. Its
  // failure (a connection not made, a handshake refused) names the host tried and the setting
  // that chose it.
  boost::asio::awaitable<std::expected<std::unique_ptr<SubscribePersistStream>, Error>> subscribe_persist(
      std::string api_key, std::string api_secret, std::vector<std::string> topics, StreamOptions options = {}) const;

  // {"api_key":"..","api_secret":"..","topics":[..]} (compact, keys in this order).
  static std::string create_subscription_message(const std::vector<std::string>& topics, std::string_view api_key,
                                                 std::string_view api_secret);

  // One connection: handshake (101 required), the subscription message first, then the
  // sender task and the reader; the connection bounded by the options' idle and close bounds.
  static boost::asio::awaitable<std::expected<WsConnection, Error>> websocket_conn(std::string url,
                                                                                   std::string subscription,
                                                                                   StreamOptions options = {});
  // The same over a connection already open (the seam of the connection tests).
  static boost::asio::awaitable<std::expected<WsConnection, Error>> websocket_conn(
      std::shared_ptr<qz_core::client::ws::transport::Transport> transport, std::string subscription);

  // The endpoint choices (environment first, then the built-in defaults).
  static std::string restful_endpoint(std::string_view path);
  static std::string ws_url();
};

}  // namespace maranthex::datasource::client
