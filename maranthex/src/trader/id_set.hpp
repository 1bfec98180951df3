// A set of texts held compactly: the client order ids a simulated trader has taken.
//
// A back-test that places an order on every candle takes hundreds of thousands of ids. Kept as
// `std::unordered_set<std::string>`, each costs a node and a text of its own on the heap (about
// 120 bytes) and a look-up chases both. Here the texts lie back to back in one buffer and an
// open-addressing table holds each one's hash and place (about 75 bytes an id), so a look-up is
// one probe in the common case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace maranthex::trader::id_set {

class IdSet {
 public:
  bool contains(std::string_view id) const;
  // Adds `id` unless it is there already.
  void insert(std::string_view id);
  std::size_t size() const { return count_; }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    std::uint64_t offset = 0;  // where the text begins in `texts_`
    std::uint32_t size = 0;
    bool used = false;
  };
  // The slot holding `id`, or the empty slot where it would go.
  std::size_t find(std::string_view id, std::uint64_t hash) const;
  void grow();

  std::vector<Slot> slots_;  // a power of two of them, at most half used
  std::string texts_;
  std::size_t count_ = 0;
};

}  // namespace maranthex::trader::id_set
