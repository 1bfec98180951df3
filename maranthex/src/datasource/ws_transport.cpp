#include "maranthex/src/datasource/ws_transport.hpp"

#include "qz-core/src/utils/text.hpp"

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/ssl.h>

#include "qz-core/src/client/http/uri.hpp"
#include "qz-core/src/utils/runtime.hpp"

namespace maranthex::datasource::ws_transport {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr auto kConnectTimeout = std::chrono::seconds(30);

using Strand = asio::strand<asio::any_io_executor>;
using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// The body of a declined handshake as text; "Unknown reason" when the answer carries none.
std::string rejection_reason(const http::response<http::string_body>& res) {
  bool has_body = !res.body().empty() || res.find(http::field::content_length) != res.end() ||
                  res.find(http::field::transfer_encoding) != res.end();
  if (!has_body) return "Unknown reason";
  return qz_core::utils::text::lossy_utf8(res.body());
}

template <class Ws>
class BeastTransport final : public Transport, public std::enable_shared_from_this<BeastTransport<Ws>> {
 public:
  template <class... Args>
  explicit BeastTransport(Strand strand, Args&&... args) : strand_(strand), ws_(std::forward<Args>(args)...) {}

  Ws& ws() { return ws_; }

  asio::awaitable<Frame> read() override {
    auto self = this->shared_from_this();
    auto op = self->do_read();
    co_return co_await asio::co_spawn(strand_, std::move(op), asio::use_awaitable);
  }

  asio::awaitable<std::expected<void, std::string>> write(Outgoing message) override {
    auto self = this->shared_from_this();
    auto op = self->do_write(std::move(message));
    co_return co_await asio::co_spawn(strand_, std::move(op), asio::use_awaitable);
  }

