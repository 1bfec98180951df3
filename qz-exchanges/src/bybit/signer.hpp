// Request signing of the Bybit REST interfaces.
//
// For the signed families (V3 and the V5 families) every send carries the API key, a fresh
// timestamp, the receive window and an HMAC-SHA256 signature over
//   timestamp + api key + receive window + parameter text
// where the parameter text is the exact body text of a POST/PUT/PATCH and the exact query of
// the URI (everything after the first '?') of a GET/DELETE. The secret is turned into the MAC
// key at construction and never leaves the builder: no log, debug text or error shows it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qz-core/src/client/rest/headers.hpp"
#include "qz-core/src/client/rest/signing.hpp"
#include "qz-exchanges/src/bybit/hosts.hpp"
#include "qz-exchanges/src/venue/keyed_signer.hpp"

namespace qz_exchanges::bybit::signer {

using Method = qz_core::client::rest::common::HTTPMethod;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The HMAC-SHA256 key; its debug form names only the algorithm.
using HmacKey = qz_core::client::rest::signing::HmacKey;

// The parameter text of a request: the query of the URI for GET/DELETE (unchanged, empty when
// there is none), the given body text for the methods with a body.
std::string parameter_text(Method method, std::string_view uri, std::string_view body_text);

class HeadersBuilderBybit final : public venue::KeyedHeadersBuilder {
 public:
  HeadersBuilderBybit(API api_type, std::string api_key, std::string_view api_secret, std::uint64_t recv_window);

  API api_type() const { return api_type_; }
  // `sign` (the base's): lowercase hex HMAC-SHA256 of a payload under the secret's key.

  // The headers of one send, in the order they are added. `timestamp_ms` is the clock reading
  // of this send; `param_text` the text that parameter_text gives; `referer` the Referer text.
  HeaderList headers_for(Method method, std::uint64_t timestamp_ms, std::string_view param_text,
                         std::string_view referer) const;

  // The transport's hook: signs the query (GET/DELETE) or the body text (other methods) of
  // the attempt exactly as sent; "Referer" comes from the call's extra headers.
  void add_headers(qz_core::client::rest::headers::HeaderMap& headers,
                   const qz_core::client::rest::headers::SignInput& input) const override;

  // HeadersBuilderBybit { api_type: LinearV5, api_key: <redacted>, recv_window: 15000,
  //   rkey: Key { algorithm: SHA256 }, parameter_map: {} }
  std::string debug() const override;

 private:
  API api_type_;
};

}  // namespace qz_exchanges::bybit::signer
