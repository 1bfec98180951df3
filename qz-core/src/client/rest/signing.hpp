// The HMAC keys of the venue signers (SHA-256: Bybit and Binance sign in hex, OKX in base64;
// SHA-512 in hex: Gate.io) and the plain digests some venues sign over (Gate.io's SHA-512 of
// the body). The secret is copied into the key once and wiped when the key goes; no text form
// shows it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qz_core::client::rest::signing {

enum class Hash : std::uint8_t { Sha256, Sha512 };

class HmacKey {
 public:
  HmacKey() = default;
  explicit HmacKey(std::string_view secret, Hash hash = Hash::Sha256);
  ~HmacKey();
  HmacKey(const HmacKey&) = default;
  HmacKey& operator=(const HmacKey&) = default;

  // Lowercase hex of the HMAC of `payload` under this key (64 characters for SHA-256, 128 for
  // SHA-512).
  std::string sign_hex(std::string_view payload) const;
  // Standard base64 (with padding) of the HMAC of `payload` under this key.
  std::string sign_base64(std::string_view payload) const;
  // "Key { algorithm: SHA256 }" / "Key { algorithm: SHA512 }".
  std::string debug() const;

 private:
  std::string key_;
  Hash hash_ = Hash::Sha256;
};

// Lowercase hex of the digest of `payload` (SHA-512 of an empty body is the digest of "").
std::string digest_hex(Hash hash, std::string_view payload);

// The text OKX and KuCoin sign: the time stamp, the method, the target (path and "?query" as
// sent) and the body, joined with nothing between.
std::string prehash(std::string_view timestamp, std::string_view method, std::string_view target,
                    std::string_view body);

}  // namespace qz_core::client::rest::signing
