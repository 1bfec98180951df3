// Where a failed call went, for its error text: " (host 127.0.0.1:8443, from MARANTHEX_ENDPOINTS)".
//
// A transport failure ("Connection refused", "dns error: ...", "deadline has elapsed") or an
// unreadable reply says nothing about the address by itself; the note names the host and port
// that were tried and, where a setting chose them, that setting, so the user knows what to fix.
#pragma once

#include <string>
#include <string_view>

#include "qz-core/src/client/http/uri.hpp"

namespace qz_core::client {

// " (host <host>:<port>[, <source>])"; `source` says what chose the host ("from
// DATASOURCE_RESTFUL_HOST"), empty when nothing did.
inline std::string host_note(const http::uri::Uri& uri, std::string_view source = {}) {
  const std::uint16_t port = uri.port != 0 ? uri.port : (uri.is_tls() ? 443 : 80);
  const bool v6 = uri.host.find(':') != std::string::npos;
  std::string out = " (host " + (v6 ? "[" + uri.host + "]" : uri.host) + ":" + std::to_string(port);
  if (!source.empty()) out += ", " + std::string(source);
  return out + ")";
}

// The source text of a setting read from the environment: "from NAME" when it is set, else
// "the default; NAME is not set".
inline std::string setting_source(std::string_view name, bool set) {
  return set ? "from " + std::string(name) : "the default; " + std::string(name) + " is not set";
}

}  // namespace qz_core::client
