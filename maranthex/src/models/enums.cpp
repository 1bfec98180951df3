/*
 * Hashes an Interval by running its variant index through a keyed byte hash built on one shared
 * mixing round, so reordering the Interval list changes the hashes.
 */
#include "maranthex/src/models/enums.hpp"

#include <cstring>

namespace maranthex::models {

namespace {
// b must stay within 1 to 63, since a shift by 64 is undefined.
inline std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
inline void round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1;
  v1 = rotl(v1, 13);
  v1 ^= v0;
  v0 = rotl(v0, 32);
  v2 += v3;
  v3 = rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = rotl(v1, 17);
  v1 ^= v2;
  v2 = rotl(v2, 32);
}
}  // namespace

std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, const unsigned char* data, std::size_t len) {
  std::uint64_t v0 = 0x736f6d6570736575ULL ^ k0;
  std::uint64_t v1 = 0x646f72616e646f6dULL ^ k1;
  std::uint64_t v2 = 0x6c7967656e657261ULL ^ k0;
  std::uint64_t v3 = 0x7465646279746573ULL ^ k1;
  std::size_t full = len - len % 8;
  for (std::size_t i = 0; i < full; i += 8) {
    std::uint64_t m = 0;
    for (int b = 0; b < 8; ++b) m |= static_cast<std::uint64_t>(data[i + b]) << (8 * b);
    v3 ^= m;
    round(v0, v1, v2, v3);
    v0 ^= m;
  }
  // The closing block holds the length modulo 256 in its top byte and the 0 to 7 leftover bytes
  // below; 13 bytes give one full block, then 5 bytes under 0x0d.
  std::uint64_t last = static_cast<std::uint64_t>(len & 0xff) << 56;
  for (std::size_t b = 0; b < len % 8; ++b) last |= static_cast<std::uint64_t>(data[full + b]) << (8 * b);
  v3 ^= last;
  round(v0, v1, v2, v3);
  v0 ^= last;
  v2 ^= 0xff;
  for (int i = 0; i < 3; ++i) round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

std::int64_t interval_hash(Interval i) {
  unsigned char buf[8] = {};
  std::uint64_t idx = index_of(i);
  // Shifting fixes little-endian order on any host: FiveMinute, index 2, gives 02 and seven zero
  // bytes.
  for (int b = 0; b < 8; ++b) buf[b] = static_cast<unsigned char>(idx >> (8 * b));
  auto h = static_cast<std::int64_t>(siphash13(0, 0, buf, 8));
  // Python reserves -1 as the error return of a hash function.
  return h == -1 ? -2 : h;
}

}  // namespace maranthex::models
