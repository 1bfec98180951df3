/*
 * Splits an absolute URI into scheme, host, port and request target, and puts the parts back
 * together. Uri::parse cuts the text at "://" and at the first '/', '?' or '#', hands the middle
 * to parse_authority and checks the remainder with the target check that fits the scheme. Nothing
 * is escaped or decoded on the way: a byte that may not stand in a target makes the parse fail.
 * The path and query are not stored apart but are views cut from the target on each call.
 */
#include "qz-core/src/client/http/uri.hpp"

#include <charconv>
#include <optional>

namespace qz_core::client::http::uri {
namespace {

bool is_unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}
bool is_sub_delim(unsigned char c) {
  switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ';': case '=':
      return true;
    default:
      return false;
  }
}
bool is_hex(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}
std::uint16_t default_port(std::string_view scheme) {
  return (scheme == "https" || scheme == "wss") ? 443 : 80;
}

struct Authority {
  std::string host;
  std::uint16_t port = 0;
  bool explicit_port = false;
};

// Reads "host", "host:port", "[v6]" or "[v6]:port", and gives nothing for any other form. An '@'
// is in neither character set, so user information before the host is refused.
std::optional<Authority> parse_authority(std::string_view a) {
  if (a.empty()) return std::nullopt;
  Authority out;
  std::string_view rest;
  if (a.front() == '[') {
    auto close = a.find(']');
    // No closing bracket, or "[]" with nothing inside.
    if (close == std::string_view::npos || close == 1) return std::nullopt;
    auto inner = a.substr(1, close - 1);
    // Only the characters are checked, not the grouping of the address; a zone suffix fails on its
    // '%'.
    for (unsigned char c : inner)
      if (!(is_hex(c) || c == ':' || c == '.')) return std::nullopt;
    out.host = std::string(inner);
    rest = a.substr(close + 1);
  } else {
    auto colon = a.find(':');
    auto host = a.substr(0, colon);
    if (host.empty()) return std::nullopt;
    for (unsigned char c : host)
      if (!(is_unreserved(c) || (is_sub_delim(c) && c != '&' && c != '=' && c != '+' && c != ';')))
        return std::nullopt;
    // Lower-cased so that URIs whose host names differ only in case compare equal.
    out.host = lower(host);
    // Keeps the colon, so both branches leave the port part in the same form for the check below.
    rest = colon == std::string_view::npos ? std::string_view() : a.substr(colon);
  }
  if (!rest.empty()) {
    // A colon with one to five digits: ":65535" is six characters long. A bare ":" is refused.
    if (rest.front() != ':' || rest.size() < 2 || rest.size() > 6) return std::nullopt;
    auto digits = rest.substr(1);
    unsigned v = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    // All of the digits must be consumed, so "80a" fails, as does a sign. 70000 passes the length
    // check above and is stopped here, before the cast to 16 bits could wrap it.
    if (ec != std::errc() || p != digits.data() + digits.size() || v > 65535) return std::nullopt;
    out.port = static_cast<std::uint16_t>(v);
    out.explicit_port = true;
  }
  return out;
}

}  // namespace

bool is_valid_target(std::string_view t) {
  if (t.empty() || t.front() != '/') return false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    auto c = static_cast<unsigned char>(t[i]);
    if (c == '%') {
      // Both hex digits must lie inside the text: in "/a%2" the '%' is at 2 and the size is 4, so
      // 2 + 2 >= 4 refuses it, while "/a%2F" passes.
      if (i + 2 >= t.size() || !is_hex(t[i + 1]) || !is_hex(t[i + 2])) return false;
      i += 2;
      continue;
    }
    if (is_unreserved(c) || is_sub_delim(c) || c == ':' || c == '@' || c == '/' || c == '?') continue;
    return false;
  }
  return true;
}

bool is_valid_ws_target(std::string_view t) {
  // Venues name WebSocket connections in the query with square brackets ("&[connectId=..]"),
  // sent as they are.
  const auto q = t.find('?');
  if (q == std::string_view::npos) return is_valid_target(t);
  // The brackets are replaced only in this copy, to get them past the plain check; the caller's
  // target keeps them. One in the path is still refused.
  std::string query(t.substr(q));
  for (auto& c : query)
    if (c == '[' || c == ']') c = '_';
  return is_valid_target(std::string(t.substr(0, q)) + query);
}

bool is_valid_authority(std::string_view a) { return parse_authority(a).has_value(); }

utils::Expected<Uri> Uri::parse(std::string_view text) {
  auto sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0) return utils::make_error("invalid URI: missing scheme");
  Uri u;
  u.scheme = lower(text.substr(0, sep));
  if (u.scheme != "https" && u.scheme != "http" && u.scheme != "wss" && u.scheme != "ws")
    return utils::make_error("invalid URI: unsupported scheme " + u.scheme);
  auto rest = text.substr(sep + 3);
  // A query may follow the host directly, so '/' alone is not enough to find its end.
  auto slash = rest.find_first_of("/?#");
  auto auth = rest.substr(0, slash);
  auto a = parse_authority(auth);
  if (!a) return utils::make_error("invalid URI: invalid authority");
  u.host = a->host;
  u.port = a->explicit_port ? a->port : default_port(u.scheme);
  // Kept apart from the port so that authority() repeats ":443" when the text had it and omits it
  // otherwise. The two forms therefore compare unequal.
  u.explicit_port = a->explicit_port;
  std::string target = slash == std::string_view::npos ? std::string() : std::string(rest.substr(slash));
  // Catches a fragment right after the host. One further on is refused by the target check, which
  // does not admit '#'.
  if (!target.empty() && target.front() == '#') return utils::make_error("invalid URI: fragment");
  if (target.empty() || target.front() == '?') target.insert(target.begin(), '/');
  const bool websocket = u.scheme == "ws" || u.scheme == "wss";
  if (!(websocket ? is_valid_ws_target(target) : is_valid_target(target)))
    return utils::make_error("invalid URI: invalid path or query");
  u.target = std::move(target);
  return u;
}

std::string Uri::authority() const {
  // Only a bracketed literal can leave a colon in a parsed host, so a colon means the brackets
  // have to be put back.
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (explicit_port) h += ":" + std::to_string(port);
  return h;
}

// This view and that of query() point into target and hold only while the Uri lives and its target
// is unchanged.
std::string_view Uri::path() const {
  std::string_view t = target;
  auto q = t.find('?');
  auto p = t.substr(0, q);
  return p.empty() ? std::string_view("/") : p;
}

std::string_view Uri::query() const {
  std::string_view t = target;
  auto q = t.find('?');
  // "/a" and "/a?" both give an empty query; has_query tells them apart.
  return q == std::string_view::npos ? std::string_view() : t.substr(q + 1);
}

std::string Uri::to_string() const { return scheme + "://" + authority() + target; }

}  // namespace qz_core::client::http::uri
