// A loopback management service for tests: a real gRPC server with the SecretService, on a
// free port of 127.0.0.1, in clear text or with TLS (any certificate chain and key, usually the
// test CA's). It records the "authorization" values of every call and answers with the reply
// or the status it was given; with a required token, other tokens get Unauthenticated.
//
//   qzapi_testkit::FakeManagement srv({.tls = true});   // the shared test CA's certificate
//   srv.set_reply(reply);
//   ... fetch from srv.url() ("https://localhost:PORT") ...
//   srv.authorizations()   // one list of values per call
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qzapi/qzapi-management/src/protos.hpp"
#include "qzapi/qzapi-utils/src/lib.hpp"

namespace qzapi_testkit {

struct FakeManagementOptions {
  bool tls = false;
  // Server certificate chain and key (PEM); empty: the shared test CA's "localhost" certificate.
  std::string cert_pem{};
  std::string key_pem{};
  std::uint16_t port = 0;
};

class FakeManagement {
 public:
  explicit FakeManagement(FakeManagementOptions options = {});
  ~FakeManagement();
  FakeManagement(const FakeManagement&) = delete;
  FakeManagement& operator=(const FakeManagement&) = delete;

  std::uint16_t port() const;
  // "https://localhost:PORT" with TLS, else "http://127.0.0.1:PORT".
  std::string url() const;

  void set_reply(qzapi_management::protos::services::GetSecretsByUserResponse reply);
  // Answer every call with this status instead of the reply.
  void set_status(std::optional<qzapi_utils::Status> status);
  // Answer calls whose authorization is not "Token <token>" with Unauthenticated.
  void require_token(std::optional<std::string> token);
  // Hold every answer this long (or until the caller gives up).
  void set_delay(std::chrono::milliseconds delay);

  // The "authorization" values of each call received, in call order.
  std::vector<std::vector<std::string>> authorizations() const;
  std::size_t calls() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qzapi_testkit
