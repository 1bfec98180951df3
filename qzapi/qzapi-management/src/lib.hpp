// The management service's endpoint and its gRPC client.
//
// `construct_endpoint` parses the service URL (scheme http or https, host, optional port; no
// user, query or fragment; no path beyond "/"). An https endpoint gets TLS that trusts the
// given CA certificate or, without one, the bundle named by SSL_CERT_FILE or the system's
// roots, and checks the server's name against the host. An http endpoint runs in clear text
// as asked, with a WARN unless the host is a loopback address.
//
// `Management` holds one channel and its secret service client. Its calls block the calling
// thread, bounded by the time-outs of `ChannelOptions`; run them off any event loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "qzapi/qzapi-management/src/protos.hpp"
#include "qzapi/qzapi-utils/src/lib.hpp"

namespace qzapi_management {

// Why an endpoint could not be built or connected: "invalid URI" or "transport error".
struct TransportError {
  std::string text;
  bool operator==(const TransportError&) const = default;
};

struct TlsSettings {
  std::string root_certificates;  // PEM; empty: the gRPC library's own default roots
  std::string server_name;
};

struct Endpoint {
  std::string scheme;  // "http" or "https"
  std::string host;    // lower case; IPv6 without brackets
  std::uint16_t port = 0;
  std::optional<TlsSettings> tls;  // set exactly for https

  // "host:port" ("[::1]:port").
  std::string target() const;
};

std::expected<Endpoint, TransportError> construct_endpoint(std::string_view url,
                                                           std::optional<std::string> ca_certificate = std::nullopt);

struct ChannelOptions {
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds call_timeout{10'000};
};

class SecretServiceClient;

class Management {
 public:
  // Builds the endpoint and connects one channel (at most `connect_timeout`; a failed attempt is
  // not retried). Every call passes its metadata through `interceptor`.
  static std::expected<Management, TransportError> with_interceptor(
      std::string_view url, std::shared_ptr<const qzapi_utils::AuthInterceptor> interceptor,
      ChannelOptions options = {});

  Management(Management&&) noexcept;
  Management& operator=(Management&&) noexcept;
  ~Management();

  SecretServiceClient secret_service() const;

  struct Impl;

 private:
  explicit Management(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

class SecretServiceClient {
 public:
  // "/qz.management.services.SecretService/GetSecretsByUser", at most `call_timeout`, sent once
  // the channel is ready; a channel that fails before (the server gone since it connected) is
  // Unknown "Service was not ready: transport error".
  std::expected<protos::services::GetSecretsByUserResponse, qzapi_utils::Status> get_secrets_by_user(
      const protos::services::GetSecretsByUserRequest& request) const;

 private:
  friend class Management;
  explicit SecretServiceClient(std::shared_ptr<Management::Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Management::Impl> impl_;
};

}  // namespace qzapi_management
