/*
 * Runs a loopback HTTP/1.1 server, plain or over TLS, that records requests and answers them with
 * scripted replies. An accept loop numbers the connections and starts a session coroutine for
 * those it does not drop. A session reads requests in turn, records each one and picks its reply
 * under one lock, then sends the reply or plays out its fault. The public methods work on the same
 * Impl from the test's side, and its mutex guards the routes, queues, record and counters. Routes
 * and queues may be changed before start or while requests are being served.
 */
#include "qz-core/testkit/fake_server.hpp"
#include "qz-core/src/utils/text.hpp"

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "qz-core/testkit/loopback.hpp"
#include "qz-core/testkit/test_ca.hpp"

namespace qz_core::testkit {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;

namespace {
using loopback::kTuple;

using qz_core::utils::text::iequals;

std::string lower(std::string_view s) { return qz_core::utils::text::to_lower(s); }

// Writes the head by hand for the faults, where the declared length differs from what is sent or
// the body is streamed; an ordinary reply gets its length from prepare_payload. The length goes
// last, followed by the blank line that ends the head.
std::string head_text(const Reply& r, std::size_t content_length) {
  std::string h = "HTTP/1.1 " + std::to_string(r.status) + " " +
                  std::string(bhttp::obsolete_reason(static_cast<bhttp::status>(r.status))) + "\r\n";
  for (const auto& [n, v] : r.headers) h += n + ": " + v + "\r\n";
  h += "Content-Length: " + std::to_string(content_length) + "\r\n\r\n";
  return h;
}
}  // namespace

// Gives "" for a header sent with an empty value as well as for a missing one; has_header tells
// the two apart.
std::string RecordedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (iequals(n, name)) return v;
  return "";
}

bool RecordedRequest::has_header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (iequals(n, name)) return true;
  return false;
}

// Each route overload fills one of the two members. pick looks at canned first, so handler matters
// only when canned is empty.
struct Route {
  std::optional<Reply> canned;
  Handler handler;
};

struct FakeServer::Impl {
  Options options;
  mutable std::mutex mu;
  std::map<std::string, Route> routes;
  std::map<std::string, std::deque<Reply>> queues;
  std::vector<RecordedRequest> recorded;
  std::size_t accepted = 0;
  std::size_t to_drop = 0;
  loopback::Listener net;

  // Joins the two with a space, as in "GET /v5/order". The match is exact and case-sensitive, and
  // pick passes the path without its query, so a route registered with a query in its path is not
  // found.
  static std::string key(std::string_view method, std::string_view path) {
    return std::string(method) + " " + std::string(path);
  }

  // Called with `lock` held on mu: the request is recorded and its reply chosen under one lock, so a
  // test that sees the request counted and then changes the route never changes that request's
  // reply. A handler runs unlocked.
  Reply pick(const RecordedRequest& r, std::unique_lock<std::mutex>& lock) {
    auto k = key(r.method, r.path);
    // A used-up queue stays in the map, so the empty check is what lets later requests fall
    // through. With one queued reply and a route, the first request gets the queued reply and the
    // second the route's.
    if (auto q = queues.find(k); q != queues.end() && !q->second.empty()) {
      Reply rep = std::move(q->second.front());
      q->second.pop_front();
      return rep;
    }
    if (auto it = routes.find(k); it != routes.end()) {
      if (it->second.canned) return *it->second.canned;
      // Copied, because route() may replace the map entry once the lock is released; `it` must not
      // be used after the unlock. Running unlocked also lets the handler call methods such as
      // enqueue, which take this same non-recursive mutex.
      Handler h = it->second.handler;
      lock.unlock();
      Reply rep = h(r);
      lock.lock();
      return rep;
    }
    return Reply::json("{\"error\":\"no route\"}", 404);
  }

