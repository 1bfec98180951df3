/*
 * Adds the same two headers to each request, since the sign input is left unread.
 */
#include "qz-exchanges/src/gmex/signer.hpp"

namespace qz_exchanges::gmex::signer {

void HeadersBuilderGmex::add_headers(qz_core::client::rest::headers::HeaderMap& headers,
                                     const qz_core::client::rest::headers::SignInput&) const {
  headers.append("Content-Type", "application/json");
  headers.append(kKeyHeader, api_key_);
}

// A fixed literal that reads no member, so builders with different keys print alike.
std::string HeadersBuilderGmex::debug() const { return "HeadersBuilderGmex { api_type: Spot, api_key: <redacted> }"; }

}  // namespace qz_exchanges::gmex::signer
