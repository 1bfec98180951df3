// Every recorded order and execution push of the shared Bybit samples
// (qz-exchanges/tests/data/bybit/recorded, as the venue sent them) through the private order
// stream's decoder: each record reads, none is left out.
#include <filesystem>

#include <gtest/gtest.h>

#include "exchange/bybit/src/ws/models/private_.hpp"
#include "exchange/bybit/tests/support.hpp"

namespace bybit_test {
namespace {

namespace pm = bybit::ws::models::private_;

std::string recorded(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(RecordedPushes, EveryOrderAndExecutionPushReadsWhole) {
  const auto folder = std::filesystem::path(QZ_SOURCE_DIR) / "qz-exchanges/tests/data/bybit/recorded";
  std::size_t pushes = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    const bool orders = name.starts_with("ws_account_order");
    const bool executions = name.starts_with("ws_account_execution");
    if (!orders && !executions) continue;
    ++pushes;
    auto m = pm::decode_text(recorded(entry.path()));
    // The stream follows "execution"; "execution.fast" is another topic it does not subscribe to.
    if (name.starts_with("ws_account_execution_fast")) {
      ASSERT_FALSE(m) << name;
      EXPECT_EQ(m.error().message, pm::kUnmatched) << name;
      continue;
    }
    ASSERT_TRUE(m && m->response()) << name << ": " << (m ? "not a push" : m.error().message);
    const auto* r = m->response();
    if (orders) {
      const auto* o = std::get_if<pm::Response::Order>(&r->value);
      ASSERT_TRUE(o) << name;
      EXPECT_FALSE(o->data.empty()) << name;
      EXPECT_TRUE(o->skipped.empty()) << name << ": " << (o->skipped.empty() ? "" : o->skipped[0]);
    } else {
      const auto* e = std::get_if<pm::Response::Execution>(&r->value);
      ASSERT_TRUE(e) << name;
      EXPECT_FALSE(e->data.empty()) << name;
      EXPECT_TRUE(e->skipped.empty()) << name << ": " << (e->skipped.empty() ? "" : e->skipped[0]);
    }
  }
  EXPECT_EQ(pushes, 14u);  // ten order pushes, four execution pushes
}

}  // namespace
}  // namespace bybit_test
