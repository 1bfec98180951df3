// HMAC-SHA512 and SHA-512 in lower-case hex. The secret is copied into the key once and wiped
// when the key goes; no text form shows it.
#pragma once

#include <string>
#include <string_view>

namespace qz_exchanges::gateio::signing_key {

class Sha512Key {
 public:
  Sha512Key() = default;
  explicit Sha512Key(std::string_view secret) : key_(secret) {}
  ~Sha512Key();
  Sha512Key(const Sha512Key&) = default;
  Sha512Key& operator=(const Sha512Key&) = default;

  std::string sign_hex(std::string_view payload) const;

 private:
  std::string key_;
};

std::string sha512_hex(std::string_view data);

}  // namespace qz_exchanges::gateio::signing_key
