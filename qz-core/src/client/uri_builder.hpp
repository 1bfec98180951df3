// Builds a request path with its query pairs and turns it into an "https" URI.
//
// All encoding happens here: query keys and values and dynamic path segments are
// percent-encoded byte by byte, so outside text cannot add or change parameters of a signed
// request ("a&b=c" stays one value). Unreserved characters and "," ":" "/" "@" "!" "$" "'"
// "(" ")" "*" stay as they are (so "coin=USDT,BTC" reads as written); "&" "=" "#" "+" "%"
// "?" ";" space, control and non-ASCII bytes are encoded. Connectors hand raw text to the
// builder and sign `query()` exactly as it reads.
#pragma once

#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "qz-core/src/client/http/uri.hpp"
#include "qz-core/src/utils/error.hpp"

namespace qz_core::client::uri_builder {

using http::uri::Uri;

// Percent-encoding of one query key or value ("a&b" -> "a%26b", "é" -> "%C3%A9").
std::string encode_query_component(std::string_view raw);
// Percent-encoding of one path segment ("/" encoded as well).
std::string encode_path_segment(std::string_view raw);

class UriBuilder {
 public:
  // `path` is the static path text of the connector ("/v5/order/create"); it is taken as is
  // and checked when the URI is built. Dynamic parts go through `add_path_segment`.
  UriBuilder(std::size_t capacity, std::string_view path);
  static UriBuilder from_path(std::string_view path) { return UriBuilder(1024, path); }

  // Appends "/" and the encoded segment to the path (before any pair is added).
  void add_path_segment(std::string_view segment);
  // Appends one pair, key and value percent-encoded.
  void add_kv(std::string_view key, std::string_view value);
  template <std::integral I>
    requires(!std::same_as<I, bool>)
  void add_kv(std::string_view key, I value) {
    add_kv(key, std::string_view(std::to_string(value)));
  }
  void add_kv(std::string_view key, const char* value) { add_kv(key, std::string_view(value)); }
  void add_kv(std::string_view key, const std::string& value) { add_kv(key, std::string_view(value)); }

  // The pairs written so far, encoded, without "?".
  std::string_view query() const;
  std::string_view path() const;

  // The URI "https://<host><path>[?<query>]" and the query text. Fails with
  // "Unable create PathAndQuery from UriQueryBuilder" for a path the URI cannot carry and
  // "Unable build authority for url" for a host that is not a plain authority.
  utils::Expected<std::pair<Uri, std::string>> build_uri_and_query(std::string_view host, bool with_query) &&;
  utils::Expected<Uri> build_uri(std::string_view host, bool with_query) &&;

 private:
  std::string buffer_;
  std::size_t query_start_ = 0;
};

}  // namespace qz_core::client::uri_builder
