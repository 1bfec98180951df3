// The low-level pooled HTTP/1.1 client of the system.
//
// One `HttpClient` owns a small pool of keep-alive connections per (scheme, host, port);
// idle connections are kept 90 s and checked for a close by the server before reuse. A
// connection whose last reply leaves its framing in doubt (a 204 or 304 announcing a body,
// bytes past the reply) is closed, not pooled. An interim reply (1xx but 101: "100 Continue",
// "103 Early Hints") is passed over: the reply is the one that follows it.
// TLS ("https") verifies the chain and the host name and sends SNI; the trust store is the
// PEM bundle named by `Options::ca_file`, else by the SSL_CERT_FILE environment variable
// (read when the client is built), else the system roots. A trust store that cannot be read
// leaves the client unusable: every send fails with a `Tls` stage error (nothing aborts).
// Plain "http" is served for local, non-venue services; callers that must only talk TLS
// (the exchange client) refuse it themselves.
//
// Every send takes an absolute deadline that covers resolve, connect, handshake, write,
// head and body; reply bodies above `Options::max_body_bytes` are an error.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "qz-core/src/client/http/uri.hpp"

namespace qz_core::client::http::client {

using uri::Uri;
using Clock = std::chrono::steady_clock;

// A header multimap: entries in insertion order, repeated names kept; names are stored in
// lower case and looked up without regard to case.
class HeaderMap {
 public:
  using Entry = std::pair<std::string, std::string>;

  void append(std::string_view name, std::string_view value);
  // Replaces every entry of the name by one.
  void set(std::string_view name, std::string_view value);
  void remove(std::string_view name);
  // The first value of the name.
  std::optional<std::string_view> get(std::string_view name) const;
  std::vector<std::string_view> get_all(std::string_view name) const;
  bool contains(std::string_view name) const { return get(name).has_value(); }
  const std::vector<Entry>& entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  // {"name": "value", ...}: names quoted, values quoted with `\"` and `\x..` escapes.
  std::string debug() const;

  bool operator==(const HeaderMap&) const = default;

 private:
  std::vector<Entry> entries_;
};

// Names must be HTTP tokens; values must not hold a control character other than tab.
// Returns the reason ("InvalidHeaderName { name: \"..\" }", "InvalidHeaderValue { name: \"..\" }")
// or nothing. The value itself is never part of the reason (it may be a secret).
std::optional<std::string> check_header(std::string_view name, std::string_view value);

struct Request {
  std::string method = "GET";
  Uri uri;
  HeaderMap headers;
  // The body bytes, shared between attempts; null or empty for no body.
  std::shared_ptr<const std::string> body;
  // Whether the request may change an order at the server (by default every method but GET and
  // HEAD may): such a request is not cut off by its caller once it may leave. One that changes
  // nothing whatever its method (a stream's ticket) ends when its caller stops waiting, as a GET.
  std::optional<bool> changes_orders{};
};

struct Response {
  std::uint16_t status = 0;
  HeaderMap headers;
  std::string body;
};

struct TransportError {
  // Where the exchange stopped. Up to Tls, no byte of the request has left this process.
  enum class Stage : std::uint8_t { Build, Resolve, Connect, Tls, Write, ReadHead, ReadBody };
  Stage stage = Stage::Connect;
  std::string message;
  bool timed_out = false;  // the call's deadline passed
  bool too_large = false;  // the reply body exceeded the size cap
  bool retryable = true;   // false when another attempt can not help (bad trust store, scheme)
  bool nothing_written = false;  // a Write failure before any byte of the request left
  // True once a byte of the request may have reached the server.
  bool request_may_have_been_sent() const { return stage >= Stage::Write && !nothing_written; }
  // True when the reply head arrived (the failure is in the body).
  bool after_head() const { return stage == Stage::ReadBody; }
  // What failed and why, as a user reads it: "could not connect: Connection refused", "the TLS
  // handshake failed: certificate verify failed", "no reply came: connection closed before
  // message completed" (the host is the caller's to name).
  std::string display() const;
};

std::string_view stage_name(TransportError::Stage s);

using SendResult = std::expected<Response, TransportError>;

struct Options {
  std::size_t max_body_bytes = 16u * 1024u * 1024u;
  std::chrono::nanoseconds idle_timeout = std::chrono::seconds(90);
  // A PEM bundle to trust instead of SSL_CERT_FILE / the system roots.
  std::optional<std::string> ca_file;
  // False refuses "http"/"ws" targets with a Connect stage error.
  bool allow_plain = true;
};

class HttpClient {
 public:
  explicit HttpClient(Options options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends one request and reads the whole reply before `deadline`. Sets Host (from the URI),
  // Content-Length (when a body is given) and User-Agent unless present. Runs on the
  // awaiting coroutine's executor; safe to call concurrently.
  boost::asio::awaitable<SendResult> send(Request request, Clock::time_point deadline) const;
  // Convenience for simple callers: GET of an absolute URL with a relative timeout.
  boost::asio::awaitable<SendResult> get(std::string url, std::chrono::nanoseconds timeout) const;

  // The trust-store problem found when the client was built, if any.
  const std::optional<std::string>& setup_error() const;
  // Idle pooled connections (for tests and diagnostics).
  std::size_t idle_connections() const;
  const Options& options() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace qz_core::client::http::client
