// A venue as one constant record, and the construction every market client of every venue
// shares: identity, signer, transport and host (`connect`, where the secret is wiped), the
// instrument list from the shared cache or the venue with its refresh (`load`), the record a
// built client holds (`Record`) and the identity it answers from it (`Held`).
//
//   // <venue>/market.cpp: the venue's one descriptor (M is the venue's market constant type,
//   // with at least `ent::Exchange exchange` and `std::string_view log_target`)
//   const venue::Descriptor<Market> kVenue{.name = "Gate.io", .rest_host = &rest_host,
//       .client_id = &client_id, .signer = &signer, .errors = &errors, .cache_key = &cache_key,
//       .rows = kRows};
//
//   // <venue>/<market>/client.cpp: a market client's construction
//   awaitable<Expected<Client>> Client::create(RestConfigCachedWithAPI config, Environment env) {
//     auto loaded = co_await venue::load<List>(kVenue, kMarket, std::move(config), env, &fetch, &unify);
//     if (!loaded) co_return std::unexpected(std::move(loaded.error()));
//     co_return Client(venue::record_of(std::move(*loaded), &List::rows, &row_key));
//   }
//
// The factory rows of the venue (`rows`, see client/rows.hpp) name each market's construction
// (`venue::rest<Client>`, construct.hpp) and its position listener or the listener's refusal.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "qz-core/src/cache/cache.hpp"
#include "qz-core/src/client/error_handler.hpp"
#include "qz-core/src/client/rest/exchange_client.hpp"
#include "qz-core/src/client/rest/headers.hpp"
#include "qz-core/src/client/rest/instruments.hpp"
#include "qz-core/src/client/rest/request.hpp"
#include "qz-core/src/domain/exchanges/entities/market.hpp"
#include "qz-core/src/domain/exchanges/entities/mod.hpp"
#include "qz-core/src/utils/error.hpp"
#include "qz-core/src/utils/json.hpp"
#include "qz-core/src/utils/log.hpp"
#include "qz-exchanges/src/client/config.hpp"
#include "qz-exchanges/src/client/known_hosts.hpp"
#include "qz-exchanges/src/client/rows.hpp"
#include "qz-exchanges/src/venue/listing.hpp"
#include "qz-exchanges/src/venue/prelude.hpp"
#include "qz-exchanges/src/venue/symbols.hpp"

