// The settings of a reconnecting connection (reconnecting_stream.hpp), apart from the
// connection itself: when to try again, and whom to tell.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qz_core::client::ws::reconnect_config {

// One retry schedule: each call yields the wait before one further attempt, nothing once the
// schedule is used up (a schedule may also never end).
using Waits = std::function<std::optional<std::chrono::nanoseconds>()>;

struct Config {
  // A fresh schedule for the first connection and for every loss (but see `held_after`).
  std::function<Waits()> retry_schedule;
  // When set, the first connection's schedule (else `retry_schedule`'s).
  std::function<Waits()> first_schedule;
  // When set, a loss takes a fresh schedule only when the lost connection had been up this
  // long; a connection that dropped sooner goes on with the waits of the schedule before it
  // (so a venue that accepts and drops at once is not hammered).
  std::optional<std::chrono::nanoseconds> held_after;
  // "[name] " heads the wrapper's own log records when set.
  std::string name;
  // Give up when the very first attempt fails.
  bool exit_if_first_connect_fails = true;
  // After every successful connection (the first included), before it is read or written.
  std::function<void()> on_connect;
  // When a live connection is found lost, before the attempts begin.
  std::function<void()> on_disconnect;
  // After every failed attempt.
  std::function<void()> on_connect_fail;
  // Whether the wrapper writes its own log records (its users may have their own).
  bool log_events = true;
};

// A schedule of the given waits, in order.
inline Waits fixed_waits(std::vector<std::chrono::nanoseconds> waits) {
  auto held = std::make_shared<std::vector<std::chrono::nanoseconds>>(std::move(waits));
  auto next = std::make_shared<std::size_t>(0);
  return [held, next]() -> std::optional<std::chrono::nanoseconds> {
    if (*next >= held->size()) return std::nullopt;
    return (*held)[(*next)++];
  };
}

}  // namespace qz_core::client::ws::reconnect_config
