// Request signing of KuCoin's REST interfaces (futures and spot alike), key version 2.
//
// Every send carries
//   KC-API-KEY          the key
//   KC-API-SIGN         Base64(HMAC-SHA256(secret, timestamp + method + target + body))
//   KC-API-TIMESTAMP    the milliseconds since the epoch that were signed
//   KC-API-PASSPHRASE   Base64(HMAC-SHA256(secret, passphrase))
//   KC-API-KEY-VERSION  "2"
//   Content-Type        "application/json"
// where the target is the path and, when the request has a query, "?" and the query exactly as
// sent, and the body the exact body text (empty without one). Each attempt is stamped and
// signed afresh. The secret becomes the MAC key at construction and the passphrase is kept only
// in its signed form; no debug text shows a key, a secret or a passphrase.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qz-core/src/client/rest/headers.hpp"
#include "qz-core/src/client/rest/signing.hpp"
#include "qz-exchanges/src/kucoin/hosts.hpp"

namespace qz_exchanges::kucoin::signer {

using HeaderList = std::vector<std::pair<std::string, std::string>>;
using kucoin::API;

class HeadersBuilderKucoin final : public qz_core::client::rest::headers::HeadersBuilder {
 public:
  HeadersBuilderKucoin(API api_type, std::string api_key, std::string_view api_secret,
                       std::string_view api_passphrase);

  API api_type() const { return api_type_; }

  // Base64 (standard alphabet, padded) of HMAC-SHA256(text) under the secret's key.
  std::string sign(std::string_view text) const { return rkey_.sign_base64(text); }

  // The six headers of one send, in the order they are added.
  HeaderList headers_for(std::string_view timestamp, std::string_view method, std::string_view target,
                         std::string_view body) const;

  void add_headers(qz_core::client::rest::headers::HeaderMap& headers,
                   const qz_core::client::rest::headers::SignInput& input) const override;

  // HeadersBuilderKucoin { api_type: LinearContract, api_key: <redacted>, api_passphrase:
  //   <redacted>, rkey: Key { algorithm: SHA256 } }
  std::string debug() const override;

 private:
  API api_type_;
  std::string api_key_;
  qz_core::client::rest::signing::HmacKey rkey_;
  std::string signed_passphrase_;
};

}  // namespace qz_exchanges::kucoin::signer
