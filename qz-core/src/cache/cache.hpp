// The shared key-value cache through which connectors keep the symbol-information JSON of a
// market (keys of their own making; they name the exchange kind and environment).
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "qz-core/src/utils/error.hpp"

namespace qz_core::cache {

template <class K, class V>
class Cache {
 public:
  virtual ~Cache() = default;
  // Stores the value under the key, replacing an earlier one.
  virtual utils::Expected<void> insert(K key, V value) = 0;
  // A copy of the stored value, or none.
  virtual std::optional<V> get(const K& key) const = 0;
};

// A bounded, thread-safe cache: when it holds `capacity` entries, inserting a new key evicts
// the least recently used entry. `insert` never fails.
template <class K, class V>
class InMemoryCache final : public Cache<K, V> {
 public:
  explicit InMemoryCache(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

  utils::Expected<void> insert(K key, V value) override {
    std::lock_guard lock(mutex_);
    if (auto it = index_.find(key); it != index_.end()) {
      it->second->second = std::move(value);
      order_.splice(order_.begin(), order_, it->second);
      return {};
    }
    if (index_.size() >= capacity_) {
      index_.erase(order_.back().first);
      order_.pop_back();
    }
    order_.emplace_front(key, std::move(value));
    index_.emplace(std::move(key), order_.begin());
    return {};
  }

  std::optional<V> get(const K& key) const override {
    std::lock_guard lock(mutex_);
    auto it = index_.find(key);
    if (it == index_.end()) return std::nullopt;
    order_.splice(order_.begin(), order_, it->second);
    return it->second->second;
  }

  std::size_t capacity() const { return capacity_; }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return index_.size();
  }

 private:
  using Entry = std::pair<K, V>;
  std::size_t capacity_;
  mutable std::mutex mutex_;
  mutable std::list<Entry> order_;  // most recently used first
  std::unordered_map<K, typename std::list<Entry>::iterator> index_;
};

using TextCache = Cache<std::string, std::string>;
using SharedTextCache = std::shared_ptr<TextCache>;

inline SharedTextCache make_text_cache(std::size_t capacity) {
  return std::make_shared<InMemoryCache<std::string, std::string>>(capacity);
}

}  // namespace qz_core::cache
