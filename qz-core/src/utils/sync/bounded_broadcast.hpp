// A broadcast channel whose sender never waits: what nobody has taken yet waits in the channel,
// bounded, never in the sender.
//
// One sender, any number of receivers. `channel<T>(capacity, max_bytes, size_of)` returns the
// sender and an *inactive* handle: it keeps the channel open but receives nothing; every reader
// gets an active receiver from it (`activate()`), which sees every value sent after that moment,
// in order. A send never waits:
//   - the channel holds at most `capacity` values and, when a byte bound is given, at most
//     `max_bytes` bytes of them as `size_of` counts them (the newest value is held whatever its
//     size); a value is held until every receiver that was active when it was sent has taken or
//     given it up; a send beyond a bound drops the oldest values first, which the receivers that
//     had not taken them then never see, and says so (the number of values dropped);
//   - while no receiver is active, values are held (as many, the oldest dropped first) for the
//     first receiver activated (so a reply that arrives before anybody listens is not lost),
//     unless the send says nobody needs it held (`Hold::No`: another consumer took it);
//   - a send fails, handing the value back, once the channel is closed: no receiver or inactive
//     handle is left, or `close()` was called on any handle.
// When the sender is gone (or the channel is closed), receivers take what is held for them and
// then see `Closed`.
//
//   auto [tx, idle] = bounded_broadcast::channel<Frame>(65535, 4 << 20, &bytes_of);
//   auto rx = idle.activate();
//   auto sent = tx.send(frame);          // std::expected<std::size_t (dropped), SendError<Frame>>
//   auto f = co_await rx.recv();         // std::expected<Frame, RecvError>
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "qz-core/src/utils/sync/wait_list.hpp"

namespace qz_core::utils::sync::bounded_broadcast {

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
  std::size_t bytes;   // its size as the channel counts it
};

template <class T>
struct Core {
  Core(std::size_t cap, std::size_t max_bytes, std::size_t (*size_of)(const T&))
      : capacity(cap == 0 ? 1 : cap), max_bytes(size_of ? max_bytes : 0), size_of(size_of) {}
  std::mutex mu;
  wait_list::WaitList waits;  // the receivers park here
  std::deque<Slot<T>> slots;
  std::uint64_t head = 0;  // sequence number of slots.front()
  std::size_t capacity;
  std::size_t max_bytes;             // 0: no byte bound
  std::size_t (*size_of)(const T&);  // what a value weighs (with a byte bound)
  std::size_t bytes = 0;             // the weight of the slots held
  std::size_t active = 0;
  std::size_t inactive = 0;
  // Slots sent while no receiver was active, held for the next receiver activated (then every
  // slot is one of them).
  std::size_t held = 0;
  bool sender_alive = true;
  bool closed = false;  // close() was called

  std::uint64_t tail() const { return head + slots.size(); }
  // Nobody can receive any more.
  bool shut() const { return closed || (active == 0 && inactive == 0); }
  void pop_front() {
    bytes -= slots.front().bytes;
    slots.pop_front();
    ++head;
  }
  void trim() {
    if (held > 0) return;
    while (!slots.empty() && slots.front().unread == 0) pop_front();
  }
};

}  // namespace detail

template <class T>
class Receiver;

