/*
 * Computes HMACs and plain digests with OpenSSL and turns them into the text that goes into
 * requests. Both signing methods of the key pass through `mac_of`, which fills a fixed buffer and
 * records how many of its bytes count. The hex signature and the plain digest share that buffer
 * type and `hex`; base64 is left to OpenSSL's block encoder.
 */
#include "qz-core/src/client/rest/signing.hpp"

#include <array>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace qz_core::client::rest::signing {

namespace {

struct Mac {
  std::array<unsigned char, EVP_MAX_MD_SIZE> bytes{};
  unsigned int size = 0;
};

const EVP_MD* md_of(Hash hash) { return hash == Hash::Sha512 ? EVP_sha512() : EVP_sha256(); }

Mac mac_of(Hash hash, const std::string& key, std::string_view payload) {
  Mac m;
  static const unsigned char kEmpty = 0;
  const void* k = key.empty() ? static_cast<const void*>(&kEmpty) : static_cast<const void*>(key.data());
  HMAC(md_of(hash), k, static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(payload.data()),
       payload.size(), m.bytes.data(), &m.size);
  return m;
}

std::string hex(const Mac& m) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(m.size * 2);
  // Stops at `size`, since the rest of the buffer is zero fill: 32 bytes of a SHA-256 result give
  // 64 characters, and a byte 0xaf gives "af".
  for (unsigned int i = 0; i < m.size; ++i) {
    out.push_back(kHex[m.bytes[i] >> 4]);
    out.push_back(kHex[m.bytes[i] & 0x0f]);
  }
  return out;
}

}  // namespace

HmacKey::HmacKey(std::string_view secret, Hash hash) : key_(secret), hash_(hash) {}

HmacKey::~HmacKey() {
  // A plain memset just before the memory is freed may be optimised away; OPENSSL_cleanse is not.
  if (!key_.empty()) OPENSSL_cleanse(key_.data(), key_.size());
}

std::string HmacKey::sign_hex(std::string_view payload) const { return hex(mac_of(hash_, key_, payload)); }

std::string HmacKey::sign_base64(std::string_view payload) const {
  const Mac m = mac_of(hash_, key_, payload);
  // Four characters for each group of three bytes begun: 32 bytes give 4 * (34 / 3) = 44, 64 bytes
  // give 88. EVP_EncodeBlock also writes a NUL after the text, which falls on the string's own
  // terminator.
  std::string out(4 * ((m.size + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), m.bytes.data(), static_cast<int>(m.size));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string HmacKey::debug() const {
  return hash_ == Hash::Sha512 ? "Key { algorithm: SHA512 }" : "Key { algorithm: SHA256 }";
}

std::string digest_hex(Hash hash, std::string_view payload) {
  Mac m;
  EVP_Digest(payload.data(), payload.size(), m.bytes.data(), &m.size, md_of(hash), nullptr);
  return hex(m);
}

std::string prehash(std::string_view timestamp, std::string_view method, std::string_view target,
                    std::string_view body) {
  std::string out;
  out.reserve(timestamp.size() + method.size() + target.size() + body.size());
  out.append(timestamp).append(method).append(target).append(body);
  return out;
}

}  // namespace qz_core::client::rest::signing
