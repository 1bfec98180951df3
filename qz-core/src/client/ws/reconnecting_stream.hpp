// A connection that re-establishes itself: the reconnecting-stream wrapper under the exchange
// WebSocket client and the data-source live stream.
//
// It holds one replaceable connection made by an `establish` function. Reads and writes go to
// the current connection; when one of them meets a loss (an item or error the connection type
// calls a disconnect), the wrapper calls `on_disconnect`, takes a fresh retry schedule and
// tries again after each of its waits, calling `on_connect_fail` after every failed attempt.
// On success it calls `on_connect` *before* anyone reads or writes the new connection (so the
// client can queue its login first), then hands the new connection out. While it reconnects,
// reads and writes wait; whichever task meets the loss (or next needs the connection) drives
// the attempts. When a schedule is used up the wrapper gives up for good: every read reports
// the end (`End`) and every write fails with the connection type's exhaustion error.
//
// The first connection (`connect`) takes a schedule of its own (`first_schedule`, else a fresh
// `retry_schedule`): one attempt, then one after each wait, or only one when
// `exit_if_first_connect_fails` is set or the connection type calls the failure a refusal
// (`Conn::is_refusal`, optional: a login the venue refused). With `held_after` set, a loss soon
// after a reconnection goes on with the waits it had reached, unless the connection type says
// the lost connection served its purpose meanwhile (`proven()`, optional: it delivered data),
// which starts the waits over as a connection that held does. A failed reconnection attempt is
// logged at ERROR, or at DEBUG when the connection type logged it already (`Conn::reported`,
// optional). The first connection's attempts and its end are logged at DEBUG: its failure is
// the caller's to report (it raises it).
//
// `begin_close()` tells the wrapper that its owner is closing (nothing reconnects any more,
// reads end, new writes fail); `close()` makes the closing handshake on the current connection
// and ends the wrapper for good (no reconnection follows an owner's close); `shutdown()` ends
// it at once, without a handshake (so does the destructor).
//
// A read that returns `Reconnected` tells its caller that the following items come from a new
// connection; `Interrupted` is the answer of a read cancelled while it waited.
//
// The connection type `Conn` provides:
//   using Item; using Error;
//   awaitable<Item> read();
//   awaitable<std::expected<void, Error>> write(transport::Frame);   // for write()
//   awaitable<std::expected<void, Error>> close();                   // for close()
//   void shutdown();
//   static bool is_disconnect_item(const Item&);
//   static bool is_disconnect(const Error&);
//   static Error exhausted_error();
//   static std::string debug_text(const Error&);
//   void lose();   // optional: lets a lost connection go (else shutdown(), as the owner's)
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "qz-core/src/client/ws/reconnect_config.hpp"
#include "qz-core/src/client/ws/transport.hpp"
#include "qz-core/src/utils/json.hpp"
#include "qz-core/src/utils/log.hpp"
#include "qz-core/src/utils/sync/wait_list.hpp"

namespace qz_core::client::ws::reconnecting_stream {

inline constexpr std::string_view kLogTarget = "qz_core::client::ws::reconnecting_stream";

using reconnect_config::Config;
using reconnect_config::Waits;

template <class T>
struct ReadResult {
  enum class Kind : std::uint8_t { Item, Reconnected, End, Interrupted };
  Kind kind = Kind::End;
  std::optional<T> item;
};

template <class Conn>
class ReconnectingStream : public std::enable_shared_from_this<ReconnectingStream<Conn>> {
 public:
  using Item = typename Conn::Item;
  using Error = typename Conn::Error;
  using Establish = std::function<boost::asio::awaitable<std::expected<std::shared_ptr<Conn>, Error>>()>;
  using Result = ReadResult<Item>;