// Whether a value sent while no receiver is active is held for the first one.
enum class Hold : std::uint8_t { Yes, No };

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

  // A receiver that sees every value sent from now on (and, the first after a time without
  // one, the values held meanwhile).
  Receiver<T> activate() const { return Receiver<T>(core_); }

  // How many bytes of values the channel holds now (0 without a byte bound).
  std::size_t bytes() const {
    if (!core_) return 0;
    std::lock_guard lock(core_->mu);
    return core_->bytes;
  }

  // Closes the channel for everybody: later sends fail; receivers take what is held for them,
  // then see Closed.
  void close() const {
    if (!core_) return;
    wait_list::Woken woken;
    std::lock_guard lock(core_->mu);
    core_->closed = true;
    core_->waits.wake_all(woken);
  }

  void reset() {
    if (!core_) return;
    {
      wait_list::Woken woken;
      std::lock_guard lock(core_->mu);
      --core_->inactive;
      core_->waits.wake_all(woken);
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
    auto& c = *core_;
    ++c.active;
    next_ = c.tail();
    if (c.held > 0) {  // the first receiver after a time without one takes what was held
      for (auto& slot : c.slots) slot.unread = 1;
      c.held = 0;
      next_ = c.head;
    }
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

  // The next value without waiting (`Empty` when nothing is held yet). A receiver the channel
  // ran ahead of goes on with the oldest value still held.
  std::expected<T, RecvError> try_recv() {
    if (!core_) return std::unexpected(RecvError::Closed);
    std::lock_guard lock(core_->mu);
    auto& c = *core_;
    next_ = std::max(next_, c.head);
    if (next_ < c.tail()) {
      auto& slot = c.slots[next_ - c.head];
      ++next_;
      T out = --slot.unread == 0 ? std::move(slot.value) : slot.value;
      c.trim();
      return out;
    }
    if (!c.sender_alive || c.closed) return std::unexpected(RecvError::Closed);
    return std::unexpected(RecvError::Empty);
  }

  // Gives up this receiver: what it has not taken no longer holds room.
  void reset() {
    if (!core_) return;
    {
      wait_list::Woken woken;
      std::lock_guard lock(core_->mu);
      auto& c = *core_;
      for (auto s = std::max(next_, c.head); s < c.tail(); ++s) --c.slots[s - c.head].unread;
      --c.active;
      c.trim();
      c.waits.wake_all(woken);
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

  // Hands `value` to every active receiver (or, unless `hold` is No, holds it for the next
  // one), at once; a channel at a bound first drops its oldest values. Returns how many values
  // were dropped; fails with the value once the channel is closed.
  std::expected<std::size_t, SendError<T>> send(T value, Hold hold = Hold::Yes) const {
    if (!core_) return std::unexpected(SendError<T>{std::move(value)});
    std::deque<detail::Slot<T>> released;  // destroyed outside the lock
    wait_list::Woken woken;
    std::lock_guard lock(core_->mu);
    auto& c = *core_;
    if (c.shut()) {
      if (c.active == 0) {  // nobody can take what is held any more
        released.swap(c.slots);
        c.head += released.size();
        c.held = 0;
        c.bytes = 0;
      }
      return std::unexpected(SendError<T>{std::move(value)});
    }
    if (c.active == 0 && hold == Hold::No) return 0;
    const std::size_t bytes = c.size_of ? c.size_of(value) : 0;
    std::size_t dropped = 0;
    // Somebody has not taken what is held (a slot everybody took is trimmed at once).
    while (!c.slots.empty() && (c.slots.size() >= c.capacity || (c.max_bytes > 0 && c.bytes + bytes > c.max_bytes))) {
      released.push_back(std::move(c.slots.front()));
      c.pop_front();
      if (c.held > 0) --c.held;
      ++dropped;
    }
    c.slots.push_back(detail::Slot<T>{std::move(value), c.active, bytes});
    c.bytes += bytes;
    if (c.active == 0) ++c.held;
    c.waits.wake_all(woken);
    return dropped;
  }

  // How many values the channel holds now.
  std::size_t len() const {
    if (!core_) return 0;
    std::lock_guard lock(core_->mu);
    return core_->slots.size();
  }
  // How many bytes of values it holds now (0 without a byte bound).
  std::size_t bytes() const {
    if (!core_) return 0;
    std::lock_guard lock(core_->mu);
    return core_->bytes;
  }

  void reset() {
    if (!core_) return;
    {
      wait_list::Woken woken;
      std::lock_guard lock(core_->mu);
      core_->sender_alive = false;
      core_->waits.wake_all(woken);
    }
    core_.reset();
  }

 private:
  std::shared_ptr<detail::Core<T>> core_;
};

// A channel of at most `capacity` values and, when `size_of` is given, `max_bytes` bytes (0: no
// byte bound).
template <class T>
std::pair<Sender<T>, Inactive<T>> channel(std::size_t capacity, std::size_t max_bytes = 0,
                                          std::size_t (*size_of)(const T&) = nullptr) {
  auto core = std::make_shared<detail::Core<T>>(capacity, max_bytes, size_of);
  return {Sender<T>(core), Inactive<T>(core)};
}

}  // namespace qz_core::utils::sync::bounded_broadcast
