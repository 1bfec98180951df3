#include "qz-core/src/client/endpoints.hpp"

#include <algorithm>
#include <cstdlib>

#include "qz-core/src/utils/json.hpp"
#include "qz-core/src/utils/log.hpp"

namespace qz_core::client::endpoints {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// A key names a host as a URL carries it: labels of letters, digits and hyphens joined by dots,
// with no scheme, port, path or trailing dot. Anything else would match no URL, and the calls it
// was meant to divert would go to the venue's real host.
bool is_bare_host(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  std::size_t label = 0;
  for (char c : host) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!allowed || ++label > 63) return false;
  }
  return label != 0;
}

bool is_ws(std::string_view scheme) { return scheme == "ws" || scheme == "wss"; }

bool lists(const HostOwner& owner, std::string_view host) {
  return std::find(owner.hosts.begin(), owner.hosts.end(), host) != owner.hosts.end();
}

std::string joined(const std::vector<std::string>& hosts) {
  std::string out;
  for (const auto& h : hosts) out += (out.empty() ? "" : ", ") + h;
  return out;
}

// The refusal of a key that names none of the known hosts: the hosts of the owner of `in_use`,
// or every owner's.
std::string unknown_key(std::string_view key, const KnownHosts& known, std::string_view in_use) {
  std::string out = std::string(kEnvVar) + ": the key " + utils::json::debug::str(std::string(key)) +
                    " names no host this library calls; ";
  const std::string used = lower(in_use);
  for (const auto& owner : known)
    if (lists(owner, used)) return out + owner.name + "'s hosts: " + joined(owner.hosts);
  out += "the hosts it calls:";
  for (const auto& owner : known) out += " " + owner.name + ": " + joined(owner.hosts) + ";";
  out.pop_back();
  return out;
}

// The host of a URL (in lower case), "" for none.
std::string host_of(std::string_view url) {
  auto uri = http::uri::Uri::parse(url);
  return uri ? lower(uri->host) : std::string();
}

// The host of the URL a setting holds, "" when it is not set or holds none.
std::string host_in(const char* var) {
  const char* raw = std::getenv(var);
  return raw == nullptr ? std::string() : host_of(raw);
}

// The refusal of a key (in lower case) that names the host of a service this library calls
// whose address a setting of its own chooses (this one diverts the venues' hosts only): the
// historical-data service's built-in host, and the management service's (it has no built-in
// one); none for another key.
std::optional<std::string> service_key(std::string_view given, const std::string& key) {
  const std::string data_vars = std::string(kDataRestfulHostVar) + " and " + std::string(kDataWsUrlVar);
  const std::string named = std::string(kEnvVar) + ": the key " + utils::json::debug::str(std::string(given));
  const std::string only = " (" + std::string(kEnvVar) + " diverts the venues' hosts only)";
  for (const std::string& host : {host_of(kDataDefaultRestfulHost), host_of(kDataDefaultWsUrl)})
    if (host == key)
      return named + " names the host of the historical-data service, whose addresses " + data_vars + " choose" + only;
  if (const std::string host = host_in(kManagementUrlVar); !host.empty() && host == key)
    return named + " names the host of the management service, whose address " + kManagementUrlVar + " chooses" +
           only;
  return std::nullopt;
}

std::string scheme_for(std::string_view base_scheme, std::string_view url_scheme) {
  bool tls = base_scheme == "https" || base_scheme == "wss";
  if (is_ws(url_scheme)) return tls ? "wss" : "ws";
  return tls ? "https" : "http";
}

}  // namespace

std::string_view endpoint_kind_text(EndpointKind kind) {
  switch (kind) {
    case EndpointKind::Rest: return "rest";
    case EndpointKind::WebsocketPublic: return "websocket-public";
    case EndpointKind::WebsocketPrivate: return "websocket-private";
  }
  return "rest";
}

std::string family_name(std::string_view venue, std::string_view family) {
  return std::string(venue) + "-" + std::string(family);
}

std::string endpoint_name(std::string_view name, EndpointKind kind) {
  return std::string(name) + "-" + std::string(endpoint_kind_text(kind));
}

std::string cache_key(std::initializer_list<std::string_view> parts) {
  std::string out;
  bool first = true;
  for (auto part : parts) {
    if (!first) out += '_';
    out += part;
    first = false;
  }
  return out;
}

utils::Expected<EndpointOverrides> EndpointOverrides::from_json(std::string_view text, const HostCheck& check) {
  EndpointOverrides out;
  // The setting as given, for an error that names no entry (it holds hosts and URLs only).
  const auto given = [text] {
    constexpr std::size_t kShown = 200;
    return " (" +
           utils::json::debug::str(text.size() > kShown ? std::string(text.substr(0, kShown)) + "..."
                                                        : std::string(text)) +
           ")";
  };
  auto v = utils::json::parse(text);
  if (!v) return utils::make_error(std::string(kEnvVar) + " is not valid JSON: " + v.error().message + given());
  if (!v->is_object()) return utils::make_error(std::string(kEnvVar) + " must be a JSON object" + given());
  for (const auto& [host, base] : v->as_object()) {
    if (!is_bare_host(host))
      return utils::make_error(std::string(kEnvVar) + ": the key " + utils::json::debug::str(host) +
                               " is not a bare host name (letters, digits, dots and hyphens; no scheme, port, "
                               "path or trailing dot)");
    if (!base.is_string())
      return utils::make_error(std::string(kEnvVar) + ": the value for " + host + " must be a string");
    auto uri = http::uri::Uri::parse(base.as_string());
    if (!uri)
      return utils::make_error(std::string(kEnvVar) + ": the value for " + host +
                               " is not an absolute URL: " + uri.error().display());
    if (uri->has_query()) return utils::make_error(std::string(kEnvVar) + ": the value for " + host + " has a query");
    if (check.known && std::none_of(check.known->begin(), check.known->end(),
                                    [key = lower(host)](const HostOwner& owner) { return lists(owner, key); }))
      return utils::make_error(service_key(host, lower(host)).value_or(unknown_key(host, *check.known, check.in_use)));
    out.bases_[lower(host)] = std::move(*uri);
  }
  return out;
}

utils::Expected<EndpointOverrides> EndpointOverrides::from_env(const HostCheck& check) {
  const char* raw = std::getenv(kEnvVar);
  if (raw == nullptr || *raw == '\0') return EndpointOverrides();
  return from_json(raw, check);
}

std::optional<http::uri::Uri> EndpointOverrides::base_for(std::string_view host) const {
  auto it = bases_.find(lower(host));
  if (it == bases_.end()) return std::nullopt;
  return it->second;
}

http::uri::Uri EndpointOverrides::apply(http::uri::Uri uri) const {
  auto base = base_for(uri.host);
  if (!base) return uri;
  uri.scheme = scheme_for(base->scheme, uri.scheme);
  uri.host = base->host;
  uri.port = base->port;
  uri.explicit_port = base->explicit_port;
  std::string prefix(base->path());
  if (prefix == "/") prefix.clear();
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  uri.target = prefix + uri.target;
  return uri;
}

std::string EndpointOverrides::apply_url(std::string_view url) const {
  if (bases_.empty()) return std::string(url);
  auto uri = http::uri::Uri::parse(url);
  if (!uri) return std::string(url);
  if (!base_for(uri->host)) return std::string(url);
  return apply(std::move(*uri)).to_string();
}


}  // namespace qz_core::client::endpoints
