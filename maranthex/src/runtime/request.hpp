// Strategy requests and responses, and the plumbing that carries them.
//
// Every piece of work on a run's strategy goes through one task, the strategy-request task
// (request_task.hpp). Callers (the Python handles, the replay and live loops, the end of a run)
// hand it a request through the run's request function and wait for the answer:
//
//   StrategyRequest req = StrategyRequest::GetCurrentPrice{new_request_id(), exchange, symbol};
//   auto res = co_await (*send)(std::move(req));   // the StrategyResponse with req's id
//
// Requests travel through one bounded, lossless queue: a sender whose request does not fit
// waits for room (back-pressure) instead of a request being dropped. Each request carries its
// own one-shot reply slot, so a caller receives exactly the answer to its own request. The
// wait for the answer is limited (10 seconds unless the run says otherwise); it fails with
// "channel closed" as soon as the task has stopped without answering.
//
// Build a request as a named value before awaiting its call, as above: GCC 12 can destroy a
// member of a braced temporary made inside a `co_await` expression twice.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <boost/uuid/uuid.hpp>

#include "maranthex/src/models/records.hpp"
#include "maranthex/src/strategy/common.hpp"
#include "maranthex/src/trader/performance.hpp"
#include "qz-core/src/domain/exchanges/entities/currency_pair.hpp"
#include "qz-core/src/domain/exchanges/entities/market.hpp"
#include "qz-core/src/domain/exchanges/entities/mod.hpp"
#include "qz-core/src/domain/exchanges/entities/order.hpp"
#include "qz-core/src/domain/exchanges/rest_caller.hpp"
#include "qz-core/src/utils/error.hpp"

namespace maranthex::runtime::request {

inline constexpr const char* kTarget = "maranthex::runtime";
inline constexpr std::size_t kRequestQueueCapacity = 255;
inline constexpr std::chrono::seconds kResponseTimeout{10};
inline constexpr const char* kTimeoutText = "Timeout(10 secs) waiting for strategy response: deadline has elapsed";
inline constexpr const char* kClosedText = "channel closed";

namespace detail {

// Runs `handler(args...)` on the handler's associated executor (never inline), keeping that
// executor's work count up until then.
template <class Handler, class... Args>
void post_completion(Handler handler, const boost::asio::any_io_executor& fallback, Args... args) {
  auto ex = boost::asio::get_associated_executor(handler, fallback);
  auto work = boost::asio::prefer(ex, boost::asio::execution::outstanding_work.tracked);
  boost::asio::post(std::move(work), [h = std::move(handler), ... a = std::move(args)]() mutable {
    std::move(h)(std::move(a)...);
  });
}

}  // namespace detail

// ---- The bounded, lossless queue -------------------------------------------------------------
//
// Many senders, one receiver. Items leave in arrival order; a sender that finds the queue full
// waits, in arrival order with the other waiting senders. The queue ends for the receiver when
// the senders are closed (after it has drained what is queued) and for the senders when the
// receiver is closed (what is still queued is dropped, outside the lock).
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
            detail::post_completion(std::move(handler), fallback_, false);
            return;
          }
          if (receiver_) {
            // A waiting receiver means the queue is empty: hand the item over directly.
            auto r = std::move(*receiver_);
            receiver_.reset();
            lock.unlock();
            r(std::optional<T>(std::move(item)));
            detail::post_completion(std::move(handler), fallback_, true);
            return;
          }
          if (items_.size() < capacity_ && senders_.empty()) {
            items_.push_back(std::move(item));
            lock.unlock();
            detail::post_completion(std::move(handler), fallback_, true);
            return;
          }
          senders_.push_back(WaitingSender{std::move(item), [h = std::move(handler), fb = fallback_](bool ok) mutable {
                                             detail::post_completion(std::move(h), fb, ok);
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
              detail::post_completion(std::move(h), fb, std::move(v));
            });
            return;
          }
          lock.unlock();
          if (wake) wake(true);
          detail::post_completion(std::move(handler), fallback_, std::move(out));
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

