// A lossless broadcast channel whose sender waits: for room, and for someone to listen.
//
// One sender, any number of receivers. `channel<T>(capacity)` returns the sender and an
// *inactive* handle: it keeps the channel open but receives nothing; every reader gets an
// active receiver from it (`activate()`), which sees every value sent after that moment, in
// order. Nothing is ever dropped to make room:
//   - a send waits while `capacity` values are held (a value is held until every receiver that
//     was active when it was sent has taken or given it up);
//   - a send waits while no receiver is active, and the value then goes to the first receiver
//     activated (so a reply that arrives before anybody listens is not lost);
//   - a send fails, handing the value back, once the channel is closed: no receiver or
//     inactive handle is left, or `close()` was called on any handle.
// When the sender is gone (or the channel is closed), receivers take what is held for them
// and then see `Closed`.
//
//   auto [tx, idle] = waiting_broadcast::channel<Frame>(65535);
//   auto rx = idle.activate();
//   co_await tx.send(frame);             // std::expected<void, SendError<Frame>>
//   auto f = co_await rx.recv();         // std::expected<Frame, RecvError>
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "qz-core/src/utils/sync/wait_list.hpp"

namespace qz_core::utils::sync::waiting_broadcast {

struct BroadcastTexts {
  static constexpr const char* text = "sending into a closed channel";
  static constexpr const char* debug = "SendError(..)";
};
// A refused value: the channel is closed.
template <class T>
using SendError = wait_list::Refused<T, BroadcastTexts>;
// Closed: the sender is gone (or the channel was closed) and nothing is held for this receiver.
using wait_list::RecvError;
using wait_list::text;

namespace detail {

template <class T>
struct Slot {
  T value;
  std::size_t unread;  // active receivers that have not taken it yet
};

template <class T>
struct Core {
  explicit Core(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}
  std::mutex mu;
  wait_list::WaitList waits;  // the sender and the receivers park here
  std::deque<Slot<T>> slots;
  std::uint64_t head = 0;  // sequence number of slots.front()
  std::size_t capacity;
  std::size_t active = 0;
  std::size_t inactive = 0;
  bool sender_alive = true;
  bool closed = false;  // close() was called

  std::uint64_t tail() const { return head + slots.size(); }
  // Nobody can receive any more.
  bool shut() const { return closed || (active == 0 && inactive == 0); }
  void trim() {
    while (!slots.empty() && slots.front().unread == 0) {
      slots.pop_front();
      ++head;
    }
  }
};

}  // namespace detail

template <class T>
class Receiver;

// Keeps the channel open and mints receivers; receives nothing itself.
template <class T>
class Inactive {
 public:
  Inactive() = default;
  explicit Inactive(std::shared_ptr<detail::Core<T>> core) : core_(std::move(core)) {
    if (core_) {
      std::lock_guard lock(core_->mu);
      ++core_->inactive;
    }
  }
  Inactive(const Inactive& o) : Inactive(o.core_) {}
  Inactive(Inactive&& o) noexcept : core_(std::move(o.core_)) {}
  Inactive& operator=(Inactive o) noexcept {
    std::swap(core_, o.core_);
    return *this;
  }
  ~Inactive() { reset(); }

  // A receiver that sees every value sent from now on.
  Receiver<T> activate() const { return Receiver<T>(core_); }

  // Closes the channel for everybody: waiting and later sends fail; receivers take what is
  // held for them, then see Closed.
  void close() const {
    if (!core_) return;
    std::lock_guard lock(core_->mu);
    core_->closed = true;
    core_->waits.wake_all();
  }

  void reset() {
    if (!core_) return;
    {
      std::lock_guard lock(core_->mu);
      --core_->inactive;
      core_->waits.wake_all();
    }
    core_.reset();
  }

 private:
  std::shared_ptr<detail::Core<T>> core_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::Core<T>> core) : core_(std::move(core)) {
    if (!core_) return;
    std::lock_guard lock(core_->mu);
    ++core_->active;
    next_ = core_->tail();
    core_->waits.wake_all();  // a sender may wait for a receiver
  }
  Receiver(Receiver&& o) noexcept : core_(std::move(o.core_)), next_(o.next_) {}
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      reset();
      core_ = std::move(o.core_);
      next_ = o.next_;
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { reset(); }