namespace qz_exchanges::venue {

using ent::Environment;
using ent::SymbolInfoMap;

// The key material a venue's signer is made from. `api_secret` is a view of the configuration's
// secret, which the construction wipes as soon as the signer has been made.
struct Keys {
  std::string api_key;
  std::string_view api_secret;
  std::string api_passphrase;  // the passphrase (OKX, KuCoin) or memo (Bitmart); empty for keys without one
  std::optional<std::uint64_t> recv_window;
};

// What signs a market client's calls: the headers builder, run on every attempt, and for venues
// that sign the query text itself the query signer of the signed calls (see `Connection`).
struct Signer {
  std::shared_ptr<const qz_core::client::rest::headers::HeadersBuilder> headers;
  std::shared_ptr<const kit::QuerySigner> query = nullptr;
  // The debug text of the signing key where the headers builder holds it (no query signer):
  // the client's debug text shows it as its "rkey". Empty: not shown.
  std::string key_debug{};
};

// The market constant of a venue whose markets differ by API family, kind and log target alone
// (Bitmart, Gate.io, GMEX, Paradigm): `using Market = venue::ApiMarket<API>;`.
template <class Api>
struct ApiMarket {
  Api api;
  ent::Exchange exchange;
  std::string_view log_target;  // "qz_exchanges::gateio::linear::rest::client"
};

// One venue, read by the construction of every market client it has.
template <class M>
struct Descriptor {
  // The venue's name in texts ("Bybit").
  std::string_view name;
  // Hosts per environment: the bare REST host (no scheme) of a market. An environment the venue
  // does not serve is refused here, before the signer, the cache or any request.
  Expected<std::string> (*rest_host)(const M& market, Environment environment);
  // The client id of a market when the configuration gives none.
  std::string (*client_id)(const M& market);
  // The signer of a market from the key material (may refuse: a signer that cannot serve the
  // environment). It copies what it keeps; the secret is wiped after it returns.
  Expected<Signer> (*signer)(const M& market, Keys& keys, Environment environment);
  // The venue's error table: the body check of a market's transport.
  std::shared_ptr<const qz_core::client::error_handler::ErrorHandler> (*errors)(const M& market);
  // The cache-key rule: the key of a market's instrument list in the shared cache. It names the
  // kind's listing and the environment, so two kinds or environments never read each other's.
  Expected<std::string> (*cache_key)(const M& market, Environment environment);
  // The factory rows of the venue's kinds: REST construction, position listener or refusal.
  std::span<const client::rows::Row> rows;
  // The client's debug text names the environment ("env: Mainnet").
  bool debug_shows_environment = false;
};

// The descriptor entries of a venue whose hosts file serves each market by its API family
// (`market.api`): `BaseUrl(api, environment, Rest)` for the REST host (an error value, or a
// view of a host every environment has: KuCoin's), `ToString(api)` for the client id, and for
// the instrument list's key `CacheKey(api, environment, Rest, "symbol_info")` or, where the
// venue's rule names the kind too, its rule over the market, `CacheKey(market, environment)`.
//
//   using Hosts = venue::ByApi<Market, &base_url, &to_string, &get_cache_key, EndpointKind::Rest>;
//   const venue::Descriptor<Market> kVenue = Hosts::descriptor("Venue", &signer, &errors, kRows);
template <class M, auto BaseUrl, auto ToString, auto CacheKey, auto Rest>
struct ByApi {
  static Expected<std::string> rest_host(const M& market, Environment environment) {
    return Expected<std::string>(BaseUrl(market.api, environment, Rest));
  }
  static std::string client_id(const M& market) { return ToString(market.api); }
  static Expected<std::string> cache_key(const M& market, Environment environment) {
    if constexpr (std::is_invocable_v<decltype(CacheKey), const M&, Environment>) return CacheKey(market, environment);
    else return CacheKey(market.api, environment, Rest, "symbol_info");
  }
  // The venue's descriptor over these entries.
  static constexpr Descriptor<M> descriptor(std::string_view name, decltype(Descriptor<M>::signer) signer,
                                            decltype(Descriptor<M>::errors) errors,
                                            std::span<const client::rows::Row> rows,
                                            bool debug_shows_environment = false) {
    return Descriptor<M>{.name = name,
                         .rest_host = &rest_host,
                         .client_id = &client_id,
                         .signer = signer,
                         .errors = errors,
                         .cache_key = &cache_key,
                         .rows = rows,
                         .debug_shows_environment = debug_shows_environment};
  }
};

// Identity, endpoints and environment of a built market client. Both endpoints share one
// transport and host: `endpoint` for every call of a venue that signs headers only and for the
// public calls of one that signs queries, `signed_endpoint` (with the query signer; the same as
// `endpoint` when the venue has none) for the latter's private calls.
template <class M>
struct Connection {
  const Descriptor<M>* venue = nullptr;
  M market;
  std::string client_id;
  Environment environment = Environment::Mainnet;
  kit::Endpoint endpoint;
  kit::Endpoint signed_endpoint;
  std::string key_debug;  // the signer's, see Signer