  void shutdown() override {
    asio::post(strand_, [self = this->shared_from_this()] {
      beast::error_code ec;
      beast::get_lowest_layer(self->ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
      beast::get_lowest_layer(self->ws_).socket().close(ec);
    });
  }

  asio::any_io_executor executor() override { return strand_; }

  void on_control(std::function<void(Control)> callback) override {
    std::lock_guard lock(mu_);
    control_ = std::move(callback);
  }

  void install_control_callback() {
    std::weak_ptr<BeastTransport> weak = this->shared_from_this();
    ws_.control_callback([weak](websocket::frame_type kind, beast::string_view) {
      auto self = weak.lock();
      if (!self) return;
      std::function<void(Control)> cb;
      {
        std::lock_guard lock(self->mu_);
        cb = self->control_;
      }
      if (!cb) return;
      if (kind == websocket::frame_type::ping) cb(Control::Ping);
      else if (kind == websocket::frame_type::pong) cb(Control::Pong);
    });
  }

 private:
  asio::awaitable<Frame> do_read() {
    beast::flat_buffer buf;
    auto [ec, n] = co_await ws_.async_read(buf, kTuple);
    if (ec == websocket::error::closed) co_return Frame{Frame::Kind::Close, {}};
    if (ec == asio::error::eof || ec == beast::http::error::end_of_stream) co_return Frame{Frame::Kind::Eof, {}};
    if (ec) co_return Frame{Frame::Kind::ReadError, ec.message()};
    Frame f;
    f.kind = ws_.got_text() ? Frame::Kind::Text : Frame::Kind::Binary;
    f.data = beast::buffers_to_string(buf.data());
    co_return f;
  }

  asio::awaitable<std::expected<void, std::string>> do_write(Outgoing m) {
    beast::error_code ec;
    switch (m.kind) {
      case Outgoing::Kind::Text:
      case Outgoing::Kind::Binary: {
        ws_.text(m.kind == Outgoing::Kind::Text);
        auto [e, n] = co_await ws_.async_write(asio::buffer(m.payload), kTuple);
        ec = e;
        break;
      }
      case Outgoing::Kind::Ping: {
        const websocket::ping_data data(m.payload.substr(0, 125));
        auto [e] = co_await ws_.async_ping(data, kTuple);
        ec = e;
        break;
      }
      case Outgoing::Kind::Pong: {
        const websocket::ping_data data(m.payload.substr(0, 125));
        auto [e] = co_await ws_.async_pong(data, kTuple);
        ec = e;
        break;
      }
    }
    if (ec) co_return std::unexpected(ec.message());
    co_return std::expected<void, std::string>{};
  }

  Strand strand_;
  Ws ws_;
  std::mutex mu_;
  std::function<void(Control)> control_;
};

ConnectError failed(std::string text) { return ConnectError{false, 0, std::move(text)}; }

std::expected<std::shared_ptr<ssl::context>, std::string> tls_context() {
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
  beast::error_code ec;
  const char* bundle = std::getenv("SSL_CERT_FILE");
  if (bundle && *bundle) ctx->load_verify_file(bundle, ec);
  else ctx->set_default_verify_paths(ec);
  if (ec) return std::unexpected("cannot load the trust store: " + ec.message());
  ctx->set_verify_mode(ssl::verify_peer);
  return ctx;
}

template <class Ws>
asio::awaitable<std::expected<void, ConnectError>> handshake(Ws& ws, const std::string& authority,
                                                             const std::string& target) {
  ws.set_option(websocket::stream_base::timeout{kConnectTimeout, websocket::stream_base::none(), false});
  ws.set_option(websocket::stream_base::decorator(
      [](websocket::request_type& req) { req.set(http::field::user_agent, "maranthex"); }));
  websocket::response_type res;
  auto [ec] = co_await ws.async_handshake(res, authority, target, kTuple);
  if (ec == websocket::error::upgrade_declined ||
      (!ec && res.result() != http::status::switching_protocols) ||
      (ec && res.result_int() != 0 && res.result() != http::status::switching_protocols)) {
    co_return std::unexpected(ConnectError{true, static_cast<std::uint16_t>(res.result_int()), rejection_reason(res)});
  }
  if (ec) co_return std::unexpected(failed("WebSocket handshake failed: " + ec.message()));
  co_return std::expected<void, ConnectError>{};
}

asio::awaitable<std::expected<std::shared_ptr<Transport>, ConnectError>> connect_on(Strand strand, std::string url) {
  using Result = std::expected<std::shared_ptr<Transport>, ConnectError>;
  auto uri = qz_core::client::http::uri::Uri::parse(url);
  if (!uri) co_return std::unexpected(failed("invalid URL: " + uri.error().display()));
  if (uri->scheme != "ws" && uri->scheme != "wss")
    co_return std::unexpected(failed("URL scheme is not ws or wss: " + uri->scheme));

  tcp::resolver resolver(strand);
  const std::string service = std::to_string(uri->port);
  auto [rec, endpoints] = co_await resolver.async_resolve(uri->host, service, kTuple);
  if (rec) co_return std::unexpected(failed("cannot resolve " + uri->host + ": " + rec.message()));
  if (endpoints.empty()) co_return std::unexpected(failed("no address for " + uri->host));

  // The Host header carries the port only when the URL names one.
  const std::string authority = uri->authority();
  if (!uri->is_tls()) {
    auto t = std::make_shared<BeastTransport<PlainWs>>(strand, strand);
    auto& tcp_stream = beast::get_lowest_layer(t->ws());
    tcp_stream.expires_after(kConnectTimeout);
    auto [cec, ep] = co_await tcp_stream.async_connect(endpoints, kTuple);
    if (cec) co_return std::unexpected(failed("cannot connect to " + authority + ": " + cec.message()));
    tcp_stream.expires_never();
    auto h = co_await handshake(t->ws(), authority, uri->target);
    if (!h) co_return std::unexpected(h.error());
    t->install_control_callback();
    co_return Result(std::shared_ptr<Transport>(t));
  }

  auto ctx = tls_context();
  if (!ctx) co_return std::unexpected(failed(ctx.error()));
  // The context must outlive the stream: keep it in the transport's deleter.
  auto raw = new BeastTransport<TlsWs>(strand, strand, **ctx);
  std::shared_ptr<BeastTransport<TlsWs>> t(raw, [keep = *ctx](BeastTransport<TlsWs>* p) { delete p; });
  auto& tcp_stream = beast::get_lowest_layer(t->ws());
  tcp_stream.expires_after(kConnectTimeout);
  auto [cec, ep] = co_await tcp_stream.async_connect(endpoints, kTuple);
  if (cec) co_return std::unexpected(failed("cannot connect to " + authority + ": " + cec.message()));
  auto& tls = t->ws().next_layer();
  if (!SSL_set_tlsext_host_name(tls.native_handle(), uri->host.c_str()))
    co_return std::unexpected(failed("cannot set the TLS server name"));
  tls.set_verify_callback(ssl::host_name_verification(uri->host));
  auto [tec] = co_await tls.async_handshake(ssl::stream_base::client, kTuple);
  if (tec) co_return std::unexpected(failed("TLS handshake failed: " + tec.message()));
  tcp_stream.expires_never();
  auto h = co_await handshake(t->ws(), authority, uri->target);
  if (!h) co_return std::unexpected(h.error());
  t->install_control_callback();
  co_return Result(std::shared_ptr<Transport>(t));
}

}  // namespace

asio::awaitable<std::expected<std::shared_ptr<Transport>, ConnectError>> connect(std::string url) {
  Strand strand = asio::make_strand(qz_core::utils::runtime::executor());
  auto op = connect_on(strand, std::move(url));
  co_return co_await asio::co_spawn(strand, std::move(op), asio::use_awaitable);
}

}  // namespace maranthex::datasource::ws_transport
