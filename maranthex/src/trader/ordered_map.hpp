// A small map that keeps its entries in insertion order.
//
// Every choice the trader makes among several entries (which order fills first, which stop
// triggers first, which companion order is withdrawn) follows this order, so a back-test's
// trades never depend on hash order. Lookups scan linearly: the maps hold a handful of
// symbols or the resting orders of one symbol.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace maranthex::trader {

template <class K, class V>
class OrderedMap {
 public:
  using value_type = std::pair<K, V>;
  using iterator = typename std::vector<value_type>::iterator;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  iterator begin() { return items_.begin(); }
  iterator end() { return items_.end(); }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  void clear() { items_.clear(); }

  template <class Q>
  V* find(const Q& key) {
    for (auto& [k, v] : items_)
      if (k == key) return &v;
    return nullptr;
  }
  template <class Q>
  const V* find(const Q& key) const {
    for (auto& [k, v] : items_)
      if (k == key) return &v;
    return nullptr;
  }
  // `find` that looks at position `hint` first (where the key was seen last).
  template <class Q>
  V* find_at(std::size_t hint, const Q& key) {
    if (hint < items_.size() && items_[hint].first == key) return &items_[hint].second;
    return find(key);
  }
  template <class Q>
  bool contains(const Q& key) const {
    return find(key) != nullptr;
  }

  // Inserts when absent (at the end); returns the entry and whether it was inserted.
  std::pair<V*, bool> try_emplace(K key, V value = V{}) {
    if (V* v = find(key)) return {v, false};
    items_.emplace_back(std::move(key), std::move(value));
    return {&items_.back().second, true};
  }
  // Inserts at the end or replaces the value in place.
  V& insert_or_assign(K key, V value) {
    if (V* v = find(key)) {
      *v = std::move(value);
      return *v;
    }
    items_.emplace_back(std::move(key), std::move(value));
    return items_.back().second;
  }
  V& operator[](const K& key) { return *try_emplace(key).first; }

  template <class Q>
  bool erase(const Q& key) {
    auto it = std::find_if(items_.begin(), items_.end(), [&](const value_type& e) { return e.first == key; });
    if (it == items_.end()) return false;
    items_.erase(it);
    return true;
  }

  bool operator==(const OrderedMap&) const = default;

 private:
  std::vector<value_type> items_;
};

}  // namespace maranthex::trader