  const std::string& host() const { return endpoint.host; }
};

// The reply of a venue's own `send` (its signing of the call, its query form) read into R: the
// `fetch` of a venue whose calls go through such a send.
template <class R>
awaitable<Expected<R>> read_sent(awaitable<Expected<RestResponse>> sending, std::string_view parse_prefix) {
  auto r = co_await std::move(sending);
  if (!r) co_return std::unexpected(std::move(r.error()));
  co_return kit::read_reply<R>(*r, parse_prefix);
}

// The client id (configured, else the venue's), the REST host of the environment (refused
// first), the signer from the configuration's keys and receive window, and the transport with
// the venue's error table (checking MARANTHEX_ENDPOINTS against the hosts this library calls).
// The configuration's secret is wiped on every path.
template <class M>
Expected<Connection<M>> connect(const Descriptor<M>& venue, const M& market,
                                client::config::RestConfigCachedWithAPI& config, Environment environment) {
  struct Wipe {
    std::string& secret;
    ~Wipe() {
      std::fill(secret.begin(), secret.end(), '\0');
      secret.clear();
    }
  } wipe{config.api_secret};
  Connection<M> c;
  c.venue = &venue;
  c.market = market;
  c.environment = environment;
  c.client_id = config.client_id ? *config.client_id : venue.client_id(market);
  auto host = venue.rest_host(market, environment);
  if (!host) return std::unexpected(std::move(host.error()));
  Keys keys{std::move(config.api_key), config.api_secret, std::move(config.api_passphrase), config.recv_window};
  // What no text of the client shows, whatever a venue quotes (the secret included: never sent,
  // it is still no text's to show).
  qz_core::utils::withheld::Withheld account;
  for (std::string_view value :
       {std::string_view(keys.api_key), keys.api_secret, std::string_view(keys.api_passphrase)})
    account.add(value);
  auto signer = venue.signer(market, keys, environment);
  if (!signer) return std::unexpected(std::move(signer.error()));
  qz_core::client::error_handler::ExchangeErrorHandler handler(c.client_id, market.exchange, venue.errors(market));
  auto transport = std::make_shared<const qz_core::client::rest::exchange_client::ExchangeClient>(
      std::move(handler), std::move(signer->headers),
      qz_core::client::rest::exchange_client::ClientOptions{.hosts = client::host_check(*host),
                                                            .account = std::move(account)});
  c.endpoint = kit::Endpoint{transport, *host, std::string(market.log_target), nullptr};
  c.signed_endpoint = kit::Endpoint{transport, *host, std::string(market.log_target), signer->query};
  c.key_debug = std::move(signer->key_debug);
  return c;
}

// ---- Instrument lists ----------------------------------------------------------------------

// The unified map of a market fetched again from the venue (and stored in the shared cache, so
// the next client reads the fresh list): what a position listener refreshes its map with.
using Refresh = std::function<awaitable<Expected<SymbolInfoMap>>()>;

// Where a market's construction takes its instrument list from.
enum class CachePolicy : std::uint8_t {
  // The list from the shared cache, else fetched and stored there; then made unified.
  CachedList,
  // The list fetched on every construction (a client that checks orders against the venue's rows
  // as they are now); the shared cache keeps the unified map instead (`cached_unified`).
  FreshList,
};

// How a market's instrument list is fetched (one call or a walk over pages) and made unified.
template <class M, class List>
using FetchList = awaitable<Expected<List>> (*)(const Connection<M>& connection);
template <class M, class List>
using UnifyList = Expected<SymbolInfoMap> (*)(const List& list, const M& market);

// A list fetched again from the venue (and stored in the shared cache) with its unified map.
template <class List>
struct Fresh {
  List list;
  SymbolInfoMap unified;
};
template <class List>
using Reread = std::function<awaitable<Expected<Fresh<List>>>()>;

// A connected market client with its instrument list.
template <class M, class List>
struct Loaded {
  Connection<M> connection;
  List list;
  SymbolInfoMap unified;
  Refresh refresh;
  Reread<List> reread;  // what `refresh` reads, the list kept
};

namespace detail {

template <class M, class List>
awaitable<Expected<List>> fetch_over(Connection<M> connection, FetchList<M, List> fetch) {
  auto task = fetch(connection);
  co_return co_await std::move(task);
}

template <CachePolicy Policy, class M, class List>
awaitable<Expected<Fresh<List>>> reread(Connection<M> connection, FetchList<M, List> fetch, UnifyList<M, List> unify,
                                        qz_core::cache::SharedTextCache cache, std::string key) {
  auto fetching = fetch(connection);
  auto list = co_await std::move(fetching);
  if (!list) co_return std::unexpected(std::move(list.error()));
  if constexpr (Policy == CachePolicy::CachedList) {
    if (cache) {
      if (auto stored = cache->insert(key, qz_core::utils::json::to_string(*list)); !stored)
        QZ_WARN(connection.market.log_target, "Failed to store the instrument list under {}: {}", key,
                stored.error().display());
    }
  }
  auto unified = unify(*list, connection.market);
  if (!unified) co_return std::unexpected(std::move(unified.error()));
  if constexpr (Policy == CachePolicy::FreshList) {
    if (cache) store_unified(*cache, key, *unified, connection.market.log_target);
  }
  co_return Fresh<List>{std::move(*list), std::move(*unified)};
}

template <class List>
awaitable<Expected<SymbolInfoMap>> refetch(Reread<List> reread) {
  auto reading = reread();
  auto fresh = co_await std::move(reading);
  if (!fresh) co_return std::unexpected(std::move(fresh.error()));
  co_return std::move(fresh->unified);
}

}  // namespace detail

// `connect`, then the market's list under the venue's cache key, as `Policy` says:
// - CachedList: read from the shared cache, or fetched and stored (an unreadable entry is a miss,
//   with a WARN), and made unified (an error fails the construction; the list stays cached);
//   `refresh` fetches it again and stores it.
// - FreshList: fetched, made unified, and the unified map taken from the cache while the cached
//   one holds every symbol of the fresh map, else stored (`cached_unified`); `refresh` fetches
//   it again and stores its unified map.
// `reread` is `refresh` with the list it fetched (what the client's listing reads again).
template <class List, CachePolicy Policy = CachePolicy::CachedList, class M>
awaitable<Expected<Loaded<M, List>>> load(const Descriptor<M>& venue, const M& market,
                                          client::config::RestConfigCachedWithAPI config, Environment environment,
                                          FetchList<M, List> fetch, UnifyList<M, List> unify) {
  auto connected = connect(venue, market, config, environment);
  if (!connected) co_return std::unexpected(std::move(connected.error()));
  auto key = venue.cache_key(market, environment);
  if (!key) co_return std::unexpected(std::move(key.error()));
  Expected<List> list = std::unexpected(qz_core::utils::Error(""));
  if constexpr (Policy == CachePolicy::FreshList) {
    auto fetching = fetch(*connected);
    list = co_await std::move(fetching);
  } else {
    qz_core::client::rest::instruments::FetchList<List> fetch_list = [connection = *connected, fetch] {
      return detail::fetch_over<M, List>(connection, fetch);
    };
    auto loading =
        qz_core::client::rest::instruments::load<List>(config.cache, *key, std::move(fetch_list), market.log_target);
    list = co_await std::move(loading);
  }
  if (!list) co_return std::unexpected(std::move(list.error()));
  auto unified = unify(*list, market);
  if (!unified) co_return std::unexpected(std::move(unified.error()));
  if constexpr (Policy == CachePolicy::FreshList) {
    unified = cached_unified(config.cache, *key, std::move(*unified), market.log_target);
    if (!unified) co_return std::unexpected(std::move(unified.error()));
  }
  Reread<List> reread = [connection = *connected, fetch, unify, cache = config.cache, key = *key] {
    return detail::reread<Policy, M, List>(connection, fetch, unify, cache, key);
  };
  Refresh refresh = [reread] { return detail::refetch<List>(reread); };
  co_return Loaded<M, List>{std::move(*connected), std::move(*list), std::move(*unified), std::move(refresh),
                            std::move(reread)};
}

// ---- The record of a built client ----------------------------------------------------------

// What a built market client holds. Its identity and endpoints never change; `listing` holds
// the venue's instrument rows under the market's key of a row and the unified records, read
// again where a reply or a call names a symbol they lack (listing.hpp); `refresh` fetches the
// unified map again for a position listener.
template <class M, class Row>
struct Record : Connection<M> {
  Listing<Row> listing;
  Refresh refresh;

