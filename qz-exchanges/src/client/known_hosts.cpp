/*
 * Collects the host names found in the venues' own address tables and answers, for an address
 * about to be called, which host it uses and which hosts are known. The table is filled by asking
 * each venue's lookup for the combinations of API family, environment and endpoint kind, then
 * reducing each answer to a bare lower-case host. The same reduction is applied to the address
 * being checked, so both sides compare in one form. The result is built once and shared by
 * pointer.
 */
#include "qz-exchanges/src/client/known_hosts.hpp"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "qz-core/src/utils/text.hpp"
#include "qz-exchanges/src/binance/hosts.hpp"
#include "qz-exchanges/src/bitmart/hosts.hpp"
#include "qz-exchanges/src/bybit/hosts.hpp"
#include "qz-exchanges/src/gateio/hosts.hpp"
#include "qz-exchanges/src/gmex/hosts.hpp"
#include "qz-exchanges/src/kucoin/hosts.hpp"
#include "qz-exchanges/src/mexc/hosts.hpp"
#include "qz-exchanges/src/okx/hosts.hpp"
#include "qz-exchanges/src/paradigm/hosts.hpp"
#include "qz-exchanges/src/zoomex/hosts.hpp"

namespace qz_exchanges::client {

namespace {

namespace endpoints = qz_core::client::endpoints;
using endpoints::EndpointKind;
using qz_core::domain::exchanges::entities::Environment;

// The host of an address: a bare host, "host/path", "host:port/path" or a URL.
std::string host_of(std::string_view address) {
  if (const auto scheme = address.find("://"); scheme != std::string_view::npos) address.remove_prefix(scheme + 3);
  address = address.substr(0, address.find_first_of(":/?"));
  return qz_core::utils::text::to_lower(address);
}

void add(std::vector<std::string>& hosts, std::string_view address) {
  std::string host = host_of(address);
  // Families and endpoint kinds often share a host, so repeats are dropped and first-seen order is
  // kept. An address that reduces to nothing adds no entry.
  if (!host.empty() && std::find(hosts.begin(), hosts.end(), host) == hosts.end()) hosts.push_back(std::move(host));
}

// Every host a venue's table gives for `apis` on every network and endpoint kind (a refusal
// gives none).
template <class API, class Table>
std::vector<std::string> hosts_of(Table base_url, std::initializer_list<API> apis) {
  // Each family is asked nine times, three environments by three endpoint kinds, so four families
  // make 36 lookups.
  std::vector<std::string> out;
  for (API api : apis)
    for (Environment env : {Environment::Mainnet, Environment::Testnet, Environment::Demo})
      for (EndpointKind kind : {EndpointKind::Rest, EndpointKind::WebsocketPublic, EndpointKind::WebsocketPrivate})
        if (auto address = base_url(api, env, kind)) add(out, *address);
  return out;
}

endpoints::KnownHosts make_known_hosts() {
  using F = venue::Family;
  const std::initializer_list<F> families = {F::InverseContract, F::LinearContract, F::Spot, F::Option};
  using B = bybit::API;
  const std::initializer_list<B> bybit_families = {B::AccountAsset,    B::InverseContract, B::LinearContract,
                                                   B::Spot,            B::V3,              B::LinearCopyTrade,
                                                   B::V5,              B::SpotV5,          B::LinearV5,
                                                   B::InverseV5,       B::OptionV5};
  // Wraps the plain host in an Expected, the shape hosts_of tests and dereferences; an empty host
  // is then dropped by add.
  const auto kucoin_table = [](F api, Environment env, EndpointKind kind) {
    return qz_core::utils::Expected<std::string>(std::string(kucoin::host(api, env, kind)));
  };
  auto kucoin_hosts = hosts_of(kucoin_table, families);
  // These go through add as well, so a server already in the list is not repeated.
  for (auto server : kucoin::kStreamServers) add(kucoin_hosts, server);
  return {
      {"Bybit", hosts_of(&bybit::base_url, bybit_families)},
      {"Binance", hosts_of(&binance::base_url, families)},
      {"OKX", hosts_of(&okx::base_url, families)},
      {"KuCoin", std::move(kucoin_hosts)},
      {"Gate.io", hosts_of(&gateio::base_url, families)},
      {"MEXC", hosts_of(&mexc::base_url, families)},
      {"Zoomex", hosts_of(&zoomex::base_url, families)},
      {"Bitmart", hosts_of(&bitmart::base_url, families)},
      {"GMEX", hosts_of(&gmex::base_url, {gmex::API::Spot})},
      {"Paradigm", hosts_of(&paradigm::base_url, {paradigm::API::FutureSpreadDashboard})},
  };
}

}  // namespace

const endpoints::KnownHosts& known_hosts() {
  // Must stay static: host_check hands out its address.
  static const endpoints::KnownHosts table = make_known_hosts();
  return table;
}

endpoints::HostCheck host_check(std::string_view address) {
  return endpoints::HostCheck{.known = &known_hosts(), .in_use = host_of(address)};
}

}  // namespace qz_exchanges::client
