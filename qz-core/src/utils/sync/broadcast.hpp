// A bounded multi-producer, multi-consumer broadcast channel.
//
// Every receiver gets every message sent after it subscribed, in send order. The channel
// buffers at most `capacity` messages; a receiver that falls further behind loses the oldest
// ones and is told by how many (`Lagged`). A receive on a channel whose senders are all gone
// yields what is still buffered and then `Closed`. A send fails when nobody can receive it:
// no receiver and no keep-alive handle (a publisher keeps one so that its own sends never fail
// for want of a subscriber, without pinning the buffer).
//
// Receivers wait asynchronously (`co_await rx.recv()`); `wait_any` waits on several receivers
// at once so that a task can watch a shutdown signal and a stream together.
//
// Every message carries a stamp, drawn from the channel's `Sequence` when it is sent. Channels
// made with one shared sequence stamp their messages in one publication order, so a consumer of
// several of them can put their messages back in that order; `send_stamped` passes a message
// on to another channel with the stamp it already has, and the sequence's `issued` count says
// how many messages have been published so far.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace qz_core::utils::sync::broadcast {

enum class RecvErrorKind : std::uint8_t { Empty, Closed, Lagged };

struct RecvError {
  RecvErrorKind kind;
  std::uint64_t skipped = 0;
  std::string text() const {
    switch (kind) {
      case RecvErrorKind::Empty: return "channel empty";
      case RecvErrorKind::Closed: return "channel closed";
      case RecvErrorKind::Lagged: return "channel lagged by " + std::to_string(skipped);
    }
    return "channel error";
  }
};

// The failure of a send: no receiver is left. Carries the message back.
template <class T>
struct SendError {
  T value;
  std::string text() const { return "channel closed"; }
};

// The stamps of one or more channels: every message sent takes the next one.
class Sequence {
 public:
  // The number of stamps drawn so far, that is the next stamp (safe from any thread).
  std::uint64_t issued() const { return next_.load(std::memory_order_acquire); }
  std::uint64_t draw() { return next_.fetch_add(1, std::memory_order_acq_rel); }

 private:
  std::atomic<std::uint64_t> next_{0};
};

// A received message with its stamp.
template <class T>
struct Stamped {
  T value;
  std::uint64_t stamp = 0;
};

// One pending wait: completed once, by whichever watched channel changes first (or by anyone
// holding it, through `notify`).
class WaitState {
 public:
  void notify() {
    std::move_only_function<void()> h;
    {
      std::lock_guard lock(mutex_);
      if (ready_) return;
      ready_ = true;
      h = std::move(handler_);
    }
    if (h) h();
  }
  // Stores the completion; runs it at once if the wait was already notified.
  void set(std::move_only_function<void()> h) {
    {
      std::lock_guard lock(mutex_);
      if (!ready_) {
        handler_ = std::move(h);
        return;
      }
    }
    h();
  }

 private:
  std::mutex mutex_;
  bool ready_ = false;
  std::move_only_function<void()> handler_;
};

// Suspends the calling coroutine until `w` is notified; resumes on the coroutine's executor.
//
// The initiation is a named local that holds a plain pointer: `w` stays alive in this frame,
// and GCC 12 may destroy a temporary made inside a `co_await` expression twice.
inline boost::asio::awaitable<void> wait(std::shared_ptr<WaitState> w) {
  WaitState* state = w.get();
  auto initiate = [state](auto handler) {
    auto ex = boost::asio::get_associated_executor(handler);
    state->set([ex, h = std::move(handler)]() mutable { boost::asio::post(ex, std::move(h)); });
  };
  co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(initiate,
                                                                                      boost::asio::use_awaitable);
}

namespace detail {

template <class T>
struct Slot {
  T value;
  std::uint64_t stamp;
  std::size_t unread;  // receivers that have not taken it yet
};

template <class T>
class Core {
 public:
  Core(std::size_t capacity, std::shared_ptr<Sequence> seq)
      : sequence(seq ? std::move(seq) : std::make_shared<Sequence>()), capacity_(capacity == 0 ? 1 : capacity) {}

