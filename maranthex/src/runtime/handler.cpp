/*
 * Awaits the strategy's handler calls and keeps count of their failures. Both ways of awaiting
 * return an outcome already in `done` and resume `rest` only without one; the watched one adds a
 * timer that can log one warning. The tally gathers failures per handler until its report logs and
 * clears them.
 */
#include "maranthex/src/runtime/handler.hpp"

#include <algorithm>
#include <atomic>
#include <memory>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "qz-core/src/utils/json.hpp"
#include "qz-core/src/utils/log.hpp"
#include "qz-core/src/utils/runtime.hpp"

namespace maranthex::runtime::handler {

namespace {
constexpr const char* kTarget = "maranthex::runtime";
}  // namespace

boost::asio::awaitable<TimedResult> finish(Call call) {
  if (call.done) co_return std::move(*call.done);
  auto rest = std::move(call.rest);
  co_return co_await std::move(rest);
}

boost::asio::awaitable<TimedResult> finish_watched(Call call, const char* handler,
                                                   std::chrono::nanoseconds warn_after) {
  if (call.done) co_return std::move(*call.done);
  // The timer runs on the shared pool; the call's end (or the end of the wait, when the run
  // stops first) cancels it.
  struct Watch {
    // The posted cancel can come after the timer has expired and its callback is queued without an
    // error; this shared flag still silences the warning then.
    std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<boost::asio::steady_timer> timer;
    ~Watch() {
      ended->store(true);
      boost::asio::post(timer->get_executor(), [t = timer] { t->cancel(); });
    }
  } watch{.timer = std::make_shared<boost::asio::steady_timer>(qz_core::utils::runtime::executor(), warn_after)};
  // The callback keeps the bare `handler` pointer and runs on a pool thread, so the name must
  // outlive the wait, as a string literal does.
  watch.timer->async_wait([ended = watch.ended, handler, warn_after](boost::system::error_code ec) {
    if (ec || ended->load()) return;
    QZ_WARN(kTarget, "{} is still running {} after it started", handler,
            qz_core::utils::json::debug::duration(warn_after));
  });
  auto rest = std::move(call.rest);
  co_return co_await std::move(rest);
}

bool FailureTally::count(std::string_view handler, std::string_view kind) {
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.handler == handler; });
  // New handlers go at the end, which gives the report its order of first failures.
  if (it == entries_.end()) it = entries_.insert(entries_.end(), Entry{std::string(handler), 0, {}});
  ++it->count;
  if (std::find(it->kinds.begin(), it->kinds.end(), kind) != it->kinds.end()) return false;
  // A handler that fails in ever new ways is still bounded in what it keeps.
  if (it->kinds.size() < 64) it->kinds.emplace_back(kind);
  return true;
}

void FailureTally::report(std::string_view target) {
  for (const auto& e : entries_)
    QZ_WARN(target, "{} failed {} {}", e.handler, grouped(e.count), e.count == 1 ? "time" : "times");
  entries_.clear();
}

std::uint64_t FailureTally::failures(std::string_view handler) const {
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.handler == handler; });
  return it == entries_.end() ? 0 : it->count;
}

std::string grouped(std::uint64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where a multiple of three digits remains: 4318 gets it at i = 1, giving
    // 4,318; for 318 that would be i = 0, which the first test rules out.
    if (i && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace maranthex::runtime::handler
