// The API families most venues sort their markets into (a venue with families of its own, as
// Bybit, GMEX and Paradigm have, declares its own enumeration). A venue's hosts file names it
// `API` (`using API = venue::Family;`) and keys its hosts, client ids and cache keys by it.
// A hosts file includes this header alone: it brings the kit's names (prelude.hpp: `ent`,
// `Expected`, ...) and the naming declarations (`QZ_VENUE_NAMING`).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "qz-core/src/client/endpoints.hpp"
#include "qz-core/src/domain/exchanges/entities/mod.hpp"
#include "qz-core/src/utils/error.hpp"
#include "qz-core/src/utils/json.hpp"
#include "qz-exchanges/src/venue/prelude.hpp"

namespace qz_exchanges::venue {

// Stored values 0 to 3; a venue uses those it serves (Zoomex: the two contract families).
enum class Family : std::uint8_t {
  InverseContract = 0,  // coin-settled futures
  LinearContract = 1,   // futures settled in a stable coin
  Spot = 2,             // spot (and spot margin)
  Option = 3,           // options
};

// "InverseContract", "LinearContract", "Spot", "Option" (debug texts).
std::string_view family_debug(Family family);
// "inverse_contract", "linear_contract", "spot", "option" (names and keys).
std::string_view family_text(Family family);
// The venue's name and the family's text: "kucoin-linear_contract" (a client's default id).
std::string family_name(std::string_view venue, Family family);

// The key of a cached list: the listing's endpoint name, the environment's text, the host and
// the suffix ("bitmart-linear_contract-rest_mainnet_api-cloud-v2.bitmart.com_symbol_info"). A
// host that is an error (an environment the venue does not serve) fails the key.
qz_core::utils::Expected<std::string> listing_key(std::string_view listing,
                                                  qz_core::client::endpoints::EndpointKind kind,
                                                  qz_core::domain::exchanges::entities::Environment environment,
                                                  qz_core::utils::Expected<std::string> host, std::string_view suffix);

}  // namespace qz_exchanges::venue

// The naming functions of a venue's hosts file, over the `API` it names and the `Environment` and
// `EndpointKind` this declares there (each venue says at their definitions what it serves):
//   to_string(api): the family's name, "<venue>-<family>" (a client's default id);
//   base_url(api, environment, kind): the host (and path) of an endpoint, or the refusal of an
//     environment the venue does not serve;
//   get_cache_key(api, environment, kind, suffix): the key of a cached list.
#define QZ_VENUE_NAMING                                                                           \
  using ::qz_core::client::endpoints::EndpointKind;                                               \
  using ::qz_core::domain::exchanges::entities::Environment;                                      \
  std::string to_string(API api);                                                                 \
  ::qz_core::utils::Expected<std::string> base_url(API api, Environment environment, EndpointKind kind); \
  ::qz_core::utils::Expected<std::string> get_cache_key(API api, Environment environment, EndpointKind kind, \
                                                        std::string_view suffix)

// "InverseContract" / "inverse_contract", ...
template <>
struct qz_core::utils::json::EnumInfo<qz_exchanges::venue::Family> {
  using E = qz_exchanges::venue::Family;
  static constexpr std::string_view type_name = "API";
  static constexpr std::array variants = {Variant<E>{E::InverseContract, "InverseContract", "inverse_contract"},
                                          Variant<E>{E::LinearContract, "LinearContract", "linear_contract"},
                                          Variant<E>{E::Spot, "Spot", "spot"},
                                          Variant<E>{E::Option, "Option", "option"}};
};
