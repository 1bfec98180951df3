// A loopback venue REST host whose every route first passes the venue's request check (key,
// signature, timestamp...), on FakeServer with the test CA. A venue's fake composes it and adds
// its checks and routes:
//
//   VenueFake fake([](const RecordedRequest& r) -> std::optional<Reply> {
//     if (r.header("x-key") != "k") return Reply::json(R"({"code":401})", 401);  // the venue's refusal
//     return std::nullopt;                                                        // accepted
//   });
//   fake.serve("GET", "/api/v1/orders", [](const RecordedRequest&) { return Reply::json("..."); });
//   fake.script("GET", "/api/v1/orders", Reply::json("...", 500));  // the next accepted request only
//
// A request the check refuses gets its refusal (and counts in `refused()`); an accepted one gets
// the route's scripted replies first, in order, then the route's answer. Requests are recorded.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qz-core/testkit/fake_server.hpp"

namespace qz_core::testkit {

class VenueFake {
 public:
  // The venue's refusal of a request, or nothing when it passes.
  using Check = std::function<std::optional<Reply>(const RecordedRequest&)>;
  using Answer = std::function<Reply(const RecordedRequest&)>;

  // Starts the server (HTTPS with the test CA).
  explicit VenueFake(Check check);

  FakeServer& server() { return server_; }
  std::string base_url() const { return server_.base_url(); }

  void serve(const std::string& method, const std::string& path, Answer answer);
  void serve_body(const std::string& method, const std::string& path, std::string body);
  // The next accepted request of the route gets `reply` (replies queue up in order).
  void script(const std::string& method, const std::string& path, Reply reply);

  int refused() const { return refused_.load(); }
  std::size_t count(const std::string& method, const std::string& path) const;
  std::vector<RecordedRequest> requests(const std::string& method, const std::string& path) const;

 private:
  Check check_;
  mutable std::mutex mutex_;
  std::map<std::string, std::deque<Reply>> scripted_;
  std::atomic<int> refused_{0};
  FakeServer server_;  // last: stopped before the members its routes use go
};

}  // namespace qz_core::testkit
