// What the position-stream tests of every venue read from their listeners' channels.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qz-core/src/domain/exchanges/position_aggregator.hpp"
#include "qz-core/tests/client/ws_support.hpp"

namespace listener_test {

namespace uq = qz_core::utils::sync::unbounded_queue;
using namespace std::chrono_literals;

// What the next receive gave (a value or the channel's end), or nothing after 10 s.
template <class T>
std::optional<std::expected<T, uq::RecvError>> next_of(uq::Receiver<T>& rx) {
  return ws_test::receive_within(rx, 10s);
}

// The next item (a failure, and an empty item, when none came).
template <class T>
T next_item(uq::Receiver<T>& rx) {
  auto got = next_of(rx);
  EXPECT_TRUE(got && *got) << (got ? "the channel ended" : "nothing arrived");
  return got && *got ? std::move(**got) : T{};
}

// "BASE/QUOTE" of each unified position.
inline std::vector<std::string> symbols_of(
    const qz_core::domain::exchanges::position_aggregator::PositionBatch& batch) {
  std::vector<std::string> out;
  for (const auto& p : batch) out.push_back(p.symbol.base + "/" + p.symbol.quote);
  return out;
}

}  // namespace listener_test
