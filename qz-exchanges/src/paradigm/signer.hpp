// The Paradigm request signer: every request carries "Paradigm-API-Timestamp" (milliseconds),
// "Paradigm-API-Signature" = Base64 HMAC-SHA256 over "<timestamp>\n<METHOD>\n<path[?query]>\n<body>"
// (the query and body exactly as sent; GET and DELETE sign an empty body), "Authorization:
// Bearer <key>" and "Content-Type: application/json". The HMAC key is the Base64-decoded secret.
// No key, secret or signature shows in a debug text or a log line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "qz-core/src/client/rest/headers.hpp"
#include "qz-core/src/client/rest/signing.hpp"
#include "qz-core/src/utils/error.hpp"
#include "qz-exchanges/src/venue/keyed_signer.hpp"

namespace qz_exchanges::paradigm::signer {

inline constexpr std::uint64_t kDefaultRecvWindow = 15000;

// Standard Base64 with padding, canonical (trailing bits zero); anything else is an error.
qz_core::utils::Expected<std::string> decode_base64(std::string_view text);

// The text a request is signed over.
std::string sign_payload(std::string_view timestamp, const qz_core::client::rest::headers::SignInput& input);

class HeaderBuilderParadigm final : public venue::KeyedHeadersBuilder {
 public:
  // Refuses a secret that is not Base64 ("The Paradigm API secret is not valid Base64").
  static qz_core::utils::Expected<HeaderBuilderParadigm> create(std::string api_key, std::string_view api_secret,
                                                                std::uint64_t recv_window);

  void add_headers(qz_core::client::rest::headers::HeaderMap& headers,
                   const qz_core::client::rest::headers::SignInput& input) const override;
  // HeaderBuilderParadigm { api_type: FutureSpreadDashboard, api_key: <redacted>, recv_window: 15000,
  //   rkey: Key { algorithm: SHA256 } }
  std::string debug() const override;
  // Base64 HMAC-SHA256 of `message` (in place of the base's hex form).
  std::string sign(std::string_view message) const { return key_.sign_base64(message); }

 private:
  HeaderBuilderParadigm(std::string api_key, std::string_view key_bytes, std::uint64_t recv_window)
      : KeyedHeadersBuilder(std::move(api_key), key_bytes, recv_window) {}
};

}  // namespace qz_exchanges::paradigm::signer
