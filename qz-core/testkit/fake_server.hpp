// A loopback HTTP(S) fake venue for tests (see testkit.hpp for the overview).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qz_core::testkit {

class TestCa;

// One request as the server read it.
struct RecordedRequest {
  std::string method;  // "GET"
  std::string target;  // "/v5/order?x=1" as sent
  std::string path;    // "/v5/order"
  std::string query;   // "x=1"
  std::vector<std::pair<std::string, std::string>> headers{};  // names in lower case
  std::string body{};
  std::size_t connection = 0;  // the number of the connection it came on (1, 2, ...)

  // First value of a header (case-insensitive name), "" when absent.
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
};

enum class Fault : std::uint8_t {
  None,
  CloseAfterRequest,  // read the whole request, then close without an answer
  StallBody,          // send the head and half of the body, then hold the connection
  HugeBody,           // announce and stream `huge_size` bytes of body
};

struct Reply {
  std::uint16_t status = 200;
  std::vector<std::pair<std::string, std::string>> headers{{"content-type", "application/json"}};
  std::string body;
  Fault fault = Fault::None;
  std::size_t huge_size = 17u * 1024u * 1024u;
  std::chrono::milliseconds delay{0};  // wait before answering

  static Reply json(std::string body, std::uint16_t status = 200) {
    Reply r;
    r.status = status;
    r.body = std::move(body);
    return r;
  }
  static Reply with_status(std::uint16_t status, std::string body = "") { return json(std::move(body), status); }
  static Reply with_fault(Fault f) {
    Reply r;
    r.fault = f;
    r.body = "{\"retCode\":0}";
    return r;
  }
};

using Handler = std::function<Reply(const RecordedRequest&)>;

class FakeServer {
 public:
  struct Options {
    bool tls = true;
    const TestCa* ca = nullptr;  // nullptr: TestCa::shared()
  };
  FakeServer();
  explicit FakeServer(Options options);
  ~FakeServer();  // stops
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  // Listens on 127.0.0.1 at a free port (or `port`) and serves on a thread of its own.
  void start(std::uint16_t port = 0);
  void stop();

  std::uint16_t port() const;
  std::string authority() const;  // "127.0.0.1:<port>"
  std::string base_url() const;   // "https://127.0.0.1:<port>"

  // Replies per method and path (the query is not part of the match). Queued one-shot replies
  // are used first, in order; then the route's canned reply or handler; an unknown route
  // answers 404 {"error":"no route"}.
  void route(std::string method, std::string path, Reply reply);
  void route(std::string method, std::string path, Handler handler);
  void enqueue(std::string method, std::string path, Reply reply);
  // The next `n` accepted connections are closed at once, before TLS and before the request
  // head (a failure where nothing of the request reached the server).
  void drop_connections(std::size_t n);

  std::vector<RecordedRequest> requests() const;
  // The requests to one method and path, in arrival order.
  std::vector<RecordedRequest> requests(std::string_view method, std::string_view path) const;
  std::size_t request_count(std::string_view method, std::string_view path) const;
  std::size_t connections_accepted() const;
  void clear_requests();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace qz_core::testkit
