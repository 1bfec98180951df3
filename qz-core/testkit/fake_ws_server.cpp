/*
 * Runs a loopback WebSocket server, plain or over TLS, whose behaviour a test scripts and whose
 * traffic it inspects. The accept loop refuses a connection or hands it to serve, which reads the
 * HTTP upgrade, rejects or accepts it, registers a Session and runs its read loop. Each frame read
 * is recorded, then answered by the close_at rule or passed to the current script. Test-side calls
 * reach a session by posting to its executor, so its outbox and flags are touched there only.
 * Shared state sits in Impl under one mutex, and changes made through update() wake wait_for.
 */
#include "qz-core/testkit/fake_ws_server.hpp"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "qz-core/src/client/ws/beast_frames.hpp"
#include "qz-core/testkit/loopback.hpp"
#include "qz-core/testkit/test_ca.hpp"

namespace qz_core::testkit {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

using loopback::kTuple;

// The script used unless a test supplies its own. Either callback may be empty, in which case the
// event is ignored, though frames are still recorded by the read loop.
class LambdaScript final : public WsScript {
 public:
  std::function<void(WsSession&)> open;
  std::function<void(WsSession&, const WsFrame&)> frame;
  void on_open(WsSession& s) override {
    if (open) open(s);
  }
  void on_frame(WsSession& s, const WsFrame& f) override {
    if (frame) frame(s, f);
  }
};

struct Rejection {
  std::uint16_t status;
  std::string body;
};

// A Text frame containing `text` is answered with `close` while `left` is above zero, so the
// default of 0 turns the rule off. The count is shared by all connections.
struct CloseAt {
  std::string text;
  std::size_t left = 0;
  WsFrame close;
};

}  // namespace

struct FakeWsServer::Impl {
  Options options;
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  // Lets wait_for tell whether anything changed since its last check, which the condition variable
  // alone cannot, as it keeps no memory of past notifications.
  std::uint64_t events = 0;  // bumped on every change, for wait_for
  std::size_t accepted = 0;
  std::size_t upgraded = 0;
  std::size_t to_refuse = 0;
  std::deque<Rejection> rejections;
  CloseAt close_at;
  std::vector<std::string> targets;
  std::vector<ReceivedFrame> frames;
  // Upgraded connections still being served, by number. The ordering matters: session(0) takes the
  // last entry as the newest.
  std::map<std::size_t, std::shared_ptr<WsSession>> open;
  std::shared_ptr<WsScript> script = std::make_shared<LambdaScript>();
  loopback::Listener net;

  // Runs `change` under the lock, then wakes wait_for.
  template <class F>
  void update(F&& change) {
    {
      std::lock_guard lock(mu);
      change();
      ++events;
    }
    cv.notify_all();
  }
  void record(std::size_t connection, WsFrame f) {
    update([&] { frames.push_back(ReceivedFrame{connection, std::move(f)}); });
  }
  std::shared_ptr<WsScript> current_script() {
    // Returns an owning pointer so that the callback runs without the lock, and the script
    // outlives the call even if a test replaces it meanwhile.
    std::lock_guard lock(mu);
    return script;
  }
  // The close frame that answers `f` in place of the script, when the close_at rule takes it.
  std::optional<WsFrame> closing(const WsFrame& f) {
    std::lock_guard lock(mu);
    if (f.kind != WsFrame::Kind::Text || close_at.left == 0 || f.payload.find(close_at.text) == std::string::npos)
      return std::nullopt;
    // With a count of 2, the first two matching frames get the close and the third goes to the
    // script.
    --close_at.left;
    return close_at.close;
  }
  std::shared_ptr<WsSession> session(std::size_t connection) {
    std::lock_guard lock(mu);
    if (open.empty()) return nullptr;
    // 0 stands for the newest open connection. With 1 and 3 open, 0 gives 3, while 2 gives
    // nullptr.
    if (connection == 0) return open.rbegin()->second;
    auto it = open.find(connection);
    return it == open.end() ? nullptr : it->second;
  }

