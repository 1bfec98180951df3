// A process that exits while TLS streams and tasks of the shared pool are alive: the pool is
// stopped and joined, and the last TLS context released, before OpenSSL's own cleanup; work
// handed to the pool after that never runs.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <unistd.h>  // _exit

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <openssl/crypto.h>

#include "qz-core/src/client/http/client.hpp"
#include "qz-core/src/client/tls.hpp"
#include "qz-core/src/client/ws/transport.hpp"
#include "qz-core/src/utils/runtime.hpp"
#include "qz-core/testkit/testkit.hpp"

namespace client_exit_test {

namespace asio = boost::asio;
namespace runtime = qz_core::utils::runtime;
using namespace qz_core::testkit;
using namespace std::chrono_literals;

// Watched from OpenSSL's cleanup (which runs after everything registered before it at exit).
std::weak_ptr<asio::ssl::context> g_context;

void check_at_openssl_cleanup() {
  if (!runtime::is_shut_down()) {
    std::fputs("the shared pool still runs at OpenSSL's cleanup\n", stderr);
    _exit(3);
  }
  if (!g_context.expired()) {
    std::fputs("a TLS context is still held at OpenSSL's cleanup\n", stderr);
    _exit(4);
  }
  std::fputs("clean exit\n", stderr);
}

// Copies of the pool's executors that outlive its shutdown (as objects destroyed late at exit
// hold them): work handed to them afterwards must neither run nor touch a destroyed pool.
std::optional<asio::any_io_executor> g_executor;
std::optional<asio::strand<asio::any_io_executor>> g_strand;

void use_after_shutdown() {
  asio::post(*g_executor, [] { _exit(5); });
  asio::post(*g_strand, [] { _exit(6); });
  asio::steady_timer t(*g_executor, 1ms);
  t.async_wait([](boost::system::error_code) { _exit(7); });
}

// The child's fakes, kept to the end of the process (the servers are stopped before the exit).
FakeWsServer* g_ws_server = nullptr;
FakeServer* g_https = nullptr;

// Holds what it is given until the process ends (a heartbeat-like task).
template <class... Held>
asio::awaitable<void> hold([[maybe_unused]] Held... held) {
  asio::steady_timer t(co_await asio::this_coro::executor, 1h);
  co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
}

// The child: a TLS WebSocket stream and an HTTPS client with a pooled connection, both held by
// pool tasks, a pending read on the stream, then exit.
[[noreturn]] void exit_with_live_streams() {
  std::atexit(&use_after_shutdown);  // registered first: runs after everything below
  auto* ws_server = g_ws_server = new FakeWsServer({.tls = true});
  ws_server->start();
  auto* https = g_https = new FakeServer();
  https->route("GET", "/ping", Reply::json("{}"));
  https->start();
  TrustTestCa trust;  // on this frame, which `exit` never leaves

  auto ctx = qz_core::client::tls::client_context();
  if (!ctx) std::abort();
  g_context = *ctx;
  ctx->reset();
  OPENSSL_atexit(&check_at_openssl_cleanup);

  auto stream = run(qz_core::client::ws::transport::connect(ws_server->url("/ws")));
  if (!stream) std::abort();
  auto client = std::make_shared<qz_core::client::http::client::HttpClient>();
  auto reply = run(client->get(https->base_url() + "/ping", 10s));
  if (!reply) std::abort();

  g_executor = runtime::executor();
  g_strand = asio::make_strand(runtime::executor());
  std::shared_ptr<qz_core::client::ws::transport::Transport> t = *stream;
  asio::co_spawn(runtime::executor(), hold(t, client), asio::detached);
  asio::co_spawn(
      runtime::executor(),
      [t]() -> asio::awaitable<void> {
        auto reading = t->read();  // the server sends nothing: pending until the end
        (void)co_await std::move(reading);
      },
      asio::detached);
  // The servers go first (their threads are joined); the client's side stays open.
  ws_server->stop();
  https->stop();
  std::exit(0);
}

TEST(ProcessExit, StopsThePoolAndReleasesTlsBeforeOpenSslCleanup) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exit_with_live_streams(), ::testing::ExitedWithCode(0), "clean exit");
}

}  // namespace client_exit_test
