#include "qzapi/qzapi-utils/src/lib.hpp"

#include <algorithm>
#include <array>

#include "qz-core/src/utils/json.hpp"

namespace qzapi_utils {

std::string code_name(StatusCode code) {
  static constexpr std::array<std::string_view, 17> kNames = {
      "Ok",      "Cancelled",          "Unknown",  "InvalidArgument", "DeadlineExceeded", "NotFound",
      "AlreadyExists", "PermissionDenied", "ResourceExhausted", "FailedPrecondition", "Aborted",
      "OutOfRange", "Unimplemented",    "Internal", "Unavailable",     "DataLoss",         "Unauthenticated"};
  auto i = static_cast<std::size_t>(code);
  if (i < kNames.size()) return std::string(kNames[i]);
  return "Code(" + std::to_string(i) + ")";
}

std::string Status::to_string() const {
  return "status: " + code_name(code) + ", message: " + qz_core::utils::json::debug::str(message);
}

bool is_valid_metadata_value(std::string_view value) {
  return std::ranges::all_of(value, [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b != 0x7F);
  });
}

std::expected<Metadata, Status> TokenAuthInterceptor::auth_interceptor(Metadata request) const {
  std::string value = "Token " + token_;
  if (!is_valid_metadata_value(value))
    return std::unexpected(Status{StatusCode::Internal, "Failed to parse metadata"});
  std::erase_if(request, [](const auto& kv) { return kv.first == "authorization"; });
  request.emplace_back("authorization", std::move(value));
  return request;
}

std::string TokenAuthInterceptor::debug() const { return "TokenAuthInterceptor { token: <redacted> }"; }

}  // namespace qzapi_utils
