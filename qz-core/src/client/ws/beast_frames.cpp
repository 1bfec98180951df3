/*
 * Reads and writes single WebSocket frames over plain TCP or TLS, and runs the TLS handshake. Two
 * templates hold the logic, and the overloads at the end instantiate them for the two stream
 * types. Results of the network operations come back as error codes, and a peer's close is
 * returned as a frame rather than an error, so a reader learns why the peer left.
 */
#include "qz-core/src/client/ws/beast_frames.hpp"

#include <optional>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace qz_core::client::ws::beast_frames {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using transport::Frame;

namespace {

// Makes each awaited operation yield its error code in a tuple instead of throwing a system_error.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// A close frame the peer sent comes out as that frame, also when the closing handshake that
// follows it fails (a TLS peer that sends data after our close_notify): its code and reason are
// what the peer said.
template <class Ws>
asio::awaitable<std::expected<Frame, beast::error_code>> read_any(Ws& ws) {
  beast::flat_buffer buf;
  // Reads a whole message, so one sent in fragments comes out as a single frame. Beast handles
  // pings and pongs inside this read, so they do not end it.
  auto [ec, n] = co_await ws.async_read(buf, kTuple);
  if (ec == websocket::error::closed || (ec && ws.reason().code != websocket::close_code::none)) {
    const auto& cr = ws.reason();
    // A close frame may carry no code at all; Beast shows that as `none`, which is passed on as an
    // empty optional rather than as the number 0.
    std::optional<std::uint16_t> code;
    if (cr.code != websocket::close_code::none) code = static_cast<std::uint16_t>(cr.code);
    co_return Frame::close(code, std::string(cr.reason.data(), cr.reason.size()));
  }
  if (ec) co_return std::unexpected(ec);
  std::string data = beast::buffers_to_string(buf.data());
  co_return ws.got_text() ? Frame::text(std::move(data)) : Frame::binary(std::move(data));
}

// Beast allows one outstanding write per stream, so a caller must wait for one data frame to
// finish before starting the next.
template <class Ws>
asio::awaitable<beast::error_code> write_any(Ws& ws, const Frame& f) {
  using Kind = Frame::Kind;
  switch (f.kind) {
    case Kind::Text:
    case Kind::Binary: {
      // The text or binary mode is a setting of the stream that lasts until changed, so it is set
      // before each message; otherwise a binary frame after a text one would go out as text.
      ws.text(f.kind == Kind::Text);
      auto [ec, n] = co_await ws.async_write(asio::buffer(f.payload), kTuple);
      co_return ec;
    }
    case Kind::Ping: {
      // The protocol limits control payloads to 125 bytes, and `ping_data` holds no more; a
      // payload of 200 bytes is sent as its first 125.
      auto [ec] = co_await ws.async_ping(websocket::ping_data(f.payload.substr(0, 125)), kTuple);
      co_return ec;
    }
    case Kind::Pong: {
      auto [ec] = co_await ws.async_pong(websocket::ping_data(f.payload.substr(0, 125)), kTuple);
      co_return ec;
    }
    case Kind::Close: {
      websocket::close_reason cr;
      // The reason text travels only behind a code, so without one the close frame is sent empty
      // and the payload is left out.
      if (f.close_code) cr = websocket::close_reason(static_cast<websocket::close_code>(*f.close_code), f.payload);
      auto [ec] = co_await ws.async_close(cr, kTuple);
      co_return ec;
    }
  }
  co_return beast::error_code{};
}

}  // namespace

asio::awaitable<std::expected<Frame, beast::error_code>> read_frame(PlainWs& ws) { return read_any(ws); }
asio::awaitable<std::expected<Frame, beast::error_code>> read_frame(TlsWs& ws) { return read_any(ws); }

asio::awaitable<beast::error_code> write_frame(PlainWs& ws, const Frame& f) { return write_any(ws, f); }
asio::awaitable<beast::error_code> write_frame(TlsWs& ws, const Frame& f) { return write_any(ws, f); }

// Has to complete before the WebSocket handshake, which runs on top of the encrypted stream.
asio::awaitable<beast::error_code> tls_handshake(TlsStream& stream, asio::ssl::stream_base::handshake_type side) {
  auto [ec] = co_await stream.async_handshake(side, kTuple);
  co_return ec;
}

}  // namespace qz_core::client::ws::beast_frames