  // Serves one connection until a read or write fails, the peer asks for no keep-alive, or a fault
  // ends it. `stream` carries the HTTP bytes; `tcp` is the socket layer beneath it (the same
  // object without TLS), used for timers and for closing without a TLS goodbye.
  template <class Stream>
  asio::awaitable<void> serve(Stream& stream, beast::tcp_stream& tcp, std::size_t conn_no) {
    // Kept across requests: a read may take in the first bytes of the next request, and the next
    // pass must still find them.
    beast::flat_buffer buf;
    for (;;) {
      bhttp::request_parser<bhttp::string_body> parser;
      // Raises Beast's default limit for request bodies to 64 MiB. A larger body makes the read
      // fail, which ends the connection with nothing recorded.
      parser.body_limit(64 * 1024 * 1024);
      auto ec_t = co_await bhttp::async_read(stream, buf, parser, kTuple);
      [[maybe_unused]] auto ec = std::get<0>(std::move(ec_t));
      [[maybe_unused]] auto n = std::get<1>(std::move(ec_t));
      if (ec) co_return;
      auto req = parser.release();
      RecordedRequest rr;
      rr.method = std::string(req.method_string());
      rr.target = std::string(req.target());
      auto q = rr.target.find('?');
      // Without a '?', q is npos and substr keeps the whole target. Only the first '?' splits:
      // "/a?b=1?c" gives path "/a" and query "b=1?c".
      rr.path = rr.target.substr(0, q);
      rr.query = q == std::string::npos ? std::string() : rr.target.substr(q + 1);
      for (const auto& f : req) rr.headers.emplace_back(lower(f.name_string()), std::string(f.value()));
      rr.body = req.body();
      rr.connection = conn_no;
      Reply reply;
      {
        std::unique_lock lock(mu);
        recorded.push_back(rr);
        reply = pick(rr, lock);
      }
      // The wait comes after recording and before the fault, so a test can see the request counted
      // while its answer is pending, and a faulty reply can be delayed too.
      if (reply.delay.count() > 0) {
        asio::steady_timer t(tcp.get_executor());
        t.expires_after(reply.delay);
        co_await t.async_wait(kTuple);
      }
      switch (reply.fault) {
        case Fault::CloseAfterRequest: {
          boost::system::error_code ignored;
          tcp.socket().shutdown(tcp::socket::shutdown_both, ignored);
          tcp.socket().close(ignored);
          co_return;
        }
        case Fault::StallBody: {
          // For the 13-byte default body the head announces 26 bytes and 6 are sent, so the client
          // goes on waiting for the rest.
          std::string body = reply.body.empty() ? std::string("{\"retCode\":0}") : reply.body;
          std::string out = head_text(reply, body.size() * 2) + body.substr(0, body.size() / 2);
          co_await asio::async_write(stream, asio::buffer(out), kTuple);
          asio::steady_timer t(tcp.get_executor());
          // Keeps the coroutine, and with it the socket, alive. Returning at once would close the
          // connection and turn the stall into a cut-off body.
          t.expires_after(std::chrono::hours(1));
          co_await t.async_wait(kTuple);
          co_return;
        }
        case Fault::HugeBody: {
          std::string head = head_text(reply, reply.huge_size);
          auto hec_t = co_await asio::async_write(stream, asio::buffer(head), kTuple);
          [[maybe_unused]] auto hec = std::get<0>(std::move(hec_t));
          [[maybe_unused]] auto hn = std::get<1>(std::move(hec_t));
          if (hec) co_return;
          // One 64 KiB block is sent repeatedly, so a huge body needs no huge buffer; the default
          // 17 MiB takes 272 writes.
          std::string chunk(64 * 1024, 'a');
          std::size_t left = reply.huge_size;
          while (left > 0) {
            auto part = std::min(left, chunk.size());
            auto wec_t = co_await asio::async_write(stream, asio::buffer(chunk.data(), part), kTuple);
            [[maybe_unused]] auto wec = std::get<0>(std::move(wec_t));
            [[maybe_unused]] auto wn = std::get<1>(std::move(wec_t));
            if (wec) co_return;
            left -= part;
          }
          // The announced length has gone out in full, so the connection can carry another
          // request.
          continue;
        }
        case Fault::None:
          break;
      }
      bhttp::response<bhttp::string_body> res{static_cast<bhttp::status>(reply.status), 11};
      for (const auto& [n2, v] : reply.headers) res.insert(n2, v);
      res.body() = reply.body;
      res.prepare_payload();
      res.keep_alive(req.keep_alive());
      auto wec_t = co_await bhttp::async_write(stream, res, kTuple);
      [[maybe_unused]] auto wec = std::get<0>(std::move(wec_t));
      [[maybe_unused]] auto wn = std::get<1>(std::move(wec_t));
      if (wec || !req.keep_alive()) co_return;
    }
  }

