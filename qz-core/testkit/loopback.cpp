/*
 * Opens a listening socket on the loopback address, with a TLS server context on request, and runs
 * its io_context on one thread until stop() tears both down.
 */
#include "qz-core/testkit/loopback.hpp"

#include <boost/asio/ssl.hpp>

#include "qz-core/testkit/test_ca.hpp"

namespace qz_core::testkit::loopback {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;

void Listener::open(bool tls, const TestCa* ca, std::uint16_t p) {
  if (tls) {
    const TestCa& c = ca ? *ca : TestCa::shared();
    ctx = std::make_unique<ssl::context>(ssl::context::tls_server);
    ctx->use_certificate_chain(asio::buffer(c.cert_pem()));
    ctx->use_private_key(asio::buffer(c.key_pem()), ssl::context::pem);
  }
  io = std::make_unique<asio::io_context>(1);
  acceptor = std::make_unique<tcp::acceptor>(*io);
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), p);
  acceptor->open(ep.protocol());
  acceptor->set_option(asio::socket_base::reuse_address(true));
  acceptor->bind(ep);
  acceptor->listen();
  // With p = 0 the system picks the port during bind, so the real number is read back.
  port = acceptor->local_endpoint().port();
}

void Listener::run() {
  // io_context::run() returns once no work is pending, so a thread started before anything is
  // spawned would end at once.
  thread = std::thread([ctx = io.get()] { ctx->run(); });
}

void Listener::stop(const std::function<void()>& before_release) {
  // A second stop() returns here and does not run `before_release` again.
  if (!io) return;
  io->stop();
  if (thread.joinable()) thread.join();
  if (before_release) before_release();
  // The acceptor refers to the io_context, so it goes first.
  acceptor.reset();
  io.reset();
}

}  // namespace qz_core::testkit::loopback
