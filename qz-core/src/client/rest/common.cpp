/*
 * Turns a decoded reply into the bounded text that logs and errors quote, and names the request
 * methods. When the reply carries credentials the text is masked before any cut, by characters for
 * the debug form and by bytes for excerpts. Both cuts land on a UTF-8 character boundary.
 */
#include "qz-core/src/client/rest/common.hpp"

namespace qz_core::client::rest::common {

std::string_view method_name(HTTPMethod m) {
  switch (m) {
    case HTTPMethod::GET: return "GET";
    case HTTPMethod::POST: return "POST";
    case HTTPMethod::PUT: return "PUT";
    case HTTPMethod::DELETE: return "DELETE";
    case HTTPMethod::PATCH: return "PATCH";
  }
  return "GET";
}

std::string_view cut_content(std::string_view content, std::size_t max_chars) {
  // A text never has more characters than bytes, so a short one needs no counting.
  if (content.size() <= max_chars) return content;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < content.size(); ++i) {
    auto c = static_cast<unsigned char>(content[i]);
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    // Stops at the first byte of the character after the last one allowed: with a limit of 2,
    // "aéb" is cut at byte 3 and gives "aé".
    if (chars == max_chars) return content.substr(0, i);
    ++chars;
  }
  return content;
}

namespace {

// The first `limit` bytes of `text` (never splitting a UTF-8 sequence).
std::string_view cut_bytes(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // text[end] is the first byte dropped. While it continues a character, the cut moves back to
  // that character's start: "aé" with a limit of 2 gives "a".
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

std::string RestResponse::debug() const {
  std::string out = "status: ";
  out += std::to_string(status);
  out += ", content: ";
  // The masked head long enough for 1500 characters of at most 4 bytes each, then cut.
  if (withheld.empty()) out += cut_content(content);
  else out += cut_content(withheld.shown_head(content, 4 * 1500));
  out += ", header: ";
  out += withheld.shown(header.debug());
  return out;
}

std::string body_excerpt(std::string_view content) {
  return body_excerpt(content, utils::withheld::Scope::current());
}

std::string body_excerpt(std::string_view content, const utils::withheld::Withheld& withheld) {
  if (withheld.empty()) {
    if (content.size() <= kBodyExcerptBytes) return std::string(content);
    return std::string(cut_bytes(content, kBodyExcerptBytes)) + " ... (" + std::to_string(content.size()) + " bytes)";
  }
  if (content.size() <= kBodyExcerptBytes) return withheld.shown(content);
  // Masked before the cut, since a cut through a credential would leave a part that no longer
  // matches the whole.
  const std::string shown = withheld.shown_head(content, kBodyExcerptBytes);
  return std::string(cut_bytes(shown, kBodyExcerptBytes)) + " ... (" + std::to_string(content.size()) + " bytes)";
}

// Uses the reply's own credentials, so the result does not depend on the current Scope.
std::string RestResponse::excerpt() const { return body_excerpt(content, withheld); }

std::string RestResponse::log_text() const {
  return "status: " + std::to_string(status) + ", content: " + excerpt() +
         ", header: " + withheld.shown(header.debug());
}


}  // namespace qz_core::client::rest::common
