/*
 * Fetches the loan quota for the spot-margin REST client and supplies the factory that wraps this
 * client in the unified interface. The query runs in three steps, fetch, first record and
 * conversion, and a failure in either of the first two is returned at once.
 */
#include "qz-exchanges/src/okx/spotmargin/rest/client.hpp"

#include "qz-exchanges/src/okx/spotmargin/rest/unified.hpp"

namespace qz_exchanges::okx::spotmargin::rest::client {

namespace kit = qz_core::client::rest::request;

awaitable<Expected<std::vector<ent::UnifiedSpotMarginInfo>>> Client::get_spot_margin_info(
    std::vector<std::string> assets) const {
  constexpr std::string_view kPrefix = "Unable to parse collaterral info: ";
  auto call = get("/api/v5/public/interest-rate-loan-quota", {}, "Check spot margin borrowable for okx",
                  "get_spot_margin_info");
  auto reply = co_await kit::fetch<models::Response<models::BorrowInfo>>(record_.endpoint, std::move(call), kPrefix);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // Only the first record of the reply is used; if there is none to give, the call ends with an
  // error that starts with kPrefix.
  auto first = models::first_record(*reply, kPrefix);
  if (!first) co_return std::unexpected(std::move(first.error()));
  // The asked assets do not go into the request, whose query is empty; they are applied here, to
  // the reply.
  co_return models::into_unified(**first, assets, exchange());
}

}  // namespace qz_exchanges::okx::spotmargin::rest::client

namespace qz_exchanges::okx::spotmargin::rest::unified {

qz_exchanges::client::config::UnifiedConstruction create(
    qz_exchanges::client::config::RestConfigCachedWithAPIPassphrase config,
    qz_core::domain::exchanges::entities::Environment environment) {
  return spot::create_unified<client::Client>(spot::kSpotMarginRules, std::move(config), environment);
}

}  // namespace qz_exchanges::okx::spotmargin::rest::unified
