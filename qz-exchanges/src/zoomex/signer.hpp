// Request signing of the Zoomex REST interface.
//
// Zoomex signs the query: every private call carries "api_key", "timestamp" (Unix
// milliseconds, taken once when the URI is built) and "recv_window" among its own pairs, all in
// key order, then "sign" last: the lowercase hex HMAC-SHA256 of the query text before it, as it
// is sent (percent-encoded). Every parameter travels in the query, the POSTs' too, so the
// signature covers all of them. The headers builder adds fixed headers only and signs nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "qz-core/src/client/rest/headers.hpp"
#include "qz-core/src/client/rest/request.hpp"
#include "qz-core/src/client/rest/signing.hpp"
#include "qz-exchanges/src/zoomex/hosts.hpp"

namespace qz_exchanges::zoomex::signer {

using zoomex::API;
using HmacKey = qz_core::client::rest::signing::HmacKey;

// The receive window when the configuration gives none (milliseconds).
inline constexpr std::uint64_t kDefaultRecvWindow = 1500;
// What a market with placeholder keys (market::Market) signs with when the configuration gives
// no key or no secret: texts that name what is missing, no credential.
inline constexpr std::string_view kMissingApiKey = "MISSING API KEY";
inline constexpr std::string_view kMissingApiSecret = "MISSING API SECRET";

// The fixed headers of a product: linear calls carry "X-BAPI-SIGN-TYPE: 2" and the four
// X-BAPI-API headers with empty values (the key, time, window and signature travel in the
// query); inverse calls carry "Content-Type: application/x-www-form-urlencoded". No header a
// caller gives reaches a Zoomex request.
class HeadersBuilderZoomex final : public qz_core::client::rest::headers::HeadersBuilder {
 public:
  explicit HeadersBuilderZoomex(API api_type) : api_type_(api_type) {}

  void add_headers(qz_core::client::rest::headers::HeaderMap& headers,
                   const qz_core::client::rest::headers::SignInput& input) const override;
  // HeadersBuilderZoomex { api_type: LinearContract }
  std::string debug() const override;

 private:
  API api_type_;
};

// The query signer of the private calls. `now_ms` reads the clock (tests fix it).
class QuerySignerZoomex final : public qz_core::client::rest::request::QuerySigner {
 public:
  using Clock = std::uint64_t (*)();
  QuerySignerZoomex(std::string api_key, std::string_view api_secret, std::uint64_t recv_window,
                    Clock now_ms = &system_now_ms);

  // "api_key", "timestamp" and "recv_window", replacing any value the call gave them.
  void add_pairs(qz_core::client::rest::request::Query& pairs) const override;
  // Appends "sign" over the query written so far.
  void sign(qz_core::client::uri_builder::UriBuilder& query) const override;
  // QuerySignerZoomex { api_key: <redacted>, recv_window: 1500, rkey: Key { algorithm: SHA256 } }
  std::string debug() const override;

  std::uint64_t recv_window() const { return recv_window_; }
  static std::uint64_t system_now_ms();

 private:
  std::string api_key_;
  std::uint64_t recv_window_;
  HmacKey rkey_;
  Clock now_ms_;
};

}  // namespace qz_exchanges::zoomex::signer
