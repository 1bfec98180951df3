// The shared vocabulary of the REST client core: HTTP methods, the decoded reply record and
// the HTTPS client every `ExchangeClient` builds for itself.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "qz-core/src/client/http/client.hpp"

namespace qz_core::client::rest::common {

enum class HTTPMethod : std::uint8_t { GET = 0, POST = 1, PUT = 2, DELETE = 3, PATCH = 4 };

// "GET", "POST", "PUT", "DELETE", "PATCH" (debug and display form alike).
std::string_view method_name(HTTPMethod m);
// True for the methods that may change state on the venue (POST, PUT, DELETE, PATCH).
inline bool changes_state(HTTPMethod m) { return m != HTTPMethod::GET; }

using HeaderMap = http::client::HeaderMap;

// The decoded answer of a venue.
struct RestResponse {
  std::uint16_t status = 0;
  std::string content;
  HeaderMap header;

  // "status: 200, content: {..}, header: {\"content-type\": \"application/json\"}"; the content
  // is cut to its first 1500 characters when it is longer than 1500 bytes.
  std::string debug() const;
  bool operator==(const RestResponse&) const = default;
};

// The content as the debug form prints it: whole up to 1500 bytes, else the first 1500
// characters (a cut never splits a UTF-8 sequence).
std::string_view cut_content(std::string_view content, std::size_t max_chars = 1500);

// A fresh HTTPS-only client with its own pool (idle 90 s, HTTP/1.1, no-delay, verified TLS).
std::shared_ptr<http::client::HttpClient> create_client();

}  // namespace qz_core::client::rest::common
