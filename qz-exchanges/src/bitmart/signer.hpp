// Bitmart's request signer. Every call says what it needs through its extra headers:
//   public (none): only the content type;
//   keyed (`keyed()`): "X-BM-KEY";
//   signed (`signed_call()`): "X-BM-KEY", "X-BM-TIMESTAMP" (epoch milliseconds) and "X-BM-SIGN",
//   the lower-case hex HMAC-SHA256 of timestamp + "#" + memo + "#" + payload, where the payload is
//   the body as sent (POST) or the query text as sent (GET).
// The memo is the third credential of a Bitmart key; without one a signed call cannot be made,
// and the clients refuse such calls before sending (`has_memo`).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "qz-core/src/client/rest/headers.hpp"
#include "qz-core/src/client/rest/signing.hpp"
#include "qz-exchanges/src/bitmart/hosts.hpp"

namespace qz_exchanges::bitmart::signer {

inline constexpr std::string_view kKeyHeader = "X-BM-KEY";
inline constexpr std::string_view kTimestampHeader = "X-BM-TIMESTAMP";
inline constexpr std::string_view kSignHeader = "X-BM-SIGN";

// The extra headers of a keyed call and of a signed call.
qz_core::client::rest::headers::ExtraHeaders keyed();
qz_core::client::rest::headers::ExtraHeaders signed_call();

// The text a signed call signs: timestamp + "#" + memo + "#" + payload.
std::string sign_text(std::string_view timestamp_ms, std::string_view memo, std::string_view payload);

class HeadersBuilderBitmart final : public qz_core::client::rest::headers::HeadersBuilder {
 public:
  // The secret is copied into the HMAC key; the memo is kept (and wiped with the builder). An
  // empty memo is no memo.
  HeadersBuilderBitmart(API api, std::string api_key, std::string_view api_secret, std::string memo,
                        std::uint64_t recv_window);
  ~HeadersBuilderBitmart() override;
  HeadersBuilderBitmart(const HeadersBuilderBitmart&) = delete;
  HeadersBuilderBitmart& operator=(const HeadersBuilderBitmart&) = delete;

  void add_headers(qz_core::client::rest::headers::HeaderMap& headers,
                   const qz_core::client::rest::headers::SignInput& input) const override;
  // "HeadersBuilderBitmart { api_type: LinearContract, api_key: <redacted>, memo: <redacted>,
  // recv_window: 5000, rkey: Key { algorithm: SHA256 } }" ("memo: None" without one).
  std::string debug() const override;

  bool has_memo() const { return !memo_.empty(); }

 private:
  qz_core::client::rest::signing::HmacKey rkey_;
  API api_;
  std::string api_key_;
  std::string memo_;
  std::uint64_t recv_window_;
};

}  // namespace qz_exchanges::bitmart::signer
