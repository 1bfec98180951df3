// A map of texts that keeps its entries in insertion order.
//
// Every choice the trader makes among several entries (which order fills first, which stop
// triggers first) follows this order, so a back-test's trades never depend on hash order.
// Lookups, insertions and removals go through a hash index, so a pool of many resting orders
// costs each placement, cancellation or fill the same as a pool of a few.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace maranthex::trader {

template <class K, class V>
class OrderedMap {
 public:
  using value_type = std::pair<K, V>;
  using iterator = typename std::list<value_type>::iterator;
  using const_iterator = typename std::list<value_type>::const_iterator;

  OrderedMap() = default;
  OrderedMap(const OrderedMap& other) : items_(other.items_) { reindex(); }
  OrderedMap& operator=(const OrderedMap& other) {
    if (this != &other) {
      items_ = other.items_;
      reindex();
    }
    return *this;
  }
  // A list keeps its nodes when moved, so the index moves with it.
  OrderedMap(OrderedMap&&) noexcept = default;
  OrderedMap& operator=(OrderedMap&&) noexcept = default;

  iterator begin() { return items_.begin(); }
  iterator end() { return items_.end(); }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  void clear() {
    index_.clear();
    items_.clear();
  }

  template <class Q>
  V* find(const Q& key) {
    auto it = index_.find(std::string_view(key));
    return it == index_.end() ? nullptr : &it->second->second;
  }
  template <class Q>
  const V* find(const Q& key) const {
    auto it = index_.find(std::string_view(key));
    return it == index_.end() ? nullptr : &it->second->second;
  }
  template <class Q>
  bool contains(const Q& key) const {
    return find(key) != nullptr;
  }

  // Inserts when absent (at the end); returns the entry and whether it was inserted.
  std::pair<V*, bool> try_emplace(K key, V value = V{}) {
    if (V* v = find(key)) return {v, false};
    return {&append(std::move(key), std::move(value)), true};
  }
  // Inserts at the end or replaces the value in place.
  V& insert_or_assign(K key, V value) {
    if (V* v = find(key)) {
      *v = std::move(value);
      return *v;
    }
    return append(std::move(key), std::move(value));
  }
  V& operator[](const K& key) { return *try_emplace(key).first; }

  template <class Q>
  bool erase(const Q& key) {
    auto it = index_.find(std::string_view(key));
    if (it == index_.end()) return false;
    auto item = it->second;
    index_.erase(it);  // its key views the text of the item: erased first
    items_.erase(item);
    return true;
  }

  bool operator==(const OrderedMap& other) const { return items_ == other.items_; }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  struct Equal {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return a == b; }
  };

  V& append(K key, V value) {
    items_.emplace_back(std::move(key), std::move(value));
    auto last = std::prev(items_.end());
    index_.emplace(std::string_view(last->first), last);
    return last->second;
  }
  void reindex() {
    index_.clear();
    for (auto it = items_.begin(); it != items_.end(); ++it) index_.emplace(std::string_view(it->first), it);
  }

  std::list<value_type> items_;
  // Keys view the texts held by the list's nodes, which never move.
  std::unordered_map<std::string_view, iterator, Hash, Equal> index_;
};

}  // namespace maranthex::trader
