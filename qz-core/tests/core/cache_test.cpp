#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "qz-core/src/cache/cache.hpp"

using qz_core::cache::InMemoryCache;

TEST(Cache, InsertReplaceGet) {
  auto cache = qz_core::cache::make_text_cache(10);
  EXPECT_FALSE(cache->get("bybit_linear:mainnet:symbols"));
  ASSERT_TRUE(cache->insert("bybit_linear:mainnet:symbols", "{}"));
  EXPECT_EQ(cache->get("bybit_linear:mainnet:symbols"), "{}");
  ASSERT_TRUE(cache->insert("bybit_linear:mainnet:symbols", R"({"BTCUSDT":{}})"));
  EXPECT_EQ(cache->get("bybit_linear:mainnet:symbols"), R"({"BTCUSDT":{}})");
}

TEST(Cache, EvictsTheLeastRecentlyUsedWhenFull) {
  InMemoryCache<std::string, std::string> cache(2);
  ASSERT_TRUE(cache.insert("a", "1"));
  ASSERT_TRUE(cache.insert("b", "2"));
  EXPECT_EQ(cache.get("a"), "1");  // "b" is now the least recently used
  ASSERT_TRUE(cache.insert("c", "3"));
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_FALSE(cache.get("b"));
  EXPECT_EQ(cache.get("a"), "1");
  EXPECT_EQ(cache.get("c"), "3");
  // Replacing an existing key evicts nothing.
  ASSERT_TRUE(cache.insert("a", "4"));
  EXPECT_EQ(cache.get("c"), "3");
  EXPECT_EQ(cache.get("a"), "4");
}

TEST(Cache, StaysBoundedAndConsistentUnderConcurrentUse) {
  constexpr std::size_t kCapacity = 64;
  InMemoryCache<std::string, std::string> cache(kCapacity);
  constexpr int kThreads = 8, kKeys = 2000;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kKeys; ++i) {
        const std::string key = std::to_string(t) + ":" + std::to_string(i);
        (void)cache.insert(key, "v" + key);
        // A hit always carries the value stored under that key; a shared hot key too.
        if (auto v = cache.get(key); v && *v != "v" + key) ++wrong;
        (void)cache.insert("hot", "hot");
        if (auto v = cache.get("hot"); v && *v != "hot") ++wrong;
        if (cache.size() > kCapacity) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(cache.size(), kCapacity);
  // Most early keys are gone; the last key each thread wrote was recent enough to stay.
  int early_hits = 0;
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < 100; ++i) early_hits += cache.get(std::to_string(t) + ":" + std::to_string(i)).has_value();
  EXPECT_EQ(early_hits, 0);
}
