/*
 * Makes verified TLS client contexts, shares them between holders, and prepares single streams for
 * the peer check. A caller gets a context for a trust store, builds a stream from it, arms the
 * stream with the host before the handshake, and asks for the certificate's failure reason if the
 * handshake fails. The context checks the chain and the armed stream checks the name, so both
 * steps are needed. The shared state is a mutex-guarded map of weak pointers keyed by trust store.
 */
#include "qz-core/src/client/tls.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <mutex>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/context.hpp>
#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace qz_core::client::tls {

namespace ssl = boost::asio::ssl;

namespace {

// What identifies a trust store: the file with its size and modification time (a rewritten
// bundle is a new store), or the system roots.
std::string store_key(const std::optional<std::string>& file) {
  if (!file) return "system";
  struct stat st {};
  // A file that cannot be examined still gets a key; the failure is reported when `make_context`
  // tries to load it.
  if (::stat(file->c_str(), &st) != 0) return "file:" + *file;
  return fmt::format("file:{}:{}:{}.{}", *file, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

utils::Expected<std::shared_ptr<ssl::context>> make_context(const std::optional<std::string>& file) {
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
  // `tls_client` leaves the version to negotiation, so the lower bound has to be set separately.
  SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION);
  ctx->set_verify_mode(ssl::verify_peer);
  boost::system::error_code ec;
  if (file) {
    ctx->load_verify_file(*file, ec);
    if (ec) return utils::make_error("unable to read the trust store " + *file + ": " + ec.message());
  } else {
    ctx->set_default_verify_paths(ec);
    if (ec) return utils::make_error("unable to read the system trust store: " + ec.message());
  }
  return ctx;
}

}  // namespace

utils::Expected<std::shared_ptr<ssl::context>> client_context(const std::optional<std::string>& ca_file) {
  std::optional<std::string> file = ca_file;
  if (!file) {
    // A variable that is set but empty counts as unset.
    if (const char* env = std::getenv("SSL_CERT_FILE"); env != nullptr && *env != '\0') file = env;
  }
  static std::mutex mu;
  // Weak pointers let a context go with its last holder. The map itself stays allocated so that a
  // call made while statics are being destroyed still finds it.
  static auto* shared = new std::map<std::string, std::weak_ptr<ssl::context>>();  // never destroyed
  const std::string key = store_key(file);
  // Held through `make_context` too, so two callers that ask for the same new store at once end up
  // with one context.
  std::lock_guard lock(mu);
  if (auto it = shared->find(key); it != shared->end())
    if (auto held = it->second.lock()) return held;
  auto made = make_context(file);
  if (!made) return std::unexpected(made.error());
  // Each rewrite of a bundle gives a new key, so dead entries are dropped here or the map would
  // keep growing.
  std::erase_if(*shared, [](const auto& entry) { return entry.second.expired(); });
  (*shared)[key] = *made;
  return made;
}

utils::Expected<void> expect_peer(SSL* ssl, std::string_view host_name) {
  const std::string host(host_name);
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
  boost::system::error_code ec;
  boost::asio::ip::make_address(host, ec);
  // The host parsed as an IP literal: it is matched against the certificate's address entries, and
  // no SNI is sent because TLS server names carry DNS names, not addresses.
  if (!ec) {
    if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1)
      return utils::make_error("cannot check the peer address " + host);
    return {};
  }
  if (SSL_set_tlsext_host_name(ssl, host.c_str()) != 1) return utils::make_error("cannot set the TLS server name " + host);
  if (X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) != 1)
    return utils::make_error("cannot check the peer name " + host);
  return {};
}

std::optional<std::string> certificate_failure(const SSL* ssl) {
  const long result = SSL_get_verify_result(ssl);
  // OpenSSL also reports X509_V_OK when the peer presented no certificate, so an empty result
  // means that verification gave no reason, not that the peer was verified.
  if (result == X509_V_OK) return std::nullopt;
  return std::string("certificate verify failed: ") + X509_verify_cert_error_string(result);
}

}  // namespace qz_core::client::tls
