// Shared pieces of the position-listener tests: the next item of a listener's channel, and the
// pairs of a unified batch.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "qz-core/src/domain/exchanges/position_aggregator.hpp"
#include "qz-core/tests/client/ws_support.hpp"

namespace listener_test {

namespace uq = qz_core::utils::sync::unbounded_queue;

// What the next receive gave within `limit`: an item or how the channel ended; nothing when
// nothing came.
template <class T>
std::optional<std::expected<T, uq::RecvError>> next_of(uq::Receiver<T>& rx,
                                                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  return ws_test::receive_within(rx, limit);
}

// The next item; a test failure (and an empty item) when the channel ended or nothing came.
template <class T>
T next_item(uq::Receiver<T>& rx) {
  auto got = next_of(rx);
  EXPECT_TRUE(got && *got) << (got ? "the channel ended" : "nothing arrived");
  return got && *got ? std::move(**got) : T{};
}

// "BASE/QUOTE" of every position of a batch, in order.
inline std::vector<std::string> symbols_of(
    const qz_core::domain::exchanges::position_aggregator::PositionBatch& batch) {
  std::vector<std::string> out;
  for (const auto& p : batch) out.push_back(p.symbol.base + "/" + p.symbol.quote);
  return out;
}

}  // namespace listener_test
