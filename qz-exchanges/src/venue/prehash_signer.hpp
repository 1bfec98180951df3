// The headers builder of the venues that sign the time stamp, method, target and body of every
// send (`signing::prehash`: the target is the path and, with a query, "?" and the query exactly
// as sent; the body is the exact body text, empty without one) with a Base64 HMAC-SHA256 under
// the secret: OKX and KuCoin. Every send carries, in this order, the key, the signature, the
// signed time stamp, the passphrase, the venue's own header and the JSON content type, under the
// venue's names. Each attempt is stamped and signed afresh. The secret becomes the MAC key at
// construction, and a venue that signs its passphrase keeps it only in that form; a venue's
// debug text shows neither the secret, the key nor the passphrase.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qz-core/src/client/rest/headers.hpp"
#include "qz-core/src/client/rest/signing.hpp"
#include "qz-exchanges/src/venue/family.hpp"

namespace qz_exchanges::venue {

// A venue's header names and its time stamp of a send.
struct PrehashHeaders {
  std::string_view key, sign, timestamp, passphrase;
  // The passphrase header sends Base64(HMAC-SHA256(passphrase)) under the secret (KuCoin's key
  // version 2) rather than the passphrase as given.
  bool signs_passphrase = false;
  std::string_view own, content_type;
  std::string (*now)();
};

class PrehashHeadersBuilder : public qz_core::client::rest::headers::HeadersBuilder {
 public:
  using HeaderList = std::vector<std::pair<std::string, std::string>>;

  Family api_type() const { return api_type_; }

  // Base64 (standard alphabet, padded) of HMAC-SHA256(text) under the secret's key.
  std::string sign(std::string_view text) const { return key_.sign_base64(text); }

  // The six headers of one send, in the order they are added.
  HeaderList headers_for(std::string_view timestamp, std::string_view method, std::string_view target,
                         std::string_view body) const;

  // The transport's hook: stamps the attempt with the venue's time stamp and signs its target
  // and body as sent.
  void add_headers(qz_core::client::rest::headers::HeaderMap& headers,
                   const qz_core::client::rest::headers::SignInput& input) const override;

 protected:
  // `passphrase` is the key's, sent as the venue's names say; `own` the value of the venue's own
  // header.
  PrehashHeadersBuilder(const PrehashHeaders& names, Family api_type, std::string api_key, std::string_view api_secret,
                        std::string passphrase, std::string own);

  const PrehashHeaders* names_;
  Family api_type_;
  std::string api_key_;
  qz_core::client::rest::signing::HmacKey key_;
  std::string passphrase_;  // the passphrase header's value
  std::string own_;         // the venue's own header's value
};

}  // namespace qz_exchanges::venue
