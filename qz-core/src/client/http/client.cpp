// The Beast/OpenSSL side of the HTTP client. Nothing of it leaks into the header.
#include "qz-core/src/client/http/client.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <openssl/ssl.h>

#include "qz-core/src/client/tls.hpp"
#include "qz-core/src/utils/sync/on_strand.hpp"

namespace qz_core::client::http::client {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;
using Stage = TransportError::Stage;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// A reply is read in chunks of up to this size: Beast reads as much as the buffer has room for
// (at least 512 bytes), and a buffer left at its first size would take a large body 512 bytes
// per read.
constexpr std::size_t kReadChunk = 64 * 1024;

// One keep-alive connection. Its streams run on a strand of their own: every operation on
// them, the deadline's close included, is serialised there.
struct Conn {
  std::string key;
  bool tls = false;
  std::unique_ptr<beast::tcp_stream> plain;
  std::unique_ptr<beast::ssl_stream<beast::tcp_stream>> secure;
  beast::flat_buffer buffer;
  Clock::time_point idle_since{};

  beast::tcp_stream& tcp() { return tls ? beast::get_lowest_layer(*secure) : *plain; }
};

// Acknowledges what arrives at once rather than after the delayed-acknowledgement wait (Linux;
// the kernel falls back to delaying by itself). A server that writes a reply's head and body
// apart, with Nagle's algorithm on, holds the body's last segment until the head is
// acknowledged: without this each such reply waits about 40 ms.
void quick_ack([[maybe_unused]] beast::tcp_stream& stream) {
#ifdef TCP_QUICKACK
  int one = 1;
  (void)::setsockopt(stream.socket().native_handle(), IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
#endif
}

TransportError fail(Stage stage, std::string message, bool timed_out = false) {
  TransportError e;
  e.stage = stage;
  e.message = std::move(message);
  e.timed_out = timed_out;
  return e;
}

TransportError from_ec(Stage stage, const boost::system::error_code& ec, Clock::time_point deadline) {
  // Over TLS the expiry of the deadline shows as a cancelled operation.
  bool timeout = ec == beast::error::timeout || Clock::now() >= deadline;
  return fail(stage, timeout ? std::string("deadline has elapsed") : ec.message(), timeout);
}

// A pooled connection that the server closed (or that holds unexpected bytes) is not reused.
bool still_usable(Conn& c) {
  if (c.buffer.size() != 0) return false;
  auto& sock = c.tcp().socket();
  if (!sock.is_open()) return false;
  char b;
  auto n = ::recv(sock.native_handle(), &b, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n >= 0) return false;  // 0: closed by the peer; >0: unsolicited data (an alert)
  return errno == EAGAIN || errno == EWOULDBLOCK;
}

// Whether a status is an interim reply, one that a reply of its own follows: 1xx but 101 (a
// switch of protocols, which no request here asks for: taken as the reply, its connection closed).
bool interim(unsigned status) { return status / 100 == 1 && status != 101; }

// Whether a reply leaves in doubt where the next reply on its connection begins: bytes read past
// it, a 101 (the connection left for another protocol), or a status that carries no body (204,
// 304) under a head that announces one (a Content-Length other than 0, a Transfer-Encoding),
// whose bytes may still come. Such a connection is closed, never pooled: the next reply on it
// could be read from those bytes.
bool framing_in_doubt(const bhttp::response<bhttp::string_body>& msg, const beast::flat_buffer& buffer) {
  if (buffer.size() != 0) return true;
  const unsigned status = msg.result_int();
  if (status == 101) return true;
  if (status != 204 && status != 304) return false;
  if (msg.find(bhttp::field::transfer_encoding) != msg.end()) return true;
  auto length = msg.find(bhttp::field::content_length);
  return length != msg.end() && length->value() != "0";
}

// The outcome of one attempt on one connection.
struct Attempt {
  SendResult result;
  bool reused = false;         // the connection came from the pool
  bool wrote_nothing = false;  // the write failed before any byte left
};

}  // namespace

struct HttpClient::Impl : std::enable_shared_from_this<HttpClient::Impl> {
  Options options;
  std::optional<std::string> setup_error;
  std::shared_ptr<ssl::context> ctx;
  mutable std::mutex mu;
  std::map<std::string, std::vector<std::unique_ptr<Conn>>> idle;

  explicit Impl(Options o) : options(std::move(o)) {
    auto shared = tls::client_context(options.ca_file);
    if (shared) ctx = std::move(*shared);
    else setup_error = shared.error().display();
  }

