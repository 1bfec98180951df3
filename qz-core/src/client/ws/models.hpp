// The small records of the exchange WebSocket client: the out-queue item `WsMessage` and the
// reconnect options `ReconnectOptions`.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qz-core/src/client/ws/reconnect_config.hpp"
#include "qz-core/src/client/ws/reconnect_policy.hpp"
#include "qz-core/src/client/ws/transport.hpp"

namespace qz_core::client::ws::models {

using transport::Frame;

// One item of a client's out-queue: a frame and what it is for. The writer sends the frame
// unchanged; the kind only chooses its log line. Subscription items carry their topic, which
// the log line shows instead of the frame (a subscription frame may carry a signature).
struct WsMessage {
  enum class Kind : std::uint8_t { Heartbeat, Authentication, Subscription, Unsubscription };
  Kind kind = Kind::Heartbeat;
  Frame frame;
  std::string topic;  // Subscription and Unsubscription

  static WsMessage heartbeat(Frame f) { return {Kind::Heartbeat, std::move(f), {}}; }
  static WsMessage authentication(Frame f) { return {Kind::Authentication, std::move(f), {}}; }
  static WsMessage subscription(Frame f, std::string topic) {
    return {Kind::Subscription, std::move(f), std::move(topic)};
  }
  static WsMessage unsubscription(Frame f, std::string topic) {
    return {Kind::Unsubscription, std::move(f), std::move(topic)};
  }
};

// How a client keeps its connection: the retry schedule (a fresh one for the first connection
// and for every loss; each wait precedes one further attempt), whether a failed first attempt
// ends the first connection at once, and who is told of a made connection, a lost one and a
// failed attempt. The callbacks run on whichever task drives the connection at that moment and
// must not wait.
struct ReconnectOptions {
  std::function<std::vector<std::chrono::nanoseconds>()> retry_schedule;
  std::function<void()> on_connect;
  std::function<void()> on_disconnect;
  std::function<void()> on_connect_fail;
  bool fail_fast_on_first_connect = false;
  // When set, the stream is long-lived: the policy's waits replace `retry_schedule` (attempts
  // without end after a loss, a capped doubling back-off reset by a connection that held; the
  // first connection gets the policy's few attempts).
  std::optional<reconnect_policy::ReconnectPolicy> policy;

  // Five waits of 100 ms, callbacks that do nothing, no fail-fast. With these a client makes at
  // most six attempts at its first connection and five after every loss: it gives up about half
  // a second (plus the attempts' own time) after a connection is lost for good. The short
  // schedule of callers that asked to fail fast.
  static ReconnectOptions defaults();
  // The options of every long-lived stream a trader or listener holds: `defaults()` with the
  // policy set.
  static ReconnectOptions long_lived(reconnect_policy::ReconnectPolicy policy = {});

  // Puts `hook` in front of the on-connect callback: each call runs `hook`, then the callback
  // that was there before.
  void hijack_on_connect_callback(std::function<void()> hook);

  // The settings of the reconnecting connection, one for one.
  reconnect_config::Config into_reconnect_config() &&;
};

}  // namespace qz_core::client::ws::models
