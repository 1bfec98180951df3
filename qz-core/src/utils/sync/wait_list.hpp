// Coroutines parked until a shared state changes (the building block of the channels in this
// folder).
//
// The owner of a state guards it with one mutex and keeps one WaitList beside it. A coroutine
// that finds nothing to do parks with `park(mu, keep_alive, ready)`: `ready` is checked under
// the lock first, so a change made between the check and the parking cannot be missed. Code
// that changes the state takes the parked coroutines out with `wake_all(woken)` with the lock
// held, into a `Woken` declared before the lock: they are handed back to their own executors
// when it goes, after the lock, and look at the state again. Never inside the lock: once an
// executor has shut down, handing a coroutine to it destroys the coroutine there and then, and
// the channel ends its frame owns take the same lock on their way.
//
// A parked wait honours per-operation cancellation (for example the loser of a `||` race): it
// then completes with false and leaves the list.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace qz_core::utils::sync::wait_list {

// A value a channel refused (its receiving side is gone), handed back; `Texts` holds the
// channel's own texts for the refusal (`text`, `debug`).
template <class T, class Texts>
struct Refused {
  T value;
  static std::string text() { return Texts::text; }
  static std::string debug() { return Texts::debug; }
};

// Why a receive ended without a value.
enum class RecvError : std::uint8_t {
  Closed,     // nothing is left and nothing can come any more
  Empty,      // try_recv only: nothing is there yet
  Cancelled,  // the wait was cancelled
};

inline std::string text(RecvError e) {
  switch (e) {
    case RecvError::Closed: return "receiving on a closed channel";
    case RecvError::Empty: return "receiving on an empty channel";
    case RecvError::Cancelled: return "receive cancelled";
  }
  return "receive failed";
}

// Parked coroutines taken out of their list, resumed (with true) when this goes.
namespace detail {
// A parked coroutine: its id (for a late cancellation) and how to hand it back to its executor.
struct Parked {
  std::uint64_t id;
  std::move_only_function<void(bool)> wake;
};
}  // namespace detail

class Woken {
 public:
  Woken() = default;
  Woken(const Woken&) = delete;
  Woken& operator=(const Woken&) = delete;
  ~Woken() {
    for (auto& p : parked_) p.wake(true);
  }

 private:
  friend class WaitList;
  std::list<detail::Parked> parked_;
};

class WaitList {
 public:
  // Takes every parked coroutine out, to be resumed when `woken` goes. Call with the owner's
  // mutex held, `woken` declared before it.
  void wake_all(Woken& woken) {
    woken.parked_.splice(woken.parked_.end(), parked_);  // the nodes move, nothing is allocated
  }
  bool empty() const { return parked_.empty(); }

  // Parks the calling coroutine until `wake_all` (true) or cancellation (false); completes at
  // once with true when `ready()` holds under `mu`. `keep_alive` keeps the owner (and so `mu`
  // and this list) alive for a cancellation that arrives late.
  template <class Ready>
  boost::asio::awaitable<bool> park(std::mutex& mu, std::shared_ptr<void> keep_alive, Ready ready) {
    // Raw pointers only: the initiation is copied into the operation, and GCC 12 may destroy
    // such a copy twice.
    WaitList* self = this;
    std::mutex* m = &mu;
    Ready* r = &ready;
    const std::shared_ptr<void>* keep = &keep_alive;
    auto init = [self, m, r, keep](auto handler) {
      auto ex = boost::asio::get_associated_executor(handler);
      auto slot = boost::asio::get_associated_cancellation_slot(handler);
      std::unique_lock lock(*m);
      if ((*r)()) {
        lock.unlock();
        boost::asio::post(ex, [h = std::move(handler)]() mutable { std::move(h)(true); });
        return;
      }
      const std::uint64_t id = ++self->next_id_;
      self->parked_.push_back(Entry{id, [ex, h = std::move(handler)](bool ok) mutable {
                                      boost::asio::post(ex, [h = std::move(h), ok]() mutable { std::move(h)(ok); });
                                    }});
      if (slot.is_connected()) {
        slot.assign([self, m, id, hold = *keep](boost::asio::cancellation_type) {
          std::move_only_function<void(bool)> wake;
          {
            std::lock_guard l(*m);
            for (auto it = self->parked_.begin(); it != self->parked_.end(); ++it) {
              if (it->id != id) continue;
              wake = std::move(it->wake);
              self->parked_.erase(it);
              break;
            }
          }
          if (wake) wake(false);
        });
      }
    };
    const bool woken = co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(bool)>(
        init, boost::asio::use_awaitable);
    co_return woken;
  }

 private:
  using Entry = detail::Parked;
  std::list<Entry> parked_;
  std::uint64_t next_id_ = 0;
};

}  // namespace qz_core::utils::sync::wait_list
