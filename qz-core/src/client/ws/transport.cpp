/*
 * Opens client WebSocket connections over plain TCP or TLS and hands them out behind the Transport
 * interface. connect makes a strand and runs connect_on there, which resolves, connects, does the
 * handshakes, and only then sets the lasting timeouts and the control callback. Reads, writes and
 * closes later return to that same strand, so the stream is used by one handler at a time and
 * needs no lock. Beast's error codes pass through classify, and the kind chosen there decides in
 * is_disconnect whether the connection counts as lost. The rest renders frames and errors as text
 * and hides or collects the parts of a URL that may be credentials.
 */
#include "qz-core/src/client/ws/transport.hpp"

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
#include "qz-core/src/client/tls.hpp"
#include "qz-core/src/client/ws/beast_frames.hpp"
#include "qz-core/src/utils/json.hpp"
#include "qz-core/src/utils/runtime.hpp"
#include "qz-core/src/utils/sync/on_strand.hpp"
#include "qz-core/src/utils/text.hpp"

namespace qz_core::client::ws::transport {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Kind = SocketError::Kind;

namespace {

// Makes an awaited operation return its error code as a value instead of throwing it.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// Connecting, the TLS handshake, the opening handshake and the closing handshake each end
// after this long.
constexpr auto kHandshakeTimeout = std::chrono::seconds(30);

using Strand = asio::strand<asio::any_io_executor>;
using beast_frames::PlainWs;
using beast_frames::TlsWs;

// The lossy conversion replaces malformed sequences, so its result equals the input only when
// nothing had to be replaced.
bool valid_utf8(std::string_view s) { return utils::text::lossy_utf8(s) == s; }

SocketError error(Kind kind, std::string message) { return SocketError{kind, std::move(message), 0, {}}; }

// Sorts a failure of the WebSocket layer into the kinds a reconnecting connection knows.
SocketError classify(const beast::error_code& ec) {
  if (ec == websocket::error::closed) return error(Kind::Closed, ec.message());
  // Asio reports this code when a pending operation is cancelled, as happens when the socket is
  // closed under it.
  if (ec == asio::error::operation_aborted) return error(Kind::AlreadyClosed, ec.message());
  if (ec == websocket::error::message_too_big || ec == websocket::error::buffer_overflow)
    return error(Kind::Capacity, ec.message());
  // Beast also counts a bad payload as a protocol violation, so this test has to come before the
  // Protocol one. The difference matters later: is_disconnect says yes to Protocol and no to Utf8.
  if (ec == websocket::error::bad_frame_payload) return error(Kind::Utf8, ec.message());
  // A truncated stream means the peer ended the connection without the TLS closing alert. Its code
  // is not in the OpenSSL category, so it is named separately.
  if (ec == ssl::error::stream_truncated || ec.category() == asio::error::get_ssl_category())
    return error(Kind::Tls, ec.message());
  if (ec == websocket::condition::protocol_violation) return error(Kind::Protocol, ec.message());
  // The bad_version code serves only to reach Beast's HTTP error category; whichever HTTP parsing
  // error occurred, it lands here.
  if (ec == websocket::condition::handshake_failed ||
      ec.category() == bhttp::make_error_code(bhttp::error::bad_version).category())
    return error(Kind::HttpFormat, ec.message());
  return error(Kind::Io, ec.message());
}

// The body of a declined handshake as text; "Unknown reason" when the answer carries none.
std::string rejection_body(const bhttp::response<bhttp::string_body>& res) {
  // An empty body that the headers announce still counts as a body: an answer with Content-Length
  // 0 gives an empty text, not "Unknown reason".
  bool has_body = !res.body().empty() || res.find(bhttp::field::content_length) != res.end() ||
                  res.find(bhttp::field::transfer_encoding) != res.end();
  if (!has_body) return "Unknown reason";
  return utils::text::lossy_utf8(res.body());
}

// One WebSocket connection, with Ws choosing plain or TLS. The public coroutines only move to the
// strand and run their private do_ counterparts there. Objects must be owned by a shared_ptr,
// because the methods take shared_from_this to stay alive while work is pending.
template <class Ws>
class BeastTransport final : public Transport, public std::enable_shared_from_this<BeastTransport<Ws>> {
 public:
  // The first argument is the strand the methods run on; the others construct the stream, which is
  // why callers pass the strand twice.
  template <class... Args>
  explicit BeastTransport(Strand strand, Args&&... args) : strand_(strand), ws_(std::forward<Args>(args)...) {}