  std::unique_ptr<Conn> checkout(const std::string& key) {
    std::lock_guard lock(mu);
    auto it = idle.find(key);
    if (it == idle.end()) return nullptr;
    auto& v = it->second;
    auto now = Clock::now();
    for (auto i = v.size(); i-- > 0;) {
      if (now - v[i]->idle_since > options.idle_timeout) {
        v.erase(v.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
      auto c = std::move(v[i]);
      v.erase(v.begin() + static_cast<std::ptrdiff_t>(i));
      if (still_usable(*c)) return c;
    }
    return nullptr;
  }

  void checkin(std::unique_ptr<Conn> c) {
    c->tcp().expires_never();
    c->idle_since = Clock::now();
    std::lock_guard lock(mu);
    auto& v = idle[c->key];
    auto now = Clock::now();
    std::erase_if(v, [&](const std::unique_ptr<Conn>& x) { return now - x->idle_since > options.idle_timeout; });
    v.push_back(std::move(c));
  }

  std::size_t idle_count() const {
    std::lock_guard lock(mu);
    std::size_t n = 0;
    for (const auto& [k, v] : idle) n += v.size();
    return n;
  }

  asio::awaitable<std::expected<std::unique_ptr<Conn>, TransportError>> connect(const Uri& uri, std::string key,
                                                                               Clock::time_point deadline) {
    auto ex = co_await asio::this_coro::executor;
    auto conn = std::make_unique<Conn>();
    conn->key = std::move(key);
    conn->tls = uri.is_tls();
    if (conn->tls) {
      conn->secure = std::make_unique<beast::ssl_stream<beast::tcp_stream>>(ex, *ctx);
    } else {
      conn->plain = std::make_unique<beast::tcp_stream>(ex);
    }
    // Resolve (IP literals need no lookup).
    std::vector<tcp::endpoint> endpoints;
    boost::system::error_code aec;
    auto addr = asio::ip::make_address(uri.host, aec);
    if (!aec) {
      endpoints.emplace_back(addr, uri.port);
    } else {
      // The lookup is cancelled when the deadline passes first.
      auto resolver = std::make_shared<tcp::resolver>(ex);
      auto timer = std::make_shared<asio::steady_timer>(ex);
      timer->expires_at(deadline);
      timer->async_wait([resolver](const boost::system::error_code& ec) {
        if (!ec) resolver->cancel();
      });
      std::string service = std::to_string(uri.port);
      auto resolved = co_await resolver->async_resolve(uri.host, service, kTuple);
      timer->cancel();
      auto ec = std::get<0>(resolved);
      auto results = std::get<1>(resolved);
      if (ec && Clock::now() >= deadline) co_return std::unexpected(fail(Stage::Resolve, "deadline has elapsed", true));
      if (ec) co_return std::unexpected(fail(Stage::Resolve, "dns error: " + ec.message()));
      for (const auto& e : results) endpoints.push_back(e.endpoint());
    }
    auto& stream = conn->tcp();
    stream.expires_at(deadline);
    auto cec_t = co_await stream.async_connect(endpoints, kTuple);
    [[maybe_unused]] auto cec = std::get<0>(std::move(cec_t));
    [[maybe_unused]] auto ep = std::get<1>(std::move(cec_t));
    if (cec) co_return std::unexpected(from_ec(Stage::Connect, cec, deadline));
    boost::system::error_code nec;
    stream.socket().set_option(tcp::no_delay(true), nec);
    if (conn->tls) {
      SSL* s = conn->secure->native_handle();
      if (auto armed = tls::expect_peer(s, uri.host); !armed) {
        auto e = fail(Stage::Tls, armed.error().display());
        e.retryable = false;
        co_return std::unexpected(std::move(e));
      }
      auto hec_t = co_await conn->secure->async_handshake(ssl::stream_base::client, kTuple);
      [[maybe_unused]] auto hec = std::get<0>(std::move(hec_t));
      if (hec) {
        auto e = from_ec(Stage::Tls, hec, deadline);
        // A refused certificate is final: another attempt meets the same certificate.
        if (auto why = tls::certificate_failure(s)) {
          e.message += " (" + *why + ")";
          e.retryable = false;
        }
        co_return std::unexpected(std::move(e));
      }
    }
    co_return conn;
  }

  TransportError too_large() const {
    auto e = fail(Stage::ReadBody, "reply body exceeds the limit of " + std::to_string(options.max_body_bytes) + " bytes");
    e.too_large = true;
    return e;
  }

  // The failure of reading the reply head or body: the size cap, the deadline, or the peer
  // closing before the message was complete.
  TransportError read_failure(Stage stage, const boost::system::error_code& ec, Clock::time_point deadline) const {
    if (ec == bhttp::error::body_limit) return too_large();
    auto e = from_ec(stage, ec, deadline);
    if (stage == Stage::ReadHead && ec == bhttp::error::end_of_stream)
      e.message = "connection closed before message completed";
    if (stage == Stage::ReadBody && (ec == bhttp::error::partial_message || ec == bhttp::error::end_of_stream))
      e.message = "connection closed before the body was complete";
    return e;
  }

  template <class Stream>
  asio::awaitable<SendResult> exchange(Stream& stream, Conn& conn, bhttp::request<bhttp::buffer_body>& req,
                                       Clock::time_point deadline, bool& keep_alive, bool& wrote_nothing) {
    conn.tcp().expires_at(deadline);
    bhttp::request_serializer<bhttp::buffer_body> sr(req);
    auto wec_t = co_await bhttp::async_write(stream, sr, kTuple);
    [[maybe_unused]] auto wec = std::get<0>(std::move(wec_t));
    [[maybe_unused]] auto wn = std::get<1>(std::move(wec_t));
    if (wec) {
      wrote_nothing = wn == 0;
      auto e = from_ec(Stage::Write, wec, deadline);
      e.nothing_written = wrote_nothing;
      co_return std::unexpected(std::move(e));
    }
    if (conn.buffer.capacity() < kReadChunk) conn.buffer.reserve(kReadChunk);
    quick_ack(conn.tcp());
    // An interim reply ("100 Continue", "103 Early Hints") comes before the reply itself, on the
    // same connection: it is read and passed over, never taken for the venue's answer.
    std::optional<bhttp::response_parser<bhttp::string_body>> parser;
    do {
      parser.emplace();
      parser->body_limit(options.max_body_bytes);
      parser->header_limit(64 * 1024);
      auto head = co_await bhttp::async_read_header(stream, conn.buffer, *parser, kTuple);
      if (auto ec = std::get<0>(head)) co_return std::unexpected(read_failure(Stage::ReadHead, ec, deadline));
    } while (interim(parser->get().result_int()));
    auto body = co_await bhttp::async_read(stream, conn.buffer, *parser, kTuple);
    if (auto ec = std::get<0>(body)) co_return std::unexpected(read_failure(Stage::ReadBody, ec, deadline));
    auto msg = parser->release();
    Response out;
    out.status = static_cast<std::uint16_t>(msg.result_int());
    for (const auto& f : msg) out.headers.append(std::string_view(f.name_string()), std::string_view(f.value()));
    out.body = std::move(msg.body());
    keep_alive = msg.keep_alive() && !msg.need_eof() && !framing_in_doubt(msg, conn.buffer);
    co_return out;
  }

  // One attempt, run on the connection's strand: connects when no pooled connection is given,
  // exchanges the request, and pools or closes the connection there.
  asio::awaitable<Attempt> attempt(std::unique_ptr<Conn> conn, const Uri& uri, std::string key,
                                   bhttp::request<bhttp::buffer_body>& req, std::shared_ptr<const std::string> body,
                                   Clock::time_point deadline) {
    auto self = shared_from_this();
    Attempt a;
    a.reused = conn != nullptr;
    if (!conn) {
      auto c = co_await connect(uri, std::move(key), deadline);
      if (!c) {
        a.result = std::unexpected(std::move(c.error()));
        co_return a;
      }
      conn = std::move(*c);
    }
    if (body) {
      req.body().data = const_cast<char*>(body->data());
      req.body().size = body->size();
    }
    req.body().more = false;
    bool keep_alive = false;
    if (conn->tls) {
      a.result = co_await exchange(*conn->secure, *conn, req, deadline, keep_alive, a.wrote_nothing);
    } else {
      a.result = co_await exchange(*conn->plain, *conn, req, deadline, keep_alive, a.wrote_nothing);
    }
    if (a.result && keep_alive) checkin(std::move(conn));
    co_return a;
  }

  asio::awaitable<SendResult> send(Request request, Clock::time_point deadline) {
    auto self = shared_from_this();
    const Uri& uri = request.uri;
    auto final_error = [](Stage stage, std::string message) {
      auto e = fail(stage, std::move(message));
      e.retryable = false;
      return e;
    };
    if (uri.scheme != "https" && uri.scheme != "http")
      co_return std::unexpected(final_error(Stage::Connect, "invalid URL, scheme is not http or https: " + uri.scheme));
    if (!uri.is_tls() && !options.allow_plain)
      co_return std::unexpected(final_error(Stage::Connect, "invalid URL, scheme is not https: " + uri.scheme));
    if (uri.is_tls() && setup_error) co_return std::unexpected(final_error(Stage::Tls, *setup_error));
    for (const auto& [name, value] : request.headers.entries())
      if (auto why = check_header(name, value)) co_return std::unexpected(fail(Stage::Build, *why));
    if (!uri::is_valid_target(uri.target)) co_return std::unexpected(fail(Stage::Build, "invalid request target"));
    auto verb = bhttp::string_to_verb(request.method);
    if (verb == bhttp::verb::unknown) co_return std::unexpected(fail(Stage::Build, "invalid method"));

    bhttp::request<bhttp::buffer_body> req;
    req.method(verb);
    req.target(uri.target);
    req.version(11);
    for (const auto& [name, value] : request.headers.entries()) req.insert(name, value);
    if (!request.headers.contains("host")) req.set(bhttp::field::host, uri.authority());
    if (!request.headers.contains("user-agent")) req.set(bhttp::field::user_agent, "maranthex");
    bool has_body = request.body != nullptr;
    if (has_body) {
      req.body().data = const_cast<char*>(request.body->data());
      req.body().size = request.body->size();
      req.content_length(request.body->size());
    } else {
      req.body().data = nullptr;
      req.body().size = 0;
    }
    req.body().more = false;

    auto ex = co_await asio::this_coro::executor;
    std::string key = uri.scheme + "://" + uri.host + ":" + std::to_string(uri.port);
    bool idempotent = verb == bhttp::verb::get || verb == bhttp::verb::head;
    for (int round = 0; round < 2; ++round) {
      if (Clock::now() >= deadline) co_return std::unexpected(fail(Stage::Connect, "deadline has elapsed", true));
      std::unique_ptr<Conn> conn = round == 0 ? checkout(key) : nullptr;
      asio::any_io_executor strand = conn ? conn->tcp().get_executor() : asio::make_strand(ex);
      auto task = attempt(std::move(conn), uri, key, req, has_body ? request.body : nullptr, deadline);
      // A caller that stops waiting (the loser of a race) may do so while the attempt is ending on
      // its strand; the cancellation must reach the attempt through a signal that outlives it. A
      // request that may change an order is not cut off by its caller once it may leave: it runs to
      // its reply (or its deadline), so that whoever takes over the outcome learns what the venue did.
      // (Each await a statement of its own: GCC 12 mishandles co_await in a conditional expression.)
      std::optional<Attempt> done;
      if (!request.changes_orders.value_or(!idempotent)) {
        auto running = utils::sync::on_strand::run(strand, std::move(task));
        done.emplace(co_await std::move(running));
      } else {
        auto running = asio::co_spawn(strand, std::move(task),
                                      asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
        done.emplace(co_await std::move(running));
      }
      Attempt& a = *done;
      if (a.result) co_return std::move(a.result);
      // A reused connection that failed before any byte left: send again on a new one. A
      // reused idempotent request that found the connection closed may go again as well.
      const auto& err = a.result.error();
      bool retry = a.reused && !err.timed_out &&
                   ((err.stage == Stage::Write && a.wrote_nothing) ||
                    (idempotent && (err.stage == Stage::Write || err.stage == Stage::ReadHead)));
      if (!retry) co_return std::move(a.result);
    }
    co_return std::unexpected(fail(Stage::Connect, "unreachable"));
  }
};

HttpClient::HttpClient(Options options) : impl_(std::make_shared<Impl>(std::move(options))) {}
HttpClient::~HttpClient() = default;

boost::asio::awaitable<SendResult> HttpClient::send(Request request, Clock::time_point deadline) const {
  auto impl = impl_;
  SendResult r = co_await impl->send(std::move(request), deadline);
  co_return r;
}

boost::asio::awaitable<SendResult> HttpClient::get(std::string url, std::chrono::nanoseconds timeout) const {
  auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
  auto uri = Uri::parse(url);
  if (!uri) co_return std::unexpected(fail(Stage::Build, uri.error().display()));
  Request r;
  r.method = "GET";
  r.uri = std::move(*uri);
  SendResult out = co_await send(std::move(r), deadline);
  co_return out;
}

const std::optional<std::string>& HttpClient::setup_error() const { return impl_->setup_error; }
std::size_t HttpClient::idle_connections() const { return impl_->idle_count(); }
const Options& HttpClient::options() const { return impl_->options; }

}  // namespace qz_core::client::http::client