  // Use `connect`.
  ReconnectingStream(Establish establish, Config config)
      : establish_(std::move(establish)),
        config_(std::move(config)),
        prefix_(config_.name.empty() ? std::string() : "[" + config_.name + "] ") {}
  ~ReconnectingStream() {
    std::shared_ptr<Conn> c;
    {
      std::lock_guard lock(mu_);
      c = std::move(conn_);
    }
    if (c) c->shutdown();
  }
  ReconnectingStream(const ReconnectingStream&) = delete;
  ReconnectingStream& operator=(const ReconnectingStream&) = delete;

  // Makes the first connection under the config's schedule; fails with the last attempt's error.
  static boost::asio::awaitable<std::expected<std::shared_ptr<ReconnectingStream>, Error>> connect(Establish establish,
                                                                                                   Config config) {
    auto s = std::make_shared<ReconnectingStream>(std::move(establish), std::move(config));
    Waits waits = s->config_.first_schedule   ? s->config_.first_schedule()
                  : s->config_.retry_schedule ? s->config_.retry_schedule()
                                              : Waits{};
    for (std::uint64_t n = 0;; ++n) {
      auto attempt = s->establish_();
      auto r = co_await std::move(attempt);
      if (r) {
        s->log_debug("Initial connection succeeded.");
        call(s->config_.on_connect);
        std::lock_guard lock(s->mu_);
        s->connected_at_ = std::chrono::steady_clock::now();
        s->conn_ = std::move(*r);
        s->gen_ = s->reader_gen_ = 1;
        s->phase_ = Phase::Connected;
        co_return s;
      }
      // The failure goes back to the caller, whose error names it: the attempts are details.
      const std::string& p = s->prefix_;
      if (s->config_.log_events) QZ_DEBUG(kLogTarget, "{}Connection failed due to: {}.", p, Conn::debug_text(r.error()));
      call(s->config_.on_connect_fail);
      if (s->config_.exit_if_first_connect_fails || is_refusal(r.error())) {
        if (s->config_.log_events) QZ_DEBUG(kLogTarget, "{}Bailing after initial connection failure.", p);
        co_return std::unexpected(std::move(r.error()));
      }
      auto wait = waits ? waits() : std::nullopt;
      if (!wait) {
        if (s->config_.log_events)
          QZ_DEBUG(kLogTarget, "{}No more re-connect retries remaining. Never able to establish initial connection.", p);
        co_return std::unexpected(std::move(r.error()));
      }
      if (s->config_.log_events)
        QZ_DEBUG(kLogTarget, "{}Will re-perform initial connect attempt #{} in {}.", p, n + 1,
                 utils::json::debug::duration(*wait));
      boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, *wait);
      auto [ec] = co_await timer.async_wait(kTuple);
      if (ec) co_return std::unexpected(std::move(r.error()));
      if (s->config_.log_events) QZ_DEBUG(kLogTarget, "{}Attempting reconnect #{} now.", p, n + 1);
    }
  }

  // The next item of the current connection, reconnecting underneath when it is lost.
  boost::asio::awaitable<Result> read() {
    auto self = this->shared_from_this();
    for (;;) {
      std::shared_ptr<Conn> c;
      std::uint64_t g = 0;
      {
        std::lock_guard lock(mu_);
        if (closing_) co_return Result{Result::Kind::End, std::nullopt};
        switch (phase_) {
          case Phase::Closed:
          case Phase::GivenUp:
            co_return Result{Result::Kind::End, std::nullopt};
          case Phase::Connected:
            if (reader_gen_ != gen_) {
              reader_gen_ = gen_;
              co_return Result{Result::Kind::Reconnected, std::nullopt};
            }
            c = conn_;
            g = gen_;
            break;
          case Phase::Reconnecting:
            break;
        }
      }
      if (!c) {
        auto d = drive();
        if (!co_await std::move(d)) co_return Result{Result::Kind::Interrupted, std::nullopt};
        continue;
      }
      auto op = c->read();
      Item item = co_await std::move(op);
      auto cs = co_await boost::asio::this_coro::cancellation_state;
      if (is_cancelled(cs)) co_return Result{Result::Kind::Interrupted, std::nullopt};
      if (is_closing()) co_return Result{Result::Kind::End, std::nullopt};
      if (!Conn::is_disconnect_item(item)) co_return Result{Result::Kind::Item, std::move(item)};
      lost(g);
    }
  }