  // The bounds of the open connection (set once, after the handshake, before any read).
  void bound(const ConnectOptions& options) {
    idle_ = options.idle_timeout;
    const auto closing = options.close_timeout ? std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                     *options.close_timeout)
                                               : std::chrono::steady_clock::duration(kHandshakeTimeout);
    // Beast applies the first value to the closing handshake too, the one handshake still ahead at
    // this point. The idle bound starts as none, so without idle_timeout a quiet connection is not
    // ended for its silence.
    websocket::stream_base::timeout t{closing, websocket::stream_base::none(), false};
    if (idle_) {
      t.idle_timeout = std::chrono::duration_cast<std::chrono::steady_clock::duration>(*idle_);
      t.keep_alive_pings = true;  // half the bound without a byte: a ping; the whole: closed
    }
    ws_.set_option(t);
  }

  Ws& ws() { return ws_; }

  asio::awaitable<std::expected<Frame, SocketError>> read() override {
    // do_read works on this object through a plain this, so the pointer held in this frame keeps
    // the object alive until the read ends, even if the caller lets go of its own. write and close
    // do the same.
    auto self = this->shared_from_this();
    auto op = utils::sync::on_strand::run(strand_, self->do_read());
    co_return co_await std::move(op);
  }

  asio::awaitable<std::expected<void, SocketError>> write(Frame frame) override {
    auto self = this->shared_from_this();
    auto op = utils::sync::on_strand::run(strand_, self->do_write(std::move(frame)));
    co_return co_await std::move(op);
  }

  asio::awaitable<std::expected<void, SocketError>> close() override {
    auto self = this->shared_from_this();
    auto op = utils::sync::on_strand::run(strand_, self->do_close());
    co_return co_await std::move(op);
  }

