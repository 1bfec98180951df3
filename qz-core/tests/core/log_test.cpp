// The logging facade's sink slot: removal waits for the calls in progress, and a sink may log or
// remove itself from inside its own call.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "qz-core/src/utils/log.hpp"

namespace {

namespace qlog = qz_core::utils::log;
using qlog::Level;

struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool entered = false;
  bool open = false;
};

TEST(LogSink, RemovalWaitsForCallsInProgressAndTheSinkIsNeverCalledAfterIt) {
  auto gate = std::make_shared<Gate>();
  std::atomic<int> calls_after_removal{0};
  std::atomic<bool> removed{false};
  qlog::install_sink(
      [gate, &calls_after_removal, &removed](qlog::Record&&) {
        if (removed) ++calls_after_removal;
        std::unique_lock lock(gate->mutex);
        gate->entered = true;
        gate->cv.notify_all();
        gate->cv.wait(lock, [&] { return gate->open; });
      },
      true);
  std::thread logger([] { qlog::emit(Level::Info, "qz_core::test", "in flight"); });
  {
    std::unique_lock lock(gate->mutex);
    gate->cv.wait(lock, [&] { return gate->entered; });
  }
  bool returned = false;
  std::thread remover([&] {
    qlog::remove_sink();
    removed = true;
    std::lock_guard lock(gate->mutex);
    returned = true;
    gate->cv.notify_all();
  });
  // The removal does not return while the call is in progress (given a while to do so wrongly).
  {
    std::unique_lock lock(gate->mutex);
    EXPECT_FALSE(gate->cv.wait_for(lock, std::chrono::milliseconds(200), [&] { return returned; }));
  }
  {
    std::lock_guard lock(gate->mutex);
    gate->open = true;
  }
  gate->cv.notify_all();
  remover.join();
  logger.join();
  EXPECT_TRUE(returned);  // once the call ended
  qlog::emit(Level::Info, "qz_core::test", "after removal");  // goes to stderr
  EXPECT_EQ(calls_after_removal, 0);
}

TEST(LogSink, ASinkMayLogAndReplaceItselfFromItsOwnCall) {
  std::vector<std::string> seen;
  std::mutex mutex;
  qlog::install_sink(
      [&](qlog::Record&& r) {
        {
          std::lock_guard lock(mutex);
          seen.push_back(r.message);
        }
        if (r.message == "outer") {
          qlog::emit(Level::Info, "qz_core::test", "inner");
          qlog::install_sink([&](qlog::Record&& n) {
            std::lock_guard lock(mutex);
            seen.push_back("new: " + n.message);
          }, true);
        }
      },
      true);
  qlog::emit(Level::Info, "qz_core::test", "outer");
  qlog::emit(Level::Info, "qz_core::test", "later");
  qlog::remove_sink();
  EXPECT_EQ(seen, (std::vector<std::string>{"outer", "inner", "new: later"}));
}

// Threads that outlive `main` (the shared pool's, as a rule) may still log while the process's
// static objects are destroyed: the filter and the sink slot are still there for them.
TEST(LogSink, ThreadsMayLogWhileTheProcessExits) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    static std::atomic<long> received{0};
    qlog::install_sink([](qlog::Record&&) { ++received; }, true);
    std::thread([] {
      for (;;) QZ_INFO("qz_core::test", "still logging {}", 1);
    }).detach();
    while (received.load() < 1000) std::this_thread::yield();
    std::exit(0);  // static destructors run while the thread logs
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "the exiting process crashed";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace

