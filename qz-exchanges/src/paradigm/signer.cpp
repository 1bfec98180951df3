/*
 * Signs Paradigm requests. create decodes the secret once and builds the HMAC key from the bytes;
 * after that add_headers runs for each request, stamping the time, composing the text with
 * sign_payload and signing it. The text must match what is sent byte for byte, or the signature
 * will not verify.
 */
#include "qz-exchanges/src/paradigm/signer.hpp"

#include <algorithm>

#include <openssl/evp.h>

#include "qz-core/src/utils/time.hpp"

namespace qz_exchanges::paradigm::signer {

namespace headers = qz_core::client::rest::headers;
using qz_core::client::rest::common::HTTPMethod;

qz_core::utils::Expected<std::string> decode_base64(std::string_view text) {
  const auto refuse = [] { return qz_core::utils::make_error("The Paradigm API secret is not valid Base64"); };
  if (text.size() % 4 != 0) return refuse();
  // Four characters hold three bytes, so 8 characters need room for 6.
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return refuse();
  std::size_t size = static_cast<std::size_t>(n);
  // EVP_DecodeBlock counts padding as zero bytes: "TQ==" returns 3, and taking off 2 leaves the
  // one real byte.
  if (text.ends_with("==")) size -= 2;
  else if (text.ends_with("=")) size -= 1;
  out.resize(size);
  // Canonical: the bytes encode back to the same text (no stray bits, no inner padding).
  std::string again(text.size() + 1, '\0');
  // The extra character in `again` is for the NUL that EVP_EncodeBlock writes; the resize below
  // drops it.
  const int m = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(again.data()),
                                reinterpret_cast<const unsigned char*>(out.data()), static_cast<int>(out.size()));
  again.resize(static_cast<std::size_t>(std::max(m, 0)));
  // "TR==" decodes to the same byte as "TQ==" but encodes back as "TQ==", so it is refused.
  if (again != text) {
    std::fill(again.begin(), again.end(), '\0');
    std::fill(out.begin(), out.end(), '\0');
    return refuse();
  }
  std::fill(again.begin(), again.end(), '\0');
  return out;
}

std::string sign_payload(std::string_view timestamp, const headers::SignInput& input) {
  const bool with_body =
      input.method == HTTPMethod::POST || input.method == HTTPMethod::PUT || input.method == HTTPMethod::PATCH;
  std::string out;
  out.reserve(timestamp.size() + input.path.size() + input.query.size() + input.body.size() + 16);
  // A GET with a query gives "1700000000000\nGET\n/v1/fs/orders?cursor=abc\n": the last newline
  // stays even when no body follows.
  out.append(timestamp).append("\n").append(qz_core::client::rest::common::method_name(input.method)).append("\n");
  out.append(input.path.empty() ? std::string_view("/") : input.path);
  if (!input.query.empty()) out.append("?").append(input.query);
  out.append("\n");
  if (with_body) out.append(input.body);
  return out;
}

qz_core::utils::Expected<HeaderBuilderParadigm> HeaderBuilderParadigm::create(std::string api_key,
                                                                              std::string_view api_secret,
                                                                              std::uint64_t recv_window) {
  auto bytes = decode_base64(api_secret);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  HeaderBuilderParadigm out(std::move(api_key), *bytes, recv_window);
  // Has to follow the construction, which reads these bytes through a view.
  std::fill(bytes->begin(), bytes->end(), '\0');
  return out;
}

void HeaderBuilderParadigm::add_headers(headers::HeaderMap& out, const headers::SignInput& input) const {
  // Read once and used for both the header and the signed text; two clock readings could differ
  // and break the signature.
  const std::string timestamp = std::to_string(qz_core::utils::time::get_current_milliseconds());
  out.append("Paradigm-API-Timestamp", timestamp);
  out.append("Paradigm-API-Signature", sign(sign_payload(timestamp, input)));
  out.append("Authorization", "Bearer " + api_key_);
  out.append("Content-Type", "application/json");
}

std::string HeaderBuilderParadigm::debug() const {
  return "HeaderBuilderParadigm { api_type: FutureSpreadDashboard, api_key: <redacted>, recv_window: " +
         std::to_string(recv_window_) + ", rkey: " + key_.debug() + " }";
}

}  // namespace qz_exchanges::paradigm::signer
