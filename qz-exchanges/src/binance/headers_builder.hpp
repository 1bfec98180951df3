// Binance request signing and headers.
//
// A private request carries its parameters and a "timestamp" in the query string, then
// "signature": the lower-case hex HMAC-SHA256, under the API secret, of exactly the query text
// before it, as it is sent (keys and values percent-encoded, so a value holding "&" or "="
// stays one value). The API key travels in the "X-MBX-APIKEY" header, and only on requests
// that need it; public requests carry no key. The secret becomes the MAC key at construction
// and is never shown by a log, a debug text or an error.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "qz-core/src/client/http/uri.hpp"
#include "qz-core/src/client/rest/headers.hpp"
#include "qz-core/src/utils/error.hpp"
#include "qz-exchanges/src/binance/mod.hpp"

namespace qz_exchanges::binance::headers_builder {

using Query = std::map<std::string, std::string>;

inline constexpr std::string_view kApiKeyHeader = "X-MBX-APIKEY";
// The receive window the clients give the builder when their configuration has none.
inline constexpr std::uint64_t kDefaultRecvWindow = 5000;

// The HMAC-SHA256 key; its debug form names only the algorithm.
class HmacKey {
 public:
  HmacKey() = default;
  explicit HmacKey(std::string_view secret);
  ~HmacKey();
  HmacKey(const HmacKey&) = default;
  HmacKey& operator=(const HmacKey&) = default;
  // Lower-case hex of HMAC-SHA256(payload) under this key (64 characters).
  std::string sign_hex(std::string_view payload) const;
  std::string debug() const { return "Key { algorithm: SHA256 }"; }

 private:
  std::string key_;
};

// The URI of a Binance request: "https://" host, path and, when there are parameters, "?" and
// the query. With `timestamp`
// the current time in milliseconds is put into `params` under "timestamp" (replacing a value
// there; the caller's map keeps it). The entries are written in key order, percent-encoded;
// with `sign` the "signature" of exactly that encoded text is appended last. A key or value
// holding a control character is refused, and so is a host or path the URI cannot carry.
qz_core::utils::Expected<qz_core::client::http::uri::Uri> build_uri(std::string_view host, std::string_view path,
                                                                    Query& params, const HmacKey& key, bool sign,
                                                                    bool timestamp);

// The value of the extra header by which a call asks for the API key header.
qz_core::client::rest::headers::ExtraHeaders with_api_key();

class HeadersBuilderBinance final : public qz_core::client::rest::headers::HeadersBuilder {
 public:
  HeadersBuilderBinance(API api_type, std::string api_key, std::string_view api_secret, std::uint64_t recv_window);

  API api_type() const { return api_type_; }
  std::uint64_t recv_window() const { return recv_window_; }

  // Adds "Content-Type: application/json" to every request and "X-MBX-APIKEY" to the calls
  // whose extra headers ask for it (with_api_key). Nothing else of the request is read.
  void add_headers(qz_core::client::rest::headers::HeaderMap& headers,
                   const qz_core::client::rest::headers::SignInput& input) const override;

  // HeadersBuilderBinance { api_type: Spot, api_key: <redacted>, recv_window: 5000,
  //   rkey: Key { algorithm: SHA256 } }
  std::string debug() const override;

 private:
  API api_type_;
  std::string api_key_;
  std::uint64_t recv_window_;
  HmacKey rkey_;
};

}  // namespace qz_exchanges::binance::headers_builder
