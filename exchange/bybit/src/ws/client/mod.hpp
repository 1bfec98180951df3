// One connection to Bybit's private stream: its own connection code on the WebSocket
// transport (it does not use the generic exchange WebSocket client).
//
// `Client::websocket_conn` connects, runs the caller's on-connected step (which queues the
// login and the subscription) and starts the writer task, which owns the sending side: it
// writes the queued frames in order and a {"op":"ping"} heartbeat every period (the first at
// once, behind the on-connected frames). The caller gets the message stream (one item per
// text or binary frame: the decoded message, or nothing for a frame that does not decode; the
// end of the stream is the end of the connection) and a sender of the out-queue (100 frames;
// a full queue makes its producers wait). Pings are answered by the WebSocket layer, one pong
// with their payload each; nothing is queued for them. A connection that receives nothing (no
// frame, no pong) for `idle_timeout` ends (WARN) like a dropped one.
//
// The connection ends when the venue closes it or the socket fails (the reader logs it and the
// stream ends), or when the caller releases or aborts the stream; the writer task then logs
// "Websocket sender task has been exited" and the socket is closed. Log lines never show the
// API key or a login signature (`redact_frame`). Records carry the target "bybit::ws::client".
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "exchange/bybit/src/ws/models/private_.hpp"
#include "qz-core/src/client/ws/transport.hpp"
#include "qz-core/src/utils/withheld.hpp"

namespace bybit::ws::client {

namespace transport = qz_core::client::ws::transport;
using Frame = transport::Frame;
using models::private_::Message;

inline constexpr const char* kTarget = "bybit::ws::client";
inline constexpr std::size_t kOutQueueFrames = 100;

// The failure of a connection or of one of its steps.
struct Error {
  enum class Kind : std::uint8_t {
    SendWSMessage,     // the out-queue refused a frame (the connection's writer is gone)
    ConnectFailed,     // TCP, TLS or the WebSocket handshake failed
    ConnectRejected,   // the handshake was answered without switching protocols
    ConnectionClosed,  // the connection ended
    Deserialization,   // a frame did not decode
    Refused,           // the venue answered the login or the subscription with success false
    NoReply,           // the venue did not answer the login or the subscription in time
  };
  Kind kind = Kind::ConnectFailed;
  std::string text;          // the cause's text, or the reason
  std::uint16_t status = 0;  // ConnectRejected: the answer's status
  std::string operation;     // Refused / NoReply: "Login" or "Subscription"

  static Error send(std::string cause) { return {Kind::SendWSMessage, std::move(cause), 0, {}}; }
  static Error connect_failed(std::string cause) { return {Kind::ConnectFailed, std::move(cause), 0, {}}; }
  static Error rejected(std::uint16_t status, std::string reason) {
    return {Kind::ConnectRejected, std::move(reason), status, {}};
  }
  static Error closed(std::string reason) { return {Kind::ConnectionClosed, std::move(reason), 0, {}}; }
  static Error refused(std::string operation, std::string reason) {
    return {Kind::Refused, std::move(reason), 0, std::move(operation)};
  }
  static Error no_reply(std::string operation, std::string waited) {
    return {Kind::NoReply, std::move(waited), 0, std::move(operation)};
  }

  // "Failed sending websocket message: <cause>", "Failed to connect: <cause>", "Connection
  // rejected: <reason>", "Connection closed: <reason>", "Failed to deserialize message:
  // <cause>", "Login refused by the exchange: <ret_msg>", "No reply to the login within 10s".
  std::string display() const;
  // ConnectRejected { status: 403, reason: "..." }, Refused { operation: "Login", reason: "..." }, ...
  std::string debug() const;
};

struct ConnectionSettings {
  std::chrono::milliseconds heartbeat{20000};
  std::chrono::milliseconds idle_timeout{60000};  // three heartbeat periods
  // The credentials the connection's frames carry (its login's key and signature) and the
  // account's: the venue may quote them back, and no text made of what it sends (a received
  // frame's log line, a refusal, a declined upgrade's body) shows them.
  qz_core::utils::withheld::Withheld withheld{};
};

// The producing end of a connection's out-queue. Copies share the queue.
class FrameSender {
 public:
  struct Shared;
  FrameSender() = default;
  explicit FrameSender(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  // Queues a frame, waiting while the queue is full; fails once the writer task has ended.
  boost::asio::awaitable<std::expected<void, Error>> send(Frame frame) const;

 private:
  std::shared_ptr<Shared> shared_;
};

// An item of a message stream: a decoded message, or nothing (a frame that does not decode).
using Item = std::optional<Message>;

// The reading end of a connection, polled by one task at a time.
class MessageStream {
 public:
  explicit MessageStream(std::shared_ptr<FrameSender::Shared> shared);
  ~MessageStream();  // stops the writer task and closes the connection
  MessageStream(const MessageStream&) = delete;
  MessageStream& operator=(const MessageStream&) = delete;

  // The next item; none once the connection is over.
  boost::asio::awaitable<std::optional<Item>> next();
  // Closes the connection now, from any thread; a pending `next` then ends the stream.
  void abort();
  // A text made of a received frame (the venue's words) without the connection's credentials.
  std::string shown(std::string_view text) const;

 private:
  std::shared_ptr<FrameSender::Shared> shared_;
  std::int32_t skipped_ = 0;
  bool ended_ = false;
};

struct Connection {
  std::unique_ptr<MessageStream> stream;
  FrameSender sender;
};

// Queues the first frames of a connection (run once, before the writer starts).
using OnConnected = std::function<boost::asio::awaitable<std::expected<void, Error>>(FrameSender)>;

class Client {
 public:
  // Opens one connection to `url` (MARANTHEX_ENDPOINTS is applied by the caller). Fails with
  // ConnectFailed, ConnectRejected, or the on-connected step's own error (the connection is
  // then closed and no frame is written).
  static boost::asio::awaitable<std::expected<Connection, Error>> websocket_conn(std::string url,
                                                                                 OnConnected on_connected,
                                                                                 ConnectionSettings settings = {});
};

// A frame's text fit for a log line: a login frame's key and signature become "***"; any
// other text comes back unchanged.
std::string redact_frame(std::string_view text);

}  // namespace bybit::ws::client
