/*
 * Runs a context's queued work on the calling thread and lets other threads wake it through an
 * eventfd. A thread-local pointer names the context being driven, which is how a post tells
 * whether a wake is needed. Each drive drains the eventfd, polls timers and inline work, then runs
 * the queue until it is empty, the budget is spent or an early end is requested.
 */
#include "maranthex/src/runtime/loop_context.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace maranthex::runtime::loop_context {

namespace {
thread_local LoopContext* t_driving = nullptr;
}

asio::execution_context& LoopExecutor::query(asio::execution::context_t) const noexcept { return ctx_->timers(); }

LoopContext::LoopContext() {
  fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd_ < 0) throw std::runtime_error("eventfd failed");
}

LoopContext* LoopContext::create() { return new LoopContext(); }

bool LoopContext::in_drive() const { return t_driving == this; }

LoopContext::Driving::Driving(LoopContext* c) : outer(t_driving) { t_driving = c; }
LoopContext::Driving::~Driving() { t_driving = outer; }

void LoopContext::wake() {
  if (wake_pending_.exchange(true, std::memory_order_acq_rel)) return;
  std::uint64_t one = 1;
  ssize_t r;
  do {
    r = ::write(fd_, &one, sizeof one);
  } while (r < 0 && errno == EINTR);
}

void LoopContext::poll_inline() {
  if (inline_pending_ == 0) return;
  Driving d(this);  // what the work posts to this context's queue need not wake the loop
  if (inline_.stopped()) inline_.restart();
  inline_.poll();
}

bool LoopContext::drive(std::chrono::microseconds budget) {
  std::uint64_t v;
  while (::read(fd_, &v, sizeof v) > 0) {
  }
  // Cleared only after the eventfd is drained. The other way round, a wake in between could have
  // its write swallowed while the flag stayed true, and later wakes would write nothing.
  wake_pending_.store(false, std::memory_order_release);

  LoopContext* outer = t_driving;
  t_driving = this;
  struct Restore {
    LoopContext* outer;
    ~Restore() { t_driving = outer; }
  } restore{outer};

  auto poll_timers = [this] {
    if (timers_.stopped()) timers_.restart();
    timers_.poll();
    poll_inline();
  };
  poll_timers();
  if (io_.stopped()) io_.restart();
  auto deadline = std::chrono::steady_clock::now() + budget;
  std::size_t n = 0;
  end_drive_ = false;
  for (;;) {
    std::size_t k = io_.poll_one();
    if (end_drive_) {
      end_drive_ = false;
      poll_timers();
      return true;
    }
    if (k == 0) {
      poll_timers();
      if (io_.stopped()) io_.restart();
      if (io_.poll_one() == 0) return false;
    }
    // The clock is read once per 64 handlers, so a zero budget still lets up to 64 run.
    if ((++n & 63) == 0 && std::chrono::steady_clock::now() >= deadline) {
      poll_timers();
      return true;
    }
  }
}

}  // namespace maranthex::runtime::loop_context
