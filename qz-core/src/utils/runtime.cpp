#include "qz-core/src/utils/runtime.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include <boost/asio/post.hpp>

#include "qz-core/src/utils/log.hpp"

#include <openssl/ssl.h>

namespace qz_core::utils::runtime {
namespace {

// The pool, with a way to destroy the work it still holds without destroying the pool itself:
// executors copied from it (held by objects that outlive the shutdown) stay valid, and what is
// handed to it later is dropped or never run.
class Pool final : public boost::asio::thread_pool {
 public:
  using boost::asio::thread_pool::thread_pool;
  // Destroys the queued handlers and pending operations (the suspended tasks with everything
  // their frames own). Only once the threads are joined.
  void drop_work() { shutdown(); }
};

std::mutex g_mutex;
Pool* g_pool = nullptr;  // never destroyed
unsigned g_threads = 0;  // the pool's workers
std::atomic<bool> g_shut_down{false};

void shutdown_at_exit() { shutdown(); }

// The workers parked for a fork: each waits in one of these tasks until `go`.
struct Parking {
  std::mutex mutex;
  std::condition_variable cv;
  unsigned parked = 0;
  bool go = false;
  // Every worker parked, and the pool told of the fork: after it, the child's pool makes its
  // own signal pipe (else a signal meant for one process could be read by the other).
  bool told = false;
};
std::shared_ptr<Parking> g_parking;

}  // namespace

boost::asio::thread_pool& pool() {
  std::lock_guard lock(g_mutex);
  if (!g_pool) {
    if (g_shut_down.load()) {
      // Asked for after the shutdown: a pool that runs nothing.
      g_pool = new Pool(1);
      g_pool->stop();
      g_pool->join();
      g_pool->drop_work();
      return *g_pool;
    }
    // OpenSSL registers its cleanup at exit when it is first set up; the shutdown registered
    // after it runs before it (such handlers run in reverse order), so no pool thread and no
    // TLS object of the pool's tasks outlives OpenSSL's state.
    OPENSSL_init_ssl(0, nullptr);
    static const bool registered = std::atexit(&shutdown_at_exit) == 0;  // once, also for a pool made after a fork
    (void)registered;
    g_threads = std::max(1u, std::thread::hardware_concurrency());
    g_pool = new Pool(g_threads);
  }
  return *g_pool;
}

boost::asio::any_io_executor executor() { return pool().get_executor(); }

void shutdown() {
  Pool* p = nullptr;
  {
    std::lock_guard lock(g_mutex);
    if (g_shut_down.exchange(true)) return;
    p = g_pool;
  }
  if (!p) return;
  p->stop();
  // From one of its own threads (a task that ends the process) the pool cannot be joined: it
  // is left stopped.
  if (p->get_executor().running_in_this_thread()) return;
  p->join();
  // The tasks it still holds are destroyed here, on this thread, with the streams, connections
  // and TLS contexts they own.
  p->drop_work();
}

bool is_shut_down() { return g_shut_down.load(); }

void prepare_fork() {
  Pool* p = nullptr;
  {
    std::lock_guard lock(g_mutex);
    if (!g_shut_down.load()) p = g_pool;
  }
  if (p) {
    auto parking = std::make_shared<Parking>();
    for (unsigned i = 0; i < g_threads; ++i)
      boost::asio::post(p->get_executor(), [parking] {
        std::unique_lock lock(parking->mutex);
        ++parking->parked;
        parking->cv.notify_all();
        parking->cv.wait(lock, [&] { return parking->go; });
      });
    std::unique_lock lock(parking->mutex);
    if (parking->cv.wait_for(lock, std::chrono::seconds(1), [&] { return parking->parked == g_threads; })) {
      p->notify_fork(boost::asio::execution_context::fork_prepare);
      parking->told = true;
    } else {
      QZ_WARN("qz_core::utils::runtime",
              "{} of {} workers of the pool were still busy a second into the fork; the child process may not "
              "be able to use this module",
              g_threads - parking->parked, g_threads);
    }
    g_parking = std::move(parking);
  }
  // Held over the fork: the child finds it free.
  g_mutex.lock();
}

void after_fork_parent() {
  g_mutex.unlock();
  if (auto parking = std::exchange(g_parking, nullptr)) {
    if (parking->told) g_pool->notify_fork(boost::asio::execution_context::fork_parent);
    {
      std::lock_guard lock(parking->mutex);
      parking->go = true;
    }
    parking->cv.notify_all();
  }
}

void after_fork_child() {
  // The parent's pool and its parked tasks are left as they are (never destroyed or run: the
  // threads that held their state do not exist here); told of the fork, it opens the child's own
  // signal pipe, which the child's pool then reads.
  if (g_parking) {
    if (g_parking->told) g_pool->notify_fork(boost::asio::execution_context::fork_child);
    new std::shared_ptr<Parking>(std::exchange(g_parking, nullptr));
  }
  g_pool = nullptr;
  g_mutex.unlock();
}

}  // namespace qz_core::utils::runtime
