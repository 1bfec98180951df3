// The GMEX key header: every request carries "Content-Type: application/json" and the account's
// key in "api-key". Nothing is signed; the key never shows in a debug text.
#pragma once

#include <string>
#include <string_view>

#include "qz-core/src/client/rest/headers.hpp"

namespace qz_exchanges::gmex::signer {

inline constexpr std::string_view kKeyHeader = "api-key";

class HeadersBuilderGmex final : public qz_core::client::rest::headers::HeadersBuilder {
 public:
  explicit HeadersBuilderGmex(std::string api_key) : api_key_(std::move(api_key)) {}

  void add_headers(qz_core::client::rest::headers::HeaderMap& headers,
                   const qz_core::client::rest::headers::SignInput& input) const override;
  // HeadersBuilderGmex { api_type: Spot, api_key: <redacted> }
  std::string debug() const override;

 private:
  std::string api_key_;
};

}  // namespace qz_exchanges::gmex::signer
