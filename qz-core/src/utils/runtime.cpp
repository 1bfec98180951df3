#include "qz-core/src/utils/runtime.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace qz_core::utils::runtime {
namespace {
std::mutex g_mutex;
std::unique_ptr<boost::asio::thread_pool> g_pool;
std::atomic<bool> g_shut_down{false};
}  // namespace

boost::asio::thread_pool& pool() {
  std::lock_guard lock(g_mutex);
  if (!g_pool) {
    unsigned n = std::max(1u, std::thread::hardware_concurrency());
    g_pool = std::make_unique<boost::asio::thread_pool>(n);
  }
  return *g_pool;
}

boost::asio::any_io_executor executor() { return pool().get_executor(); }

void shutdown() {
  std::unique_ptr<boost::asio::thread_pool> p;
  {
    std::lock_guard lock(g_mutex);
    if (g_shut_down.exchange(true)) return;
    p = std::move(g_pool);
  }
  if (p) {
    p->stop();
    p->join();
  }
}

bool is_shut_down() { return g_shut_down.load(); }

}  // namespace qz_core::utils::runtime
