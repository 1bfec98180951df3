// A mutex for coroutines: `lock()` waits without blocking a thread, and the guard it gives
// releases it (on every path, also when the holder is destroyed mid-way).
//
//   auto mutex = std::make_shared<AsyncMutex>();
//   auto guard = co_await mutex->lock();   // held until `guard` goes
//   co_await work_that_must_not_interleave();
//
// Waiters are woken together when the holder leaves and race for the mutex: no fairness.
// A wait honours per-operation cancellation (it then holds nothing: check `guard.owns()`).
#pragma once

#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "qz-core/src/utils/sync/wait_list.hpp"

namespace qz_core::utils::sync::async_mutex {

class AsyncMutex : public std::enable_shared_from_this<AsyncMutex> {
 public:
  class Guard {
   public:
    Guard() = default;
    explicit Guard(std::shared_ptr<AsyncMutex> m) : m_(std::move(m)) {}
    Guard(Guard&& o) noexcept : m_(std::move(o.m_)) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        unlock();
        m_ = std::move(o.m_);
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { unlock(); }

    bool owns() const { return m_ != nullptr; }
    void unlock() {
      if (!m_) return;
      {
        wait_list::Woken woken;
        std::lock_guard lock(m_->mu_);
        m_->locked_ = false;
        m_->waits_.wake_all(woken);
      }
      m_.reset();
    }

   private:
    std::shared_ptr<AsyncMutex> m_;
  };

  // Waits until the mutex is free and takes it. Call on an object owned by a shared_ptr.
  boost::asio::awaitable<Guard> lock() {
    std::shared_ptr<AsyncMutex> self = shared_from_this();
    std::shared_ptr<void> keep = self;
    auto free = [this] { return !locked_; };
    for (;;) {
      {
        std::lock_guard lock(mu_);
        if (!locked_) {
          locked_ = true;
          co_return Guard(self);
        }
      }
      auto op = waits_.park(mu_, keep, free);
      if (!co_await std::move(op)) co_return Guard();
    }
  }

 private:
  std::mutex mu_;
  wait_list::WaitList waits_;
  bool locked_ = false;
};

}  // namespace qz_core::utils::sync::async_mutex
