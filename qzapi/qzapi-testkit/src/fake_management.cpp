#include "qzapi/qzapi-testkit/src/fake_management.hpp"

#include <mutex>
#include <stdexcept>
#include <thread>

#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/server_context.h>

#include "qz-core/testkit/test_ca.hpp"
#include "qz/management/services.grpc.pb.h"

namespace qzapi_testkit {

namespace services = qzapi_management::protos::services;

struct FakeManagement::Impl final : services::SecretService::Service {
  bool tls = false;
  int port = 0;
  std::unique_ptr<grpc::Server> server;

  mutable std::mutex mu;
  services::GetSecretsByUserResponse reply;
  std::optional<qzapi_utils::Status> status;
  std::optional<std::string> token;
  std::chrono::milliseconds delay{0};
  std::vector<std::vector<std::string>> authorizations;

  grpc::Status GetSecretsByUser(grpc::ServerContext* ctx, const services::GetSecretsByUserRequest*,
                                services::GetSecretsByUserResponse* out) override {
    std::vector<std::string> auth;
    auto [b, e] = ctx->client_metadata().equal_range("authorization");
    for (auto it = b; it != e; ++it) auth.emplace_back(it->second.data(), it->second.size());
    std::unique_lock lock(mu);
    authorizations.push_back(auth);
    auto until = std::chrono::steady_clock::now() + delay;
    while (std::chrono::steady_clock::now() < until && !ctx->IsCancelled()) {
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      lock.lock();
    }
    if (status)
      return grpc::Status(static_cast<grpc::StatusCode>(status->code), status->message);
    if (token && (auth.size() != 1 || auth[0] != "Token " + *token))
      return grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "Invalid token.");
    *out = reply;
    return grpc::Status::OK;
  }
};

FakeManagement::FakeManagement(FakeManagementOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->tls = options.tls;
  std::shared_ptr<grpc::ServerCredentials> creds;
  if (options.tls) {
    const auto& ca = qz_core::testkit::TestCa::shared();
    grpc::SslServerCredentialsOptions ssl;
    ssl.pem_key_cert_pairs.push_back({options.key_pem.empty() ? ca.key_pem() : options.key_pem,
                                      options.cert_pem.empty() ? ca.cert_pem() : options.cert_pem});
    creds = grpc::SslServerCredentials(ssl);
  } else {
    creds = grpc::InsecureServerCredentials();
  }
  grpc::ServerBuilder builder;
  builder.AddListeningPort("127.0.0.1:" + std::to_string(options.port), creds, &impl_->port);
  builder.RegisterService(impl_.get());
  impl_->server = builder.BuildAndStart();
  if (!impl_->server || impl_->port == 0) throw std::runtime_error("fake management service: cannot listen");
}

FakeManagement::~FakeManagement() {
  impl_->server->Shutdown(std::chrono::system_clock::now());
  impl_->server->Wait();
}

std::uint16_t FakeManagement::port() const { return static_cast<std::uint16_t>(impl_->port); }

std::string FakeManagement::url() const {
  return (impl_->tls ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(impl_->port);
}

void FakeManagement::set_reply(services::GetSecretsByUserResponse reply) {
  std::lock_guard lock(impl_->mu);
  impl_->reply = std::move(reply);
}

void FakeManagement::set_status(std::optional<qzapi_utils::Status> status) {
  std::lock_guard lock(impl_->mu);
  impl_->status = std::move(status);
}

void FakeManagement::require_token(std::optional<std::string> token) {
  std::lock_guard lock(impl_->mu);
  impl_->token = std::move(token);
}

void FakeManagement::set_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(impl_->mu);
  impl_->delay = delay;
}

std::vector<std::vector<std::string>> FakeManagement::authorizations() const {
  std::lock_guard lock(impl_->mu);
  return impl_->authorizations;
}

std::size_t FakeManagement::calls() const {
  std::lock_guard lock(impl_->mu);
  return impl_->authorizations.size();
}

}  // namespace qzapi_testkit
