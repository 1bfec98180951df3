/*
 * Look-up and insertion share one linear probe from a text's hash; texts are never removed, so the
 * first free slot proves absence.
 */
#include "maranthex/src/trader/id_set.hpp"

#include <functional>
#include <utility>

namespace maranthex::trader::id_set {

namespace {

std::uint64_t hash_of(std::string_view id) { return std::hash<std::string_view>{}(id); }

}  // namespace

std::size_t IdSet::find(std::string_view id, std::uint64_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (!s.used) return i;
    if (s.hash == hash && s.size == id.size() && std::string_view(texts_).substr(s.offset, s.size) == id) return i;
  }
}

bool IdSet::contains(std::string_view id) const {
  // Before the first insert there are no slots, and the probe's mask would wrap around.
  if (count_ == 0) return false;
  return slots_[find(id, hash_of(id))].used;
}

void IdSet::insert(std::string_view id) {
  // Growing first keeps a free slot to end every probe: with 64 slots, the 33rd text doubles the
  // table, even if it proves a duplicate.
  if ((count_ + 1) * 2 > slots_.size()) grow();
  const std::uint64_t hash = hash_of(id);
  Slot& s = slots_[find(id, hash)];
  if (s.used) return;
  s = Slot{hash, texts_.size(), static_cast<std::uint32_t>(id.size()), true};
  texts_.append(id);
  ++count_;
}

void IdSet::grow() {
  std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(slots_.empty() ? 64 : slots_.size() * 2));
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& s : old) {
    if (!s.used) continue;
    // Stored texts are distinct, so the saved hash alone finds a place; offsets stay valid.
    std::size_t i = s.hash & mask;
    while (slots_[i].used) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

}  // namespace maranthex::trader::id_set
