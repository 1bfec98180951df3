#include "qz-exchanges/src/gateio/signer.hpp"

#include "qz-core/src/utils/json.hpp"
#include "qz-core/src/utils/log.hpp"
#include "qz-core/src/utils/time.hpp"

namespace qz_exchanges::gateio::signer {

namespace signing = qz_core::client::rest::signing;

std::string body_digest(std::string_view body) { return signing::digest_hex(signing::Hash::Sha512, body); }

std::string signed_text(std::string_view method, std::string_view path, std::string_view query,
                        std::string_view body, std::string_view timestamp) {
  const std::string digest = body_digest(body);
  std::string out;
  out.reserve(method.size() + path.size() + query.size() + digest.size() + timestamp.size() + 4);
  out.append(method).append(1, '\n').append(path).append(1, '\n').append(query).append(1, '\n');
  out.append(digest).append(1, '\n').append(timestamp);
  return out;
}

HeadersBuilderGateIo::HeadersBuilderGateIo(API api_type, std::string api_key, std::string_view api_secret,
                                           std::uint64_t recv_window)
    : KeyedHeadersBuilder(std::move(api_key), api_secret, recv_window, signing::Hash::Sha512), api_type_(api_type) {}

HeaderList HeadersBuilderGateIo::headers_for(std::string_view timestamp, std::string_view method,
                                             std::string_view path, std::string_view query,
                                             std::string_view body) const {
  HeaderList out;
  out.reserve(5);
  out.emplace_back("KEY", api_key_);
  out.emplace_back("SIGN", sign(signed_text(method, path, query, body, timestamp)));
  out.emplace_back("Timestamp", std::string(timestamp));
  out.emplace_back("content-type", "application/json");
  out.emplace_back("Accept", "application/json");
  return out;
}

void HeadersBuilderGateIo::add_headers(qz_core::client::rest::headers::HeaderMap& headers,
                                       const qz_core::client::rest::headers::SignInput& input) const {
  const std::string timestamp = std::to_string(qz_core::utils::time::get_current_timestamp_in_seconds());
  const auto method = qz_core::client::rest::common::method_name(input.method);
  using qz_core::client::rest::common::HTTPMethod;
  if (input.method == HTTPMethod::GET || input.method == HTTPMethod::DELETE)
    QZ_INFO(kLogTarget, "query_string {}", qz_core::utils::json::debug::str(input.query));
  for (auto& [name, value] : headers_for(timestamp, method, input.path, input.query, input.body))
    headers.append(name, value);
}

std::string HeadersBuilderGateIo::debug() const {
  return "HeadersBuilderGateIo { api_type: " + std::string(venue::family_debug(api_type_)) +
         ", api_key: <redacted>, recv_window: " + std::to_string(recv_window_) +
         ", api_secret: <redacted>, rkey: " + key_.debug() + " }";
}

}  // namespace qz_exchanges::gateio::signer
