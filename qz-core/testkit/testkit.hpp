// The loopback test kit of maranthex.
//
// README
//   Every C++ test that talks HTTP(S) uses these pieces; nothing reaches the internet.
//
//   TestCa::shared()         a CA and a server certificate (localhost, 127.0.0.1, ::1) made
//                            at test time with OpenSSL; `ca_file()` is a PEM file to trust.
//   ScopedEnv                sets an environment variable for a scope (SSL_CERT_FILE,
//                            MARANTHEX_ENDPOINTS) and restores it after.
//   FakeServer               a loopback HTTPS (or plain HTTP) server on a thread of its own:
//                              FakeServer srv; srv.route("GET", "/v5/x", Reply::json("{}"));
//                              srv.start();  ... srv.requests() ...  (stops in its destructor)
//                            canned replies (`route`), programmed ones (`route` with a handler),
//                            one-shot replies (`enqueue`), a request recorder, and faults:
//                            `drop_connections(n)` (closed before the head, nothing read),
//                            Fault::CloseAfterRequest, Fault::StallBody, Fault::HugeBody, and any
//                            status via Reply::with_status.
//   VenueFake                a fake venue's REST hosts (venue_fake.hpp), the base of every venue
//                            fake: its servers and endpoint override, its accounts, routes whose
//                            every request passes the venue's check first (the refusal counted,
//                            by reason), scripted replies per route, the requests of all hosts;
//                            and the signature helpers the fakes check with (HMAC-SHA256 in hex
//                            or Base64, HMAC-SHA512, SHA-512), independent of the signers under
//                            test, `near_now` for time stamps, `venue_clock_ms` for the stamps of a
//                            fake venue's rows, and `DataDir` (a venue's folder of recorded
//                            replies).
//   FakeWsServer             a loopback WebSocket (ws or wss) server on a thread of its own
//                            (fake_ws_server.hpp): counts connections, refuses them or answers
//                            the upgrade with 4xx, records every received frame (text, binary,
//                            ping, pong, close) in order, sends scripted frames on request or
//                            in reply (WsScript / on_open / on_frame), drops TCP without a close
//                            frame, stops reading; `wait_for(condition)` instead of sleeps.
//                            The Python twin for pytest is tools/fake_ws.
//   TrustTestCa              SSL_CERT_FILE -> the test CA and MARANTHEX_ENDPOINTS -> a map of
//                            venue hosts to the fake's base URL, for the scope; build clients
//                            after it.
//   FakeRestClients          in-process fakes of UnifiedRestClient (fake_rest_client.hpp): a
//                            factory seam, recorded calls and scripted replies per kind.
//   LogCapture               a capturing log sink (installed with replace=true, removed after).
//   run(awaitable)           runs a coroutine on the shared pool and waits for its result.
//   venue_file(name)         reads a sample reply from qz-core/testkit/data/; source_file(path)
//                            any file of the source tree.
//   query_value(request, k)  a recorded request's query parameter, percent-decoded (the one
//                            decoder of the fakes and tests); query_pairs(query) the pairs as
//                            sent, raw_query_value the value as sent.
#pragma once

#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "qz-core/src/utils/runtime.hpp"
#include "qz-core/testkit/fake_server.hpp"
#include "qz-core/testkit/fake_ws_server.hpp"
#include "qz-core/testkit/log_capture.hpp"
#include "qz-core/testkit/test_ca.hpp"

namespace qz_core::testkit {

// True in the sanitizer build (unoptimised, instrumented): tests that load a stream scale their
// floods and bounds by it, never their checks of what is delivered.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

namespace detail {
// Runs `task` on the shared pool and blocks until it completes (rethrows its exception).
// Compiled once: test files only wrap their own awaitables around it.
void run_on_pool(boost::asio::awaitable<void> task);
}  // namespace detail

// Runs `a` on the shared pool and blocks until it completes (rethrows its exception).
template <class T>
T run(boost::asio::awaitable<T> a) {
  if constexpr (std::is_void_v<T>) {
    detail::run_on_pool(std::move(a));
  } else {
    std::optional<T> out;
    auto keep = [](boost::asio::awaitable<T> inner, std::optional<T>& to) -> boost::asio::awaitable<void> {
      to.emplace(co_await std::move(inner));
    };
    detail::run_on_pool(keep(std::move(a), out));
    return std::move(*out);
  }
}

// Trusts the test CA and points the given venue hosts at a base URL for the scope.
class TrustTestCa {
 public:
  explicit TrustTestCa(const std::map<std::string, std::string>& endpoints = {});

 private:
  std::unique_ptr<ScopedEnv> cert_;
  std::unique_ptr<ScopedEnv> endpoints_;
};

// The text of qz-core/testkit/data/<name>.
std::string venue_file(const std::string& name);
// The text of a file of the source tree ("qz-exchanges/tests/data/okx/orders_pending.json").
std::string source_file(const std::string& relative_path);

// The pairs of a query in the order sent, as sent (still percent-encoded: what a signature
// covers); a pair without "=" has an empty value.
std::vector<std::pair<std::string, std::string>> query_pairs(std::string_view query);
// `text` with its percent escapes decoded ("+" stays itself, as venues read a query).
std::string percent_decoded(std::string_view text);
// The value of a query parameter as a venue reads it (percent-decoded); "" when the query has no
// such key.
std::string query_value(std::string_view query, std::string_view key);
std::string query_value(const RecordedRequest& request, std::string_view key);
bool has_query_key(const RecordedRequest& request, std::string_view key);
// The value as sent, still encoded ("" when absent): for tests of the encoding itself.
std::string raw_query_value(std::string_view query, std::string_view key);

}  // namespace qz_core::testkit
