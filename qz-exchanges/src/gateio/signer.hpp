// Request signing of every Gate.io REST client (futures, options, spot, cross margin).
//
// Every send carries the API key, a time stamp in whole seconds and
//   SIGN = lower-case hex HMAC-SHA512(secret, METHOD \n path \n query \n hex(SHA-512(body)) \n time stamp)
// over the query and the body exactly as sent (both empty when the request has none), plus the
// JSON content type and accept headers. The transport calls it on every attempt, so a retry is
// stamped and signed afresh. The secret becomes the MAC key at construction; neither it nor the
// key appears in a debug text. The private streams sign their subscriptions with `sign` too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qz-core/src/client/rest/headers.hpp"
#include "qz-core/src/client/rest/signing.hpp"
#include "qz-exchanges/src/gateio/hosts.hpp"
#include "qz-exchanges/src/venue/keyed_signer.hpp"

namespace qz_exchanges::gateio::signer {

using HeaderList = std::vector<std::pair<std::string, std::string>>;
using gateio::API;

// The target of the query record below (Python logger "qz_exchanges.gateio.headers_builder").
inline constexpr std::string_view kLogTarget = "qz_exchanges::gateio::headers_builder";

// Lower-case hex of SHA-512 of `body` (128 characters; the empty body has its own digest).
std::string body_digest(std::string_view body);

// The text that is signed: the five lines joined by line feeds, none after the last.
std::string signed_text(std::string_view method, std::string_view path, std::string_view query,
                        std::string_view body, std::string_view timestamp);

class HeadersBuilderGateIo final : public venue::KeyedHeadersBuilder {
 public:
  // `recv_window` is kept for the debug text only: Gate.io requests carry no receive window.
  HeadersBuilderGateIo(API api_type, std::string api_key, std::string_view api_secret, std::uint64_t recv_window);

  API api_type() const { return api_type_; }
  // `sign` (the base's): lower-case hex HMAC-SHA512 of a text under the secret (128 characters).

  // The five headers of one send, in the order they are added: KEY, SIGN, Timestamp,
  // content-type, Accept.
  HeaderList headers_for(std::string_view timestamp, std::string_view method, std::string_view path,
                         std::string_view query, std::string_view body) const;

  // The transport's hook: stamps the attempt with the current time in seconds and signs its
  // path, query and body as sent. A GET or DELETE logs its query ("query_string \"a=1\"", INFO).
  void add_headers(qz_core::client::rest::headers::HeaderMap& headers,
                   const qz_core::client::rest::headers::SignInput& input) const override;

  // HeadersBuilderGateIo { api_type: LinearContract, api_key: <redacted>, recv_window: 5000,
  //   api_secret: <redacted>, rkey: Key { algorithm: SHA512 } }
  std::string debug() const override;

 private:
  API api_type_;
};

}  // namespace qz_exchanges::gateio::signer
