// The listening side shared by the loopback fakes: a TLS server context with a test CA's server
// certificate (when asked for), an io_context run by a thread of its own and an acceptor on
// 127.0.0.1.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace qz_core::testkit {
class TestCa;
}

namespace qz_core::testkit::loopback {

// The completion token of the fakes' waits: the error comes back in a tuple, never thrown.
inline constexpr auto kTuple = boost::asio::as_tuple(boost::asio::use_awaitable);

struct Listener {
  // Binds 127.0.0.1:`port` (0: a free port); with `tls` the server context holds the
  // certificate of `ca` (nullptr: TestCa::shared()).
  void open(bool tls, const TestCa* ca, std::uint16_t port);
  // Starts the thread that runs the io_context (spawn the accept loop first).
  void run();
  // Stops and joins the thread, runs `before_release`, then releases the acceptor and the
  // io_context (and with it every pending session).
  void stop(const std::function<void()>& before_release = {});
  bool running() const { return io != nullptr; }

  std::unique_ptr<boost::asio::ssl::context> ctx;
  std::unique_ptr<boost::asio::io_context> io;
  std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor;
  std::thread thread;
  std::uint16_t port = 0;
};

}  // namespace qz_core::testkit::loopback
