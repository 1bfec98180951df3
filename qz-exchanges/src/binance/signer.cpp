/*
 * Supplies the key header and query signature of Binance calls: the marker built by with_api_key
 * travels as an extra header and makes add_headers send the real key, while the query signer works
 * on the URL alone.
 */
#include "qz-exchanges/src/binance/signer.hpp"

#include "qz-core/src/utils/json.hpp"

namespace qz_exchanges::binance::signer {

qz_core::client::rest::headers::ExtraHeaders with_api_key() {
  return {{std::string(kApiKeyHeader), qz_core::utils::json::Value(true)}};
}

HeadersBuilderBinance::HeadersBuilderBinance(API api_type, std::string api_key, std::string_view api_secret,
                                             std::uint64_t recv_window)
    : KeyedHeadersBuilder(std::move(api_key), api_secret, recv_window), api_type_(api_type) {}

void HeadersBuilderBinance::add_headers(qz_core::client::rest::headers::HeaderMap& headers,
                                        const qz_core::client::rest::headers::SignInput& input) const {
  headers.append("Content-Type", "application/json");
  // Only the marker's presence counts, not its value: an entry set to false would still send the
  // key.
  if (input.extra_headers && input.extra_headers->contains(std::string(kApiKeyHeader)))
    headers.append(kApiKeyHeader, api_key_);
}

std::string HeadersBuilderBinance::debug() const {
  return "HeadersBuilderBinance { api_type: " + std::string(qz_core::utils::json::enum_name(api_type_)) +
         ", api_key: <redacted>, recv_window: " + std::to_string(recv_window_) + ", rkey: " + key_.debug() + " }";
}

void QuerySignerBinance::sign(qz_core::client::uri_builder::UriBuilder& query) const {
  // The signature covers the query as it stands here, so all other parameters must be added before
  // signing.
  const std::string signature = key_.sign_hex(query.query());
  query.add_kv("signature", signature);
}

}  // namespace qz_exchanges::binance::signer
