/*
 * Opens a WebSocket and runs it through one `Shared` state: a writer coroutine drains the
 * out-queue, a heartbeat coroutine feeds it pings, and the caller drives the reading side through
 * `MessageStream::next`. Outgoing frames pass from `FrameSender` through the queue to the
 * transport; incoming ones are read, decoded and handed back as items. A failed read, a CLOSE
 * frame, an abort, the stream's release and a failed on-connected step all meet in `Shared::stop`,
 * whose flag lets the coroutines tell a wanted end from a fault. The on-connected step must finish
 * before the writer and the heartbeat are spawned, which puts its frames ahead of the first ping.
 */
#include "exchange/bybit/src/ws/client/mod.hpp"

#include <atomic>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "qz-core/src/client/rest/common.hpp"
#include "qz-core/src/utils/json.hpp"
#include "qz-core/src/utils/log.hpp"
#include "qz-core/src/utils/runtime.hpp"
#include "qz-core/src/utils/sync/queue.hpp"
#include "qz-core/src/utils/text.hpp"

namespace bybit::ws::client {

namespace asio = boost::asio;
namespace json = qz_core::utils::json;
using qz_core::utils::text::lossy_utf8;

namespace {
constexpr std::string_view kRedacted = "***";
constexpr std::string_view kQueueClosed = "sending on a closed channel";
constexpr std::string_view kPing = R"({"op":"ping"})";
}  // namespace

// ---- Errors --------------------------------------------------------------------------------

std::string Error::display() const {
  switch (kind) {
    case Kind::SendWSMessage: return "Failed sending websocket message: " + text;
    case Kind::ConnectFailed: return "Failed to connect: " + text;
    case Kind::ConnectRejected: return "Connection rejected: " + text;
    case Kind::ConnectionClosed: return "Connection closed: " + text;
    case Kind::Deserialization: return "Failed to deserialize message: " + text;
    case Kind::Refused: return fmt::format("The exchange refused the {}: {}", operation, text);
    case Kind::NoReply: return fmt::format("The exchange did not answer the {} within {}", operation, text);
  }
  // Reached only by a `kind` outside the enumerators, since each of them returns in the switch.
  return text;
}

// Texts pass through `json::debug::str`, while `status` is printed as a number. `operation` shows
// only for the two kinds that carry one.
std::string Error::debug() const {
  switch (kind) {
    case Kind::SendWSMessage: return fmt::format("SendWSMessage({})", json::debug::str(text));
    case Kind::ConnectFailed: return fmt::format("ConnectFailed({})", json::debug::str(text));
    case Kind::ConnectRejected:
      return fmt::format("ConnectRejected {{ status: {}, reason: {} }}", status, json::debug::str(text));
    case Kind::ConnectionClosed: return fmt::format("ConnectionClosed {{ reason: {} }}", json::debug::str(text));
    case Kind::Deserialization: return fmt::format("Deserialization({})", json::debug::str(text));
    case Kind::Refused:
      return fmt::format("Refused {{ operation: {}, reason: {} }}", json::debug::str(operation), json::debug::str(text));
    case Kind::NoReply:
      return fmt::format("NoReply {{ operation: {}, waited: {} }}", json::debug::str(operation), json::debug::str(text));
  }
  return text;
}

// Works on a parsed copy, so the result is for reading and never the frame to send. Args ["k",
// 1700000010000, "s"] of an "auth" frame come out as ["***", 1700000010000, "***"]. Text that is
// not a JSON object, or whose "op" is not "auth", comes back as it was.
std::string redact_frame(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc || !doc->is_object()) return std::string(text);
  const json::Value* op = doc->find("op");
  if (!op || !op->is_string() || op->as_string() != "auth") return std::string(text);
  json::Value* args = doc->find("args");
  if (!args || !args->is_array()) return std::string(text);
  // Everything but the expiry may be key material.
  for (auto& arg : args->as_array())
    if (!arg.is_number()) arg = json::Value(std::string(kRedacted));
  return json::serialize_sorted(*doc);
}

// ---- The shared state of one connection ----------------------------------------------------

