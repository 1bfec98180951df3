// Request signing of the OKX V5 REST interface.
//
// Every send carries the API key, a Base64 HMAC-SHA256 signature over
//   timestamp + method + request target + body
// (the target is the path and, when the request has one, "?" and the query exactly as sent; the
// body is the exact body text, empty for a request without one), the timestamp, the passphrase,
// the demo-trading flag of the client's environment and the JSON content type. The environment
// is fixed when the signer is made: Testnet, which has no demo-trading value, is refused there,
// so no request of a Testnet client is ever built. The secret becomes the MAC key at
// construction; neither it, the key nor the passphrase appears in a debug text.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qz-core/src/client/rest/headers.hpp"
#include "qz-core/src/client/rest/signing.hpp"
#include "qz-exchanges/src/okx/hosts.hpp"

namespace qz_exchanges::okx::signer {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

class HeadersBuilderOkx final : public qz_core::client::rest::headers::HeadersBuilder {
 public:
  // Refuses Testnet (kTestnetRefused).
  static Expected<HeadersBuilderOkx> create(API api_type, std::string api_key, std::string_view api_secret,
                                            std::string api_passphrase, Environment environment);
  API api_type() const { return api_type_; }
  Environment environment() const { return environment_; }

  // Base64 (standard alphabet, padded) of HMAC-SHA256(text) under the secret's key.
  std::string sign(std::string_view text) const { return rkey_.sign_base64(text); }

  // The six headers of one send, in the order they are added.
  HeaderList headers_for(std::string_view timestamp, std::string_view method, std::string_view target,
                         std::string_view body) const;

  // The transport's hook: stamps the attempt with the current time (RFC 3339, milliseconds)
  // and signs its target and body as sent.
  void add_headers(qz_core::client::rest::headers::HeaderMap& headers,
                   const qz_core::client::rest::headers::SignInput& input) const override;

  // HeadersBuilderOkx { api_type: LinearContract, api_key: <redacted>, api_passphrase: <redacted>,
  //   x_simulated_trading: "0", rkey: Key { algorithm: SHA256 } }
  std::string debug() const override;

 private:
  HeadersBuilderOkx(API api_type, std::string api_key, std::string_view api_secret, std::string api_passphrase,
                    Environment environment, std::string_view simulated);

  API api_type_;
  std::string api_key_;
  std::string api_passphrase_;
  Environment environment_;
  std::string simulated_;  // the x-simulated-trading value
  qz_core::client::rest::signing::HmacKey rkey_;
};

}  // namespace qz_exchanges::okx::signer
