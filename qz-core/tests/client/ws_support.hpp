// Shared pieces of the WebSocket client tests: a scripted message builder, a venue script for
// the fake, and waits with a bound.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "qz-core/src/client/ws/exchange_client.hpp"
#include "qz-core/src/utils/runtime.hpp"
#include "qz-core/testkit/testkit.hpp"

namespace ws_test {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using qz_core::client::ws::exchange_client::ExchangeClient;
using qz_core::client::ws::exchange_client::ExchangeClientConfig;
using qz_core::client::ws::exchange_client::ExchangeClientError;
using qz_core::client::ws::exchange_client::HeartbeatConfig;
using qz_core::client::ws::exchange_client::IncomingReceiver;
using qz_core::client::ws::exchange_client::RetryConfig;
using qz_core::client::ws::messages::MessageBuilder;
using qz_core::client::ws::messages::SubscriptionMessage;
using qz_core::client::ws::models::ReconnectOptions;
using qz_core::client::ws::transport::Frame;
using qz_core::testkit::FakeWsServer;
using qz_core::testkit::WsFrame;
using qz_core::testkit::WsSession;

// Runs a coroutine on the shared pool; a hang fails the test binary instead of blocking it.
template <class T>
T run(asio::awaitable<T> a) {
  // Wrapped in an optional: the results here need not be default-constructible.
  auto wrapped = [](asio::awaitable<T> inner) -> asio::awaitable<std::optional<T>> {
    co_return co_await std::move(inner);
  };
  auto fut = asio::co_spawn(qz_core::utils::runtime::executor(), wrapped(std::move(a)), asio::use_future);
  if (fut.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    std::fprintf(stderr, "coroutine did not finish within 60 s\n");
    std::abort();
  }
  return std::move(*fut.get());
}

// Polls `done` until it holds, at most `limit`.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = 10s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Polls `done` until it holds while `progress()` keeps changing: false once it has stood still
// for `stall`. For a wait as long as a large amount of work takes on the machine at hand.
template <class F, class P>
bool while_progressing(F done, P progress, std::chrono::milliseconds stall = 30s) {
  auto last = progress();
  auto moved = std::chrono::steady_clock::now();
  while (!done()) {
    const auto now = std::chrono::steady_clock::now();
    if (auto p = progress(); p != last) {
      last = p;
      moved = now;
    } else if (now - moved > stall) {
      return false;
    }
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// What the next receive of a channel's receiver gave (a value or how it ended), or nothing
// after `limit`. Polls the receiver (no race of a receive against a timer to compile in every
// test file); a value that arrives is taken within a millisecond.
template <class Rx>
auto receive_within(Rx& rx, std::chrono::milliseconds limit = 5s) {
  using Result = typename decltype(rx.recv())::value_type;
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if constexpr (requires { rx.ready(); }) {
      if (rx.ready()) return std::optional<Result>(run(rx.recv()));  // at once: a value or the end
    } else {
      auto v = rx.try_recv();
      if (v || v.error() != std::remove_cvref_t<decltype(v.error())>::Empty) return std::optional<Result>(std::move(v));
    }
    if (std::chrono::steady_clock::now() > until) return std::optional<Result>();
    std::this_thread::sleep_for(1ms);
  }
}

// The next frame of a receiver, or nothing after `limit`.
inline std::optional<Frame> next_frame(IncomingReceiver& rx, std::chrono::milliseconds limit = 5s) {
  auto got = receive_within(rx, limit);
  if (got && *got) return std::move(**got);
  return std::nullopt;
}

// Frames: "auth", "sub:<topic>", "unsub:<topic>", "hb". Rejects the first `reject` replies it
// is asked to verify.
class TestBuilder final : public MessageBuilder {
 public:
  explicit TestBuilder(std::string url, int reject = 0) : url_(std::move(url)), reject_(reject) {}
  asio::awaitable<std::string> build_endpoint() const override { co_return url_; }
  Frame build_auth() const override { return Frame::text("auth"); }
  Frame build_subscription(SubscriptionMessage m) const override { return Frame::text("sub:" + m.topic + extra_); }
  Frame build_unsubscription(SubscriptionMessage m) const override { return Frame::text("unsub:" + m.topic); }
  bool verify_subscription(SubscriptionMessage, Frame) const override { return reject_.fetch_sub(1) <= 0; }
  bool verify_unsubscription(SubscriptionMessage, Frame) const override { return reject_.fetch_sub(1) <= 0; }
  Frame build_heartbeat() const override { return Frame::text("hb"); }
  // Appended to every subscription frame (a stand-in for a signature).
  void set_extra(std::string extra) { extra_ = std::move(extra); }
  // The next `n` replies are rejected.
  void reject_next(int n) { reject_ = n; }

 private:
  std::string url_;
  mutable std::atomic<int> reject_;
  std::string extra_;
};

// The venue: "ok:<topic>" for every (un)subscription ("sub:<topic>[|extra]"), except for
// topics starting with "silent".
inline void confirm_subscriptions(FakeWsServer& srv) {
  srv.on_frame([](WsSession& s, const WsFrame& f) {
    if (f.kind != WsFrame::Kind::Text) return;
    for (std::string prefix : {"sub:", "unsub:"}) {
      if (!f.payload.starts_with(prefix)) continue;
      std::string topic = f.payload.substr(prefix.size());
      topic = topic.substr(0, topic.find('|'));  // what follows stands for a signature
      if (!topic.starts_with("silent")) s.send(WsFrame::text("ok:" + topic));
    }
  });
}

inline ReconnectOptions fast_retries(int n = 5, std::chrono::milliseconds wait = 2ms) {
  auto o = ReconnectOptions::defaults();
  o.retry_schedule = [n, wait] { return std::vector<std::chrono::nanoseconds>(n, wait); };
  return o;
}

inline ExchangeClientConfig config(std::shared_ptr<const MessageBuilder> builder, std::string id = "test") {
  ExchangeClientConfig c;
  c.client_id = std::move(id);
  c.message_builder = std::move(builder);
  c.subscription_config = RetryConfig{2, 20ms, 2s};
  c.reconnect_options = fast_retries();
  return c;
}

inline SubscriptionMessage topic(std::string t) { return SubscriptionMessage{std::move(t), {"BTC", "USDT"}, {}}; }

inline ExchangeClient connect(ExchangeClientConfig c) {
  auto r = run(ExchangeClient::create(std::move(c)));
  if (!r) throw std::runtime_error("create failed: " + r.error().display());
  return std::move(*r);
}

inline bool no_task_left() {
  return eventually([] { return ExchangeClient::running_tasks() == 0; });
}

}  // namespace ws_test