  // Client { rest_client: .., base_url: "..", client_id: ".."[, env: Mainnet][, rkey: ..],
  // symbol_info: {..}, unified_symbol_info: {..} }
  std::string debug() const {
    namespace dbg = qz_core::utils::json::debug;
    std::string out = "Client { rest_client: " + this->endpoint.transport->debug() +
                      ", base_url: " + dbg::str(this->endpoint.host) + ", client_id: " + dbg::str(this->client_id);
    if (this->venue && this->venue->debug_shows_environment)
      out += ", env: " + std::string(ent::environment_name(this->environment));
    if (this->signed_endpoint.query_signer) out += ", rkey: " + this->signed_endpoint.query_signer->debug();
    else if (!this->key_debug.empty()) out += ", rkey: " + this->key_debug;
    const auto listed = listing.now();
    return out + ", symbol_info: " + dbg::map(listed->rows) + ", unified_symbol_info: " + dbg::map(listed->unified) +
           " }";
  }
};

namespace detail {

template <class Row, class List, class Keyed>
awaitable<Expected<Listed<Row>>> relisted(Reread<List> reread, Keyed keyed) {
  auto reading = reread();
  auto fresh = co_await std::move(reading);
  if (!fresh) co_return std::unexpected(std::move(fresh.error()));
  co_return Listed<Row>{{std::move(fresh->unified)}, keyed(fresh->list)};
}

}  // namespace detail

// The record of a loaded client whose rows `keyed(list)` gives by key (from the list loaded, and
// from each list read again).
template <class Row, class M, class List, class Keyed>
Record<M, Row> record_with(Loaded<M, List>&& loaded, Keyed keyed) {
  Listed<Row> first{{std::move(loaded.unified)}, keyed(loaded.list)};
  typename Listing<Row>::Read read;
  if (loaded.reread)
    read = [reread = loaded.reread, keyed] { return detail::relisted<Row, List, Keyed>(reread, keyed); };
  const std::string_view target = loaded.connection.market.log_target;
  Listing<Row> instruments(std::move(first), std::move(read), std::string(target), listing::kAnswered,
                           listing::kFresh, loaded.connection.endpoint.transport->account());
  return Record<M, Row>{std::move(loaded.connection), std::move(instruments), std::move(loaded.refresh)};
}

// The record of a loaded client: the rows of the list (`rows`: a member, or a function giving
// them) under `key` (a later row with the same key replaces an earlier one).
template <class M, class List, class Row, class Rows>
Record<M, Row> record_of(Loaded<M, List>&& loaded, Rows rows, std::string (*key)(const Row&)) {
  return record_with<Row>(std::move(loaded), [rows, key](List& list) {
    std::unordered_map<std::string, Row> out;
    auto& listed = std::invoke(rows, list);
    out.reserve(listed.size());
    for (auto& row : listed) {
      auto k = key(row);
      out.insert_or_assign(std::move(k), std::move(row));
    }
    return out;
  });
}

// The identity every market client answers from its record.
template <class R>
class Held {
 public:
  explicit Held(R record) : record_(std::move(record)) {}

  const std::string& base_url() const { return record_.endpoint.host; }
  const std::string& client_id() const { return record_.client_id; }
  ent::Exchange exchange() const { return record_.market.exchange; }
  std::string debug() const { return record_.debug(); }
  const R& record() const { return record_; }

 protected:
  R record_;
};

}  // namespace qz_exchanges::venue

// What a venue's market.hpp names over its market type `Market`: the venue's descriptor
// (defined in its market.cpp), what a built client holds (`Record<Row>`) and its identity and
// endpoints (`Connection`).
#define QZ_VENUE_MARKET(descriptor)                                   \
  extern const ::qz_exchanges::venue::Descriptor<Market> descriptor; \
  template <class Row>                                                \
  using Record = ::qz_exchanges::venue::Record<Market, Row>;          \
  using Connection = ::qz_exchanges::venue::Connection<Market>
