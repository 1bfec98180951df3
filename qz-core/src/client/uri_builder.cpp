/*
 * Assembles a path and its query in one string and turns it into an https URI. The buffer reads
 * path, "?", pairs, and `query_start_` marks the first byte after the "?"; the views, the
 * insertion of segments and the final build depend on that mark. Segments are inserted before it
 * and pairs appended at the end, each encoded on the way in, so the text read for signing is the
 * text that is sent.
 */
#include "qz-core/src/client/uri_builder.hpp"

namespace qz_core::client::uri_builder {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// The flag changes the treatment of "/" alone: "a/b" stays as it is in a query value but becomes
// "a%2Fb" in a path segment, where it would otherwise split the segment.
bool keep(unsigned char c, bool in_segment) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '.': case '_': case '~':
    case ',': case ':': case '@': case '!': case '$': case '\'': case '(': case ')': case '*':
      return true;
    case '/':
      return !in_segment;
    default:
      return false;
  }
}

void encode_into(std::string& out, std::string_view raw, bool in_segment) {
  // The bytes are taken as unsigned because the high half indexes `kHex`; a negative char would
  // index before the table. A space, 0x20, gives "%20".
  for (unsigned char c : raw) {
    if (keep(c, in_segment)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
}

}  // namespace

std::string encode_query_component(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  encode_into(out, raw, false);
  return out;
}

std::string encode_path_segment(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  encode_into(out, raw, true);
  return out;
}

UriBuilder::UriBuilder(std::size_t capacity, std::string_view path) {
  buffer_.reserve(capacity);
  buffer_.append(path);
  // The "?" is written even when no pair follows, so `query_start_ - 1` is always a valid
  // position: "/v5" gives "/v5?" and a mark of 4.
  buffer_.push_back('?');
  query_start_ = buffer_.size();
}

void UriBuilder::add_path_segment(std::string_view segment) {
  std::string enc = "/" + encode_path_segment(segment);
  // Goes in just before the "?", and the mark moves by the encoded length: adding "a b" to "/v5?"
  // inserts the 6 bytes of "/a%20b" and moves the mark from 4 to 10.
  buffer_.insert(query_start_ - 1, enc);
  query_start_ += enc.size();
}

void UriBuilder::add_kv(std::string_view key, std::string_view value) {
  // Nothing after the mark means this is the first pair, which takes no "&".
  if (buffer_.size() > query_start_) buffer_.push_back('&');
  encode_into(buffer_, key, false);
  buffer_.push_back('=');
  encode_into(buffer_, value, false);
}

// A view into the buffer: adding a pair or segment may move the text, so finish using the view or
// copy it first.
std::string_view UriBuilder::query() const { return std::string_view(buffer_).substr(query_start_); }
std::string_view UriBuilder::path() const { return std::string_view(buffer_).substr(0, query_start_ - 1); }

utils::Expected<std::pair<Uri, std::string>> UriBuilder::build_uri_and_query(std::string_view host,
                                                                             bool with_query) && {
  // Returned even when `with_query` is false, in which case the URI carries the path alone. With
  // no pairs the target is also the bare path, so "/v5?" is sent as "/v5".
  std::string query(this->query());
  std::string target = (with_query && !query.empty()) ? buffer_ : std::string(path());
  // An empty path is the root of the host; a relative one is taken from the root.
  if (target.empty() || target.front() != '/') target.insert(target.begin(), '/');
  if (!http::uri::is_valid_target(target)) return utils::make_error("Unable create PathAndQuery from UriQueryBuilder");
  if (!http::uri::is_valid_authority(host)) return utils::make_error("Unable build authority for url");
  auto uri = Uri::parse("https://" + std::string(host) + target);
  if (!uri) return utils::make_error("Unable build url from parts");
  return std::pair<Uri, std::string>(std::move(*uri), std::move(query));
}

utils::Expected<Uri> UriBuilder::build_uri(std::string_view host, bool with_query) && {
  auto r = std::move(*this).build_uri_and_query(host, with_query);
  if (!r) return std::unexpected(r.error());
  return std::move(r->first);
}

}  // namespace qz_core::client::uri_builder
