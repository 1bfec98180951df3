// An unbounded multi-producer, single-consumer queue for coroutines.
//
// `send` never waits: it appends, or fails (handing the item back) once the receiver is gone;
// `closed()` lets a sender wait for that moment.
// The receiver takes items in the order they were appended (an item it gives back with
// `put_back` comes first again); `recv` waits while the queue is empty and reports `Closed` once
// every sender is gone and the queue is drained. Dropping (or `close`-ing) the receiver discards
// what is still queued, outside the lock; so does a `Closer`, which ends the channel for whoever
// holds the receiver (an owner ending the streams it started). A sender may take back what is
// still queued (`take_queued`: handing it on to another channel).
//
//   auto [tx, rx] = unbounded_queue::channel<Item>();
//   tx.send(item);                       // from any thread
//   auto next = co_await rx.recv();      // std::expected<Item, RecvError>
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "qz-core/src/utils/sync/wait_list.hpp"

namespace qz_core::utils::sync::unbounded_queue {

struct QueueTexts {
  static constexpr const char* text = "sending on a closed channel";
  static constexpr const char* debug = "SendError { .. }";
};
// A refused item: the receiver is gone.
template <class T>
using SendError = wait_list::Refused<T, QueueTexts>;
// Closed: every sender is gone and nothing is queued.
using wait_list::RecvError;
using wait_list::text;

namespace detail {
template <class T>
struct Core {
  std::mutex mu;
  wait_list::WaitList waits;
  std::deque<T> items;
  std::size_t senders = 0;
  bool receiver_alive = true;
  std::uint64_t taken = 0;  // items the receiver has taken
};
}  // namespace detail

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::Core<T>> core) : core_(std::move(core)) {
    if (core_) {
      std::lock_guard lock(core_->mu);
      ++core_->senders;
    }
  }
  Sender(const Sender& o) : Sender(o.core_) {}
  Sender(Sender&& o) noexcept : core_(std::move(o.core_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(core_, o.core_);
    return *this;
  }
  ~Sender() { reset(); }

  // Appends `value`; fails with it when the receiver is gone.
  std::expected<void, SendError<T>> send(T value) const {
    if (!core_) return std::unexpected(SendError<T>{std::move(value)});
    wait_list::Woken woken;
    std::unique_lock lock(core_->mu);
    if (!core_->receiver_alive) {
      lock.unlock();
      return std::unexpected(SendError<T>{std::move(value)});
    }
    core_->items.push_back(std::move(value));
    core_->waits.wake_all(woken);
    return {};
  }

  // Appends `value` while fewer than `limit` items are queued; at the limit `fold(items, value)`
  // runs under the queue's lock instead and shapes the queue itself (merges the value into the
  // queued items, drops the oldest, ...), returning how much it dropped for the caller's log
  // line. Returns that count (0 when appended); fails with the value when the receiver is gone.
  template <class Fold>
  std::expected<std::size_t, SendError<T>> send_capped(T value, std::size_t limit, Fold&& fold) const {
    if (!core_) return std::unexpected(SendError<T>{std::move(value)});
    wait_list::Woken woken;
    std::unique_lock lock(core_->mu);
    if (!core_->receiver_alive) {
      lock.unlock();
      return std::unexpected(SendError<T>{std::move(value)});
    }
    std::size_t dropped = 0;
    if (core_->items.size() < limit) core_->items.push_back(std::move(value));
    else dropped = fold(core_->items, std::move(value));
    core_->waits.wake_all(woken);
    return dropped;
  }

  // How many items are queued.
  std::size_t len() const {
    if (!core_) return 0;
    std::lock_guard lock(core_->mu);
    return core_->items.size();
  }

  // How many items the receiver has taken so far (a sender tells by it whether it reads).
  std::uint64_t taken() const {
    if (!core_) return 0;
    std::lock_guard lock(core_->mu);
    return core_->taken;
  }

  bool is_closed() const {
    if (!core_) return true;
    std::lock_guard lock(core_->mu);
    return !core_->receiver_alive;
  }

  // Takes the items still queued, oldest first (what the receiver has not taken yet, to hand on
  // elsewhere); none once the receiver is gone.
  std::deque<T> take_queued() const {
    std::deque<T> out;
    if (!core_) return out;
    std::lock_guard lock(core_->mu);
    if (core_->receiver_alive) out.swap(core_->items);
    return out;
  }

  // Waits until the receiver is gone (dropped or closed); false when the wait was cancelled.
  boost::asio::awaitable<bool> closed() const {
    std::shared_ptr<detail::Core<T>> core = core_;
    if (!core) co_return true;
    std::shared_ptr<void> keep = core;
    auto* c = core.get();
    auto gone = [c] { return !c->receiver_alive; };
    for (;;) {
      {
        std::lock_guard lock(c->mu);
        if (gone()) co_return true;
      }
      auto op = c->waits.park(c->mu, keep, gone);
      if (!co_await std::move(op)) co_return false;
    }
  }

  // Drops this sending end now.
  void reset() {
    if (!core_) return;
    {
      wait_list::Woken woken;
      std::lock_guard lock(core_->mu);
      if (--core_->senders == 0) core_->waits.wake_all(woken);
    }
    core_.reset();
  }

 private:
  std::shared_ptr<detail::Core<T>> core_;
};

