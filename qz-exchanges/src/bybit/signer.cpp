/*
 * Builds the headers that go with each REST request. The transport calls add_headers, which picks
 * the text to sign with parameter_text, reads the clock and hands both to headers_for, which
 * chooses the header set by API family. Only the V3 and V5 families are signed; the others get a
 * Referer and, for some, a content type. The object is not changed by any of this, so each send
 * gets its own timestamp and signature.
 */
#include "qz-exchanges/src/bybit/signer.hpp"

#include <chrono>

#include "qz-core/src/utils/json.hpp"

namespace qz_exchanges::bybit::signer {

std::string parameter_text(Method method, std::string_view uri, std::string_view body_text) {
  switch (method) {
    case Method::POST:
    case Method::PUT:
    case Method::PATCH: return std::string(body_text);
    case Method::GET:
    case Method::DELETE: {
      // Cuts at the first '?', so "/v5/order?category=spot#top" gives "category=spot". Nothing is
      // decoded or reordered, because the signature must cover the characters as they are sent.
      auto q = uri.find('?');
      if (q == std::string_view::npos) return {};
      auto query = uri.substr(q + 1);
      // A fragment is never sent, so it is never signed either.
      if (auto h = query.find('#'); h != std::string_view::npos) query = query.substr(0, h);
      return std::string(query);
    }
  }
  // Reached only with a method value outside the cases above.
  return {};
}

HeadersBuilderBybit::HeadersBuilderBybit(API api_type, std::string api_key, std::string_view api_secret,
                                         std::uint64_t recv_window)
    : KeyedHeadersBuilder(std::move(api_key), api_secret, recv_window), api_type_(api_type) {}

HeaderList HeadersBuilderBybit::headers_for(Method method, std::uint64_t timestamp_ms, std::string_view param_text,
                                            std::string_view referer) const {
  HeaderList out;
  switch (api_type_) {
    case API::V3:
    case API::V5:
    case API::SpotV5:
    case API::LinearV5:
    case API::InverseV5:
    case API::OptionV5: {
      const std::string ts = std::to_string(timestamp_ms);
      const std::string window = std::to_string(recv_window_);
      std::string payload;
      payload.reserve(ts.size() + api_key_.size() + window.size() + param_text.size());
      // The parts are joined with no separator: time 1700000000000, key "K", window 5000 and
      // "category=spot" sign as "1700000000000K5000category=spot". The timestamp and window
      // headers below reuse the same strings, so signed and sent values cannot differ.
      payload.append(ts).append(api_key_).append(window).append(param_text);
      out.emplace_back("X-BAPI-SIGN", sign(payload));
      out.emplace_back("X-BAPI-API-KEY", api_key_);
      out.emplace_back("X-BAPI-TIMESTAMP", ts);
      out.emplace_back("X-BAPI-RECV-WINDOW", window);
      out.emplace_back("Content-Type", "application/json");
      out.emplace_back("Referer", std::string(referer));
      break;
    }
    case API::Spot: out.emplace_back("Referer", std::string(referer)); break;
    case API::AccountAsset:
    case API::InverseContract:
    case API::LinearContract:
    case API::LinearCopyTrade:
      // These families carry no signature here, and a GET gets only the Referer.
      if (method != Method::GET) out.emplace_back("Content-Type", "application/x-www-form-urlencoded");
      out.emplace_back("Referer", std::string(referer));
      break;
  }
  return out;
}

void HeadersBuilderBybit::add_headers(qz_core::client::rest::headers::HeaderMap& headers,
                                      const qz_core::client::rest::headers::SignInput& input) const {
  const Method method = input.method;
  std::string referer;
  if (input.extra_headers) {
    // A missing or non-string "Referer" leaves the text empty, and the header is still added with
    // that empty value.
    if (auto it = input.extra_headers->find("Referer"); it != input.extra_headers->end() && it->second.is_string())
      referer = it->second.as_string();
  }
  const std::string param = parameter_text(method, input.uri.target, input.body);
  // The system clock is used because the venue compares this time with its own; a steady clock has
  // no such common origin.
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  for (auto& [name, value] : headers_for(method, static_cast<std::uint64_t>(now), param, referer))
    headers.append(name, value);
}

std::string HeadersBuilderBybit::debug() const {
  return "HeadersBuilderBybit { api_type: " + std::string(api_debug(api_type_)) +
         ", api_key: <redacted>, recv_window: " + std::to_string(recv_window_) +
         ", rkey: " + key_.debug() + ", parameter_map: {} }";
}

}  // namespace qz_exchanges::bybit::signer
