/*
 * Builds the signed request URI and the headers of a Binance call. build_uri writes the parameters
 * into the query text and has HmacKey sign that text, while HeadersBuilderBinance adds the API key
 * header on its own, without touching the query. The two sides meet in the extra headers:
 * with_api_key puts a marker there, and add_headers looks for it.
 */
#include "qz-exchanges/src/binance/headers_builder.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "qz-core/src/client/uri_builder.hpp"
#include "qz-core/src/utils/json.hpp"
#include "qz-core/src/utils/time.hpp"

namespace qz_exchanges::binance::headers_builder {

namespace json = qz_core::utils::json;
using qz_core::utils::make_error;

HmacKey::HmacKey(std::string_view secret) : key_(secret) {}

HmacKey::~HmacKey() {
  // OPENSSL_cleanse is used because a plain memset just before the memory is released may be
  // optimised away. Each copy of a key wipes its own buffer.
  if (!key_.empty()) OPENSSL_cleanse(key_.data(), key_.size());
}

std::string HmacKey::sign_hex(std::string_view payload) const {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  static const unsigned char kEmpty = 0;
  const void* key = key_.empty() ? static_cast<const void*>(&kEmpty) : static_cast<const void*>(key_.data());
  HMAC(EVP_sha256(), key, static_cast<int>(key_.size()), reinterpret_cast<const unsigned char*>(payload.data()),
       payload.size(), mac, &len);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  // High nibble first: the byte 0xa3 becomes "a3", so the 32 bytes of SHA-256 give 64 characters.
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(kHex[mac[i] >> 4]);
    out.push_back(kHex[mac[i] & 0x0f]);
  }
  return out;
}

namespace {

// The bytes are read as unsigned char so that those from 0x80 up, as in UTF-8 text, do not turn
// negative and count as control characters.
bool has_control(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

}  // namespace

qz_core::utils::Expected<qz_core::client::http::uri::Uri> build_uri(std::string_view host, std::string_view path,
                                                                    Query& params, const HmacKey& key, bool sign,
                                                                    bool timestamp) {
  // Set before the loop so that the signature covers it. It stays in the caller's map even when a
  // parameter is refused below.
  if (timestamp) params["timestamp"] = std::to_string(qz_core::utils::time::get_current_milliseconds());
  auto builder = qz_core::client::uri_builder::UriBuilder::from_path(path);
  for (const auto& [k, v] : params) {
    // The key names the offending parameter; the value may be anything and is not shown.
    if (has_control(k) || has_control(v))
      return make_error("The query parameter " + json::debug::str(k) + " holds a control character");
    builder.add_kv(k, v);
  }
  if (sign) {
    // Must follow the last add_kv of a parameter: a pair added after this point would be sent but
    // not signed.
    const std::string signature = key.sign_hex(builder.query());
    builder.add_kv("signature", signature);
  }
  return std::move(builder).build_uri(host, true);
}

// The value true is only a marker. add_headers tests for the presence of the name and sends
// api_key_, not this value.
qz_core::client::rest::headers::ExtraHeaders with_api_key() {
  return {{std::string(kApiKeyHeader), json::Value(true)}};
}

HeadersBuilderBinance::HeadersBuilderBinance(API api_type, std::string api_key, std::string_view api_secret,
                                             std::uint64_t recv_window)
    : api_type_(api_type), api_key_(std::move(api_key)), recv_window_(recv_window), rkey_(api_secret) {}

void HeadersBuilderBinance::add_headers(qz_core::client::rest::headers::HeaderMap& headers,
                                        const qz_core::client::rest::headers::SignInput& input) const {
  headers.append("Content-Type", "application/json");
  if (input.extra_headers && input.extra_headers->contains(std::string(kApiKeyHeader)))
    headers.append(kApiKeyHeader, api_key_);
}

std::string HeadersBuilderBinance::debug() const {
  return "HeadersBuilderBinance { api_type: " + std::string(api_debug(api_type_)) +
         ", api_key: <redacted>, recv_window: " + std::to_string(recv_window_) + ", rkey: " + rkey_.debug() + " }";
}

}  // namespace qz_exchanges::binance::headers_builder