struct FrameSender::Shared : std::enable_shared_from_this<FrameSender::Shared> {
  Shared(std::shared_ptr<transport::Transport> t, asio::any_io_executor ex, qz_core::utils::withheld::Withheld withheld)
      : transport(std::move(t)),
        out(ex, kOutQueueFrames),
        strand(asio::make_strand(ex)),
        heartbeat_timer(strand),
        withheld(std::move(withheld)) {}

  // Ends the connection: the out-queue refuses further frames (the writer ends), the heartbeat
  // stops and the socket is closed. Safe from any thread, more than once.
  void stop() {
    // Only the first caller gets past the exchange. The flag is raised before anything is torn
    // down, so a coroutine woken by the steps below already sees a wanted end and does not log it
    // as an error.
    if (stopped.exchange(true)) return;
    out.close_receiver();
    // A timer must not be used from two threads at once, so the cancel is posted to the strand the
    // heartbeat runs on. The captured pointer keeps this state alive until then; `stop` therefore
    // needs an object owned by a `shared_ptr`.
    asio::post(strand, [self = shared_from_this()] { self->heartbeat_timer.cancel(); });
    transport->shutdown();
  }

  std::shared_ptr<transport::Transport> transport;
  qz_core::utils::sync::queue::BoundedQueue<Frame> out;
  // Must stay declared before `heartbeat_timer`, which is constructed from it; members are
  // initialised in declaration order.
  asio::strand<asio::any_io_executor> strand;
  asio::steady_timer heartbeat_timer;  // used on `strand`
  const qz_core::utils::withheld::Withheld withheld;  // the credentials the connection's frames carry
  // Raised once by `stop` and never lowered: a stopped connection cannot be reused.
  std::atomic<bool> stopped{false};
};

namespace {

using Shared = FrameSender::Shared;

// A frame's debug text for the log, without key material.
std::string shown(const Frame& frame) {
  // Only text frames are parsed for a login; other kinds go straight to their own debug form.
  if (frame.kind != Frame::Kind::Text) return frame.debug();
  return Frame::text(redact_frame(frame.payload)).debug();
}

// The one place that writes queued frames, so they leave in queue order. It ends when the queue
// yields nothing more. A failed write is logged but does not end the loop or stop the connection;
// that is left to the reading side.
asio::awaitable<void> writer_task(std::shared_ptr<Shared> s) {
  for (;;) {
    auto popping = s->out.async_pop(asio::use_awaitable);
    std::optional<Frame> next = co_await std::move(popping);
    if (!next) break;
    // Redacting parses and rebuilds the frame's JSON, so it is done only when the line will be
    // shown.
    if (qz_core::utils::log::enabled(kTarget, qz_core::utils::log::Level::Debug))
      QZ_DEBUG(kTarget, "Sending websocket message: {}", shown(*next));
    // The frame is moved away here; any log line that needs its content has to come before.
    auto writing = s->transport->write(std::move(*next));
    auto written = co_await std::move(writing);
    if (written) QZ_DEBUG(kTarget, "Sent websocket message successfully");
    else if (!s->stopped) QZ_ERROR(kTarget, "Failed to send websocket message: {}", written.error().display());
  }
  if (s->stopped) QZ_DEBUG(kTarget, "Websocket sender task has been exited");  // its owner stopped it
  else QZ_ERROR(kTarget, "Websocket sender task exited unexpectedly");
}

// Runs on the connection's strand until the connection stops.
asio::awaitable<void> heartbeat_task(std::shared_ptr<Shared> s, std::chrono::milliseconds period) {
  for (;;) {
    // `stop` may have run before this coroutine got its first turn on the strand.
    if (s->stopped) co_return;
    auto pushing = s->out.async_push(Frame::text(std::string(kPing)), asio::use_awaitable);
    const bool queued = co_await std::move(pushing);
    // The push may have waited on a full queue and been released by `stop`; leaving here keeps a
    // normal end from being logged as a failed heartbeat.
    if (s->stopped) co_return;
    if (queued) QZ_DEBUG(kTarget, "Sent heartbeat");
    else QZ_ERROR(kTarget, "Failed to send heartbeat: {}", kQueueClosed);
    // No suspension lies between the check of `stopped` and the start of the wait, and the cancel
    // is posted to this same strand. It therefore cannot slip in between and be lost, which would
    // leave the coroutine asleep for a whole period.
    s->heartbeat_timer.expires_after(period);
    boost::system::error_code ec;
    co_await s->heartbeat_timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    // An error code here means the wait was cancelled, which is how `stop` ends the heartbeat.
    if (ec) co_return;
  }
}

// Pings (answered by the WebSocket layer itself) and pongs are logged.
void install_control(const std::shared_ptr<Shared>& s) {
  // The handler captures nothing, so the transport held by `Shared` does not hold `Shared` in
  // turn, which would keep both alive for good.
  s->transport->on_control([](transport::Control kind, std::string_view payload) {
    if (kind == transport::Control::Pong) QZ_DEBUG(kTarget, "Received PONG frame: {}", lossy_utf8(payload));
    else QZ_DEBUG(kTarget, "Received PING frame: {}", lossy_utf8(payload));
  });
}

}  // namespace