// ---- The one-shot reply slot -----------------------------------------------------------------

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
            detail::post_completion(std::move(handler), fallback_, std::move(r));
            return;
          }
          waiter_.emplace([h = std::move(handler), fb = fallback_](std::expected<T, ReplyFailure> r) mutable {
            detail::post_completion(std::move(h), fb, std::move(r));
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

// One queued request with its reply slot.
template <class Req, class Resp>
struct Envelope {
  Req request;
  Reply<Resp> reply;
};

// ---- The request function and the receiving end ----------------------------------------------

template <class Req, class Resp>
class RequestReceiver;

// Sends one request and waits for its answer. Copies share one sender registration; when the
// last copy (and every call in progress) is gone, the receiver sees the end of the queue.
template <class Req, class Resp>
class RequestFunction {
 public:
  using Queue = BoundedQueue<Envelope<Req, Resp>>;

  RequestFunction(std::shared_ptr<Queue> queue, std::chrono::steady_clock::duration timeout)
      : registration_(std::make_shared<Registration>(std::move(queue))), timeout_(timeout) {}

  // The wait for the answer starts once the request is queued. Fails with "channel closed"
  // when the task has stopped (or stops) without answering, and with the timeout text when
  // `timeout` passes first; a request already queued is still handled after its caller timed
  // out, and its answer is discarded.
  boost::asio::awaitable<qz_core::utils::Expected<Resp>> operator()(Req request) const {
    return call(registration_, timeout_, std::move(request));
  }

  std::chrono::steady_clock::duration timeout() const { return timeout_; }
  // Requests queued and not yet taken by the receiver (waiting senders included).
  std::size_t queued() const {
    const auto& q = *registration_->queue;
    return q.size() + q.waiting_senders();
  }

 private:
  struct Registration {
    std::shared_ptr<Queue> queue;
    explicit Registration(std::shared_ptr<Queue> q) : queue(std::move(q)) {}
    ~Registration() { queue->close_senders(); }
  };

  // Holds its own share of the registration, so the call stays valid whatever happens to the
  // function object it was made from.
  static boost::asio::awaitable<qz_core::utils::Expected<Resp>> call(std::shared_ptr<Registration> reg,
                                                                    std::chrono::steady_clock::duration timeout,
                                                                    Req request) {
    auto ex = co_await boost::asio::this_coro::executor;
    auto slot = std::make_shared<ReplySlot<Resp>>(ex);
    // Built as a named value: the envelope owns the reply end and must be moved, never copied
    // or destroyed twice, on its way into the queue.
    Envelope<Req, Resp> envelope{std::move(request), Reply<Resp>(slot)};
    bool queued = co_await reg->queue->async_push(std::move(envelope), boost::asio::use_awaitable);
    if (!queued) co_return qz_core::utils::make_error(kClosedText);
    auto r = co_await slot->async_wait(timeout, boost::asio::use_awaitable);
    if (r) co_return std::move(*r);
    co_return qz_core::utils::make_error(r.error() == ReplyFailure::Timeout ? kTimeoutText : kClosedText);
  }

  std::shared_ptr<Registration> registration_;
  std::chrono::steady_clock::duration timeout_;
};

// The task's end of the queue. Dropping it (or `close`) stops the queue for the senders: what
// is still queued is dropped, closing those reply slots.
template <class Req, class Resp>
class RequestReceiver {
 public:
  using Queue = BoundedQueue<Envelope<Req, Resp>>;
  explicit RequestReceiver(std::shared_ptr<Queue> q) : queue_(std::move(q)) {}
  RequestReceiver(RequestReceiver&&) noexcept = default;
  RequestReceiver& operator=(RequestReceiver&&) noexcept = default;
  ~RequestReceiver() { close(); }

  // The next request, or nothing once every sender is gone and the queue is drained.
  boost::asio::awaitable<std::optional<Envelope<Req, Resp>>> next() {
    co_return co_await queue_->async_pop(boost::asio::use_awaitable);
  }
  void close() {
    if (queue_) std::exchange(queue_, nullptr)->close_receiver();
  }
  const Queue* queue() const { return queue_.get(); }

 private:
  std::shared_ptr<Queue> queue_;
};

template <class Req, class Resp>
struct RequestChannel {
  RequestFunction<Req, Resp> send;
  RequestReceiver<Req, Resp> receiver;
};

// A new queue with its request function and receiver. `ex` is used only where a completion
// has no executor of its own.
template <class Req, class Resp>
RequestChannel<Req, Resp> make_request_channel(boost::asio::any_io_executor ex,
                                               std::size_t capacity = kRequestQueueCapacity,
                                               std::chrono::steady_clock::duration timeout = kResponseTimeout) {
  auto queue = std::make_shared<BoundedQueue<Envelope<Req, Resp>>>(std::move(ex), capacity);
  return RequestChannel<Req, Resp>{RequestFunction<Req, Resp>(queue, timeout), RequestReceiver<Req, Resp>(queue)};
}

// ---- Strategy requests and responses -------------------------------------------------------------

using qz_core::domain::exchanges::entities::CurrencyPair;
using qz_core::domain::exchanges::entities::Exchange;
using qz_core::domain::exchanges::entities::OrderSide;
using qz_core::domain::exchanges::entities::market::UnifiedOrderUpdate;
using qz_core::domain::exchanges::rest_caller::OrderResponse;
using RequestId = boost::uuids::uuid;
// One data row: column name to text.
using Row = std::map<std::string, std::string>;

// A fresh random (version 4) id for one request.
RequestId new_request_id();

// What the strategy-request task is asked to do. Every request carries an id, drawn at random
// by its sender; the answer carries the same id.
struct StrategyRequest {
  struct Update {
    RequestId id;
    Row update;
    Exchange exchange;
    CurrencyPair symbol;
  };
  struct HandleOrderUpdate {
    RequestId id;
    UnifiedOrderUpdate update;
  };
  struct Open {
    RequestId id;
    OrderSide side;
    double quantity;
    std::optional<double> limit;
    std::optional<double> take_profit;
    std::optional<double> stop_loss;
    CurrencyPair symbol;
    Exchange exchange;
  };
  struct Order {
    RequestId id;
    strategy::common::OrderParams params;
  };
  struct Cancel {
    RequestId id;
    std::string order_id;
    Exchange exchange;
    CurrencyPair symbol;
  };
  struct Close {
    RequestId id;
    OrderSide order_side;
    double quantity;
    Exchange exchange;
    CurrencyPair symbol;
  };
  struct GetCurrentAvailableBalance {
    RequestId id;
    Exchange exchange;
    CurrencyPair symbol;
  };
  struct GetCurrentPrice {
    RequestId id;
    Exchange exchange;
    CurrencyPair symbol;
  };
  struct Position {
    RequestId id;
    Exchange exchange;
    CurrencyPair symbol;
  };
  struct WriteBacktestResult {
    RequestId id;
  };
  // Stops the task; never answered (its caller ends with "channel closed").
  struct Shutdown {
    RequestId id;
  };

  using Value = std::variant<Update, HandleOrderUpdate, Open, Order, Cancel, Close, GetCurrentAvailableBalance,
                             GetCurrentPrice, Position, WriteBacktestResult, Shutdown>;
  Value value;

  template <class V>
    requires std::is_constructible_v<Value, V&&>
  StrategyRequest(V&& v) : value(std::forward<V>(v)) {}  // NOLINT: each variant converts

  RequestId id() const;
  std::string_view name() const;
  bool is_shutdown() const { return std::holds_alternative<Shutdown>(value); }
  // Open { id: 67e55044-10b1-426f-9247-bb680e5fe0c8, side: Buy, quantity: 1.0, limit: None, ... }
  std::string debug() const;
};

// A payload that may have failed carries the failure as its display text.
template <class T>
using Outcome = std::expected<T, std::string>;

// The answer to one request (Shutdown has none).
struct StrategyResponse {
  struct Update {
    RequestId id;
    Outcome<void> result;
  };
  struct HandleOrderUpdate {
    RequestId id;
    Outcome<void> result;
  };
  struct Open {
    RequestId id;
    Outcome<OrderResponse> result;
  };
  struct Order {
    RequestId id;
    Outcome<OrderResponse> result;
  };
  struct Cancel {
    RequestId id;
    Outcome<OrderResponse> result;
  };
  struct Close {
    RequestId id;
    Outcome<void> result;
  };
  // An error only for a symbol the trader holds no market data for.
  struct GetCurrentPrice {
    RequestId id;
    Outcome<double> price;
  };
  struct GetCurrentAvailableBalance {
    RequestId id;
    Outcome<double> result;
  };
  // An error only for a symbol the trader does not know.
  struct Position {
    RequestId id;
    Outcome<models::Position> position;
  };
  struct WriteBacktestResult {
    RequestId id;
    Outcome<statistics::Performance> result;
  };

  using Value = std::variant<Update, HandleOrderUpdate, Open, Order, Cancel, Close, GetCurrentPrice,
                             GetCurrentAvailableBalance, Position, WriteBacktestResult>;
  Value value;

  StrategyResponse() : value(Update{RequestId{}, Outcome<void>{}}) {}
  template <class V>
    requires std::is_constructible_v<Value, V&&>
  StrategyResponse(V&& v) : value(std::forward<V>(v)) {}  // NOLINT: each variant converts

  RequestId id() const;
  std::string_view name() const;
  // The failure text of the payload, when it carries one.
  std::optional<std::string> error_text() const;
};

// ---- The run's request function --------------------------------------------------------------

using StrategyRequestFunction = RequestFunction<StrategyRequest, StrategyResponse>;
using StrategyRequestReceiver = RequestReceiver<StrategyRequest, StrategyResponse>;
using StrategyEnvelope = Envelope<StrategyRequest, StrategyResponse>;
// The shared handle through which every caller of a run sends its requests.
using SendStrategyRequest = std::shared_ptr<const StrategyRequestFunction>;

// The request function of a run and the receiving end that the strategy-request task takes.
struct RuntimeChannels {
  SendStrategyRequest send_strategy_request;
  StrategyRequestReceiver strategy_req_rx;

  // `ex` serves completions that have no executor of their own.
  static RuntimeChannels create(boost::asio::any_io_executor ex, std::size_t capacity = kRequestQueueCapacity,
                                std::chrono::steady_clock::duration timeout = kResponseTimeout);
};

// Sends an Update request; any answer (also one carrying an error text) is success, a failure
// of the request function is the error.
boost::asio::awaitable<qz_core::utils::Expected<void>> strategy_update(SendStrategyRequest send, Row update,
                                                                       Exchange exchange, CurrencyPair symbol);
// Sends Shutdown; ends with "channel closed" once the task has stopped (callers ignore it).
boost::asio::awaitable<qz_core::utils::Expected<void>> shutdown(SendStrategyRequest send);

}  // namespace maranthex::runtime::request