  std::shared_ptr<Sequence> sequence;
  std::mutex mutex;
  std::deque<Slot<T>> buffer;
  std::uint64_t head = 0;  // sequence number of buffer.front()
  std::size_t receivers = 0;
  std::size_t senders = 0;
  std::size_t keep_alive = 0;
  std::vector<std::weak_ptr<WaitState>> waiters;
  // Waits of a channel that seldom sends pile up (each wait that another channel completed
  // stays listed): expired ones are dropped once the list reaches this size.
  std::size_t prune_at = 16;
  // Copies of the tail and of whether senders remain, for checks without the mutex.
  std::atomic<std::uint64_t> tail_seen{0};
  std::atomic<bool> open_seen{false};

  std::uint64_t tail() const { return head + buffer.size(); }
  std::size_t capacity() const { return capacity_; }

  // Called with the mutex held; returns the waits to notify after unlocking.
  std::vector<std::weak_ptr<WaitState>> take_waiters() { return std::exchange(waiters, {}); }

  // Pops slots every receiver has read. Mutex held.
  void trim() {
    while (!buffer.empty() && buffer.front().unread == 0) {
      buffer.pop_front();
      ++head;
    }
  }

 private:
  std::size_t capacity_;
};

inline void notify_all(std::vector<std::weak_ptr<WaitState>>& ws) {
  for (auto& w : ws)
    if (auto s = w.lock()) s->notify();
}

}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::Core<T>> core) : core_(std::move(core)) {
    if (core_) {
      std::lock_guard lock(core_->mutex);
      ++core_->senders;
      core_->open_seen.store(true, std::memory_order_release);
    }
  }
  Sender(const Sender& o) : Sender(o.core_) {}
  Sender(Sender&& o) noexcept : core_(std::move(o.core_)) {}
  Sender& operator=(Sender o) {
    std::swap(core_, o.core_);
    return *this;
  }
  ~Sender() { release(); }

  // Publishes a copy of `value` to every receiver under the next stamp of the channel's
  // sequence; fails (drawing no stamp) when nobody can receive it.
  std::expected<void, SendError<T>> send(T value) const { return publish(std::move(value), std::nullopt); }

  // Publishes `value` under a stamp it was given elsewhere (a message passed on from another
  // channel keeps its place in the publication order).
  std::expected<void, SendError<T>> send_stamped(T value, std::uint64_t stamp) const {
    return publish(std::move(value), stamp);
  }

  // A new receiver that sees only messages sent from now on.
  Receiver<T> subscribe() const { return Receiver<T>(core_); }

 private:
  std::expected<void, SendError<T>> publish(T value, std::optional<std::uint64_t> given) const {
    if (!core_) return std::unexpected(SendError<T>{std::move(value)});
    std::vector<std::weak_ptr<WaitState>> ws;
    {
      std::lock_guard lock(core_->mutex);
      if (core_->receivers == 0 && core_->keep_alive == 0) return std::unexpected(SendError<T>{std::move(value)});
      // Drawn under the channel's lock, so the stamps of one channel rise in buffer order.
      const std::uint64_t stamp = given ? *given : core_->sequence->draw();
      if (core_->receivers > 0) {
        if (core_->buffer.size() >= core_->capacity()) {
          core_->buffer.pop_front();
          ++core_->head;
        }
        core_->buffer.emplace_back(std::move(value), stamp, core_->receivers);
        core_->tail_seen.store(core_->tail(), std::memory_order_release);
      }
      ws = core_->take_waiters();
    }
    detail::notify_all(ws);
    return {};
  }

  void release() {
    if (!core_) return;
    std::vector<std::weak_ptr<WaitState>> ws;
    {
      std::lock_guard lock(core_->mutex);
      if (--core_->senders == 0) {
        core_->open_seen.store(false, std::memory_order_release);
        ws = core_->take_waiters();
      }
    }
    detail::notify_all(ws);
    core_.reset();
  }
  std::shared_ptr<detail::Core<T>> core_;
};

