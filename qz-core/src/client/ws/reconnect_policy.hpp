// How every long-lived stream (a trader's order stream, a position listener) comes back after a
// loss: attempts without end, the first after `first_wait`, each later wait doubled up to
// `longest_wait`; a connection that stayed up for `held_after` starts the next run of waits
// from `first_wait` again (one that drops at once does not). The first connection of a stream
// is tried `first_connect_attempts` times on the same waits, then its failure is the caller's.
//
//   ReconnectPolicy policy;                      // 1 s, 2 s, 4 s ... 60 s, 60 s, ...
//   Backoff backoff(policy);
//   backoff.connected(now);  backoff.lost(now);  // after a connection that held: from 1 s again
//   auto wait = backoff.next();
//
// Tests scale the durations down (a 90-second outage then takes a fraction of a second); the
// shape of the schedule stays the same.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "qz-core/src/client/ws/reconnect_config.hpp"

namespace qz_core::client::ws::reconnect_policy {

using Duration = std::chrono::nanoseconds;
using Clock = std::chrono::steady_clock;

struct ReconnectPolicy {
  Duration first_wait = std::chrono::seconds(1);
  Duration longest_wait = std::chrono::seconds(60);
  Duration held_after = std::chrono::seconds(30);
  std::size_t first_connect_attempts = 3;

  // The wait before the attempt after `failures` failed ones (0: the first wait).
  Duration wait_after(std::size_t failures) const;
  // The waits of one run of failures: first_wait, doubled, capped; never used up.
  reconnect_config::Waits waits() const;
  // The first connection's: the first `first_connect_attempts - 1` of them.
  reconnect_config::Waits first_waits() const;
  // ReconnectPolicy { first_wait: 1s, longest_wait: 60s, held_after: 30s, first_connect_attempts: 3 }
  std::string debug() const;
};

// The policy's waits with memory of the last connection (for a stream that drives its own
// attempts).
class Backoff {
 public:
  explicit Backoff(ReconnectPolicy policy) : policy_(policy) {}
  // The wait before the next attempt (each call counts one failure more).
  Duration next();
  // A connection was made at `at`.
  void connected(Clock::time_point at = Clock::now()) { connected_at_ = at; }
  // The connection made last was lost at `at`: when it held, the waits start over.
  void lost(Clock::time_point at = Clock::now());
  const ReconnectPolicy& policy() const { return policy_; }

 private:
  ReconnectPolicy policy_;
  std::size_t failures_ = 0;
  Clock::time_point connected_at_{};
};

}  // namespace qz_core::client::ws::reconnect_policy
