// The shared vocabulary of the REST client core: HTTP methods and the decoded reply record.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "qz-core/src/client/http/client.hpp"
#include "qz-core/src/utils/withheld.hpp"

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
  // The connector operation ("place_order") of the request this answers when that request may
  // have changed orders (every method but GET, unless sent as changing none); empty otherwise.
  // Not part of the debug or log text.
  std::string order_operation{};
  // The credentials of the request this answers (its key, signature, passphrase or token, as
  // sent): the content and headers are the venue's as it sent them, and every text made of them
  // (`debug`, `log_text`, `excerpt`, the errors and log lines of the call) shows these as "***".
  utils::withheld::Withheld withheld{};

  // "status: 200, content: {..}, header: {\"content-type\": \"application/json\"}"; the content
  // is cut to its first 1500 characters when it is longer than 1500 bytes.
  std::string debug() const;
  // The same with the content as `excerpt` gives it: the form of log lines.
  std::string log_text() const;
  // The content as error texts and log lines quote it: `body_excerpt` of it with the credentials
  // withheld.
  std::string excerpt() const;
  // `text` (made of this reply) with the credentials withheld.
  std::string shown(std::string_view text) const { return withheld.shown(text); }
  bool operator==(const RestResponse&) const = default;
};

// At most this many bytes of a reply body go into an error text or a log line.
inline constexpr std::size_t kBodyExcerptBytes = 512;
// The body as error texts and logs carry it: whole up to kBodyExcerptBytes bytes, else its
// first bytes (never splitting a UTF-8 sequence) and " ... (<size> bytes)"; the credentials of
// the reply being read (`withheld::Scope`, set while the exchange client judges a reply and the
// kit reads one) written "***".
std::string body_excerpt(std::string_view content);
// The same with the credentials `withheld` written "***" (the cut measured on the text as
// shown, the size told the body's own).
std::string body_excerpt(std::string_view content, const utils::withheld::Withheld& withheld);

// The content as the debug form prints it: whole up to 1500 bytes, else the first 1500
// characters (a cut never splits a UTF-8 sequence).
std::string_view cut_content(std::string_view content, std::size_t max_chars = 1500);

}  // namespace qz_core::client::rest::common
