// The venue signer interface. Each connector implements `HeadersBuilder`; the send loop
// calls `add_headers` once per attempt, after the query and the body text are final, so a
// signer signs exactly the bytes that are sent (and stamps every retry afresh).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "qz-core/src/client/http/client.hpp"
#include "qz-core/src/client/rest/common.hpp"
#include "qz-core/src/utils/json.hpp"

namespace qz_core::client::rest::headers {

using common::HTTPMethod;
using http::client::HeaderMap;
using http::uri::Uri;

// Per-call extra values for the signer (Bybit "Referer", OKX "environment").
using ExtraHeaders = std::map<std::string, utils::json::Value>;

// What one attempt sends; everything a signer may read.
struct SignInput {
  const Uri& uri;             // scheme, authority, path and the encoded query as sent
  HTTPMethod method;
  std::string_view path;      // uri path, without the query
  std::string_view query;     // the query text as sent, without "?" (empty when none)
  std::string_view body;      // the body text as sent (empty for GET or no payload)
  const std::optional<utils::json::Value>& payload;  // the call's payload as a JSON value
  const std::optional<ExtraHeaders>& extra_headers;
};

class HeadersBuilder {
 public:
  virtual ~HeadersBuilder() = default;
  // Adds the venue's headers to `headers` (which already holds nothing else). Header names
  // and values are checked after this call; a control character refuses the request.
  virtual void add_headers(HeaderMap& headers, const SignInput& input) const = 0;
  // The debug form of the signer; it must never show a secret or a key.
  virtual std::string debug() const = 0;
};

// A signer that adds nothing (public endpoints, tests).
class NoHeaders final : public HeadersBuilder {
 public:
  void add_headers(HeaderMap&, const SignInput&) const override {}
  std::string debug() const override { return "NoHeaders"; }
};

}  // namespace qz_core::client::rest::headers