  // The next value, waiting while none is held for this receiver and the channel is open.
  boost::asio::awaitable<std::expected<T, RecvError>> recv() {
    std::shared_ptr<detail::Core<T>> core = core_;
    if (!core) co_return std::unexpected(RecvError::Closed);
    std::shared_ptr<void> keep = core;
    auto* c = core.get();
    const std::uint64_t* next = &next_;
    auto ready = [c, next] { return *next < c->tail() || !c->sender_alive || c->closed; };
    for (;;) {
      if (auto v = try_recv(); v || v.error() != RecvError::Empty) co_return v;
      auto op = c->waits.park(c->mu, keep, ready);
      const bool woken = co_await std::move(op);
      if (!woken) co_return std::unexpected(RecvError::Cancelled);
    }
  }

  // The next value without waiting (`Empty` when nothing is held yet).
  std::expected<T, RecvError> try_recv() {
    if (!core_) return std::unexpected(RecvError::Closed);
    std::lock_guard lock(core_->mu);
    auto& c = *core_;
    if (next_ < c.tail()) {
      auto& slot = c.slots[next_ - c.head];
      ++next_;
      T out = --slot.unread == 0 ? std::move(slot.value) : slot.value;
      const bool was_full = c.slots.size() >= c.capacity;
      c.trim();
      if (was_full && c.slots.size() < c.capacity) c.waits.wake_all();  // room for the sender
      return out;
    }
    if (!c.sender_alive || c.closed) return std::unexpected(RecvError::Closed);
    return std::unexpected(RecvError::Empty);
  }

  // Gives up this receiver: what it has not taken no longer holds room.
  void reset() {
    if (!core_) return;
    {
      std::lock_guard lock(core_->mu);
      auto& c = *core_;
      for (auto s = std::max(next_, c.head); s < c.tail(); ++s) --c.slots[s - c.head].unread;
      --c.active;
      c.trim();
      c.waits.wake_all();
    }
    core_.reset();
  }

 private:
  std::shared_ptr<detail::Core<T>> core_;
  std::uint64_t next_ = 0;
};

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::Core<T>> core) : core_(std::move(core)) {}
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&& o) noexcept {
    if (this != &o) {
      reset();
      core_ = std::move(o.core_);
    }
    return *this;
  }
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  ~Sender() { reset(); }

  // Hands `value` to every active receiver, waiting for room and for an active receiver;
  // fails with the value once the channel is closed (or the wait is cancelled).
  boost::asio::awaitable<std::expected<void, SendError<T>>> send(T value) const {
    std::shared_ptr<detail::Core<T>> core = core_;
    if (!core) co_return std::unexpected(SendError<T>{std::move(value)});
    std::shared_ptr<void> keep = core;
    auto* c = core.get();
    auto ready = [c] { return c->shut() || (c->active > 0 && c->slots.size() < c->capacity); };
    for (;;) {
      {
        std::lock_guard lock(c->mu);
        if (c->shut()) break;
        if (c->active > 0 && c->slots.size() < c->capacity) {
          c->slots.push_back(detail::Slot<T>{std::move(value), c->active});
          c->waits.wake_all();
          co_return std::expected<void, SendError<T>>{};
        }
      }
      auto op = c->waits.park(c->mu, keep, ready);
      const bool woken = co_await std::move(op);
      if (!woken) break;
    }
    co_return std::unexpected(SendError<T>{std::move(value)});
  }

  // How many values the channel holds now.
  std::size_t len() const {
    if (!core_) return 0;
    std::lock_guard lock(core_->mu);
    return core_->slots.size();
  }

  void reset() {
    if (!core_) return;
    {
      std::lock_guard lock(core_->mu);
      core_->sender_alive = false;
      core_->waits.wake_all();
    }
    core_.reset();
  }

 private:
  std::shared_ptr<detail::Core<T>> core_;
};

template <class T>
std::pair<Sender<T>, Inactive<T>> channel(std::size_t capacity) {
  auto core = std::make_shared<detail::Core<T>>(capacity);
  return {Sender<T>(core), Inactive<T>(core)};
}

}  // namespace qz_core::utils::sync::waiting_broadcast
