// The Binance request headers.
//
// A private request carries its parameters and a "timestamp" in the query string, then
// "signature" (binance::market signs the query when its URI is built). The API key travels in
// the "X-MBX-APIKEY" header, and only on the calls that ask for it (with_api_key); public
// requests carry no key. The secret becomes a MAC key at construction and is never shown by a
// log, a debug text or an error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "qz-core/src/client/rest/headers.hpp"
#include "qz-core/src/client/rest/request.hpp"
#include "qz-core/src/client/rest/signing.hpp"
#include "qz-exchanges/src/binance/hosts.hpp"
#include "qz-exchanges/src/venue/keyed_signer.hpp"

namespace qz_exchanges::binance::signer {

inline constexpr std::string_view kApiKeyHeader = "X-MBX-APIKEY";
// The receive window the clients give the builder when their configuration has none.
inline constexpr std::uint64_t kDefaultRecvWindow = 5000;

// The extra headers by which a call asks for the API key header.
qz_core::client::rest::headers::ExtraHeaders with_api_key();

class HeadersBuilderBinance final : public venue::KeyedHeadersBuilder {
 public:
  HeadersBuilderBinance(API api_type, std::string api_key, std::string_view api_secret, std::uint64_t recv_window);

  API api_type() const { return api_type_; }
  // `recv_window` (the base's) is stored only: no request carries a receive window.

  // HeadersBuilderBinance { api_type: Spot, api_key: <redacted>, recv_window: 5000,
  //   rkey: Key { algorithm: SHA256 } }
  std::string debug() const override;
  // Adds "Content-Type: application/json" to every request and "X-MBX-APIKEY" to the calls
  // whose extra headers ask for it (with_api_key). Nothing else of the request is read.
  void add_headers(qz_core::client::rest::headers::HeaderMap& headers,
                   const qz_core::client::rest::headers::SignInput& input) const override;

 private:
  API api_type_;
};

// Signs the query of a private call: appends "signature", the hex HMAC-SHA256 of the encoded
// query text before it.
class QuerySignerBinance final : public qz_core::client::rest::request::QuerySigner {
 public:
  explicit QuerySignerBinance(std::string_view secret) : key_(secret) {}
  void sign(qz_core::client::uri_builder::UriBuilder& query) const override;
  std::string debug() const override { return key_.debug(); }

 private:
  qz_core::client::rest::signing::HmacKey key_;
};

}  // namespace qz_exchanges::binance::signer
