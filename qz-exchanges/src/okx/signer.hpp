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

#include "qz-exchanges/src/okx/hosts.hpp"
#include "qz-exchanges/src/venue/prehash_signer.hpp"

namespace qz_exchanges::okx::signer {

using HeaderList = venue::PrehashHeadersBuilder::HeaderList;

// OK-ACCESS-KEY, OK-ACCESS-SIGN, OK-ACCESS-TIMESTAMP (RFC 3339, milliseconds),
// OK-ACCESS-PASSPHRASE (as given), x-simulated-trading, content-type.
class HeadersBuilderOkx final : public venue::PrehashHeadersBuilder {
 public:
  // Refuses Testnet (kTestnetRefused).
  static Expected<HeadersBuilderOkx> create(API api_type, std::string api_key, std::string_view api_secret,
                                            std::string api_passphrase, Environment environment);
  Environment environment() const { return environment_; }

  // HeadersBuilderOkx { api_type: LinearContract, api_key: <redacted>, api_passphrase: <redacted>,
  //   x_simulated_trading: "0", rkey: Key { algorithm: SHA256 } }
  std::string debug() const override;

 private:
  HeadersBuilderOkx(API api_type, std::string api_key, std::string_view api_secret, std::string api_passphrase,
                    Environment environment, std::string_view simulated);

  Environment environment_;
};

}  // namespace qz_exchanges::okx::signer
