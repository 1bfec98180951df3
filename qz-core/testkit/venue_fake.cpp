#include "qz-core/testkit/venue_fake.hpp"

#include <utility>

namespace qz_core::testkit {

VenueFake::VenueFake(Check check) : check_(std::move(check)) { server_.start(); }

void VenueFake::serve(const std::string& method, const std::string& path, Answer answer) {
  server_.route(method, path, [this, key = method + " " + path, answer = std::move(answer)](const RecordedRequest& r) {
    if (auto refused = check_(r)) {
      ++refused_;
      return *refused;
    }
    {
      std::lock_guard lock(mutex_);
      auto& queue = scripted_[key];
      if (!queue.empty()) {
        auto reply = std::move(queue.front());
        queue.pop_front();
        return reply;
      }
    }
    return answer(r);
  });
}

void VenueFake::serve_body(const std::string& method, const std::string& path, std::string body) {
  serve(method, path, [body = std::move(body)](const RecordedRequest&) { return Reply::json(body); });
}

void VenueFake::script(const std::string& method, const std::string& path, Reply reply) {
  std::lock_guard lock(mutex_);
  scripted_[method + " " + path].push_back(std::move(reply));
}

std::size_t VenueFake::count(const std::string& method, const std::string& path) const {
  return server_.request_count(method, path);
}

std::vector<RecordedRequest> VenueFake::requests(const std::string& method, const std::string& path) const {
  return server_.requests(method, path);
}

}  // namespace qz_core::testkit
