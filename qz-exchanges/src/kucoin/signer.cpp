#include "qz-exchanges/src/kucoin/signer.hpp"

#include "qz-core/src/utils/time.hpp"

namespace qz_exchanges::kucoin::signer {

HeadersBuilderKucoin::HeadersBuilderKucoin(API api_type, std::string api_key, std::string_view api_secret,
                                           std::string_view api_passphrase)
    : api_type_(api_type), api_key_(std::move(api_key)), rkey_(api_secret), signed_passphrase_(sign(api_passphrase)) {}

HeaderList HeadersBuilderKucoin::headers_for(std::string_view timestamp, std::string_view method,
                                             std::string_view target, std::string_view body) const {
  HeaderList out;
  out.reserve(6);
  out.emplace_back("KC-API-KEY", api_key_);
  out.emplace_back("KC-API-SIGN", sign(qz_core::client::rest::signing::prehash(timestamp, method, target, body)));
  out.emplace_back("KC-API-TIMESTAMP", std::string(timestamp));
  out.emplace_back("KC-API-PASSPHRASE", signed_passphrase_);
  out.emplace_back("KC-API-KEY-VERSION", "2");
  out.emplace_back("Content-Type", "application/json");
  return out;
}

void HeadersBuilderKucoin::add_headers(qz_core::client::rest::headers::HeaderMap& headers,
                                       const qz_core::client::rest::headers::SignInput& input) const {
  const std::string timestamp = std::to_string(qz_core::utils::time::get_current_milliseconds());
  const auto method = qz_core::client::rest::common::method_name(input.method);
  for (auto& [name, value] : headers_for(timestamp, method, input.uri.target, input.body)) headers.append(name, value);
}

std::string HeadersBuilderKucoin::debug() const {
  return "HeadersBuilderKucoin { api_type: " + std::string(venue::family_debug(api_type_)) +
         ", api_key: <redacted>, api_passphrase: <redacted>, rkey: " + rkey_.debug() + " }";
}

}  // namespace qz_exchanges::kucoin::signer
