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

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <boost/uuid/uuid.hpp>

#include "maranthex/src/models/records.hpp"
#include "maranthex/src/runtime/loop_context.hpp"
#include "maranthex/src/strategy/common.hpp"
#include "maranthex/src/trader/performance.hpp"
#include "qz-core/src/utils/error.hpp"
#include "qz-core/src/domain/exchanges/entities/currency_pair.hpp"
#include "qz-core/src/domain/exchanges/entities/market.hpp"
#include "qz-core/src/domain/exchanges/entities/mod.hpp"
#include "qz-core/src/domain/exchanges/entities/order.hpp"
#include "qz-core/src/domain/exchanges/rest_caller.hpp"
#include "qz-core/src/utils/error.hpp"
#include "qz-core/src/utils/log.hpp"
#include "qz-core/src/utils/sync/queue.hpp"
#include "qz-core/src/utils/sync/reply.hpp"

namespace maranthex::runtime::request {

inline constexpr const char* kTarget = "maranthex::runtime";
inline constexpr std::size_t kRequestQueueCapacity = 255;
inline constexpr std::chrono::seconds kResponseTimeout{10};
inline constexpr const char* kTimeoutText = "Timeout(10 secs) waiting for strategy response: deadline has elapsed";
inline constexpr const char* kClosedText = "channel closed";

using qz_core::utils::sync::queue::BoundedQueue;
using qz_core::utils::sync::reply::Reply;
using qz_core::utils::sync::reply::ReplyFailure;
using qz_core::utils::sync::reply::ReplySlot;

// Counts one request from the moment it is sent until its envelope is gone (answered, or
// dropped unanswered).
class Unanswered {
 public:
  Unanswered() = default;
  explicit Unanswered(std::shared_ptr<std::atomic<std::size_t>> count) : count_(std::move(count)) {
    if (count_) count_->fetch_add(1, std::memory_order_relaxed);
  }
  Unanswered(Unanswered&&) noexcept = default;
  Unanswered& operator=(Unanswered&& o) noexcept {
    if (this != &o) {
      release();
      count_ = std::move(o.count_);
    }
    return *this;
  }
  ~Unanswered() { release(); }

 private:
  void release() {
    if (auto c = std::exchange(count_, nullptr)) c->fetch_sub(1, std::memory_order_release);
  }
  std::shared_ptr<std::atomic<std::size_t>> count_;
};

// One queued request with its reply slot.
template <class Req, class Resp>
struct Envelope {
  Req request;
  Reply<Resp> reply;
  Unanswered counted;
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
  // How the receiving side answers a request at once, without the queue: it takes the request
  // (moving it) and answers now, or later through the awaitable; or it leaves the request alone
  // and declines.
  using Direct = std::function<std::optional<loop_context::Now<Resp>>(Req&)>;

  RequestFunction(std::shared_ptr<Queue> queue, std::chrono::steady_clock::duration timeout)
      : registration_(std::make_shared<Registration>(std::move(queue))), timeout_(timeout) {}

  // The wait for the answer starts once the request is queued. Fails with "channel closed"
  // when the task has stopped (or stops) without answering, and with the timeout text when
  // `timeout` passes first; a request already queued is still handled after its caller timed
  // out, and its answer is discarded. A request that finds the task already stopped fails with
  // "channel closed" at once; when nothing holds the receiving end either (`hold_unread`), it
  // had nowhere to go and is logged at WARN first ("Unable to send strategy_req_tx
  // SendError(<request>)").
  boost::asio::awaitable<qz_core::utils::Expected<Resp>> operator()(Req request) const {
    return call(registration_, timeout_, std::move(request));
  }

  // Requests queued and not yet taken by the receiver (waiting senders included).
  std::size_t queued() const {
    const auto& q = *registration_->queue;
    return q.size() + q.waiting_senders();
  }
  // Requests sent and not yet answered or dropped: queued, handed to the receiver, or being
  // handled (directly too). Zero means the receiver has nothing of this function's callers in
  // hand.
  std::size_t unanswered() const { return registration_->unanswered->load(std::memory_order_acquire); }

  // A hold on the receiving end that is never read (the engine Runtime's): while it is kept, a
  // request to the stopped task is still taken in, as by a receiver that does not read, and
  // fails without the WARN.
  std::shared_ptr<const void> hold_unread() const {
    auto hold = std::make_shared<const char>('\0');
    std::lock_guard lock(registration_->mu);
    registration_->unread = hold;
    return hold;
  }

  // Installs the receiving side's direct answer (for every copy of this function).
  void set_direct(Direct direct) const { registration_->direct = std::make_shared<const Direct>(std::move(direct)); }

