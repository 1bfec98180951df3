#include "qz-core/src/utils/runtime.hpp"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include <openssl/ssl.h>

namespace qz_core::utils::runtime {
namespace {
std::mutex g_mutex;
std::unique_ptr<boost::asio::thread_pool> g_pool;
std::atomic<bool> g_shut_down{false};

// What `pool` hands out once the run time is shut down: a pool without threads that never
// runs what is posted to it and is never destroyed (late work is dropped with the process).
boost::asio::thread_pool& stopped_pool() {
  static auto* stopped = [] {
    auto* p = new boost::asio::thread_pool(1);
    p->stop();
    p->join();
    return p;
  }();
  return *stopped;
}

void shutdown_at_exit() { shutdown(); }

}  // namespace

boost::asio::thread_pool& pool() {
  std::lock_guard lock(g_mutex);
  if (!g_pool) {
    if (g_shut_down.load()) return stopped_pool();
    // OpenSSL registers its cleanup at exit when it is first set up; the shutdown registered
    // after it runs before it (handlers run in reverse order), so no pool thread and no TLS
    // object outlives OpenSSL's state.
    OPENSSL_init_ssl(0, nullptr);
    std::atexit(&shutdown_at_exit);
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
  if (!p) return;
  p->stop();
  // From one of its own threads (a task that ends the process) the pool cannot be joined:
  // it is left stopped.
  if (p->get_executor().running_in_this_thread()) {
    (void)p.release();
    return;
  }
  p->join();
  // Destroying the pool destroys the tasks it still holds (their coroutine frames with the
  // streams, connections and TLS contexts they own) here, on this thread.
  p.reset();
}

bool is_shut_down() { return g_shut_down.load(); }

}  // namespace qz_core::utils::runtime