  // Writes one frame on the current connection (waiting while it is re-established). A write
  // that meets a loss fails with that error and starts the reconnection. With `wanted`, the frame
  // is written only when `wanted` says so of the connection at hand (else the write succeeds
  // without writing).
  boost::asio::awaitable<std::expected<void, Error>> write(transport::Frame frame,
                                                           std::function<bool(const Conn&)> wanted = {}) {
    auto self = this->shared_from_this();
    for (;;) {
      std::shared_ptr<Conn> c;
      std::uint64_t g = 0;
      {
        std::lock_guard lock(mu_);
        if (closing_ || phase_ == Phase::Closed || phase_ == Phase::GivenUp)
          co_return std::unexpected(Conn::exhausted_error());
        if (phase_ == Phase::Connected) {
          c = conn_;
          g = gen_;
        }
      }
      if (!c) {
        auto d = drive();
        if (!co_await std::move(d)) co_return std::unexpected(Conn::exhausted_error());
        continue;
      }
      if (wanted && !wanted(*c)) co_return std::expected<void, Error>{};
      auto op = c->write(std::move(frame));
      auto r = co_await std::move(op);
      auto cs = co_await boost::asio::this_coro::cancellation_state;
      if (!r && Conn::is_disconnect(r.error()) && !is_cancelled(cs)) lost(g);
      co_return r;
    }
  }

  // The closing handshake on the current connection; afterwards the wrapper is ended.
  boost::asio::awaitable<std::expected<void, Error>> close() {
    auto self = this->shared_from_this();
    std::shared_ptr<Conn> c;
    {
      utils::sync::wait_list::Woken woken;
      std::lock_guard lock(mu_);
      if (phase_ == Phase::GivenUp) co_return std::unexpected(Conn::exhausted_error());
      if (phase_ == Phase::Connected) c = conn_;
      phase_ = Phase::Closed;
      waits_.wake_all(woken);
    }
    if (!c) co_return std::expected<void, Error>{};
    auto op = c->close();
    auto r = co_await std::move(op);
    c->shutdown();
    co_return r;
  }

  // The owner is about to close: from now on nothing reconnects, reads end and new writes
  // fail; the connection stays for the closing handshake (`close`).
  void begin_close() {
    utils::sync::wait_list::Woken woken;
    std::lock_guard lock(mu_);
    closing_ = true;
    waits_.wake_all(woken);
  }

  // Ends the wrapper at once: the connection is closed without a handshake, reads end.
  void shutdown() {
    std::shared_ptr<Conn> c;
    {
      utils::sync::wait_list::Woken woken;
      std::lock_guard lock(mu_);
      if (phase_ != Phase::GivenUp) phase_ = Phase::Closed;
      c = conn_;
      waits_.wake_all(woken);
    }
    if (c) c->shutdown();
  }

  // Whether the owner is closing or has closed the wrapper (writes fail from then on).
  bool is_closing() const {
    std::lock_guard lock(mu_);
    return closing_ || phase_ == Phase::Closed;
  }

  // 1 for the first connection, one more for every re-established one.
  std::uint64_t generation() const {
    std::lock_guard lock(mu_);
    return gen_;
  }

  // The connection of generation `g` while it is the current one (none once it is lost or a
  // later one is being made).
  std::shared_ptr<Conn> connection(std::uint64_t g) const {
    std::lock_guard lock(mu_);
    return phase_ == Phase::Connected && gen_ == g && !closing_ ? conn_ : nullptr;
  }

 private:
  enum class Phase : std::uint8_t { Connected, Reconnecting, GivenUp, Closed };
  struct Pending {
    std::uint64_t attempt = 0;
    std::chrono::steady_clock::time_point due;
  };
  static constexpr auto kTuple = boost::asio::as_tuple(boost::asio::use_awaitable);

