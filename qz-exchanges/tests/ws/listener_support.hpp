// Shared pieces of the position-listener tests: the fixture every venue's stream tests derive
// from (listeners built by the factory with the shared cache; every task ended after a test),
// the next item of a listener's channel, and the pairs of a unified batch.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "qz-core/src/domain/exchanges/position_aggregator.hpp"
#include "qz-core/testkit/testkit.hpp"
#include "qz-core/tests/client/ws_support.hpp"
#include "qz-exchanges/src/client/factory.hpp"
#include "qz-exchanges/src/ws/position_listener.hpp"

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

// The listeners' DEBUG lines, for a scope (the level is Info again after it).
struct DebugLines {
  DebugLines() { qz_core::utils::log::set_target_level("qz_exchanges", qz_core::utils::log::Level::Debug); }
  ~DebugLines() { qz_core::utils::log::set_target_level("qz_exchanges", qz_core::utils::log::Level::Info); }
  DebugLines(const DebugLines&) = delete;
  DebugLines& operator=(const DebugLines&) = delete;
};

// Whether the listener `client_id` has taken the answer of a read of the whole state (its DEBUG
// line, in `logs` under DebugLines), `reads` of them in all (one per unified listener of the
// client, say): a push the venue sends after it does not come while that read is under way
// (where the listener would leave it to a read made again, unless its stamps place it after the
// read).
inline bool read_taken(const qz_core::testkit::LogCapture& logs, const std::string& client_id,
                       std::size_t reads = 1) {
  const std::string line = "[" + client_id + "]: Read the current positions";
  return ws_test::eventually([&] {
    const auto all = logs.starting_with(line);
    return all.size() >= reads;
  });
}

using Built = std::expected<std::unique_ptr<qz_core::domain::exchanges::position_aggregator::UnifiedPositionListener>,
                            qz_core::domain::exchanges::common::WebsocketError>;

class StreamFixture : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_TRUE(tasks_end()) << qz_exchanges::ws::position_listener::running_tasks() << " listener and "
                             << qz_core::client::ws::exchange_client::ExchangeClient::running_tasks()
                             << " client tasks left";
  }
  // Whether every listener and client task has ended within `limit`.
  static bool tasks_end(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return ws_test::eventually(
        [] {
          return qz_exchanges::ws::position_listener::running_tasks() == 0 &&
                 qz_core::client::ws::exchange_client::ExchangeClient::running_tasks() == 0;
        },
        limit);
  }

  // The factory's listener of `creds`; by default with the short reconnect schedule (a test that
  // loses its venue for good ends soon).
  Built build_result(qz_core::domain::exchanges::entities::ExchangeCredentials creds,
                     qz_exchanges::client::ws_config::WsConnectionSettings settings =
                         qz_exchanges::client::ws_config::WsConnectionSettings::listener(),
                     qz_core::client::ws::models::ReconnectOptions options = ws_test::fast_retries()) {
    return ws_test::run(qz_exchanges::client::Client::unified_position_listener(std::move(creds), cache_, settings,
                                                                                std::nullopt, std::move(options)));
  }
  // The same with the factory's own reconnect options.
  Built build_default(qz_core::domain::exchanges::entities::ExchangeCredentials creds,
                      qz_exchanges::client::ws_config::WsConnectionSettings settings) {
    return ws_test::run(qz_exchanges::client::Client::unified_position_listener(std::move(creds), cache_, settings));
  }

  qz_core::cache::SharedTextCache cache_ = qz_core::cache::make_text_cache(100);
};

}  // namespace listener_test
