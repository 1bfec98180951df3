// The HMAC-SHA256 key of the venue signers (Bybit and Binance sign in hex, OKX in base64).
// The secret is copied into the key once and wiped when the key goes; no text form shows it.
#pragma once

#include <string>
#include <string_view>

namespace qz_core::client::rest::signing {

class HmacKey {
 public:
  HmacKey() = default;
  explicit HmacKey(std::string_view secret);
  ~HmacKey();
  HmacKey(const HmacKey&) = default;
  HmacKey& operator=(const HmacKey&) = default;

  // Lowercase hex of HMAC-SHA256(payload) under this key (64 characters).
  std::string sign_hex(std::string_view payload) const;
  // Standard base64 (with padding) of HMAC-SHA256(payload) under this key.
  std::string sign_base64(std::string_view payload) const;
  std::string debug() const { return "Key { algorithm: SHA256 }"; }

 private:
  std::string key_;
};

}  // namespace qz_core::client::rest::signing