  void shutdown() override {
    // Posting lets any thread call this without touching the socket beside a running operation,
    // and the captured pointer keeps the object alive until the handler has run. The call returns
    // before the socket is closed. Errors are ignored, since the socket may already be down.
    asio::post(strand_, [self = this->shared_from_this()] {
      beast::error_code ec;
      beast::get_lowest_layer(self->ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
      beast::get_lowest_layer(self->ws_).socket().close(ec);
    });
  }

  asio::any_io_executor executor() override { return strand_; }

  void on_control(std::function<void(Control, std::string_view)> callback) override {
    // The callback may be replaced from another thread while the strand is delivering a control
    // frame, so both sides take the mutex.
    std::lock_guard lock(mu_);
    control_ = std::move(callback);
  }

  // Called after construction, because shared_from_this needs an owning shared_ptr to exist
  // already.
  void install_control_callback() {
    // The stream stores this callback and the transport owns the stream, so a shared pointer here
    // would form a cycle and the transport would never be destroyed.
    std::weak_ptr<BeastTransport> weak = this->shared_from_this();
    ws_.control_callback([weak](websocket::frame_type kind, beast::string_view payload) {
      auto self = weak.lock();
      if (!self) return;
      // Recorded before the check for a user callback, because do_close relies on the flag whether
      // or not one is set.
      if (kind == websocket::frame_type::close) self->close_received_ = true;
      std::function<void(Control, std::string_view)> cb;
      {
        // The callback is copied under the lock and called outside it, so it may itself call
        // on_control without a deadlock, and replacing it does not destroy the copy being run.
        std::lock_guard lock(self->mu_);
        cb = self->control_;
      }
      if (!cb) return;
      // The view points into Beast's buffer and is valid only during the call; a callback that
      // needs the bytes later has to copy them. Close frames are not passed on.
      const std::string_view data(payload.data(), payload.size());
      if (kind == websocket::frame_type::ping) cb(Control::Ping, data);
      else if (kind == websocket::frame_type::pong) cb(Control::Pong, data);
    });
  }

 private:
  asio::awaitable<std::expected<Frame, SocketError>> do_read() {
    auto reading = beast_frames::read_frame(ws_);
    auto r = co_await std::move(reading);
    if (r) co_return std::move(*r);
    const auto ec = r.error();
    // The peer ended the byte stream without a WebSocket closing handshake; this gets its own
    // error before classify could sort it as a general failure.
    if (ec == asio::error::eof || ec == bhttp::error::end_of_stream) co_return std::unexpected(SocketError::end_of_stream());
    // Only with an idle bound is a timeout reported as silence, and the text names the configured
    // bound. Without one, a timeout goes through classify and becomes Io.
    if (ec == beast::error::timeout && idle_) co_return std::unexpected(SocketError::silent(utils::json::debug::duration(*idle_)));
    co_return std::unexpected(classify(ec));
  }

  // The frame is taken by value so that it lives in this coroutine until the asynchronous write
  // has finished with its payload.
  asio::awaitable<std::expected<void, SocketError>> do_write(Frame f) {
    auto writing = beast_frames::write_frame(ws_, f);
    const auto ec = co_await std::move(writing);
    if (ec) co_return std::unexpected(classify(ec));
    co_return std::expected<void, SocketError>{};
  }

  asio::awaitable<std::expected<void, SocketError>> do_close() {
    // After the peer's close frame the layer has answered it already.
    if (!ws_.is_open()) co_return std::expected<void, SocketError>{};
    const Frame closing = Frame::close();
    auto closed = beast_frames::write_frame(ws_, closing);
    auto ec = co_await std::move(closed);
    // With a read under way, that read takes the peer's answer and ends the handshake.
    if (ec == websocket::error::closed || (ec == asio::error::operation_aborted && close_received_)) ec = {};
    if (ec) co_return std::unexpected(classify(ec));
    co_return std::expected<void, SocketError>{};
  }

  Strand strand_;
  Ws ws_;
  // Guards control_ only; the stream and close_received_ rely on the strand instead.
  std::mutex mu_;
  std::function<void(Control, std::string_view)> control_;
  bool close_received_ = false;  // on the strand
  // Empty means no idle bound. Kept beside the stream's own option because do_read needs it to
  // recognise and describe a silent connection.
  std::optional<std::chrono::nanoseconds> idle_;
};

// The client side of TLS: TLS 1.2 at least, the chain checked against SSL_CERT_FILE or the
// system roots. (One function, so that the shared client TLS setup can take its place.)
template <class Ws>
asio::awaitable<std::expected<void, SocketError>> handshake(Ws& ws, const std::string& authority,
                                                            const std::string& target) {
  // Bounds the upgrade only. bound replaces this option afterwards, so it has to be called after
  // this function, or its values would be overwritten.
  ws.set_option(websocket::stream_base::timeout{kHandshakeTimeout, websocket::stream_base::none(), false});
  ws.set_option(websocket::stream_base::decorator(
      [](websocket::request_type& req) { req.set(bhttp::field::user_agent, "maranthex"); }));
  // Receives the server's answer even when the upgrade is declined, which is where the error's
  // status and body come from.
  websocket::response_type res;
  auto [ec] = co_await ws.async_handshake(res, authority, target, kTuple);
  // A declined upgrade keeps the HTTP details: a 429 answer becomes kind Http with status 429 and
  // the answer's body, so the caller can tell it from a broken connection.
  if (ec == websocket::error::upgrade_declined || (!ec && res.result() != bhttp::status::switching_protocols)) {
    SocketError e{Kind::Http, "the server declined the upgrade", static_cast<std::uint16_t>(res.result_int()),
                  rejection_body(res)};
    co_return std::unexpected(std::move(e));
  }
  if (ec) co_return std::unexpected(classify(ec));
  co_return std::expected<void, SocketError>{};
}

// Runs wholly on the strand and returns at the first stage that fails, so a transport is handed
// out only after its opening handshake succeeded. The URL and options are taken by value because
// the coroutine outlives the call that created it.
asio::awaitable<std::expected<std::shared_ptr<Transport>, SocketError>> connect_on(Strand strand, std::string url,
                                                                                   ConnectOptions options) {
  using Result = std::expected<std::shared_ptr<Transport>, SocketError>;
  auto uri = http::uri::Uri::parse(url);
  // The URL goes into the message in redacted form, as its path or query may hold a token.
  if (!uri) co_return std::unexpected(error(Kind::Url, "invalid URL '" + redact_url(url) + "'"));
  if (uri->scheme != "ws" && uri->scheme != "wss")
    co_return std::unexpected(error(Kind::Url, "URL scheme is not ws or wss: " + uri->scheme));

  tcp::resolver resolver(strand);
  const std::string service = std::to_string(uri->port);
  auto [rec, endpoints] = co_await resolver.async_resolve(uri->host, service, kTuple);
  if (rec) co_return std::unexpected(SocketError::io("cannot resolve " + uri->host + ": " + rec.message()));
  if (endpoints.empty()) co_return std::unexpected(SocketError::io("no address for " + uri->host));

  // The Host header carries the port only when the URL names one.
  const std::string authority = uri->authority();
  if (!uri->is_tls()) {
    auto t = std::make_shared<BeastTransport<PlainWs>>(strand, strand);
    auto& tcp_stream = beast::get_lowest_layer(t->ws());
    // The TCP stream's own timer covers the connect alone. It is switched off before the upgrade
    // because the WebSocket layer has its own timeouts and the two should not run together.
    tcp_stream.expires_after(kHandshakeTimeout);
    auto [cec, ep] = co_await tcp_stream.async_connect(endpoints, kTuple);
    if (cec) co_return std::unexpected(SocketError::io("cannot connect to " + authority + ": " + cec.message()));
    tcp_stream.expires_never();
    auto h = co_await handshake(t->ws(), authority, uri->target);
    if (!h) co_return std::unexpected(h.error());
    t->bound(options);
    t->install_control_callback();
    co_return Result(std::shared_ptr<Transport>(t));
  }

  auto ctx = tls::client_context();
  if (!ctx) co_return std::unexpected(error(Kind::Tls, ctx.error().display()));
  // The context must outlive the stream: keep it in the transport's deleter.
  auto raw = new BeastTransport<TlsWs>(strand, strand, **ctx);
  // The deleter destroys the transport while its captured context is still held, which gives the
  // required order.
  std::shared_ptr<BeastTransport<TlsWs>> t(raw, [keep = *ctx](BeastTransport<TlsWs>* p) { delete p; });
  auto& tcp_stream = beast::get_lowest_layer(t->ws());
  // Armed once for two stages: the connect and the TLS handshake share this deadline, and time
  // spent on the first is missing from the second.
  tcp_stream.expires_after(kHandshakeTimeout);
  auto [cec, ep] = co_await tcp_stream.async_connect(endpoints, kTuple);
  if (cec) co_return std::unexpected(SocketError::io("cannot connect to " + authority + ": " + cec.message()));
  auto& tls_stream = t->ws().next_layer();
  // Has to precede the TLS handshake, since the peer's certificate is checked during it.
  if (!tls::expect_peer(tls_stream.native_handle(), uri->host))
    co_return std::unexpected(error(Kind::Tls, "cannot set the expected peer name"));
  auto tls_handshake = beast_frames::tls_handshake(tls_stream, ssl::stream_base::client);
  const auto tec = co_await std::move(tls_handshake);
  if (tec) {
    // A certificate problem, when there is one to report, says more than the general handshake
    // error, so it is preferred as the text.
    auto refused = tls::certificate_failure(tls_stream.native_handle());
    co_return std::unexpected(error(Kind::Tls, "TLS handshake failed: " + (refused ? *refused : tec.message())));
  }
  tcp_stream.expires_never();
  auto h = co_await handshake(t->ws(), authority, uri->target);
  if (!h) co_return std::unexpected(h.error());
  t->bound(options);
  t->install_control_callback();
  co_return Result(std::shared_ptr<Transport>(t));
}

}  // namespace

// ---- Frames and errors ----------------------------------------------------------------------

std::string Frame::display() const {
  // Inside Frame, Kind means the frame's own enum, not this file's alias for SocketError::Kind. A
  // non-text payload is shown as it is when it is valid UTF-8; three bytes that are not give
  // "Binary Data<length=3>".
  if (kind == Kind::Text || valid_utf8(payload)) return payload;
  return "Binary Data<length=" + std::to_string(payload.size()) + ">";
}

std::string Frame::debug() const {
  switch (kind) {
    case Kind::Text: return "Text(" + utils::json::debug::str(payload) + ")";
    case Kind::Binary: return "Binary(" + std::to_string(payload.size()) + " bytes)";
    case Kind::Ping: return "Ping(" + std::to_string(payload.size()) + " bytes)";
    case Kind::Pong: return "Pong(" + std::to_string(payload.size()) + " bytes)";
    case Kind::Close:
      // A close frame may carry no code; the payload is shown as the reason only together with
      // one.
      if (!close_code) return "Close(None)";
      return "Close(Some(" + std::to_string(*close_code) + ", " + utils::json::debug::str(payload) + "))";
  }
  return "Frame";
}

std::string_view kind_name(SocketError::Kind kind) {
  switch (kind) {
    case Kind::Closed: return "Closed";
    case Kind::AlreadyClosed: return "AlreadyClosed";
    case Kind::Io: return "Io";
    case Kind::Tls: return "Tls";
    case Kind::Capacity: return "Capacity";
    case Kind::Protocol: return "Protocol";
    case Kind::SendQueueFull: return "SendQueueFull";
    case Kind::Utf8: return "Utf8";
    case Kind::Url: return "Url";
    case Kind::Http: return "Http";
    case Kind::HttpFormat: return "HttpFormat";
  }
  return "Io";
}

// Tells a reconnecting owner whether the connection is gone. The answer depends on the kind alone,
// so the sorting order in classify decides it.
bool SocketError::is_disconnect() const {
  switch (kind) {
    case Kind::Closed:
    case Kind::AlreadyClosed:
    case Kind::Io:
    case Kind::Tls:
    case Kind::Protocol:
      return true;
    // Capacity, SendQueueFull, Utf8, Url, Http and HttpFormat end up here; a declined upgrade, for
    // example, is not the loss of a connection.
    default:
      return false;
  }
}

std::string SocketError::display() const {
  switch (kind) {
    case Kind::Closed: return "connection closed";
    case Kind::AlreadyClosed: return "connection already closed";
    case Kind::Io: return "I/O error: " + message;
    case Kind::Tls: return "TLS error: " + message;
    case Kind::Capacity: return "capacity exceeded: " + message;
    case Kind::Protocol: return "WebSocket protocol error: " + message;
    case Kind::SendQueueFull: return "send queue full";
    case Kind::Utf8: return "invalid UTF-8 in a text frame";
    case Kind::Url: return "URL error: " + message;
    case Kind::Http: {
      // The phrase is the standard one for the code, not the server's wording: 503 gives "HTTP
      // error: 503 Service Unavailable". The server's body appears only in debug.
      auto phrase = bhttp::obsolete_reason(static_cast<bhttp::status>(status));
      return "HTTP error: " + std::to_string(status) + " " + std::string(phrase.data(), phrase.size());
    }
    case Kind::HttpFormat: return "HTTP format error: " + message;
  }
  return message;
}

std::string SocketError::debug() const {
  if (kind == Kind::Http)
    return "Http { status: " + std::to_string(status) + ", body: " + utils::json::debug::str(body) + " }";
  // These kinds print their bare name, and a message they carry is left out.
  if (kind == Kind::Closed || kind == Kind::AlreadyClosed || kind == Kind::SendQueueFull || kind == Kind::Utf8)
    return std::string(kind_name(kind));
  return std::string(kind_name(kind)) + "(" + utils::json::debug::str(message) + ")";
}

// ---- Redaction ------------------------------------------------------------------------------

std::string redact_url(std::string_view url) {
  constexpr std::size_t kLongSegment = 16;
  constexpr std::string_view kHidden = "***";
  std::string out;
  out.reserve(url.size());
  std::size_t pos = 0;
  // Scheme and authority stay as they are; without them the text is no URL and its "path"
  // is shown as it is.
  const bool has_scheme = url.find("://") != std::string_view::npos;
  if (auto s = url.find("://"); s != std::string_view::npos) {
    auto end = url.find_first_of("/?#", s + 3);
    if (end == std::string_view::npos) end = url.size();
    std::string_view authority = url.substr(s + 3, end - s - 3);
    // User name and password are dropped. Searching from the right also covers a password that
    // contains "@": u:p@q@host leaves host.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
    out.append(url.substr(0, s + 3)).append(authority);
    pos = end;
  }
  const auto query_at = url.find_first_of("?#", pos);
  std::string_view path = url.substr(pos, query_at == std::string_view::npos ? std::string_view::npos : query_at - pos);
  for (std::size_t i = 0; i < path.size();) {
    auto slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view seg = path.substr(i, slash - i);
    out.append(has_scheme && seg.size() >= kLongSegment ? kHidden : seg);
    if (slash < path.size()) out.push_back('/');
    i = slash + 1;
  }
  if (query_at == std::string_view::npos) return out;
  // Whichever of "?" and "#" comes first decides, so a "?" inside a fragment does not start a
  // query.
  if (url[query_at] == '#') return out;  // a fragment is dropped
  out.push_back('?');
  std::string_view query = url.substr(query_at + 1);
  if (auto hash = query.find('#'); hash != std::string_view::npos) query = query.substr(0, hash);
  // The bound is inclusive so that an empty last pair is handled as well: "a=1&" becomes "a=***&".
  // Stepping past the end stops the loop.
  for (std::size_t i = 0; i <= query.size();) {
    auto amp = query.find('&', i);
    if (amp == std::string_view::npos) amp = query.size();
    std::string_view pair = query.substr(i, amp - i);
    auto eq = pair.find('=');
    if (eq == std::string_view::npos) {
      // A parameter without "=" has no name to keep, so only its length tells a short flag from a
      // possible token.
      out.append(pair.size() >= kLongSegment ? kHidden : pair);
    } else {
      out.append(pair.substr(0, eq + 1)).append(kHidden);
    }
    if (amp < query.size()) out.push_back('&');
    i = amp + 1;
  }
  return out;
}

namespace {

// `text` with its percent escapes read ("%2B" is "+"; a "%" not followed by two hexadecimal
// digits stays as it is).
std::string percent_decoded(std::string_view text) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text. "%4a" gives 4 * 16 + 10 = 74, the letter J. Decoded
    // characters are not read again, so "%2541" becomes "%41".
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

utils::withheld::Withheld url_credentials(std::string_view url) {
  constexpr std::size_t kLongSegment = 16;  // as redact_url hides
  utils::withheld::Withheld out;
  // Both spellings are kept because either may turn up in a text: "a%2Bb" as sent and "a+b" as
  // decoded.
  const auto keep = [&out](std::string_view value) {
    out.add(value);
    out.add(percent_decoded(value));
  };
  const auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return out;
  std::size_t pos = url.find_first_of("/?#", scheme + 3);
  // A URL that ends with its authority has no path or query to collect from.
  if (pos == std::string_view::npos) return out;
  const auto query_at = url.find_first_of("?#", pos);
  const std::string_view path =
      url.substr(pos, query_at == std::string_view::npos ? std::string_view::npos : query_at - pos);
  for (std::size_t i = 0; i <= path.size();) {
    auto slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    // Nothing but its length marks a path segment as a credential, so ordinary short segments are
    // left out.
    if (slash - i >= kLongSegment) keep(path.substr(i, slash - i));
    i = slash + 1;
  }
  if (query_at == std::string_view::npos || url[query_at] == '#') return out;
  std::string_view query = url.substr(query_at + 1);
  if (auto hash = query.find('#'); hash != std::string_view::npos) query = query.substr(0, hash);
  for (std::size_t i = 0; i <= query.size();) {
    auto amp = query.find('&', i);
    if (amp == std::string_view::npos) amp = query.size();
    const std::string_view pair = query.substr(i, amp - i);
    const auto eq = pair.find('=');
    if (eq == std::string_view::npos) {
      if (pair.size() >= kLongSegment) keep(pair);
    } else if (utils::withheld::names_a_credential(percent_decoded(pair.substr(0, eq)))) {
      keep(pair.substr(eq + 1));
    }
    i = amp + 1;
  }
  return out;
}

asio::awaitable<std::expected<std::shared_ptr<Transport>, SocketError>> connect(std::string url,
                                                                                ConnectOptions options) {
  // Each connection gets its own strand on the shared runtime, so separate connections can make
  // progress in parallel while the handlers of one never overlap.
  Strand strand = asio::make_strand(utils::runtime::executor());
  auto op = utils::sync::on_strand::run(strand, connect_on(strand, std::move(url), options));
  co_return co_await std::move(op);
}

}  // namespace qz_core::client::ws::transport
