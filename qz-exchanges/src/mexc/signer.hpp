// The MEXC request signers.
//
// Contract interface: a private call carries "ApiKey", "Request-Time" (milliseconds) and
// "Signature", the hex HMAC-SHA256 of key + time + the parameters as sent: the query text of a
// GET or DELETE (its pairs in key order, percent-encoded), the exact JSON body of a POST.
//
// Spot interface (Binance-shaped): a private call carries "timestamp" and then "signature" in
// its query (the Binance query signer signs the encoded query text) and the key in the
// "X-MEXC-APIKEY" header.
//
// Public calls carry no key. The secret becomes a MAC key at construction and is never shown
// by a log, a debug text or an error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "qz-core/src/client/rest/headers.hpp"
#include "qz-core/src/client/rest/signing.hpp"
#include "qz-exchanges/src/mexc/hosts.hpp"
#include "qz-exchanges/src/venue/keyed_signer.hpp"

namespace qz_exchanges::mexc::signer {

inline constexpr std::string_view kContractKeyHeader = "ApiKey";
inline constexpr std::string_view kContractTimeHeader = "Request-Time";
inline constexpr std::string_view kContractSignatureHeader = "Signature";
inline constexpr std::string_view kSpotKeyHeader = "X-MEXC-APIKEY";
// The receive window the clients keep when their configuration has none (milliseconds; no
// request carries it).
inline constexpr std::uint64_t kDefaultRecvWindow = 5000;

// The extra headers by which a call asks to be signed.
qz_core::client::rest::headers::ExtraHeaders private_call();

// The contract interface's text to sign: key, time, then the query (GET, DELETE) or the body
// (POST) exactly as sent.
std::string contract_payload(std::string_view api_key, std::string_view time,
                             const qz_core::client::rest::headers::SignInput& input);

class HeadersBuilderMexcContract final : public venue::KeyedHeadersBuilder {
 public:
  HeadersBuilderMexcContract(API api_type, std::string api_key, std::string_view api_secret, std::uint64_t recv_window);

  // Adds "Content-Type: application/json" to every request and, on the calls that ask for it
  // (private_call), the key, the time and the signature of this attempt.
  void add_headers(qz_core::client::rest::headers::HeaderMap& headers,
                   const qz_core::client::rest::headers::SignInput& input) const override;
  // HeadersBuilderMexc { api_type: LinearContract, api_key: <redacted>, recv_window: 5000,
  //   rkey: Key { algorithm: SHA256 } }
  std::string debug() const override;
  // The signing key's debug text: Key { algorithm: SHA256 }.
  std::string key_debug() const { return key_.debug(); }

 private:
  API api_type_;
};

class HeadersBuilderMexcSpot final : public qz_core::client::rest::headers::HeadersBuilder {
 public:
  HeadersBuilderMexcSpot(std::string api_key, std::uint64_t recv_window);

  // Adds "Content-Type: application/json" to every request and "X-MEXC-APIKEY" to the calls
  // that ask for it (private_call).
  void add_headers(qz_core::client::rest::headers::HeaderMap& headers,
                   const qz_core::client::rest::headers::SignInput& input) const override;
  // HeadersBuilderMexc { api_type: Spot, api_key: <redacted>, recv_window: 5000 }
  std::string debug() const override;

 private:
  std::string api_key_;
  std::uint64_t recv_window_;
};

}  // namespace qz_exchanges::mexc::signer
