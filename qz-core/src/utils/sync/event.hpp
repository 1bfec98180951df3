// A one-shot event for the coroutines of one single-threaded executor: `set` once, any number
// of waits.
//
// Not thread-safe by itself: `set` and `wait` are called on the executor's thread (post a call
// of `set` there from elsewhere). A wait that is cancelled through its cancellation slot
// completes with `operation_aborted`; the event itself stays as it was.
#pragma once

#include <functional>
#include <list>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace qz_core::utils::sync::event {

namespace asio = boost::asio;

class Event : public std::enable_shared_from_this<Event> {
 public:
  static std::shared_ptr<Event> make() { return std::make_shared<Event>(); }

  bool is_set() const { return set_; }

  // Runs `f` when the event is set (at once when it is set already).
  void on_set(std::function<void()> f) {
    if (set_) {
      f();
      return;
    }
    hooks_.push_back(std::move(f));
  }

  void set() {
    if (set_) return;
    set_ = true;
    auto hooks = std::move(hooks_);
    hooks_.clear();
    for (auto& h : hooks) h();
    // Nodes stay in place (cancellation slots may still point at them); waiters move out.
    for (auto& w : waiters_) {
      if (!w) continue;
      auto h = std::move(w);
      w = nullptr;
      h(boost::system::error_code{});
    }
  }

  // Completes with no error once the event is set, or with operation_aborted when cancelled.
  template <class Token>
  auto async_wait(Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code)>(
        [self = shared_from_this()](auto handler) {
          auto ex = asio::get_associated_executor(handler);
          if (self->set_) {
            asio::post(ex, [h = std::move(handler)]() mutable { std::move(h)(boost::system::error_code{}); });
            return;
          }
          auto slot = asio::get_associated_cancellation_slot(handler);
          self->waiters_.emplace_back([ex, h = std::move(handler)](boost::system::error_code ec) mutable {
            asio::post(ex, [h = std::move(h), ec]() mutable { std::move(h)(ec); });
          });
          auto it = std::prev(self->waiters_.end());
          if (slot.is_connected()) {
            slot.assign([weak = std::weak_ptr<Event>(self), it](asio::cancellation_type) {
              auto s = weak.lock();
              if (!s || !*it) return;
              auto h = std::move(*it);
              *it = nullptr;
              h(asio::error::operation_aborted);
            });
          }
        },
        token);
  }

  // Waits; true when the event was set, false when the wait was cancelled.
  asio::awaitable<bool> wait() {
    if (set_) co_return true;
    boost::system::error_code ec;
    co_await async_wait(asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec;
  }

 private:
  bool set_ = false;
  std::vector<std::function<void()>> hooks_;
  std::list<std::move_only_function<void(boost::system::error_code)>> waiters_;
};

}  // namespace qz_core::utils::sync::event
