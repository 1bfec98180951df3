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

#include "qz-exchanges/src/kucoin/hosts.hpp"
#include "qz-exchanges/src/venue/prehash_signer.hpp"

namespace qz_exchanges::kucoin::signer {

using HeaderList = venue::PrehashHeadersBuilder::HeaderList;
using kucoin::API;

class HeadersBuilderKucoin final : public venue::PrehashHeadersBuilder {
 public:
  HeadersBuilderKucoin(API api_type, std::string api_key, std::string_view api_secret,
                       std::string_view api_passphrase);

  // HeadersBuilderKucoin { api_type: LinearContract, api_key: <redacted>, api_passphrase:
  //   <redacted>, rkey: Key { algorithm: SHA256 } }
  std::string debug() const override;
};

}  // namespace qz_exchanges::kucoin::signer
