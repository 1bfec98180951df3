// HeaderMap and header checks (kept apart from the Beast code of client.cpp).
#include <fmt/format.h>

#include "qz-core/src/client/http/client.hpp"
#include "qz-core/src/utils/json.hpp"
#include "qz-core/src/utils/text.hpp"

namespace qz_core::client::http::client {
namespace {

using utils::text::iequals;
std::string lower(std::string_view s) { return utils::text::to_lower(s); }

// The token characters of an HTTP field name: letters, digits and the marks listed. A space, a
// colon or any byte above 0x7E is refused.
bool is_tchar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+': case '-': case '.':
    case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

}  // namespace

// Names are stored lower-cased, so the debug text shows one spelling. A repeated name adds a
// second entry, and nothing is checked here; check_header does that.
void HeaderMap::append(std::string_view name, std::string_view value) {
  entries_.emplace_back(lower(name), std::string(value));
}

// Replaces every entry of that name, in any letter case, with one at the end of the list. The
// arguments must not be views into this map, because remove destroys the old entries before append
// reads them.
void HeaderMap::set(std::string_view name, std::string_view value) {
  remove(name);
  append(name, value);
}

void HeaderMap::remove(std::string_view name) {
  std::erase_if(entries_, [&](const Entry& e) { return iequals(e.first, name); });
}

// The first entry wins when a name repeats. The view points into the stored value, so it holds
// only until the map is changed or destroyed.
std::optional<std::string_view> HeaderMap::get(std::string_view name) const {
  for (const auto& e : entries_)
    if (iequals(e.first, name)) return std::string_view(e.second);
  return std::nullopt;
}

std::vector<std::string_view> HeaderMap::get_all(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& e : entries_)
    if (iequals(e.first, name)) out.emplace_back(e.second);
  return out;
}

std::string HeaderMap::debug() const {
  std::string out = "{";
  bool first = true;
  for (const auto& [name, value] : entries_) {
    if (!first) out += ", ";
    first = false;
    out += '"';
    out += name;
    out += "\": \"";
    // Read as unsigned so that a byte such as 0xE9 prints as \xe9 and not as a negative number.
    for (unsigned char c : value) {
      if (c == '"') {
        out += "\\\"";
      } else if ((c >= 0x20 && c <= 0x7E) || c == '\t') {
        out.push_back(static_cast<char>(c));
      } else {
        out += fmt::format("\\x{:x}", c);
      }
    }
    out += '"';
  }
  out += "}";
  return out;
}

// Gives nothing when the header may be sent, else the refusal text. The name is judged first, and
// an empty one fails. The text for a bad value names the header but leaves the value out.
std::optional<std::string> check_header(std::string_view name, std::string_view value) {
  bool name_ok = !name.empty();
  for (unsigned char c : name) name_ok = name_ok && is_tchar(c);
  if (!name_ok) return "InvalidHeaderName { name: " + utils::json::debug::str(name) + " }";
  for (unsigned char c : value) {
    // CR and LF fall in the refused range; either could end the header line early and let the rest
    // of the value pass for another header. Tab and bytes from 0x80 up pass.
    if ((c < 0x20 && c != '\t') || c == 0x7F)
      return "InvalidHeaderValue { name: " + utils::json::debug::str(lower(name)) + " }";
  }
  return std::nullopt;
}

std::string_view stage_name(TransportError::Stage s) {
  switch (s) {
    case TransportError::Stage::Build: return "Build";
    case TransportError::Stage::Resolve: return "Resolve";
    case TransportError::Stage::Connect: return "Connect";
    case TransportError::Stage::Tls: return "Tls";
    case TransportError::Stage::Write: return "Write";
    case TransportError::Stage::ReadHead: return "ReadHead";
    case TransportError::Stage::ReadBody: return "ReadBody";
  }
  // Reached only by a value that matches none of the stages above.
  return "?";
}

std::string TransportError::display() const {
  // Stays in place when the stage matches no case, so the text before the colon is never empty.
  std::string_view what = "the request failed";
  switch (stage) {
    case Stage::Build: what = "the request could not be made"; break;
    case Stage::Resolve: what = "the host name could not be resolved"; break;
    case Stage::Connect: what = "could not connect"; break;
    case Stage::Tls: what = "the TLS handshake failed"; break;
    case Stage::Write: what = "the request could not be sent"; break;
    case Stage::ReadHead: what = "no reply came"; break;
    case Stage::ReadBody: what = "the reply could not be read whole"; break;
  }
  return std::string(what) + ": " + message;
}

}  // namespace qz_core::client::http::client
