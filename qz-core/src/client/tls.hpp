// The one TLS client setup of the system, for HTTP and WebSocket connections alike.
//
//   auto ctx = tls::client_context();              // shared verified context (keep it alive
//   if (!ctx) ...                                  //  as long as a stream made from it)
//   beast::ssl_stream<beast::tcp_stream> s(ex, **ctx);
//   if (auto armed = tls::expect_peer(s.native_handle(), host); !armed) ...
//   ... async_handshake ...; on failure tls::certificate_failure(s.native_handle())
//
// Only OpenSSL's forward declarations are seen here; Asio's SSL headers stay in the .cpp
// files that build streams.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <openssl/types.h>

#include "qz-core/src/utils/error.hpp"

namespace boost::asio::ssl {
class context;
}  // namespace boost::asio::ssl

namespace qz_core::client::tls {

// The verified client context of a trust store: TLS 1.2 at least, the peer's chain checked
// against `ca_file`, else the PEM bundle named by SSL_CERT_FILE (read at each call), else the
// system roots. One context serves every holder of the same trust store. A store that cannot
// be read is an error that names it ("unable to read the trust store <file>: ...").
utils::Expected<std::shared_ptr<boost::asio::ssl::context>> client_context(
    const std::optional<std::string>& ca_file = std::nullopt);

// Arms a stream before its handshake: SNI for a host name, and the check that the peer's
// certificate names `host` (a DNS name or an IP address among its subject alternative names;
// no partial wildcards; the subject's common name is never consulted).
utils::Expected<void> expect_peer(SSL* ssl, std::string_view host);

// After a failed handshake: "certificate verify failed: <reason>" when the peer's certificate
// was refused. Such a failure is final: another attempt meets the same certificate.
std::optional<std::string> certificate_failure(const SSL* ssl);

}  // namespace qz_core::client::tls
