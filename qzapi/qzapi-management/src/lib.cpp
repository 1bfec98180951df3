#include "qzapi/qzapi-management/src/lib.hpp"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include <grpc/grpc.h>
#include <grpc/slice.h>
#include <grpc/support/log.h>
#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <boost/asio/ip/address.hpp>

#include "qz-core/src/client/http/uri.hpp"
#include "qz-core/src/utils/log.hpp"
#include "qz/management/services.grpc.pb.h"

namespace qzapi_management {
namespace {

constexpr std::string_view kTarget = "qzapi_management";

std::unexpected<TransportError> invalid_uri() { return std::unexpected(TransportError{"invalid URI"}); }
std::unexpected<TransportError> transport_error() { return std::unexpected(TransportError{"transport error"}); }

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(s).str();
}

// True when the text holds at least one PEM certificate and every one parses.
bool parses_as_certificates(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return false;
  int count = 0;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    X509_free(cert);
    ++count;
  }
  // The loop ends at the end of the text (PEM_R_NO_START_LINE) or at a broken certificate.
  unsigned long err = ERR_peek_last_error();
  bool clean_end = ERR_GET_LIB(err) == ERR_LIB_PEM && ERR_GET_REASON(err) == PEM_R_NO_START_LINE;
  ERR_clear_error();
  BIO_free(bio);
  return count > 0 && clean_end;
}

// The roots an https endpoint trusts without a given CA: the bundle named by SSL_CERT_FILE,
// else OpenSSL's default certificate file (empty when it is absent: the gRPC library then uses
// its own default roots).
std::optional<std::string> system_roots() {
  if (const char* env = std::getenv("SSL_CERT_FILE"); env && *env) return read_file(env);
  return read_file(X509_get_default_cert_file()).value_or(std::string());
}

bool is_loopback(const std::string& host) {
  if (host == "localhost" || host.ends_with(".localhost")) return true;
  boost::system::error_code ec;
  auto a = boost::asio::ip::make_address(host, ec);
  return !ec && a.is_loopback();
}

// The gRPC library's own records (a failed handshake says why there) go to the system's log,
// under the target "grpc", instead of stderr.
void route_grpc_logs() {
  static std::once_flag once;
  std::call_once(once, [] {
    gpr_set_log_function([](gpr_log_func_args* a) {
      using qz_core::utils::log::Level;
      Level level = a->severity == GPR_LOG_SEVERITY_ERROR  ? Level::Warn
                    : a->severity == GPR_LOG_SEVERITY_INFO ? Level::Debug
                                                           : Level::Trace;
      QZ_LOG(level, "grpc", "{}", a->message ? a->message : "");
    });
  });
}

bool is_legal_metadata(const std::string& key, const std::string& value) {
  return grpc_header_key_is_legal(grpc_slice_from_static_buffer(key.data(), key.size())) &&
         grpc_header_nonbin_value_is_legal(grpc_slice_from_static_buffer(value.data(), value.size()));
}

// Waits for the channel to be ready (it tries to connect meanwhile): ready, failed (refused,
// unreachable, TLS handshake or name check, shut down) or still not ready at the deadline.
enum class Readiness : std::uint8_t { Ready, Failed, TimedOut };
Readiness wait_ready(grpc::Channel& channel, std::chrono::system_clock::time_point deadline) {
  for (auto state = channel.GetState(true); state != GRPC_CHANNEL_READY; state = channel.GetState(true)) {
    if (state == GRPC_CHANNEL_TRANSIENT_FAILURE || state == GRPC_CHANNEL_SHUTDOWN) return Readiness::Failed;
    if (!channel.WaitForStateChange(state, deadline)) return Readiness::TimedOut;
  }
  return Readiness::Ready;
}

}  // namespace

std::string Endpoint::target() const {
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return h + ":" + std::to_string(port);
}

std::expected<Endpoint, TransportError> construct_endpoint(std::string_view url,
                                                           std::optional<std::string> ca_certificate) {
  auto uri = qz_core::client::http::uri::Uri::parse(url);
  if (!uri || (uri->scheme != "http" && uri->scheme != "https") || uri->target != "/") return invalid_uri();
  Endpoint e{uri->scheme, uri->host, uri->port, std::nullopt};
  if (e.scheme == "http") {
    // TLS settings for a clear-text endpoint cannot apply: refuse rather than ignore them.
    if (ca_certificate) return transport_error();
    if (!is_loopback(e.host))
      QZ_WARN(kTarget, "The management api endpoint {} is plain http: the access token travels unencrypted",
              e.target());
    return e;
  }
  std::string roots;
  if (ca_certificate) {
    if (!parses_as_certificates(*ca_certificate)) return transport_error();
    roots = std::move(*ca_certificate);
  } else {
    auto system = system_roots();
    if (!system || (!system->empty() && !parses_as_certificates(*system))) return transport_error();
    roots = std::move(*system);
  }
  e.tls = TlsSettings{std::move(roots), e.host};
  return e;
}

