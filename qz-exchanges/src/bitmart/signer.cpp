/*
 * Turns the marker headers a call carries into the authentication headers Bitmart expects. `keyed`
 * and `signed_call` produce one marker each; `add_headers` looks for them and adds the key alone,
 * or the key, the time and a signature over the text from `sign_text`. The key, secret and memo
 * are set at construction and not changed by a call.
 */
#include "qz-exchanges/src/bitmart/signer.hpp"

#include <algorithm>

#include "qz-core/src/utils/json.hpp"
#include "qz-core/src/utils/time.hpp"

namespace qz_exchanges::bitmart::signer {

namespace headers = qz_core::client::rest::headers;

// The value `true` is only a marker: `add_headers` tests for the name and writes the real key
// itself.
headers::ExtraHeaders keyed() { return {{std::string(kKeyHeader), json::Value(true)}}; }

headers::ExtraHeaders signed_call() { return {{std::string(kSignHeader), json::Value(true)}}; }

std::string sign_text(std::string_view timestamp_ms, std::string_view memo, std::string_view payload) {
  std::string text;
  // The 2 covers both '#' separators, so the text is built in one allocation.
  text.reserve(timestamp_ms.size() + memo.size() + payload.size() + 2);
  text += timestamp_ms;
  text += '#';
  text += memo;
  text += '#';
  text += payload;
  return text;
}

HeadersBuilderBitmart::HeadersBuilderBitmart(API api, std::string api_key, std::string_view api_secret,
                                             std::string memo, std::uint64_t recv_window)
    : rkey_(api_secret), api_(api), api_key_(std::move(api_key)), memo_(std::move(memo)), recv_window_(recv_window) {}

HeadersBuilderBitmart::~HeadersBuilderBitmart() { std::fill(memo_.begin(), memo_.end(), '\0'); }

void HeadersBuilderBitmart::add_headers(headers::HeaderMap& out, const headers::SignInput& input) const {
  out.append("Content-Type", "application/json");
  if (!input.extra_headers) return;
  const bool sign = input.extra_headers->contains(std::string(kSignHeader));
  if (!sign && !input.extra_headers->contains(std::string(kKeyHeader))) return;
  out.append(kKeyHeader, api_key_);
  if (!sign) return;
  // Read once and used for both the header and the signed text; two readings could differ by a
  // millisecond and break the signature.
  const std::string ts = std::to_string(qz_core::utils::time::get_current_milliseconds());
  const std::string_view payload = input.method == headers::HTTPMethod::GET ? input.query : input.body;
  out.append(kTimestampHeader, ts);
  out.append(kSignHeader, rkey_.sign_hex(sign_text(ts, memo_, payload)));
}

std::string HeadersBuilderBitmart::debug() const {
  return "HeadersBuilderBitmart { api_type: " + std::string(json::enum_name(api_)) +
         ", api_key: <redacted>, memo: " + (memo_.empty() ? "None" : "<redacted>") +
         ", recv_window: " + std::to_string(recv_window_) + ", rkey: " + rkey_.debug() + " }";
}

}  // namespace qz_exchanges::bitmart::signer