// ---- Sending and reading -------------------------------------------------------------------

asio::awaitable<std::expected<void, Error>> FrameSender::send(Frame frame) const {
  // A default-constructed sender has no queue and reports the same error as a closed one.
  if (!shared_) co_return std::unexpected(Error::send(std::string(kQueueClosed)));
  // The local copy keeps the state alive across the wait, even if this sender is destroyed
  // meanwhile. Success means queued, not written.
  auto s = shared_;
  auto pushing = s->out.async_push(std::move(frame), asio::use_awaitable);
  const bool queued = co_await std::move(pushing);
  if (!queued) co_return std::unexpected(Error::send(std::string(kQueueClosed)));
  co_return std::expected<void, Error>{};
}

MessageStream::MessageStream(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

MessageStream::~MessageStream() {
  // Stopping here is needed because the writer, the heartbeat and any sender copies hold `Shared`
  // too: dropping this pointer alone would not end the connection.
  if (shared_) shared_->stop();
}

void MessageStream::abort() { shared_->stop(); }

std::string MessageStream::shown(std::string_view text) const { return shared_->withheld.shown(text); }

// The two levels of optional differ in meaning: an empty outer value is the end of the stream,
// while a present outer value with an empty `Item` is a frame without a message, after which
// reading goes on.
asio::awaitable<std::optional<Item>> MessageStream::next() {
  // Once the end has been reported, later calls repeat it without touching the transport.
  if (ended_) co_return std::nullopt;
  auto s = shared_;
  auto reading = s->transport->read();
  auto frame = co_await std::move(reading);
  if (!frame) {
    // A stream released or aborted by its owner ends quietly, and so does one whose reader was
    // cancelled (an opening given up).
    const auto state = co_await asio::this_coro::cancellation_state;
    // Cancellation is tested before `stopped`, so an opening that was given up leaves a debug line
    // and no warning.
    if (state.cancelled() != asio::cancellation_type::none) {
      QZ_DEBUG(kTarget, "The read was cancelled: {}", s->withheld.shown(frame.error().display()));
    } else if (!s->stopped) {
      if (frame.error().is_end_of_stream()) QZ_ERROR(kTarget, "Connection closed unexpectedly");
      else if (frame.error().is_silent())
        QZ_WARN(kTarget, "The private stream is silent: {} (no data, no pong); the connection is dropped",
                frame.error().message);
      else QZ_WARN(kTarget, "Connection closed: {}", s->withheld.shown(frame.error().display()));
    }
    // Both ways to the end set this and call `stop`, so the writer and the heartbeat finish even
    // if the caller keeps the stream object.
    ended_ = true;
    s->stop();
    co_return std::nullopt;
  }
  switch (frame->kind) {
    case Frame::Kind::Close: {
      // Payload "bye" with code 1000 gives "bye (1000)". Without a code the text is "No reason",
      // whatever the payload.
      const std::string reason =
          frame->close_code ? fmt::format("{} ({})", frame->payload, *frame->close_code) : std::string("No reason");
      QZ_WARN(kTarget, "Connection closed (received CLOSE frame): {}", s->withheld.shown(reason));
      ended_ = true;
      s->stop();
      co_return std::nullopt;
    }
    case Frame::Kind::Text:
    case Frame::Kind::Binary: {
      if (qz_core::utils::log::enabled(kTarget, qz_core::utils::log::Level::Debug))
        QZ_DEBUG(kTarget, "Received message: {}", s->withheld.shown(lossy_utf8(frame->payload)));
      auto decoded = frame->kind == Frame::Kind::Text ? models::private_::decode_text(frame->payload)
                                                      : models::private_::decode_bytes(frame->payload);
      if (!decoded) {
        // Counts over the life of this stream and is not reset by a good frame, so the log shows
        // the running total.
        ++skipped_;
        QZ_WARN(kTarget, "Failed to deserialize message (skipped {}): {}", skipped_,
                s->withheld.shown(decoded.error().message));
        co_return Item{};
      }
      // Unreadable records inside a push cost only themselves: each is logged and the message with
      // the remaining content is still delivered.
      if (const auto* response = decoded->response())
        for (const auto& why : response->skipped())
          QZ_WARN(kTarget, "Skipped an unreadable record of a push: {}", s->withheld.shown(why));
      co_return Item{std::move(*decoded)};
    }
    default:
      QZ_DEBUG(kTarget, "Received frame: {}", frame->debug());
      co_return Item{};
  }
}

// ---- Connecting ----------------------------------------------------------------------------

asio::awaitable<std::expected<Connection, Error>> Client::websocket_conn(std::string url, OnConnected on_connected,
                                                                         ConnectionSettings settings) {
  // Log lines use this form; the connection itself is made with the full `url`.
  const std::string shown_url = transport::redact_url(url);
  QZ_INFO(kTarget, "Connecting to {}...", shown_url);
  auto connecting = transport::connect(url, transport::ConnectOptions{.idle_timeout = settings.idle_timeout,
                                                                     .close_timeout = std::chrono::seconds(1)});
  auto t = co_await std::move(connecting);
  if (!t) {
    // A declined upgrade's body (a gateway's page) may quote the connection's credentials, and is
    // cut as a REST reply's is in an error text.
    const auto& withheld = settings.withheld;
    // Only an HTTP answer has a status and a body to report, so it becomes ConnectRejected; the
    // other transport failures become ConnectFailed.
    if (t.error().kind == transport::SocketError::Kind::Http)
      co_return std::unexpected(Error::rejected(
          t.error().status, t.error().body.empty()
                                ? "Unknown reason"
                                : qz_core::client::rest::common::body_excerpt(lossy_utf8(t.error().body), withheld)));
    co_return std::unexpected(Error::connect_failed(withheld.shown(t.error().display())));
  }
  QZ_INFO(kTarget, "Connected to {}", shown_url);
  // `withheld` is moved into the shared state here, so the failure branch above must be done with
  // it. The two durations in `settings` remain usable.
  auto s = std::make_shared<Shared>(std::move(*t), qz_core::utils::runtime::executor(), std::move(settings.withheld));
  install_control(s);
  FrameSender sender(s);
  // Nothing drains the queue yet: a step that queues more than `kOutQueueFrames` (100) frames
  // would wait on a full queue with no writer to empty it.
  auto step = on_connected(sender);
  auto started = co_await std::move(step);
  if (!started) {
    // Neither coroutine has been spawned, so the frames already queued are never written.
    s->stop();
    co_return std::unexpected(std::move(started.error()));
  }
  asio::co_spawn(qz_core::utils::runtime::executor(), writer_task(s), asio::detached);
  // Spawned on the strand because the heartbeat uses the timer directly, and `stop` cancels that
  // timer from the same strand.
  asio::co_spawn(s->strand, heartbeat_task(s, settings.heartbeat), asio::detached);
  co_return Connection{std::make_unique<MessageStream>(s), std::move(sender)};
}

}  // namespace bybit::ws::client
