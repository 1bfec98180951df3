// The key material of a headers builder that holds an HMAC key of the secret (Binance, Bybit,
// Gate.io, MEXC contracts, Paradigm): the API key, the receive window and the secret's MAC key.
// The secret becomes the key at construction and never leaves it; a venue's debug text shows the
// key as its algorithm only and never the API key.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "qz-core/src/client/rest/headers.hpp"
#include "qz-core/src/client/rest/signing.hpp"

namespace qz_exchanges::venue {

class KeyedHeadersBuilder : public qz_core::client::rest::headers::HeadersBuilder {
 public:
  std::uint64_t recv_window() const { return recv_window_; }

  // Lower-case hex HMAC of `text` under the secret's key.
  std::string sign(std::string_view text) const { return key_.sign_hex(text); }

 protected:
  KeyedHeadersBuilder(std::string api_key, std::string_view api_secret, std::uint64_t recv_window,
                      qz_core::client::rest::signing::Hash hash = qz_core::client::rest::signing::Hash::Sha256)
      : api_key_(std::move(api_key)), recv_window_(recv_window), key_(api_secret, hash) {}

  std::string api_key_;
  std::uint64_t recv_window_;
  qz_core::client::rest::signing::HmacKey key_;
};

}  // namespace qz_exchanges::venue