  template <class Stream>
  asio::awaitable<void> serve(Stream stream);
  asio::awaitable<void> serve_tls(tcp::socket socket);
  asio::awaitable<void> accept_loop();
};

namespace {

// One upgraded connection. The commands (send, drop, pause_reading, silence) only post work and
// return, so they can be called from a test thread or from inside a script callback; the posted
// lambdas hold `self` to keep the session alive until they run. It holds a plain pointer to Impl,
// which must outlive it.
template <class Ws>
class Session final : public WsSession, public std::enable_shared_from_this<Session<Ws>> {
 public:
  template <class Stream>
  Session(FakeWsServer::Impl* impl, Stream&& stream)
      : impl_(impl), ws_(std::forward<Stream>(stream)), resume_(ws_.get_executor()) {}

  Ws& ws() { return ws_; }
  void set(std::size_t number, std::string target) {
    number_ = number;
    target_ = std::move(target);
  }

  std::size_t number() const override { return number_; }
  const std::string& target() const override { return target_; }

  void send(WsFrame frame) override {
    asio::post(ws_.get_executor(), [self = this->shared_from_this(), f = std::move(frame)]() mutable {
      self->outbox_.push_back(std::move(f));
      // Beast allows one write at a time on a stream, so a drain is started only when none is
      // running; otherwise the running one picks the frame up from the outbox.
      if (!self->writing_) {
        self->writing_ = true;
        asio::co_spawn(self->ws_.get_executor(), self->drain(), asio::detached);
      }
    });
  }

  void drop() override {
    asio::post(ws_.get_executor(), [self = this->shared_from_this()] {
      beast::error_code ec;
      auto& sock = beast::get_lowest_layer(self->ws_).socket();
      // A zero linger makes the close a TCP reset, so the peer sees a broken connection and no
      // close frame.
      sock.set_option(asio::socket_base::linger(true, 0), ec);
      sock.close(ec);
    });
  }

  // Takes effect before the next read: a read already waiting still delivers its frame. Resuming
  // cancels the timer that read_loop sleeps on.
  void pause_reading(bool paused) override {
    asio::post(ws_.get_executor(), [self = this->shared_from_this(), paused] {
      self->paused_ = paused;
      if (!paused) self->resume_.cancel();
    });
  }

  void silence() override {
    asio::post(ws_.get_executor(), [self = this->shared_from_this()] {
      // Set before the cancel, so that when the read fails read_loop can tell this from a lost
      // connection.
      self->silent_ = true;
      beast::error_code ec;
      beast::get_lowest_layer(self->ws_).socket().cancel(ec);  // the read under way ends unanswered
    });
  }

  void watch_control_frames() {
    // Beast handles pings and pongs inside its reads, so this callback is how they get into the
    // record. The number is captured by value, so set() has to come first.
    ws_.control_callback([impl = impl_, no = number_](websocket::frame_type kind, beast::string_view payload) {
      if (kind == websocket::frame_type::ping) impl->record(no, WsFrame::ping(std::string(payload)));
      else if (kind == websocket::frame_type::pong) impl->record(no, WsFrame::pong(std::string(payload)));
    });
  }

  asio::awaitable<void> read_loop() {
    auto self = this->shared_from_this();
    for (;;) {
      // The timer has no real deadline; cancelling it is the wake-up. The flag is checked again
      // after each wake because the session may have been paused once more.
      while (paused_) {
        resume_.expires_at(asio::steady_timer::time_point::max());
        co_await resume_.async_wait(kTuple);
      }
      auto reading = client::ws::beast_frames::read_frame(ws_);
      auto f = co_await std::move(reading);
      if (!f && silent_) {
        // Open and silent until the server stops (or the peer goes).
        resume_.expires_at(asio::steady_timer::time_point::max());
        // The session stays in `open` and still counts as connected. pause_reading(false) cancels
        // this same timer, so calling it on a silent session ends the loop.
        co_await resume_.async_wait(kTuple);
        break;
      }
      if (!f) break;
      impl_->record(number_, *f);
      if (f->kind == WsFrame::Kind::Close) break;
      // The frame is already recorded at this point, but the script does not see it. Reading goes
      // on after the close is queued, so the peer's own close frame can be recorded too.
      if (auto close = impl_->closing(*f)) {
        send(std::move(*close));
        continue;
      }
      impl_->current_script()->on_frame(*this, *f);
    }
    // Done through update(), so a wait_for on open_connections() notices the end of the
    // connection.
    impl_->update([&] { impl_->open.erase(number_); });
  }