  // Answers `request` without the queue when nothing else is unanswered and the receiving side
  // takes it: its answer, or the rest of the work to await (the request counts as unanswered
  // until it ends). Nothing, with `request` left as it was, otherwise: send it as usual.
  std::optional<loop_context::Now<Resp>> try_now(Req& request) const {
    auto direct = registration_->direct;
    if (!direct || unanswered() != 0) return std::nullopt;
    Unanswered counted(registration_->unanswered);
    auto answer = (*direct)(request);
    if (!answer || answer->now) return answer;
    answer->rest = counted_until_done(std::move(answer->rest), std::move(counted));
    return answer;
  }

 private:
  static boost::asio::awaitable<Resp> counted_until_done(boost::asio::awaitable<Resp> rest,
                                                         [[maybe_unused]] Unanswered counted) {
    co_return co_await std::move(rest);
  }

  struct Registration {
    std::shared_ptr<Queue> queue;
    std::shared_ptr<std::atomic<std::size_t>> unanswered = std::make_shared<std::atomic<std::size_t>>(0);
    std::shared_ptr<const Direct> direct;
    std::mutex mu;
    std::weak_ptr<const void> unread;  // the hold on the unread receiving end (`hold_unread`)
    bool held() {
      std::lock_guard lock(mu);
      return !unread.expired();
    }
    explicit Registration(std::shared_ptr<Queue> q) : queue(std::move(q)) {}
    ~Registration() { queue->close_senders(); }
  };

  // Holds its own share of the registration, so the call stays valid whatever happens to the
  // function object it was made from.
  static boost::asio::awaitable<qz_core::utils::Expected<Resp>> call(std::shared_ptr<Registration> reg,
                                                                     std::chrono::steady_clock::duration timeout,
                                                                     Req request) {
    if constexpr (requires { request.debug(); }) {
      // The receiving task has stopped: the request cannot be sent.
      if (reg->queue->receiver_closed()) {
        if (!reg->held()) QZ_WARN(kTarget, "Unable to send strategy_req_tx SendError({})", request.debug());
        co_return qz_core::utils::make_error(kClosedText);
      }
    }
    auto ex = co_await boost::asio::this_coro::executor;
    auto slot = std::make_shared<ReplySlot<Resp>>(ex);
    // Built as a named value: the envelope owns the reply end and must be moved, never copied
    // or destroyed twice, on its way into the queue.
    Envelope<Req, Resp> envelope{std::move(request), Reply<Resp>(slot), Unanswered(reg->unanswered)};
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
  requires std::is_constructible_v<Value, V&&> StrategyRequest(V&& v)
      : value(std::forward<V>(v)) {}  // NOLINT: each variant converts

  RequestId id() const;
  std::string_view name() const;
  bool is_shutdown() const { return std::holds_alternative<Shutdown>(value); }
  // Open { id: 67e55044-10b1-426f-9247-bb680e5fe0c8, side: Buy, quantity: 1.0, limit: None, ... }
  std::string debug() const;
};

// A failed payload: its display text, and the error it came from, whose payload says what kind
// of failure it was (an exchange error record, a refused configuration).
struct Failure {
  std::string text;
  qz_core::utils::Error cause;

  Failure(std::string t) : text(t), cause(std::move(t)) {}  // NOLINT: a text is a failure
  Failure(const char* t) : Failure(std::string(t)) {}        // NOLINT
  explicit Failure(qz_core::utils::Error e) : text(e.display()), cause(std::move(e)) {}

  operator const std::string&() const { return text; }  // NOLINT: read as its text
  friend bool operator==(const Failure& f, std::string_view t) { return f.text == t; }
  friend bool operator==(const Failure& f, const char* t) { return f.text == t; }
  friend bool operator==(const Failure& a, const Failure& b) { return a.text == b.text; }
  friend std::ostream& operator<<(std::ostream& o, const Failure& f) { return o << f.text; }
};

// A payload that may have failed.
template <class T>
using Outcome = std::expected<T, Failure>;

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
  requires std::is_constructible_v<Value, V&&> StrategyResponse(V&& v)
      : value(std::forward<V>(v)) {}  // NOLINT: each variant converts

  RequestId id() const;
  std::string_view name() const;
  // The failure text of the payload, when it carries one.
  std::optional<std::string> error_text() const;
};

// ---- The run's request function --------------------------------------------------------------

using StrategyRequestFunction = RequestFunction<StrategyRequest, StrategyResponse>;
using StrategyRequestReceiver = RequestReceiver<StrategyRequest, StrategyResponse>;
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
