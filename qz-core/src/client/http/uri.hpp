// An absolute URI as the HTTP client sends it: scheme, host, port and the request target
// (path plus query, already percent-encoded). Parsing accepts "http", "https", "ws" and
// "wss"; it refuses text that a request line could not carry unescaped (space, control and
// non-ASCII bytes, a fragment) so that what is signed is exactly what is sent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "qz-core/src/utils/error.hpp"

namespace qz_core::client::http::uri {

struct Uri {
  std::string scheme;  // lower case: "https", "http", "wss", "ws"
  std::string host;    // without brackets for IPv6 literals
  std::uint16_t port = 0;
  bool explicit_port = false;
  std::string target = "/";  // path and optional "?query"; never empty

  // Parses an absolute URI ("https://api.bybit.com/v5/order?x=1").
  static utils::Expected<Uri> parse(std::string_view text);

  // "host" or "host:port" as written in the Host header (port only when explicit).
  std::string authority() const;
  // The path alone, without the query ("/" when empty).
  std::string_view path() const;
  // The query without "?" (empty when none).
  std::string_view query() const;
  bool has_query() const { return target.find('?') != std::string::npos; }
  bool is_tls() const { return scheme == "https" || scheme == "wss"; }
  std::string to_string() const;

  bool operator==(const Uri&) const = default;
};

// True when every byte may stand unescaped in a request target (RFC 3986 path/query bytes).
bool is_valid_target(std::string_view target);
// The same for a WebSocket target, whose query may also hold '[' and ']' (KuCoin's
// "?token=..&[connectId=..]").
bool is_valid_ws_target(std::string_view target);
// True for a plain authority: host name, IPv4 or [IPv6], optional ":port".
bool is_valid_authority(std::string_view authority);

}  // namespace qz_core::client::http::uri
