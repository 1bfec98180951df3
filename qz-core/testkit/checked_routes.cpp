/*
 * Answers a fake server's routes in three stages: the check may refuse the request, then a
 * scripted reply may be used up, and otherwise the route's own handler answers.
 */
#include "qz-core/testkit/checked_routes.hpp"

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

namespace qz_core::testkit {

struct CheckedRoutes::State {
  Check check;
  std::mutex mutex;
  std::map<std::string, std::deque<Reply>> scripted;
  std::atomic<int> refused{0};
};

CheckedRoutes::CheckedRoutes(Check check) : state_(std::make_shared<State>()) { state_->check = std::move(check); }

void CheckedRoutes::serve(FakeServer& server, const std::string& method, const std::string& path, Handler answer) {
  // The handler shares ownership of the state, so it keeps working after this object is destroyed.
  server.route(method, path, [state = state_, key = method + " " + path, answer = std::move(answer)](
                                 const RecordedRequest& r) {
    if (auto refusal = state->check(r)) {
      ++state->refused;
      return *refusal;
    }
    {
      std::lock_guard lock(state->mutex);
      // The key must match the one script() builds, such as "GET /orders"; a refused request
      // leaves the queue untouched.
      auto& queue = state->scripted[key];
      if (!queue.empty()) {
        auto reply = std::move(queue.front());
        queue.pop_front();
        return reply;
      }
    }
    return answer(r);
  });
}

void CheckedRoutes::script(const std::string& method, const std::string& path, Reply reply) {
  std::lock_guard lock(state_->mutex);
  state_->scripted[method + " " + path].push_back(std::move(reply));
}

int CheckedRoutes::refused() const { return state_->refused.load(); }

}  // namespace qz_core::testkit