  // The stream lives in this coroutine's frame and serve only borrows it, so serve has to be
  // awaited here rather than spawned.
  asio::awaitable<void> session(tcp::socket socket, std::size_t conn_no) {
    if (options.tls) {
      beast::ssl_stream<beast::tcp_stream> stream(std::move(socket), *net.ctx);
      auto ec_t = co_await stream.async_handshake(ssl::stream_base::server, kTuple);
      [[maybe_unused]] auto ec = std::get<0>(std::move(ec_t));
      if (ec) co_return;
      co_await serve(stream, beast::get_lowest_layer(stream), conn_no);
    } else {
      beast::tcp_stream stream(std::move(socket));
      co_await serve(stream, stream, conn_no);
    }
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto ec_t = co_await net.acceptor->async_accept(kTuple);
      [[maybe_unused]] auto ec = std::get<0>(std::move(ec_t));
      [[maybe_unused]] auto socket = std::get<1>(std::move(ec_t));
      if (ec) co_return;
      std::size_t no;
      bool drop = false;
      {
        std::lock_guard lock(mu);
        // Numbers start at 1 and a dropped connection uses one up: if a fresh server drops its
        // first connection, the next one is number 2.
        no = ++accepted;
        if (to_drop > 0) {
          --to_drop;
          drop = true;
        }
      }
      if (drop) {
        boost::system::error_code ignored;
        socket.set_option(asio::socket_base::linger(true, 0), ignored);  // reset, nothing read
        socket.close(ignored);
        continue;
      }
      asio::co_spawn(net.acceptor->get_executor(), session(std::move(socket), no), asio::detached);
    }
  }
};

FakeServer::FakeServer() : FakeServer(Options{}) {}

FakeServer::FakeServer(Options options) : impl_(std::make_shared<Impl>()) { impl_->options = options; }

FakeServer::~FakeServer() { stop(); }

// Does nothing when already running. The accept loop is queued on the io context before net.run(),
// so it is there as soon as the context runs.
void FakeServer::start(std::uint16_t port) {
  auto& im = *impl_;
  if (im.net.running()) return;
  im.net.open(im.options.tls, im.options.ca, port);
  asio::co_spawn(*im.net.io, im.accept_loop(), asio::detached);
  im.net.run();
}

void FakeServer::stop() { impl_->net.stop(); }

std::uint16_t FakeServer::port() const { return impl_->net.port; }
std::string FakeServer::authority() const { return "127.0.0.1:" + std::to_string(impl_->net.port); }
std::string FakeServer::base_url() const {
  return std::string(impl_->options.tls ? "https" : "http") + "://" + authority();
}

// Replaces whatever route the key had, canned or handler. Replies already queued for the key stay
// and still go first.
void FakeServer::route(std::string method, std::string path, Reply reply) {
  std::lock_guard lock(impl_->mu);
  impl_->routes[Impl::key(method, path)] = Route{std::move(reply), {}};
}

void FakeServer::route(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->routes[Impl::key(method, path)] = Route{std::nullopt, std::move(handler)};
}

void FakeServer::enqueue(std::string method, std::string path, Reply reply) {
  std::lock_guard lock(impl_->mu);
  impl_->queues[Impl::key(method, path)].push_back(std::move(reply));
}

// Adds to the drops still pending: calls with 1 and then 2 drop three connections.
void FakeServer::drop_connections(std::size_t n) {
  std::lock_guard lock(impl_->mu);
  impl_->to_drop += n;
}

// Returns a copy made under the lock, so the caller can walk it while sessions go on recording.
std::vector<RecordedRequest> FakeServer::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->recorded;
}

std::vector<RecordedRequest> FakeServer::requests(std::string_view method, std::string_view path) const {
  std::lock_guard lock(impl_->mu);
  std::vector<RecordedRequest> out;
  for (const auto& r : impl_->recorded)
    if (r.method == method && r.path == path) out.push_back(r);
  return out;
}

std::size_t FakeServer::request_count(std::string_view method, std::string_view path) const {
  std::lock_guard lock(impl_->mu);
  std::size_t n = 0;
  for (const auto& r : impl_->recorded)
    if (r.method == method && r.path == path) ++n;
  return n;
}

std::size_t FakeServer::connections_accepted() const {
  std::lock_guard lock(impl_->mu);
  return impl_->accepted;
}

// Empties the record only; connection numbers, routes and queued replies carry on.
void FakeServer::clear_requests() {
  std::lock_guard lock(impl_->mu);
  impl_->recorded.clear();
}

}  // namespace qz_core::testkit
