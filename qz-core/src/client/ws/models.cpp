/*
 * Prepares the reconnect options and turns them into the connection's settings. Callers start from
 * defaults or long_lived, may chain on-connect hooks, and convert last, because
 * into_reconnect_config moves the callbacks out of the options.
 */
#include "qz-core/src/client/ws/models.hpp"

namespace qz_core::client::ws::models {

ReconnectOptions ReconnectOptions::defaults() {
  ReconnectOptions o;
  o.retry_schedule = [] { return std::vector<std::chrono::nanoseconds>(5, std::chrono::milliseconds(100)); };
  o.on_connect = [] {};
  o.on_disconnect = [] {};
  o.on_connect_fail = [] {};
  o.fail_fast_on_first_connect = false;
  return o;
}

ReconnectOptions ReconnectOptions::long_lived(reconnect_policy::ReconnectPolicy policy) {
  ReconnectOptions o = defaults();
  o.policy = policy;
  return o;
}

void ReconnectOptions::hijack_on_connect_callback(std::function<void()> hook) {
  // The old callback moves into the new closure before on_connect is overwritten. With hooks A
  // then B added, a connection runs B, A, then the original.
  on_connect = [hook = std::move(hook), previous = std::move(on_connect)] {
    if (hook) hook();
    if (previous) previous();
  };
}

reconnect_config::Config ReconnectOptions::into_reconnect_config() && {
  reconnect_config::Config c;
  // A policy wins over retry_schedule; with neither set, c keeps the schedules it was constructed
  // with.
  if (policy) {
    c.retry_schedule = [p = *policy] { return p.waits(); };
    c.first_schedule = [p = *policy] { return p.first_waits(); };
    c.held_after = policy->held_after;
  } else if (retry_schedule) {
    c.retry_schedule = [schedule = std::move(retry_schedule)] { return reconnect_config::fixed_waits(schedule()); };
  }
  c.exit_if_first_connect_fails = fail_fast_on_first_connect;
  c.on_connect = std::move(on_connect);
  c.on_disconnect = std::move(on_disconnect);
  c.on_connect_fail = std::move(on_connect_fail);
  return c;
}

}  // namespace qz_core::client::ws::models
