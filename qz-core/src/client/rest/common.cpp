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
  if (content.size() <= max_chars) return content;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < content.size(); ++i) {
    auto c = static_cast<unsigned char>(content[i]);
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    if (chars == max_chars) return content.substr(0, i);
    ++chars;
  }
  return content;
}

std::string RestResponse::debug() const {
  std::string out = "status: ";
  out += std::to_string(status);
  out += ", content: ";
  out += cut_content(content);
  out += ", header: ";
  out += header.debug();
  return out;
}

std::string body_excerpt(std::string_view content) {
  if (content.size() <= kBodyExcerptBytes) return std::string(content);
  std::size_t end = kBodyExcerptBytes;
  while (end > 0 && (static_cast<unsigned char>(content[end]) & 0xC0) == 0x80) --end;
  return std::string(content.substr(0, end)) + " ... (" + std::to_string(content.size()) + " bytes)";
}

std::string RestResponse::log_text() const {
  return "status: " + std::to_string(status) + ", content: " + body_excerpt(content) + ", header: " + header.debug();
}


}  // namespace qz_core::client::rest::common
