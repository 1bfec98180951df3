// The two Beast WebSocket streams of the system (over TCP, and over TLS over TCP) and one
// transport::Frame read from or written to them, client or server side (the transport and the
// test kit's fake server share these). The operations are compiled once, in beast_frames.cpp:
// Beast's composed operations are by far the costliest code to compile here, so a user of these
// streams calls these functions rather than instantiating them again. For .cpp files only: it
// brings in Beast.
#pragma once

#include <expected>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/stream_base.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "qz-core/src/client/ws/transport.hpp"

namespace qz_core::client::ws::beast_frames {

using PlainWs = boost::beast::websocket::stream<boost::beast::tcp_stream>;
using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;
using TlsWs = boost::beast::websocket::stream<TlsStream>;

// The next text, binary or close frame (a close frame carries the peer's code and reason), or
// the failure of the read.
boost::asio::awaitable<std::expected<transport::Frame, boost::beast::error_code>> read_frame(PlainWs& ws);
boost::asio::awaitable<std::expected<transport::Frame, boost::beast::error_code>> read_frame(TlsWs& ws);

// Writes one frame; a close frame starts the closing handshake. `f` must outlive the write.
boost::asio::awaitable<boost::beast::error_code> write_frame(PlainWs& ws, const transport::Frame& f);
boost::asio::awaitable<boost::beast::error_code> write_frame(TlsWs& ws, const transport::Frame& f);

// The TLS handshake of either side.
boost::asio::awaitable<boost::beast::error_code> tls_handshake(TlsStream& stream,
                                                              boost::asio::ssl::stream_base::handshake_type side);

}  // namespace qz_core::client::ws::beast_frames
