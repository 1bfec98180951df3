// A one-shot reply slot: one waiter receives one answer, a "closed" when the answering end is
// dropped without answering, or a timeout.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/steady_timer.hpp>

#include "qz-core/src/utils/sync/completion.hpp"

namespace qz_core::utils::sync::reply {

enum class ReplyFailure { Closed, Timeout };

template <class T>
class ReplySlot : public std::enable_shared_from_this<ReplySlot<T>> {
 public:
  explicit ReplySlot(boost::asio::any_io_executor ex) : fallback_(ex), timer_(ex) {}

  // Stores the reply (a second one is ignored) and wakes the waiter.
  void set(T value) { finish(std::expected<T, ReplyFailure>(std::move(value))); }

  // No reply will come: wakes the waiter with Closed.
  void close() { finish(std::unexpected(ReplyFailure::Closed)); }

  // Completes with the reply, with Closed once it cannot come any more, or with Timeout when
  // `timeout` passes first. Only one wait per slot.
  template <class Token>
  auto async_wait(std::chrono::steady_clock::duration timeout, Token&& token) {
    return boost::asio::async_initiate<Token, void(std::expected<T, ReplyFailure>)>(
        [this, timeout](auto handler) {
          std::unique_lock lock(mutex_);
          if (done_) {
            std::expected<T, ReplyFailure> r = value_ ? std::expected<T, ReplyFailure>(std::move(*value_))
                                                      : std::unexpected(ReplyFailure::Closed);
            value_.reset();
            lock.unlock();
            completion::post_completion(std::move(handler), fallback_, std::move(r));
            return;
          }
          waiter_.emplace([h = std::move(handler), fb = fallback_](std::expected<T, ReplyFailure> r) mutable {
            completion::post_completion(std::move(h), fb, std::move(r));
          });
          timer_.expires_after(timeout);
          timer_.async_wait([self = this->shared_from_this()](boost::system::error_code) { self->on_deadline(); });
        },
        token);
  }

 private:
  // The first outcome wins: it goes to the waiter, or a reply is kept for the wait to come.
  void finish(std::expected<T, ReplyFailure> outcome) {
    std::unique_lock lock(mutex_);
    if (done_) return;
    done_ = true;
    if (waiter_) {
      auto w = std::move(*waiter_);
      waiter_.reset();
      timer_.cancel();
      lock.unlock();
      w(std::move(outcome));
      return;
    }
    if (outcome) value_.emplace(std::move(*outcome));
  }

  void on_deadline() {
    std::unique_lock lock(mutex_);
    if (!waiter_) return;  // answered or closed first
    auto w = std::move(*waiter_);
    waiter_.reset();
    lock.unlock();
    w(std::expected<T, ReplyFailure>(std::unexpected(ReplyFailure::Timeout)));
  }

  boost::asio::any_io_executor fallback_;
  std::mutex mutex_;
  boost::asio::steady_timer timer_;  // touched only under the mutex
  bool done_ = false;
  std::optional<T> value_;
  std::optional<std::move_only_function<void(std::expected<T, ReplyFailure>)>> waiter_;
};

// The answering end of a reply slot. Dropping it without an answer closes the slot, so the
// caller learns at once that no answer will come.
template <class T>
class Reply {
 public:
  Reply() = default;
  explicit Reply(std::shared_ptr<ReplySlot<T>> slot) : slot_(std::move(slot)) {}
  Reply(Reply&&) noexcept = default;
  Reply& operator=(Reply&& o) noexcept {
    if (this != &o) {
      release();
      slot_ = std::move(o.slot_);
    }
    return *this;
  }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply() { release(); }

  // Answers the request; the answer is discarded when its caller has stopped waiting.
  void send(T value) {
    if (auto s = std::exchange(slot_, nullptr)) s->set(std::move(value));
  }
  explicit operator bool() const { return slot_ != nullptr; }

 private:
  void release() {
    if (auto s = std::exchange(slot_, nullptr)) s->close();
  }
  std::shared_ptr<ReplySlot<T>> slot_;
};

}  // namespace qz_core::utils::sync::reply
