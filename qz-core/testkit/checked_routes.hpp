// The routes of a fake venue whose every request is checked first (key, time stamp, signature):
// a request the check refuses gets the venue's refusal and counts as refused; one it passes
// gets the next reply scripted for its route (each used once, in order), else the route's
// answer.
//
//   CheckedRoutes routes([this](const RecordedRequest& r) { return refusal(r); });
//   routes.serve(server, "GET", "/api/v4/futures/usdt/contracts", answer);
//   routes.script("POST", "/api/v4/futures/usdt/orders", Reply::json(R"({"label":"..."})", 400));
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "qz-core/testkit/fake_server.hpp"

namespace qz_core::testkit {

class CheckedRoutes {
 public:
  // The venue's refusal of a request, or none when it passes.
  using Check = std::function<std::optional<Reply>(const RecordedRequest&)>;

  explicit CheckedRoutes(Check check);

  // Routes method and path of `server` through the check and the scripted replies to `answer`.
  void serve(FakeServer& server, const std::string& method, const std::string& path, Handler answer);
  // The next request of the route that passes the check gets `reply`.
  void script(const std::string& method, const std::string& path, Reply reply);
  // How many requests the check refused.
  int refused() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace qz_core::testkit