  static void call(const std::function<void()>& f) {
    if (f) f();
  }
  // A failed attempt that no further attempt would mend at the first connection (the venue
  // refused the login): the connection type says so, when it can.
  static bool is_refusal(const Error& e) {
    if constexpr (requires { Conn::is_refusal(e); }) return Conn::is_refusal(e);
    else return false;
  }
  // Whether a connection did what it is for before it was lost (the connection type says so, when
  // it can): its loss starts the waits over.
  static bool proven(const Conn& c) {
    if constexpr (requires { c.proven(); }) return c.proven();
    else return false;
  }
  // Lets a lost connection go (the connection type may tell that from its owner's shutdown).
  static void let_go(Conn& c) {
    if constexpr (requires { c.lose(); }) c.lose();
    else c.shutdown();
  }
  static bool reported(const Error& e) {
    if constexpr (requires { Conn::reported(e); }) return Conn::reported(e);
    else return false;
  }
  void log_debug(std::string_view text) const {
    if (config_.log_events) QZ_DEBUG(kLogTarget, "{}{}", prefix_, text);
  }

  // (Asked inline with `co_await this_coro::cancellation_state`: awaiting another coroutine
  // after a cancellation throws.)
  static bool is_cancelled(const boost::asio::cancellation_state& cs) {
    return cs.cancelled() != boost::asio::cancellation_type::none;
  }

  // The connection of generation `g` is lost: the first to see it starts the reconnection.
  void lost(std::uint64_t g) {
    std::shared_ptr<Conn> old;
    {
      std::lock_guard lock(mu_);
      if (closing_ || phase_ != Phase::Connected || gen_ != g) return;
      phase_ = Phase::Reconnecting;
      old = std::move(conn_);
      const bool held = !config_.held_after ||
                        std::chrono::steady_clock::now() - connected_at_ >= *config_.held_after || proven(*old);
      if (held || !waits_now_) waits_now_ = config_.retry_schedule ? config_.retry_schedule() : Waits{};
      pending_.reset();
      attempt_ = 0;
      driving_ = true;  // nobody attempts before on_disconnect has run
    }
    let_go(*old);
    if (config_.log_events) QZ_ERROR(kLogTarget, "{}Disconnect occurred", prefix_);
    call(config_.on_disconnect);
    utils::sync::wait_list::Woken woken;
    std::lock_guard lock(mu_);
    driving_ = false;
    waits_.wake_all(woken);
  }

  // Releases the driver's seat however the drive ends (also by an exception of a cancelled
  // coroutine).
  struct Seat {
    ReconnectingStream* s;
    ~Seat() {
      utils::sync::wait_list::Woken woken;
      std::lock_guard lock(s->mu_);
      s->driving_ = false;
      s->waits_.wake_all(woken);
    }
  };

