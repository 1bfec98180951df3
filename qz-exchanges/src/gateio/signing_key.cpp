#include "qz-exchanges/src/gateio/signing_key.hpp"

#include <array>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

namespace qz_exchanges::gateio::signing_key {

namespace {

std::string hex(const unsigned char* bytes, std::size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0x0f]);
  }
  return out;
}

}  // namespace

Sha512Key::~Sha512Key() {
  if (!key_.empty()) OPENSSL_cleanse(key_.data(), key_.size());
}

std::string Sha512Key::sign_hex(std::string_view payload) const {
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int size = 0;
  static const unsigned char kEmpty = 0;
  const void* k = key_.empty() ? static_cast<const void*>(&kEmpty) : static_cast<const void*>(key_.data());
  HMAC(EVP_sha512(), k, static_cast<int>(key_.size()), reinterpret_cast<const unsigned char*>(payload.data()),
       payload.size(), mac.data(), &size);
  return hex(mac.data(), size);
}

std::string sha512_hex(std::string_view data) {
  std::array<unsigned char, SHA512_DIGEST_LENGTH> d{};
  SHA512(reinterpret_cast<const unsigned char*>(data.data()), data.size(), d.data());
  return hex(d.data(), d.size());
}

}  // namespace qz_exchanges::gateio::signing_key