 private:
  asio::awaitable<void> drain() {
    auto self = this->shared_from_this();
    while (!outbox_.empty()) {
      WsFrame f = std::move(outbox_.front());
      outbox_.pop_front();
      auto writing = client::ws::beast_frames::write_frame(ws_, f);
      // A failed write discards the frames still queued, which ends the loop.
      if (co_await std::move(writing)) outbox_.clear();
    }
    // No suspension lies between finding the outbox empty and this line, so a frame posted on the
    // executor cannot slip in between and be left without a drain.
    writing_ = false;
  }

  FakeWsServer::Impl* impl_;
  // Must be declared before resume_, which the constructor builds from this stream's executor.
  Ws ws_;
  asio::steady_timer resume_;
  std::size_t number_ = 0;
  std::string target_;
  std::deque<WsFrame> outbox_;
  bool writing_ = false;
  bool paused_ = false;
  bool silent_ = false;
};

template <class Stream>
asio::awaitable<void> reject(Stream& stream, const Rejection& r) {
  bhttp::response<bhttp::string_body> res{static_cast<bhttp::status>(r.status), 11};
  res.set(bhttp::field::content_type, "text/plain");
  res.body() = r.body;
  res.prepare_payload();
  res.keep_alive(false);
  co_await bhttp::async_write(stream, res, kTuple);
  beast::error_code ec;
  beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_both, ec);
}

}  // namespace

// Reads the upgrade request itself instead of leaving it to Beast, so that it can be turned down
// with a chosen status. The stream is taken by value and then moved into the session, which owns
// it from there on.
template <class Stream>
asio::awaitable<void> FakeWsServer::Impl::serve(Stream stream) {
  beast::flat_buffer buf;
  bhttp::request<bhttp::string_body> req;
  auto [rec, rn] = co_await bhttp::async_read(stream, buf, req, kTuple);
  if (rec) co_return;
  std::optional<Rejection> rejection;
  {
    std::lock_guard lock(mu);
    if (!rejections.empty()) {
      rejection = std::move(rejections.front());
      rejections.pop_front();
    }
  }
  // A request that is no upgrade gets the 400 even if it has just taken a queued rejection.
  if (!websocket::is_upgrade(req)) rejection = Rejection{400, "not a websocket upgrade"};
  if (rejection) {
    co_await reject(stream, *rejection);
    co_return;
  }
  using Ws = websocket::stream<Stream>;
  auto s = std::make_shared<Session<Ws>>(this, std::move(stream));
  // The 30 seconds limit the handshake only. With no idle timeout and no keep-alive pings, a quiet
  // connection stays open and the client sees no pings the test did not send.
  s->ws().set_option(websocket::stream_base::timeout{std::chrono::seconds(30), websocket::stream_base::none(), false});
  auto [aec] = co_await s->ws().async_accept(req, kTuple);
  if (aec) co_return;
  // Numbers count successful upgrades from 1, so refused and rejected connections take none: after
  // two refusals the first upgraded connection is still 1. The session is registered before
  // on_open runs, so a test can reach it from then on.
  update([&] {
    s->set(++upgraded, std::string(req.target()));
    targets.push_back(s->target());
    open[s->number()] = s;
  });
  s->watch_control_frames();
  current_script()->on_open(*s);
  co_await s->read_loop();
}

