// One WebSocket connection, client side, over ws:// or wss:// (Beast stays in transport.cpp).
//
// `connect` resolves, connects (TLS for "wss": chain and host name checked against
// SSL_CERT_FILE or the system roots, SNI sent) and makes the opening handshake. A transport
// is used by one reader and one writer at a time; both may call from any thread (every
// operation runs on the connection's own strand). Pings are answered by the WebSocket layer
// itself (with the ping's payload); control frames are reported to `on_control`.
//
// The frame and error types here are the WebSocket layer's vocabulary for every user of it:
// the exchange WebSocket client, its message builders and the data-source live stream.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "qz-core/src/utils/withheld.hpp"

namespace qz_core::client::ws::transport {

// One WebSocket frame (a whole message for text and binary).
struct Frame {
  enum class Kind : std::uint8_t { Text, Binary, Ping, Pong, Close };
  Kind kind = Kind::Text;
  std::string payload;  // text, bytes, ping/pong data, or the close reason
  std::optional<std::uint16_t> close_code;  // Close only; none: a close frame without status

  static Frame text(std::string t) { return Frame{Kind::Text, std::move(t), std::nullopt}; }
  static Frame binary(std::string b) { return Frame{Kind::Binary, std::move(b), std::nullopt}; }
  static Frame ping(std::string p = {}) { return Frame{Kind::Ping, std::move(p), std::nullopt}; }
  static Frame pong(std::string p = {}) { return Frame{Kind::Pong, std::move(p), std::nullopt}; }
  static Frame close(std::optional<std::uint16_t> code = std::nullopt, std::string reason = {}) {
    return Frame{Kind::Close, std::move(reason), code};
  }

  bool is_data() const { return kind == Kind::Text || kind == Kind::Binary; }
  // The text of a frame for log lines: a text frame's text; otherwise the payload when it is
  // valid UTF-8, else "Binary Data<length=N>".
  std::string display() const;
  // Text("..."), Binary(<n> bytes), Ping(..), Pong(..), Close(None) / Close(Some(1000, "bye"))
  std::string debug() const;

  bool operator==(const Frame&) const = default;
};

// A failure of the WebSocket layer. The kind decides whether a reconnecting connection counts
// it as a lost connection (`is_disconnect`).
struct SocketError {
  enum class Kind : std::uint8_t {
    Closed,         // the connection was closed normally
    AlreadyClosed,  // use of a connection that is closed already
    Io,             // an input/output failure (refused, reset, end of stream, time-out, ...)
    Tls,            // a failure of the TLS layer (handshake, certificate, truncation)
    Capacity,       // a size limit was exceeded
    Protocol,       // a violation of the WebSocket protocol
    SendQueueFull,  // the outgoing queue is full
    Utf8,           // a text frame that is not valid UTF-8
    Url,            // the URL cannot be used
    Http,           // the handshake was answered without switching protocols
    HttpFormat,     // a request or response that is not valid HTTP
  };
  Kind kind = Kind::Io;
  std::string message;       // the detail; never a URL's secret part
  std::uint16_t status = 0;  // Http: the answer's status
  std::string body;          // Http: the answer's body ("Unknown reason" when it had none)

  static SocketError io(std::string m) { return SocketError{Kind::Io, std::move(m), 0, {}}; }
  // The peer closed the TCP connection (without a close frame).
  static SocketError end_of_stream() { return io("end of stream"); }
  bool is_end_of_stream() const { return kind == Kind::Io && message == "end of stream"; }
  // The error every operation fails with once a reconnecting connection has given up.
  static SocketError exhausted() { return io("Exhausted from retries"); }
  // Nothing (no frame, no pong) came within the connection's idle bound.
  static SocketError silent(std::string within) { return io("nothing received within " + within); }
  bool is_silent() const { return kind == Kind::Io && message.starts_with("nothing received within "); }

  bool is_disconnect() const;
  // "I/O error: connection refused", "HTTP error: 403 Forbidden", ...
  std::string display() const;
  // Io("connection refused"), Http { status: 403, body: "..." }, ...
  std::string debug() const;
};

std::string_view kind_name(SocketError::Kind kind);

// Control frames seen by the reader (for its log records and its own answers).
enum class Control : std::uint8_t { Ping, Pong };

class Transport {
 public:
  virtual ~Transport() = default;
  // The next text, binary or close frame, or the failure that ended the read (a closed TCP
  // connection is an I/O error). Control frames are reported to `on_control` meanwhile.
  virtual boost::asio::awaitable<std::expected<Frame, SocketError>> read() = 0;
  // Writes one frame (text, binary, ping, pong; a close frame starts the closing handshake).
  virtual boost::asio::awaitable<std::expected<void, SocketError>> write(Frame frame) = 0;
  // The closing handshake: a close frame without status, then the peer's answer.
  virtual boost::asio::awaitable<std::expected<void, SocketError>> close() = 0;
  // Closes the socket at once (no close frame); pending operations end with an error.
  virtual void shutdown() = 0;
  virtual boost::asio::any_io_executor executor() = 0;
  // `callback` gets the control frame's kind and payload, on the connection's strand.
  virtual void on_control(std::function<void(Control, std::string_view)> callback) = 0;
};

// What a connection bounds once it is open.
struct ConnectOptions {
  // Liveness: when nothing at all arrives (no frame, no pong) for half this long, the layer
  // pings; when nothing arrives for this long, the connection is closed and the pending read
  // fails with `SocketError::silent`. None: no bound.
  std::optional<std::chrono::nanoseconds> idle_timeout;
  // How long the closing handshake may take before the socket is closed (30 s when none).
  std::optional<std::chrono::nanoseconds> close_timeout;
};

// Opens a connection to `url` (never logged or reported with its secret parts).
boost::asio::awaitable<std::expected<std::shared_ptr<Transport>, SocketError>> connect(std::string url,
                                                                                        ConnectOptions options = {});

// The URL as it may appear in a log line or an error text: every query value and every long
// path segment (16 characters or more: listen keys, tokens) is replaced by "***", user
// information and fragments are dropped; scheme, host, port and the short path segments stay.
// Works on any text, parsable or not (a text without a scheme keeps its path).
std::string redact_url(std::string_view url);

// The credentials a URL carries, for the texts that must not show them: every long path segment
// (16 characters or more: a listen key) and the value of every query pair whose name tells a
// credential (`withheld::names_a_credential`: "token", "api-key"), as written and with its
// percent escapes read. Other query values (an id, a flag) are no secret.
utils::withheld::Withheld url_credentials(std::string_view url);

}  // namespace qz_core::client::ws::transport