  // Waits (raced against a change of phase) until `due`; false when cancelled.
  boost::asio::awaitable<bool> wait_until(std::chrono::steady_clock::time_point due) {
    using namespace boost::asio::experimental::awaitable_operators;
    std::shared_ptr<void> keep = this->shared_from_this();
    auto* self = this;
    auto changed = [self] { return self->closing_ || self->phase_ != Phase::Reconnecting; };
    while (std::chrono::steady_clock::now() < due) {
      boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, due);
      auto tick = timer.async_wait(kTuple);
      auto park = waits_.park(mu_, keep, changed);
      auto raced = std::move(tick) || std::move(park);
      auto r = co_await std::move(raced);
      auto cs = co_await boost::asio::this_coro::cancellation_state;
      if (is_cancelled(cs)) co_return false;
      if (r.index() == 1 && !std::get<1>(r)) co_return false;
      if (!is_reconnecting()) co_return true;
    }
    co_return true;
  }
  bool is_reconnecting() const {
    std::lock_guard lock(mu_);
    return !closing_ && phase_ == Phase::Reconnecting;
  }

  // Waits until the connection is back, given up or closed, driving the attempts when nobody
  // else does. False when cancelled.
  boost::asio::awaitable<bool> drive() {
    std::shared_ptr<void> keep = this->shared_from_this();
    auto* self = this;
    auto seat_free = [self] { return self->closing_ || self->phase_ != Phase::Reconnecting || !self->driving_; };
    for (;;) {
      Pending p;
      {
        std::unique_lock lock(mu_);
        if (closing_ || phase_ != Phase::Reconnecting) co_return true;
        if (driving_) {
          lock.unlock();
          auto park = waits_.park(mu_, keep, seat_free);
          if (!co_await std::move(park)) co_return false;
          continue;
        }
        driving_ = true;
        if (!pending_) {
          auto wait = waits_now_ ? waits_now_() : std::nullopt;
          if (!wait) {
            phase_ = Phase::GivenUp;
            driving_ = false;
            utils::sync::wait_list::Woken woken;  // resumed after the lock (released below)
            waits_.wake_all(woken);
            lock.unlock();
            if (config_.log_events) QZ_ERROR(kLogTarget, "{}No more re-connect retries remaining. Giving up.", prefix_);
            co_return true;
          }
          pending_ = Pending{++attempt_, std::chrono::steady_clock::now() + *wait};
          if (config_.log_events)
            QZ_DEBUG(kLogTarget, "{}Will perform reconnect attempt #{} in {}.", prefix_, attempt_,
                     utils::json::debug::duration(*wait));
        }
        p = *pending_;
      }
      Seat seat{this};
      auto waiting = wait_until(p.due);
      if (!co_await std::move(waiting)) co_return false;
      if (!is_reconnecting()) co_return true;
      if (config_.log_events) QZ_DEBUG(kLogTarget, "{}Attempting reconnect #{} now.", prefix_, p.attempt);
      auto attempt = establish_();
      auto r = co_await std::move(attempt);
      auto cs = co_await boost::asio::this_coro::cancellation_state;
      if (!r && is_cancelled(cs)) co_return false;  // abandoned: the next driver tries again
      {
        std::lock_guard lock(mu_);
        pending_.reset();
        if (closing_ || phase_ != Phase::Reconnecting) {
          if (r) (*r)->shutdown();
          co_return true;
        }
      }
      if (r) {
        if (config_.log_events) QZ_INFO(kLogTarget, "{}Connection re-established", prefix_);
        call(config_.on_connect);
        std::lock_guard lock(mu_);
        if (closing_ || phase_ != Phase::Reconnecting) {
          (*r)->shutdown();
          co_return true;
        }
        connected_at_ = std::chrono::steady_clock::now();
        conn_ = std::move(*r);
        ++gen_;
        phase_ = Phase::Connected;
        co_return true;
      }
      if (config_.log_events) {
        if (reported(r.error()))
          QZ_DEBUG(kLogTarget, "{}Connection attempt #{} failed: {}", prefix_, p.attempt, Conn::debug_text(r.error()));
        else
          QZ_ERROR(kLogTarget, "{}Connection attempt #{} failed: {}", prefix_, p.attempt, Conn::debug_text(r.error()));
      }
      call(config_.on_connect_fail);
    }
  }

  Establish establish_;
  Config config_;
  std::string prefix_;  // "[name] " or nothing
  mutable std::mutex mu_;
  utils::sync::wait_list::WaitList waits_;
  Phase phase_ = Phase::Reconnecting;
  std::shared_ptr<Conn> conn_;
  std::uint64_t gen_ = 0;
  std::uint64_t reader_gen_ = 0;
  // While reconnecting: the schedule of this loss, the attempt in preparation, the driver.
  Waits waits_now_;
  std::optional<Pending> pending_;
  std::uint64_t attempt_ = 0;
  bool driving_ = false;
  bool closing_ = false;  // begin_close was called
  std::chrono::steady_clock::time_point connected_at_{};  // of the current (or last) connection
};

}  // namespace qz_core::client::ws::reconnecting_stream
