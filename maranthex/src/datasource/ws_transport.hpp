// One WebSocket connection to the data service (ws or wss), Beast kept out of this header.
//
// `connect` resolves, connects (TLS for "wss": chain and host name checked against
// SSL_CERT_FILE or the system roots, SNI sent) and makes the handshake. A transport is used by
// one reader and one writer at a time; both may call from any thread (every operation runs on
// the connection's own strand). Pings are answered by the WebSocket layer itself.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace maranthex::datasource::ws_transport {

struct Frame {
  // A message, or how the read ended.
  enum class Kind : std::uint8_t { Text, Binary, Close, ReadError, Eof };
  Kind kind = Kind::Eof;
  std::string data;  // message bytes, or the error text of ReadError
};

struct Outgoing {
  enum class Kind : std::uint8_t { Text, Binary, Ping, Pong };
  Kind kind = Kind::Text;
  std::string payload;
};

struct ConnectError {
  bool rejected = false;     // the handshake answer was not 101
  std::uint16_t status = 0;  // its status when rejected
  std::string text;          // the failure's text, or the rejection's reason
};

// What the reader sees of control frames (for its log records).
enum class Control : std::uint8_t { Ping, Pong };

class Transport {
 public:
  virtual ~Transport() = default;
  // Reads the next message (control frames are handled inside and reported to `on_control`).
  virtual boost::asio::awaitable<Frame> read() = 0;
  // Writes one message; the error text on failure.
  virtual boost::asio::awaitable<std::expected<void, std::string>> write(Outgoing message) = 0;
  // Closes the socket at once (no close frame); pending operations end with an error.
  virtual void shutdown() = 0;
  virtual boost::asio::any_io_executor executor() = 0;
  virtual void on_control(std::function<void(Control)> callback) = 0;
};

boost::asio::awaitable<std::expected<std::shared_ptr<Transport>, ConnectError>> connect(std::string url);

}  // namespace maranthex::datasource::ws_transport
