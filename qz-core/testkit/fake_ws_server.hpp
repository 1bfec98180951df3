// A loopback WebSocket fake venue for tests (see testkit.hpp for the overview).
//
//   FakeWsServer srv({.tls = true});                 // wss with the test CA (plain ws by default)
//   srv.on_frame([](WsSession& s, const WsFrame& f) { // a scripted reply to every text frame
//     if (f.kind == WsFrame::Kind::Text) s.send(WsFrame::text("{\"success\":true}"));
//   });
//   srv.start();
//   ... connect a client to srv.url("/v5/private") ...
//   srv.wait_for([](const FakeWsServer& s) { return s.frames().size() >= 2; });
//   srv.send(WsFrame::ping("abc"));                  // on request, to the latest connection
//
// It counts TCP connections and completed upgrades, can refuse the next connections (closed
// before the handshake) or answer the next upgrades with an HTTP status, records every frame
// it receives (text, binary, ping, pong, close) in arrival order, sends text, binary, ping,
// pong and close frames on request or from a script, drops a connection without a close frame,
// closes the connection at a given request (a close frame in place of the script's answer), can
// stop reading a connection (so the client's writes back up) and can leave one open but silent
// (not even pongs).
//
// A venue mode is a WsScript (or the two lambdas): it sees each new connection (with the
// request target, e.g. "/ws/<listenKey>") and each received frame, and answers through the
// session. Scripts run on the server's own thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qz-core/src/client/ws/transport.hpp"

namespace qz_core::testkit {

class TestCa;

// The frames the fake receives and sends: the WebSocket layer's own frame type.
using WsFrame = client::ws::transport::Frame;

struct ReceivedFrame {
  std::size_t connection = 0;  // 1, 2, ... in the order of the completed upgrades
  WsFrame frame;
};

// One upgraded connection, as a script sees it. Its operations may be called from any thread.
class WsSession {
 public:
  virtual ~WsSession() = default;
  virtual std::size_t number() const = 0;
  // The request target of the upgrade: path and query ("/ws/abc?x=1").
  virtual const std::string& target() const = 0;
  // Queues a frame (frames leave in order); a close frame starts the closing handshake.
  virtual void send(WsFrame frame) = 0;
  // Closes the TCP connection at once, without a close frame.
  virtual void drop() = 0;
  // Stops (or resumes) reading: the client's frames then wait in the socket buffers (a read
  // under way still takes the next text or binary frame, answering pings until then).
  virtual void pause_reading(bool paused) = 0;
  // From now on the connection stays open but nothing comes back: no frame, no pong.
  virtual void silence() = 0;
};

class WsScript {
 public:
  virtual ~WsScript() = default;
  virtual void on_open(WsSession&) {}
  virtual void on_frame(WsSession&, const WsFrame&) {}
};

class FakeWsServer {
 public:
  struct Options {
    bool tls = false;
    const TestCa* ca = nullptr;  // nullptr: TestCa::shared()
  };
  FakeWsServer();
  explicit FakeWsServer(Options options);
  ~FakeWsServer();  // stops
  FakeWsServer(const FakeWsServer&) = delete;
  FakeWsServer& operator=(const FakeWsServer&) = delete;

  // Listens on 127.0.0.1 at a free port (or `port`) and serves on a thread of its own.
  void start(std::uint16_t port = 0);
  void stop();

  std::uint16_t port() const;
  // "ws://127.0.0.1:<port><path>" (wss with TLS).
  std::string url(std::string_view path = "/ws") const;
  // "ws://127.0.0.1:<port>" (wss with TLS): a value for MARANTHEX_ENDPOINTS.
  std::string base_url() const;

  // Scripts (replacing the previous ones).
  void script(std::shared_ptr<WsScript> script);
  void on_open(std::function<void(WsSession&)> f);
  void on_frame(std::function<void(WsSession&, const WsFrame&)> f);

  // The next `n` TCP connections are closed at once, before TLS and the handshake (0: none;
  // replaces an earlier count).
  void refuse_connections(std::size_t n);
  // The next `n` upgrade requests are answered with `status` and `body` instead of 101.
  void reject_upgrades(std::size_t n, std::uint16_t status = 403, std::string body = "rejected");
  // The next `n` received text frames that contain `text` do not reach the script: their
  // connection is closed with `close` instead (0: none; replaces an earlier rule).
  void close_at(std::string text, std::size_t n = 1, WsFrame close = WsFrame::close(1001, "going away"));

  // Acts on an open connection (0: the latest); false when it is not open.
  bool send(WsFrame frame, std::size_t connection = 0);
  // Sends `frame` on each of `connections` still open (a venue's push to its subscribers); how
  // many it went to.
  std::size_t send_each(const WsFrame& frame, const std::vector<std::size_t>& connections);
  bool drop(std::size_t connection = 0);
  bool pause_reading(bool paused = true, std::size_t connection = 0);
  bool silence(std::size_t connection = 0);

  std::size_t connections_accepted() const;  // TCP connections, refused ones included
  std::size_t upgrades() const;              // completed handshakes
  std::size_t open_connections() const;      // upgraded and not yet closed
  std::vector<std::string> targets() const;  // request targets of the completed upgrades
  std::vector<ReceivedFrame> frames() const;
  std::vector<WsFrame> frames_of(std::size_t connection) const;
  // The received text frames (of one connection, or of all with 0).
  std::vector<std::string> texts(std::size_t connection = 0) const;
  void clear_frames();

  // Waits until `done(*this)` holds (checked again at every event of the server), at most
  // `timeout`; returns whether it holds.
  bool wait_for(const std::function<bool(const FakeWsServer&)>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace qz_core::testkit