namespace {

// Answers are cached per thread; every change of the filter is seen by the next check, on the
// thread that made it and on others, and a target of any length is matched as a whole.
TEST(LogFilter, ChangesReachTheNextCheckOnEveryThread) {
  qlog::reset_filter();
  const std::string long_target = "qz_core::" + std::string(100, 'x');
  EXPECT_FALSE(qlog::enabled("qz_core::utils::sample", Level::Debug));
  EXPECT_FALSE(qlog::enabled(long_target, Level::Debug));
  EXPECT_TRUE(qlog::enabled("other::sample", Level::Debug));
  qlog::set_target_level("qz_core::utils", Level::Debug);
  EXPECT_TRUE(qlog::enabled("qz_core::utils::sample", Level::Debug));
  EXPECT_FALSE(qlog::enabled("qz_core::utilsx", Level::Debug));
  bool seen = true;
  std::thread([&] {
    seen = qlog::enabled("qz_core::utils::sample", Level::Debug);
    qlog::set_target_level("qz_core::utils", Level::Warn);
  }).join();
  EXPECT_TRUE(seen);
  EXPECT_FALSE(qlog::enabled("qz_core::utils::sample", Level::Info));
  qlog::set_default_level(Level::Error);
  EXPECT_FALSE(qlog::enabled("other::sample", Level::Warn));
  qlog::set_target_level(long_target, Level::Trace);
  EXPECT_TRUE(qlog::enabled(long_target, Level::Trace));
  qlog::reset_filter();
  EXPECT_FALSE(qlog::enabled("qz_core::utils::sample", Level::Debug));
  EXPECT_FALSE(qlog::enabled(long_target, Level::Debug));
  EXPECT_TRUE(qlog::enabled("other::sample", Level::Debug));
}

// A gate kept by a hot path answers as `enabled` does after any change of levels or of the
// sink's limits.
TEST(LogFilter, AGateAnswersAsTheFilterAfterEveryChange) {
  qlog::reset_filter();
  qlog::Gate gate("qz_core::utils::sample");
  EXPECT_FALSE(gate.enabled(Level::Debug));
  EXPECT_TRUE(gate.enabled(Level::Info));
  qlog::set_target_level("qz_core::utils", Level::Debug);
  EXPECT_TRUE(gate.enabled(Level::Debug));
  ASSERT_TRUE(qlog::install_sink([](qlog::Record&&) {}, true));
  qlog::limit_targets(std::nullopt, {{"qz_core::utils", Level::Warn}});
  EXPECT_FALSE(gate.enabled(Level::Info));
  EXPECT_TRUE(gate.enabled(Level::Warn));
  qlog::remove_sink();
  EXPECT_TRUE(gate.enabled(Level::Debug));
  qlog::reset_filter();
  EXPECT_FALSE(gate.enabled(Level::Debug));
}

}  // namespace

namespace {

// A sink that drops records says which: those records are then not enabled (nor formatted) for
// the targets at and below a listed one, the rest by the limit of all others, until the limits are
// replaced or another sink is installed.
TEST(LogFilter, SinkLimitsApplyToTheirTargetsAndBelowUntilReplacedOrTheSinkChanges) {
  qlog::reset_filter();
  qlog::set_target_level("qz_core", Level::Debug);
  ASSERT_TRUE(qlog::install_sink([](qlog::Record&&) {}, true));
  qlog::limit_targets(Level::Info,
                      {{"qz_core::a", Level::Warn}, {"qz_core::a::b", Level::Trace}, {"qz_core::c", std::nullopt}});
  EXPECT_TRUE(qlog::enabled("qz_core::a", Level::Warn));
  EXPECT_FALSE(qlog::enabled("qz_core::a", Level::Info));
  EXPECT_FALSE(qlog::enabled("qz_core::a::x", Level::Info));      // below a listed target
  EXPECT_TRUE(qlog::enabled("qz_core::ab", Level::Info));         // a name, not a text prefix
  EXPECT_TRUE(qlog::enabled("qz_core::a::b::x", Level::Debug));   // the longest listed target wins...
  EXPECT_FALSE(qlog::enabled("qz_core::a::b::x", Level::Trace));  // ...within the filter's level
  EXPECT_FALSE(qlog::enabled("qz_core::c", Level::Error));
  EXPECT_TRUE(qlog::enabled("qz_core::d", Level::Info));
  EXPECT_FALSE(qlog::enabled("qz_core::d", Level::Debug));  // the others' limit
  qlog::limit_targets(std::nullopt, {{"qz_core::c", Level::Trace}});  // replaces them all
  EXPECT_TRUE(qlog::enabled("qz_core::c", Level::Debug));
  EXPECT_FALSE(qlog::enabled("qz_core::a", Level::Error));
  qlog::remove_sink();
  EXPECT_TRUE(qlog::enabled("qz_core::a", Level::Debug));
  qlog::reset_filter();
}

}  // namespace