asio::awaitable<void> FakeWsServer::Impl::serve_tls(tcp::socket socket) {
  client::ws::beast_frames::TlsStream stream(std::move(socket), *net.ctx);
  auto handshake = client::ws::beast_frames::tls_handshake(stream, ssl::stream_base::server);
  if (co_await std::move(handshake)) co_return;
  co_await serve(std::move(stream));
}

asio::awaitable<void> FakeWsServer::Impl::accept_loop() {
  for (;;) {
    auto [ec, socket] = co_await net.acceptor->async_accept(kTuple);
    if (ec) co_return;
    bool refuse = false;
    // Goes through update(), so a test can wait on connections_accepted() even for connections
    // that are then refused.
    update([&] {
      ++accepted;
      if (to_refuse > 0) {
        --to_refuse;
        refuse = true;
      }
    });
    if (refuse) {
      beast::error_code ignored;
      socket.set_option(asio::socket_base::linger(true, 0), ignored);
      socket.close(ignored);
      continue;
    }
    if (options.tls) {
      auto op = serve_tls(std::move(socket));
      asio::co_spawn(net.acceptor->get_executor(), std::move(op), asio::detached);
    } else {
      auto op = serve(beast::tcp_stream(std::move(socket)));
      asio::co_spawn(net.acceptor->get_executor(), std::move(op), asio::detached);
    }
  }
}

FakeWsServer::FakeWsServer() : FakeWsServer(Options{}) {}
FakeWsServer::FakeWsServer(Options options) : impl_(std::make_shared<Impl>()) { impl_->options = options; }
FakeWsServer::~FakeWsServer() { stop(); }

void FakeWsServer::start(std::uint16_t port) {
  auto& im = *impl_;
  if (im.net.running()) return;
  im.net.open(im.options.tls, im.options.ca, port);
  asio::co_spawn(*im.net.io, im.accept_loop(), asio::detached);
  im.net.run();
}

// The map's references to the sessions are released in a callback given to net.stop, under the
// lock the sessions themselves take to register and leave.
void FakeWsServer::stop() {
  auto& im = *impl_;
  im.net.stop([&im] {
    std::lock_guard lock(im.mu);
    im.open.clear();
  });
}

