/*
 * Builds the headers of a MEXC request, with the call itself deciding whether it is private. A
 * caller puts the private_call() mark in its extra headers, and add_headers of either builder
 * looks for that mark before it adds a key. The contract builder also signs the text from
 * contract_payload with its held key, while the spot builder adds only the key header.
 */
#include "qz-exchanges/src/mexc/signer.hpp"

#include "qz-core/src/utils/json.hpp"
#include "qz-core/src/utils/time.hpp"

namespace qz_exchanges::mexc::signer {

namespace headers = qz_core::client::rest::headers;

namespace {

constexpr std::string_view kPrivateMark = "mexc-private";

// Only the presence of the mark counts: its value is not read, so a mark set to false would still
// ask for a key.
bool asks_to_sign(const headers::SignInput& input) {
  return input.extra_headers && input.extra_headers->contains(std::string(kPrivateMark));
}

}  // namespace

headers::ExtraHeaders private_call() { return {{std::string(kPrivateMark), qz_core::utils::json::Value(true)}}; }

// Joins the three parts with no separator: key "k", time "17" and body {"a":1} give k17{"a":1}.
// PUT and PATCH also sign the body, and a query on such a call stays out of the signed text.
std::string contract_payload(std::string_view api_key, std::string_view time, const headers::SignInput& input) {
  const bool with_body =
      input.method == HTTPMethod::POST || input.method == HTTPMethod::PUT || input.method == HTTPMethod::PATCH;
  const std::string_view params = with_body ? input.body : input.query;
  std::string payload;
  payload.reserve(api_key.size() + time.size() + params.size());
  payload.append(api_key).append(time).append(params);
  return payload;
}

HeadersBuilderMexcContract::HeadersBuilderMexcContract(API api_type, std::string api_key, std::string_view api_secret,
                                                       std::uint64_t recv_window)
    : KeyedHeadersBuilder(std::move(api_key), api_secret, recv_window), api_type_(api_type) {}

void HeadersBuilderMexcContract::add_headers(headers::HeaderMap& out, const headers::SignInput& input) const {
  out.append("Content-Type", "application/json");
  if (!asks_to_sign(input)) return;
  // The clock is read once, because the time header and the signed text must hold the same digits.
  const std::string time = std::to_string(qz_core::utils::time::get_current_milliseconds());
  out.append(kContractKeyHeader, api_key_);
  out.append(kContractTimeHeader, time);
  out.append(kContractSignatureHeader, sign(contract_payload(api_key_, time, input)));
}

std::string HeadersBuilderMexcContract::debug() const {
  return "HeadersBuilderMexc { api_type: " + std::string(venue::family_debug(api_type_)) +
         ", api_key: <redacted>, recv_window: " + std::to_string(recv_window_) + ", rkey: " + key_.debug() + " }";
}

HeadersBuilderMexcSpot::HeadersBuilderMexcSpot(std::string api_key, std::uint64_t recv_window)
    : api_key_(std::move(api_key)), recv_window_(recv_window) {}

void HeadersBuilderMexcSpot::add_headers(headers::HeaderMap& out, const headers::SignInput& input) const {
  out.append("Content-Type", "application/json");
  if (asks_to_sign(input)) out.append(kSpotKeyHeader, api_key_);
}

std::string HeadersBuilderMexcSpot::debug() const {
  return "HeadersBuilderMexc { api_type: Spot, api_key: <redacted>, recv_window: " + std::to_string(recv_window_) +
         " }";
}

}  // namespace qz_exchanges::mexc::signer