// Holds a channel open for sends without reading from it.
template <class T>
class KeepAlive {
 public:
  KeepAlive() = default;
  explicit KeepAlive(std::shared_ptr<detail::Core<T>> core) : core_(std::move(core)) {
    std::lock_guard lock(core_->mutex);
    ++core_->keep_alive;
  }
  KeepAlive(const KeepAlive&) = delete;
  KeepAlive& operator=(const KeepAlive&) = delete;
  KeepAlive(KeepAlive&& o) noexcept : core_(std::move(o.core_)) {}
  KeepAlive& operator=(KeepAlive&& o) noexcept {
    std::swap(core_, o.core_);
    return *this;
  }
  ~KeepAlive() {
    if (core_) {
      std::lock_guard lock(core_->mutex);
      --core_->keep_alive;
    }
  }
  // A new receiver of the channel (only messages sent from now on).
  Receiver<T> subscribe() const { return Receiver<T>(core_); }

 private:
  std::shared_ptr<detail::Core<T>> core_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::Core<T>> core) : core_(std::move(core)) {
    if (core_) {
      std::lock_guard lock(core_->mutex);
      ++core_->receivers;
      next_ = core_->tail();
    }
  }
  Receiver(const Receiver& o) : Receiver(o.core_) {}
  Receiver(Receiver&& o) noexcept : core_(std::move(o.core_)), next_(o.next_), returned_(std::move(o.returned_)) {}
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      release();
      core_ = std::move(o.core_);
      next_ = o.next_;
      returned_ = std::move(o.returned_);
    }
    return *this;
  }
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { release(); }

  // A new receiver of the same channel that sees only messages sent from now on.
  Receiver resubscribe() const { return Receiver(core_); }

  // The next message without waiting: Empty when none is buffered and senders remain.
  std::expected<T, RecvError> try_recv() {
    return take<T>([](T&& value, std::uint64_t) { return std::move(value); });
  }

  // The next message with its stamp, as try_recv.
  std::expected<Stamped<T>, RecvError> try_recv_stamped() {
    return take<Stamped<T>>([](T&& value, std::uint64_t stamp) { return Stamped<T>{std::move(value), stamp}; });
  }

  // True when try_recv would surely report Empty (checked without the channel's lock: a message
  // sent meanwhile by another thread may not be seen yet, as with any check before a send).
  bool surely_empty() const {
    return core_ && returned_.empty() && next_ == core_->tail_seen.load(std::memory_order_acquire) &&
           core_->open_seen.load(std::memory_order_acquire);
  }

  // The stamp of the message try_recv would return, without taking it; otherwise the error
  // try_recv would report (a lag is reported, not consumed).
  std::expected<std::uint64_t, RecvError> peek_stamp() const {
    if (!core_) return std::unexpected(RecvError{RecvErrorKind::Closed});
    std::lock_guard lock(core_->mutex);
    if (!returned_.empty()) return returned_.front().stamp;
    if (next_ < core_->head) return std::unexpected(RecvError{RecvErrorKind::Lagged, core_->head - next_});
    if (next_ < core_->tail()) return core_->buffer[next_ - core_->head].stamp;
    if (core_->senders == 0) return std::unexpected(RecvError{RecvErrorKind::Closed});
    return std::unexpected(RecvError{RecvErrorKind::Empty});
  }

  // Waits for the next message (or Closed / Lagged).
  boost::asio::awaitable<std::expected<T, RecvError>> recv() {
    for (;;) {
      auto r = try_recv();
      if (r || r.error().kind != RecvErrorKind::Empty) co_return r;
      auto w = std::make_shared<WaitState>();
      if (!watch(w)) continue;
      co_await wait(std::move(w));
    }
  }

  // Registers `w` to be notified on the next change; false when something is ready already.
  bool watch(const std::shared_ptr<WaitState>& w) {
    if (!core_) return false;
    std::lock_guard lock(core_->mutex);
    if (!returned_.empty() || next_ != core_->tail() || next_ < core_->head || core_->senders == 0) return false;
    auto& ws = core_->waiters;
    if (ws.size() >= core_->prune_at) {
      std::erase_if(ws, [](const std::weak_ptr<WaitState>& x) { return x.expired(); });
      core_->prune_at = std::max<std::size_t>(16, 2 * ws.size());
    }
    ws.push_back(w);
    return true;
  }

  // Gives back a message taken from this receiver that its reader could not hand on (the reader
  // stopped waiting as it came), with its stamp: it is the next one received again, and the
  // waits on the channel look again.
  void put_back(T value, std::uint64_t stamp) {
    if (!core_) return;
    std::vector<std::weak_ptr<WaitState>> ws;
    {
      std::lock_guard lock(core_->mutex);
      returned_.push_front(Stamped<T>{std::move(value), stamp});
      ws = core_->take_waiters();
    }
    detail::notify_all(ws);
  }

  // The waits registered on the channel and not yet notified or dropped (for diagnostics).
  std::size_t registered_waits() const {
    if (!core_) return 0;
    std::lock_guard lock(core_->mutex);
    return core_->waiters.size();
  }

  // Turns this receiver into a handle that keeps the channel open and can subscribe new
  // receivers, without holding messages for itself.
  KeepAlive<T> into_keep_alive() && {
    KeepAlive<T> keep(core_);
    release();
    return keep;
  }

 private:
  void release() {
    if (!core_) return;
    {
      std::lock_guard lock(core_->mutex);
      for (auto s = std::max(next_, core_->head); s < core_->tail(); ++s) --core_->buffer[s - core_->head].unread;
      --core_->receivers;
      core_->trim();
    }
    core_.reset();
  }
  // The next message as `make(value, stamp)` builds it, the value taken out of the buffer by
  // the last receiver to read it (copied for the others).
  template <class Out, class Make>
  std::expected<Out, RecvError> take(Make make) {
    if (!core_) return std::unexpected(RecvError{RecvErrorKind::Closed});
    std::lock_guard lock(core_->mutex);
    if (!returned_.empty()) {
      Stamped<T> back = std::move(returned_.front());
      returned_.pop_front();
      return make(std::move(back.value), back.stamp);
    }
    if (next_ < core_->head) {
      auto skipped = core_->head - next_;
      next_ = core_->head;
      return std::unexpected(RecvError{RecvErrorKind::Lagged, skipped});
    }
    if (next_ < core_->tail()) {
      auto& slot = core_->buffer[next_ - core_->head];
      ++next_;
      std::expected<Out, RecvError> out =
          --slot.unread == 0 ? make(std::move(slot.value), slot.stamp) : make(T(slot.value), slot.stamp);
      core_->trim();
      return out;
    }
    if (core_->senders == 0) return std::unexpected(RecvError{RecvErrorKind::Closed});
    return std::unexpected(RecvError{RecvErrorKind::Empty});
  }

  std::shared_ptr<detail::Core<T>> core_;
  std::uint64_t next_ = 0;
  std::deque<Stamped<T>> returned_;  // given back by `put_back`, received first
};

// A channel stamped from `sequence` (a sequence of its own when none is given).
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity, std::shared_ptr<Sequence> sequence = nullptr) {
  auto core = std::make_shared<detail::Core<T>>(capacity, std::move(sequence));
  return {Sender<T>(core), Receiver<T>(core)};
}

// A channel whose only non-sending end is a keep-alive handle.
template <class T>
std::pair<Sender<T>, KeepAlive<T>> channel_kept_alive(std::size_t capacity,
                                                      std::shared_ptr<Sequence> sequence = nullptr) {
  auto core = std::make_shared<detail::Core<T>>(capacity, std::move(sequence));
  return {Sender<T>(core), KeepAlive<T>(core)};
}

// Waits until at least one of the receivers has something to report (a message, Closed or
// Lagged). The caller then polls them with try_recv in the order it prefers.
template <class... Rs>
boost::asio::awaitable<void> wait_any(Rs&... rxs) {
  auto w = std::make_shared<WaitState>();
  bool all_registered = (rxs.watch(w) && ...);
  if (!all_registered) co_return;
  co_await wait(std::move(w));
}

}  // namespace qz_core::utils::sync::broadcast