std::uint16_t FakeWsServer::port() const { return impl_->net.port; }
std::string FakeWsServer::base_url() const {
  return std::string(impl_->options.tls ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(impl_->net.port);
}
std::string FakeWsServer::url(std::string_view path) const { return base_url() + std::string(path); }

// nullptr restores an empty default script: frames are recorded and nothing answers them.
void FakeWsServer::script(std::shared_ptr<WsScript> script) {
  impl_->update([&] { impl_->script = script ? std::move(script) : std::make_shared<LambdaScript>(); });
}

// Changes a copy and swaps it in, since a session may be running the old script without the lock;
// the frame callback is carried over. A script of another type set through script() is replaced,
// not extended.
void FakeWsServer::on_open(std::function<void(WsSession&)> f) {
  impl_->update([&] {
    auto s = std::dynamic_pointer_cast<LambdaScript>(impl_->script);
    if (!s) s = std::make_shared<LambdaScript>();
    auto copy = std::make_shared<LambdaScript>(*s);
    copy->open = std::move(f);
    impl_->script = copy;
  });
}

void FakeWsServer::on_frame(std::function<void(WsSession&, const WsFrame&)> f) {
  impl_->update([&] {
    auto s = std::dynamic_pointer_cast<LambdaScript>(impl_->script);
    if (!s) s = std::make_shared<LambdaScript>();
    auto copy = std::make_shared<LambdaScript>(*s);
    copy->frame = std::move(f);
    impl_->script = copy;
  });
}

// Sets the count rather than adding to it, so 0 cancels the refusals still pending.
void FakeWsServer::refuse_connections(std::size_t n) {
  impl_->update([&] { impl_->to_refuse = n; });
}

void FakeWsServer::close_at(std::string text, std::size_t n, WsFrame close) {
  impl_->update([&] { impl_->close_at = CloseAt{std::move(text), n, std::move(close)}; });
}

// Appends to the queue, so calls add up and are used in order: two with 503, then one with 401,
// reject three upgrades in that sequence.
void FakeWsServer::reject_upgrades(std::size_t n, std::uint16_t status, std::string body) {
  impl_->update([&] {
    for (std::size_t i = 0; i < n; ++i) impl_->rejections.push_back(Rejection{status, body});
  });
}

// true means that an open session was found and the frame was handed to it, not that it was
// written.
bool FakeWsServer::send(WsFrame frame, std::size_t connection) {
  auto s = impl_->session(connection);
  if (!s) return false;
  s->send(std::move(frame));
  return true;
}

// Counts the sessions found. A number listed twice gets the frame twice, and 0 goes to the newest
// connection.
std::size_t FakeWsServer::send_each(const WsFrame& frame, const std::vector<std::size_t>& connections) {
  std::size_t sent = 0;
  for (auto connection : connections)
    if (send(frame, connection)) ++sent;
  return sent;
}

bool FakeWsServer::drop(std::size_t connection) {
  auto s = impl_->session(connection);
  if (!s) return false;
  s->drop();
  return true;
}

bool FakeWsServer::pause_reading(bool paused, std::size_t connection) {
  auto s = impl_->session(connection);
  if (!s) return false;
  s->pause_reading(paused);
  return true;
}

bool FakeWsServer::silence(std::size_t connection) {
  auto s = impl_->session(connection);
  if (!s) return false;
  s->silence();
  return true;
}

// Includes refused connections and those whose handshake or upgrade failed; upgrades() counts only
// the completed ones.
std::size_t FakeWsServer::connections_accepted() const {
  std::lock_guard lock(impl_->mu);
  return impl_->accepted;
}
std::size_t FakeWsServer::upgrades() const {
  std::lock_guard lock(impl_->mu);
  return impl_->upgraded;
}
std::size_t FakeWsServer::open_connections() const {
  std::lock_guard lock(impl_->mu);
  return impl_->open.size();
}
std::vector<std::string> FakeWsServer::targets() const {
  std::lock_guard lock(impl_->mu);
  return impl_->targets;
}
std::vector<ReceivedFrame> FakeWsServer::frames() const {
  std::lock_guard lock(impl_->mu);
  return impl_->frames;
}
// frames() returns a copy, so moving payloads out of it leaves the record intact. Connection
// numbers start at 1, so 0 matches nothing here, while texts(0) takes every connection.
std::vector<WsFrame> FakeWsServer::frames_of(std::size_t connection) const {
  std::vector<WsFrame> out;
  for (auto& r : frames())
    if (r.connection == connection) out.push_back(std::move(r.frame));
  return out;
}
std::vector<std::string> FakeWsServer::texts(std::size_t connection) const {
  std::vector<std::string> out;
  for (auto& r : frames())
    if ((connection == 0 || r.connection == connection) && r.frame.kind == WsFrame::Kind::Text)
      out.push_back(std::move(r.frame.payload));
  return out;
}
void FakeWsServer::clear_frames() {
  impl_->update([&] { impl_->frames.clear(); });
}

// Checks `done` after each change until it holds or time runs out. `done` is called without the
// lock, because it uses the public accessors, which lock the same mutex.
bool FakeWsServer::wait_for(const std::function<bool(const FakeWsServer&)>& done,
                            std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::uint64_t seen;
    {
      std::lock_guard lock(impl_->mu);
      // Read before `done` is tried, so a change during the check is not missed: if seen is 7 and
      // a frame arrives meanwhile, events is 8 and the wait below returns at once.
      seen = impl_->events;
    }
    if (done(*this)) return true;
    std::unique_lock lock(impl_->mu);
    if (!impl_->cv.wait_until(lock, deadline, [&] { return impl_->events != seen; })) {
      // One last check after the timeout, again with the lock released.
      lock.unlock();
      return done(*this);
    }
  }
}

}  // namespace qz_core::testkit
