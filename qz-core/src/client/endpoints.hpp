// The one endpoint-override setting of the system.
//
// The environment variable MARANTHEX_ENDPOINTS holds a JSON object from a venue host to a
// replacement base URL, e.g. {"api.bybit.com": "https://127.0.0.1:8443",
// "stream.bybit.com": "wss://127.0.0.1:9443"}. It is read when a client is built (so a test
// can start a fake on a fresh port, set the variable, then build the client) and applies to
// REST and WebSocket URLs alike: the scheme, host and port of a matching URL are replaced
// and the base URL's path (if any) is put in front of the URL's path. For a WebSocket URL an
// "https"/"http" base turns into "wss"/"ws", and the other way round for REST. A value that does
// not parse is an error at the first use (a call, a stream's construction), naming the setting
// and the bad entry: nothing then goes to a venue's real host instead. So is a key that names no
// host this library calls (`KnownHosts`: "api.bybt.com", "bybit.com", "127.0.0.1"), which would
// divert nothing: the error names the hosts of the venue in use. The historical-data and
// management services' addresses are chosen by settings of their own (DATASOURCE_RESTFUL_HOST,
// DATASOURCE_WS_URL; MANAGEMENT_API_URL), not by this one: a key naming their host (the data
// service's built-in one, the one MANAGEMENT_API_URL names) is refused too, naming those settings.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qz-core/src/client/http/uri.hpp"
#include "qz-core/src/utils/error.hpp"

namespace qz_core::client::endpoints {

inline constexpr const char* kEnvVar = "MARANTHEX_ENDPOINTS";

// The historical-data service: the settings that choose its addresses, and its built-in ones.
inline constexpr std::string_view kDataRestfulHostVar = "DATASOURCE_RESTFUL_HOST";
inline constexpr std::string_view kDataWsUrlVar = "DATASOURCE_WS_URL";
inline constexpr std::string_view kDataDefaultRestfulHost = "https://data.maranthex.io";
inline constexpr std::string_view kDataDefaultWsUrl = "wss://data.maranthex.io/ws";
// The management service's address (no built-in one).
inline constexpr const char* kManagementUrlVar = "MANAGEMENT_API_URL";

// The kind of endpoint a connector asks a venue's table for: "rest", "websocket-public",
// "websocket-private".
enum class EndpointKind : std::uint8_t { Rest, WebsocketPublic, WebsocketPrivate };
std::string_view endpoint_kind_text(EndpointKind kind);

// The names a venue's hosts file gives: a family's, "<venue>-<family>" (its default client id:
// "bybit-linear_v5"); an endpoint's, "<name>-<kind>" ("bybit-linear_v5-websocket-private"); and
// the key of a cached list, its parts joined by "_" ("bybit-linear_v5-rest_api.bybit.com_symbol_info").
std::string family_name(std::string_view venue, std::string_view family);
std::string endpoint_name(std::string_view name, EndpointKind kind);
std::string cache_key(std::initializer_list<std::string_view> parts);

// The hosts this library calls, by owner (a venue, with the servers its replies hand out): what
// every key of the setting must name. Host names in lower case.
struct HostOwner {
  std::string name;  // "Bybit"
  std::vector<std::string> hosts;
};
using KnownHosts = std::vector<HostOwner>;

// What a caller checks the setting's keys against: every host this library calls (none: the keys
// are not checked) and the host it is about to use, whose owner's hosts an error names.
struct HostCheck {
  const KnownHosts* known = nullptr;
  std::string in_use;
};

class EndpointOverrides {
 public:
  EndpointOverrides() = default;
  // Reads MARANTHEX_ENDPOINTS now; unset or empty gives no overrides. Bad JSON, a non-object,
  // a key that is not a bare host name ("https://api.bybit.com", "api.bybit.com:443",
  // "api.bybit.com."), a non-string value or a base that is not an absolute URL is an error
  // naming the variable and the bad entry ("MARANTHEX_ENDPOINTS: the value for api.bybit.com is not an absolute
  // URL: ..."). With `check.known`, so is a key that names none of those hosts:
  // "MARANTHEX_ENDPOINTS: the key "api.bybt.com" names no host this library calls; Bybit's hosts:
  // api.bybit.com, ..." (the owner of `check.in_use`; every owner's hosts when it has none), and
  // one naming the historical-data service's built-in host: "... names the host of the
  // historical-data service, whose addresses DATASOURCE_RESTFUL_HOST and DATASOURCE_WS_URL
  // choose ...", or the management service's (MANAGEMENT_API_URL's): "... names the host of the
  // management service, whose address MANAGEMENT_API_URL chooses ...".
  static utils::Expected<EndpointOverrides> from_env(const HostCheck& check = {});
  static utils::Expected<EndpointOverrides> from_json(std::string_view json_text, const HostCheck& check = {});

  bool empty() const { return bases_.empty(); }
  // The base URL for a host (exact, case-insensitive match), if overridden.
  std::optional<http::uri::Uri> base_for(std::string_view host) const;
  // Rewrites a URI whose host is overridden; others come back unchanged.
  http::uri::Uri apply(http::uri::Uri uri) const;
  // The same for a URL text ("wss://stream.bybit.com/v5/private"); text that does not
  // parse comes back unchanged.
  std::string apply_url(std::string_view url) const;

 private:
  std::map<std::string, http::uri::Uri> bases_;  // key: lower-case host
};

}  // namespace qz_core::client::endpoints