namespace detail {
// Ends the channel as the receiver's `close` does, outside the lock.
template <class T>
void end(Core<T>& core) {
  std::deque<T> dropped;
  {
    wait_list::Woken woken;
    std::lock_guard lock(core.mu);
    core.receiver_alive = false;
    dropped.swap(core.items);
    core.waits.wake_all(woken);
  }
}
}  // namespace detail

// Ends a channel from outside its receiver: later sends fail, what is queued is discarded and the
// receiver's next `recv` reports `Closed`, as if it had closed. Holds the channel weakly: nothing
// once it is gone.
template <class T>
class Closer {
 public:
  Closer() = default;
  explicit Closer(std::weak_ptr<detail::Core<T>> core) : core_(std::move(core)) {}
  void close() const {
    if (auto core = core_.lock()) detail::end(*core);
  }
  // Whether the channel still takes items (its receiver is there).
  bool open() const {
    auto core = core_.lock();
    if (!core) return false;
    std::lock_guard lock(core->mu);
    return core->receiver_alive;
  }

 private:
  std::weak_ptr<detail::Core<T>> core_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::Core<T>> core) : core_(std::move(core)) {}
  Receiver(Receiver&& o) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      close();
      core_ = std::move(o.core_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // The next item, waiting while the queue is empty and a sender remains.
  boost::asio::awaitable<std::expected<T, RecvError>> recv() {
    std::shared_ptr<detail::Core<T>> core = core_;
    if (!core) co_return std::unexpected(RecvError::Closed);
    std::shared_ptr<void> keep = core;
    auto* c = core.get();
    auto ready = [c] { return !c->items.empty() || c->senders == 0 || !c->receiver_alive; };
    for (;;) {
      {
        std::lock_guard lock(c->mu);
        if (!c->receiver_alive) co_return std::unexpected(RecvError::Closed);
        if (!c->items.empty()) {
          T item = std::move(c->items.front());
          c->items.pop_front();
          ++c->taken;
          co_return item;
        }
        if (c->senders == 0) co_return std::unexpected(RecvError::Closed);
      }
      auto op = c->waits.park(c->mu, keep, ready);
      const bool woken = co_await std::move(op);
      if (!woken) co_return std::unexpected(RecvError::Cancelled);
    }
  }

  // True when `recv` would complete at once: an item is queued or the queue has ended.
  bool ready() const {
    if (!core_) return true;
    std::lock_guard lock(core_->mu);
    return !core_->items.empty() || core_->senders == 0 || !core_->receiver_alive;
  }

  // Waits until `ready()`, taking nothing; false when the wait was cancelled.
  boost::asio::awaitable<bool> wait_ready() {
    std::shared_ptr<detail::Core<T>> core = core_;
    if (!core) co_return true;
    std::shared_ptr<void> keep = core;
    auto* c = core.get();
    auto ready = [c] { return !c->items.empty() || c->senders == 0 || !c->receiver_alive; };
    for (;;) {
      {
        std::lock_guard lock(c->mu);
        if (ready()) co_return true;
      }
      auto op = c->waits.park(c->mu, keep, ready);
      if (!co_await std::move(op)) co_return false;
    }
  }

  // The next item if one is queued.
  std::optional<T> try_recv() {
    if (!core_) return std::nullopt;
    std::lock_guard lock(core_->mu);
    if (core_->items.empty()) return std::nullopt;
    std::optional<T> out(std::move(core_->items.front()));
    core_->items.pop_front();
    ++core_->taken;
    return out;
  }

  std::size_t size() const {
    if (!core_) return 0;
    std::lock_guard lock(core_->mu);
    return core_->items.size();
  }

  // Gives back an item taken from this receiver that its reader could not hand on (the reader
  // stopped waiting as it came): it goes first again, ahead of what was sent meanwhile, and the
  // receives waiting look again. Dropped once the receiver is closed.
  void put_back(T item) {
    if (!core_) return;
    wait_list::Woken woken;
    std::lock_guard lock(core_->mu);
    if (!core_->receiver_alive) return;
    core_->items.push_front(std::move(item));
    if (core_->taken > 0) --core_->taken;
    core_->waits.wake_all(woken);
  }

  // Stops receiving: later sends fail, queued items are discarded.
  void close() {
    if (!core_) return;
    detail::end(*core_);
    core_.reset();
  }

  // What ends this channel from elsewhere (see `Closer`).
  Closer<T> closer() const { return Closer<T>(core_); }

 private:
  std::shared_ptr<detail::Core<T>> core_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto core = std::make_shared<detail::Core<T>>();
  return {Sender<T>(core), Receiver<T>(core)};
}

}  // namespace qz_core::utils::sync::unbounded_queue
