#include "qz-exchanges/src/zoomex/signer.hpp"

#include <chrono>

namespace qz_exchanges::zoomex::signer {

void HeadersBuilderZoomex::add_headers(qz_core::client::rest::headers::HeaderMap& headers,
                                       const qz_core::client::rest::headers::SignInput&) const {
  if (api_type_ == API::LinearContract) {
    headers.append("X-BAPI-SIGN-TYPE", "2");
    headers.append("X-BAPI-API-KEY", "");
    headers.append("X-BAPI-API-TIMESTAMP", "");
    headers.append("X-BAPI-API-SIGN", "");
    headers.append("X-BAPI-API-RECV-WINDOW", "");
  } else {
    headers.append("Content-Type", "application/x-www-form-urlencoded");
  }
}

std::string HeadersBuilderZoomex::debug() const {
  return "HeadersBuilderZoomex { api_type: " + std::string(venue::family_debug(api_type_)) + " }";
}

QuerySignerZoomex::QuerySignerZoomex(std::string api_key, std::string_view api_secret, std::uint64_t recv_window,
                                     Clock now_ms)
    : api_key_(std::move(api_key)), recv_window_(recv_window), rkey_(api_secret), now_ms_(now_ms) {}

std::uint64_t QuerySignerZoomex::system_now_ms() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

void QuerySignerZoomex::add_pairs(qz_core::client::rest::request::Query& pairs) const {
  pairs.insert_or_assign("api_key", api_key_);
  pairs.insert_or_assign("timestamp", std::to_string(now_ms_()));
  pairs.insert_or_assign("recv_window", std::to_string(recv_window_));
}

void QuerySignerZoomex::sign(qz_core::client::uri_builder::UriBuilder& query) const {
  query.add_kv("sign", rkey_.sign_hex(query.query()));
}

std::string QuerySignerZoomex::debug() const {
  return "QuerySignerZoomex { api_key: <redacted>, recv_window: " + std::to_string(recv_window_) +
         ", rkey: " + rkey_.debug() + " }";
}

}  // namespace qz_exchanges::zoomex::signer
