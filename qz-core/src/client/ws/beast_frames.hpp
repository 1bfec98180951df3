// One transport::Frame read from or written to a Beast WebSocket stream, client or server side
// (the transport and the test kit's fake share it). For .cpp files only: it brings in Beast.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "qz-core/src/client/ws/transport.hpp"

namespace qz_core::client::ws::beast_frames {

// The next text, binary or close frame (a close frame carries the peer's code and reason), or
// the failure of the read.
template <class Ws>
boost::asio::awaitable<std::expected<transport::Frame, boost::beast::error_code>> read_frame(Ws& ws) {
  namespace websocket = boost::beast::websocket;
  using transport::Frame;
  boost::beast::flat_buffer buf;
  auto [ec, n] = co_await ws.async_read(buf, boost::asio::as_tuple(boost::asio::use_awaitable));
  if (ec == websocket::error::closed) {
    const auto& cr = ws.reason();
    std::optional<std::uint16_t> code;
    if (cr.code != websocket::close_code::none) code = static_cast<std::uint16_t>(cr.code);
    co_return Frame::close(code, std::string(cr.reason.data(), cr.reason.size()));
  }
  if (ec) co_return std::unexpected(ec);
  std::string data = boost::beast::buffers_to_string(buf.data());
  co_return ws.got_text() ? Frame::text(std::move(data)) : Frame::binary(std::move(data));
}

// Writes one frame; a close frame starts the closing handshake.
template <class Ws>
boost::asio::awaitable<boost::beast::error_code> write_frame(Ws& ws, const transport::Frame& f) {
  namespace websocket = boost::beast::websocket;
  using Kind = transport::Frame::Kind;
  constexpr auto kTuple = boost::asio::as_tuple(boost::asio::use_awaitable);
  switch (f.kind) {
    case Kind::Text:
    case Kind::Binary: {
      ws.text(f.kind == Kind::Text);
      auto [ec, n] = co_await ws.async_write(boost::asio::buffer(f.payload), kTuple);
      co_return ec;
    }
    case Kind::Ping: {
      auto [ec] = co_await ws.async_ping(websocket::ping_data(f.payload.substr(0, 125)), kTuple);
      co_return ec;
    }
    case Kind::Pong: {
      auto [ec] = co_await ws.async_pong(websocket::ping_data(f.payload.substr(0, 125)), kTuple);
      co_return ec;
    }
    case Kind::Close: {
      websocket::close_reason cr;
      if (f.close_code) cr = websocket::close_reason(static_cast<websocket::close_code>(*f.close_code), f.payload);
      auto [ec] = co_await ws.async_close(cr, kTuple);
      co_return ec;
    }
  }
  co_return boost::beast::error_code{};
}

}  // namespace qz_core::client::ws::beast_frames
