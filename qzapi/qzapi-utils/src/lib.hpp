// Authentication of the calls to the management service.
//
// An `AuthInterceptor` sees the metadata of every outgoing call before anything is sent and
// either hands it on (changed) or ends the call with a `Status`. `TokenAuthInterceptor` writes
// "authorization: Token <token>". No gRPC header is needed here: the channel code copies the
// metadata into its calls.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qzapi_utils {

// The gRPC status codes.
enum class StatusCode : std::uint8_t {
  Ok = 0,
  Cancelled = 1,
  Unknown = 2,
  InvalidArgument = 3,
  DeadlineExceeded = 4,
  NotFound = 5,
  AlreadyExists = 6,
  PermissionDenied = 7,
  ResourceExhausted = 8,
  FailedPrecondition = 9,
  Aborted = 10,
  OutOfRange = 11,
  Unimplemented = 12,
  Internal = 13,
  Unavailable = 14,
  DataLoss = 15,
  Unauthenticated = 16,
};

// "Internal"; "Code(17)" for a number outside the table.
std::string code_name(StatusCode code);

// The outcome of a failed call.
struct Status {
  StatusCode code = StatusCode::Unknown;
  std::string message;

  // "status: Internal, message: \"Failed to parse metadata\"".
  std::string to_string() const;
  bool operator==(const Status&) const = default;
};

// Metadata of one outgoing call: lower-case keys in order; a key may repeat.
using Metadata = std::vector<std::pair<std::string, std::string>>;

class AuthInterceptor {
 public:
  virtual ~AuthInterceptor() = default;
  // The call's metadata to send, or the status that ends the call unsent.
  virtual std::expected<Metadata, Status> auth_interceptor(Metadata request) const = 0;
};

class TokenAuthInterceptor final : public AuthInterceptor {
 public:
  explicit TokenAuthInterceptor(std::string_view token) : token_(token) {}

  // Sets "authorization" to "Token " + token, replacing every value the key held. A value with
  // a control byte (anything below 0x20 but tab, or 0x7F) ends the call with Internal
  // "Failed to parse metadata".
  std::expected<Metadata, Status> auth_interceptor(Metadata request) const override;

  // "TokenAuthInterceptor { token: <redacted> }".
  std::string debug() const;

 private:
  std::string token_;
};

// True when a metadata value holds no control byte (tab allowed).
bool is_valid_metadata_value(std::string_view value);

}  // namespace qzapi_utils
