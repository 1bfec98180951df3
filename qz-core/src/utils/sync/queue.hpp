// A bounded, lossless queue for coroutines.
//
// Many senders, one receiver. Items leave in arrival order; a sender that finds the queue full
// waits, in arrival order with the other waiting senders (back-pressure instead of a dropped
// item). The queue ends for the receiver when the senders are closed (after it has drained what
// is queued) and for the senders when the receiver is closed (what is still queued is dropped,
// outside the lock). Completions run on the waiting coroutine's own executor; the executor given
// at construction serves completions that have none.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>

#include "qz-core/src/utils/sync/completion.hpp"

namespace qz_core::utils::sync::queue {

template <class T>
class BoundedQueue {
 public:
  BoundedQueue(boost::asio::any_io_executor ex, std::size_t capacity)
      : fallback_(std::move(ex)), capacity_(capacity == 0 ? 1 : capacity) {}
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  // Completes with true once the item is queued, or with false (the item dropped) when the
  // receiver has stopped, also while waiting for room.
  template <class Token>
  auto async_push(T item, Token&& token) {
    return boost::asio::async_initiate<Token, void(bool)>(
        [this](auto handler, T item) {
          std::unique_lock lock(mutex_);
          if (receiver_closed_) {
            lock.unlock();
            { T dropped = std::move(item); }
            completion::post_completion(std::move(handler), fallback_, false);
            return;
          }
          if (receiver_) {
            // A waiting receiver means the queue is empty: hand the item over directly.
            auto r = std::move(*receiver_);
            receiver_.reset();
            lock.unlock();
            r(std::optional<T>(std::move(item)));
            completion::post_completion(std::move(handler), fallback_, true);
            return;
          }
          if (items_.size() < capacity_ && senders_.empty()) {
            items_.push_back(std::move(item));
            lock.unlock();
            completion::post_completion(std::move(handler), fallback_, true);
            return;
          }
          senders_.push_back(WaitingSender{std::move(item), [h = std::move(handler), fb = fallback_](bool ok) mutable {
                                             completion::post_completion(std::move(h), fb, ok);
                                           }});
        },
        token, std::move(item));
  }

  // Completes with the oldest item, or with nothing once the senders are closed and the queue
  // is drained, or the receiver is closed.
  template <class Token>
  auto async_pop(Token&& token) {
    return boost::asio::async_initiate<Token, void(std::optional<T>)>(
        [this](auto handler) {
          std::unique_lock lock(mutex_);
          std::optional<T> out;
          std::move_only_function<void(bool)> wake;
          if (!items_.empty()) {
            out.emplace(std::move(items_.front()));
            items_.pop_front();
            if (!senders_.empty()) {
              items_.push_back(std::move(senders_.front().item));
              wake = std::move(senders_.front().wake);
              senders_.pop_front();
            }
          } else if (!senders_.empty()) {
            out.emplace(std::move(senders_.front().item));
            wake = std::move(senders_.front().wake);
            senders_.pop_front();
          } else if (!senders_closed_ && !receiver_closed_) {
            receiver_.emplace([h = std::move(handler), fb = fallback_](std::optional<T> v) mutable {
              completion::post_completion(std::move(h), fb, std::move(v));
            });
            return;
          }
          lock.unlock();
          if (wake) wake(true);
          completion::post_completion(std::move(handler), fallback_, std::move(out));
        },
        token);
  }

  // Every sender is gone: the receiver drains the queue, then sees its end.
  void close_senders() {
    std::unique_lock lock(mutex_);
    senders_closed_ = true;
    if (receiver_ && items_.empty() && senders_.empty()) {
      auto r = std::move(*receiver_);
      receiver_.reset();
      lock.unlock();
      r(std::nullopt);
    }
  }

  // The receiver stops: queued items are dropped, waiting senders complete with false and
  // later pushes fail at once.
  void close_receiver() {
    std::deque<T> dropped;
    std::deque<WaitingSender> waiting;
    std::optional<std::move_only_function<void(std::optional<T>)>> receiver;
    {
      std::lock_guard lock(mutex_);
      receiver_closed_ = true;
      dropped.swap(items_);
      waiting.swap(senders_);
      receiver.swap(receiver_);
    }
    dropped.clear();
    for (auto& w : waiting) {
      { T item = std::move(w.item); }
      w.wake(false);
    }
    if (receiver) (*receiver)(std::nullopt);
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }
  std::size_t waiting_senders() const {
    std::lock_guard lock(mutex_);
    return senders_.size();
  }
  std::size_t capacity() const { return capacity_; }
  // True once the receiver has stopped: every later push fails.
  bool receiver_closed() const {
    std::lock_guard lock(mutex_);
    return receiver_closed_;
  }

 private:
  struct WaitingSender {
    T item;
    std::move_only_function<void(bool)> wake;
  };

  boost::asio::any_io_executor fallback_;
  std::size_t capacity_;
  mutable std::mutex mutex_;
  std::deque<T> items_;
  std::deque<WaitingSender> senders_;
  std::optional<std::move_only_function<void(std::optional<T>)>> receiver_;
  bool senders_closed_ = false;
  bool receiver_closed_ = false;
};

}  // namespace qz_core::utils::sync::queue
