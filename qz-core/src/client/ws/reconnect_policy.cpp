/*
 * Turns the policy's durations into concrete waits. One pure function maps a failure count to a
 * wait; the schedules and the backoff differ in where they keep that count and when it ends or
 * returns to zero.
 */
#include "qz-core/src/client/ws/reconnect_policy.hpp"

#include <algorithm>
#include <memory>

#include "qz-core/src/utils/json.hpp"

namespace qz_core::client::ws::reconnect_policy {

Duration ReconnectPolicy::wait_after(std::size_t failures) const {
  // The floor of one nanosecond matters because doubling a zero wait would never reach the cap.
  Duration wait = std::max(first_wait, Duration(1));
  const Duration cap = std::max(longest_wait, wait);
  for (std::size_t i = 0; i < failures && wait < cap; ++i) wait = std::min(wait * 2, cap);
  return wait;
}

reconnect_config::Waits ReconnectPolicy::waits() const {
  auto failures = std::make_shared<std::size_t>(0);
  return [policy = *this, failures]() -> std::optional<Duration> { return policy.wait_after((*failures)++); };
}

reconnect_config::Waits ReconnectPolicy::first_waits() const {
  auto failures = std::make_shared<std::size_t>(0);
  return [policy = *this, failures]() -> std::optional<Duration> {
    // With three attempts this yields two waits, 1 s and 2 s by default, since the first attempt
    // is made before a wait is asked for.
    if (*failures + 1 >= policy.first_connect_attempts) return std::nullopt;
    return policy.wait_after((*failures)++);
  };
}

std::string ReconnectPolicy::debug() const {
  namespace dbg = utils::json::debug;
  return "ReconnectPolicy { first_wait: " + dbg::duration(first_wait) + ", longest_wait: " + dbg::duration(longest_wait) +
         ", held_after: " + dbg::duration(held_after) +
         ", first_connect_attempts: " + std::to_string(first_connect_attempts) + " }";
}

Duration Backoff::next() { return policy_.wait_after(failures_++); }

void Backoff::lost(Clock::time_point at) {
  if (at - connected_at_ >= policy_.held_after) failures_ = 0;
}

}  // namespace qz_core::client::ws::reconnect_policy