struct Management::Impl {
  std::shared_ptr<grpc::Channel> channel;
  std::unique_ptr<qz::management::services::SecretService::Stub> stub;
  std::shared_ptr<const qzapi_utils::AuthInterceptor> interceptor;
  ChannelOptions options;
};

Management::Management(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
Management::Management(Management&&) noexcept = default;
Management& Management::operator=(Management&&) noexcept = default;
Management::~Management() = default;

std::expected<Management, TransportError> Management::with_interceptor(
    std::string_view url, std::shared_ptr<const qzapi_utils::AuthInterceptor> interceptor, ChannelOptions options) {
  auto endpoint = construct_endpoint(url);
  if (!endpoint) return std::unexpected(endpoint.error());
  route_grpc_logs();

  grpc::ChannelArguments args;
  args.SetInt(GRPC_ARG_ENABLE_RETRIES, 0);
  // A channel of its own: no connection is shared with other channels of the process.
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  std::shared_ptr<grpc::ChannelCredentials> creds;
  if (endpoint->tls) {
    grpc::SslCredentialsOptions ssl;
    ssl.pem_root_certs = endpoint->tls->root_certificates;
    // The server's certificate must chain to these roots and name the host (the target's).
    creds = grpc::SslCredentials(ssl);
  } else {
    creds = grpc::InsecureChannelCredentials();
  }
  auto channel = grpc::CreateCustomChannel(endpoint->target(), creds, args);

  // Connect once: a failed attempt ends it.
  switch (wait_ready(*channel, std::chrono::system_clock::now() + options.connect_timeout)) {
    case Readiness::Ready:
      break;
    case Readiness::Failed:
      QZ_DEBUG(kTarget, "Connecting to {} failed", endpoint->target());
      return transport_error();
    case Readiness::TimedOut:
      QZ_DEBUG(kTarget, "Connecting to {} timed out", endpoint->target());
      return transport_error();
  }
  auto impl = std::make_shared<Impl>();
  impl->stub = qz::management::services::SecretService::NewStub(channel);
  impl->channel = std::move(channel);
  impl->interceptor = std::move(interceptor);
  impl->options = options;
  return Management(std::move(impl));
}

SecretServiceClient Management::secret_service() const { return SecretServiceClient(impl_); }

std::expected<protos::services::GetSecretsByUserResponse, qzapi_utils::Status> SecretServiceClient::get_secrets_by_user(
    const protos::services::GetSecretsByUserRequest& request) const {
  using qzapi_utils::Status;
  using qzapi_utils::StatusCode;
  qzapi_utils::Metadata metadata;
  if (impl_->interceptor) {
    auto md = impl_->interceptor->auth_interceptor(std::move(metadata));
    if (!md) return std::unexpected(md.error());
    metadata = std::move(*md);
  }
  const auto deadline = std::chrono::system_clock::now() + impl_->options.call_timeout;
  // The call waits for the channel to be ready (within its deadline); a channel that fails
  // instead (the server gone since the connection was made) ends it.
  switch (wait_ready(*impl_->channel, deadline)) {
    case Readiness::Ready:
      break;
    case Readiness::Failed:
      return std::unexpected(Status{StatusCode::Unknown, "Service was not ready: transport error"});
    case Readiness::TimedOut:
      return std::unexpected(Status{StatusCode::DeadlineExceeded, "Deadline Exceeded"});
  }
  grpc::ClientContext ctx;
  ctx.set_deadline(deadline);
  for (const auto& [k, v] : metadata) {
    // The gRPC library only carries printable ASCII in text metadata.
    if (!is_legal_metadata(k, v)) return std::unexpected(Status{StatusCode::Internal, "Failed to parse metadata"});
    ctx.AddMetadata(k, v);
  }
  protos::services::GetSecretsByUserResponse reply;
  grpc::Status st = impl_->stub->GetSecretsByUser(&ctx, request, &reply);
  if (!st.ok()) return std::unexpected(Status{static_cast<StatusCode>(st.error_code()), st.error_message()});
  return reply;
}

}  // namespace qzapi_management
