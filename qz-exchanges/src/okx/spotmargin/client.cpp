/*
 * Adds the borrowing query to the spot-margin client and creates that client from the margin
 * rules. The query makes one GET, takes the first record of the reply and converts it for the
 * asked assets; placing orders is left to the base class.
 */
#include "qz-exchanges/src/okx/spotmargin/client.hpp"

#include "qz-exchanges/src/venue/adapt.hpp"

namespace qz_exchanges::okx::spotmargin::client {

// The loan quota and hourly interest rate of each asked asset that OKX lists (an asset it does
// not list gives nothing).
awaitable<Expected<std::vector<ent::UnifiedSpotMarginInfo>>> Client::get_spot_margin_info(
    std::vector<std::string> assets) const {
  constexpr std::string_view kPrefix = "Unable to parse collaterral info: ";
  auto call = get("/api/v5/public/interest-rate-loan-quota", {}, "Check spot margin borrowable for okx",
                  "get_spot_margin_info");
  auto reply = co_await kit::fetch<records::Response<records::BorrowInfo>>(record_.endpoint, std::move(call), kPrefix);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  auto first = records::first_record(*reply, kPrefix);
  if (!first) co_return std::unexpected(std::move(first.error()));
  // first refers to a record held in reply, so reply has to stay alive until the conversion is
  // done.
  co_return records::into_unified(**first, assets, exchange());
}

awaitable<Expected<Client>> Client::create(qz_exchanges::client::config::RestConfigCachedWithAPI config,
                                           Environment environment) {
  // The margin rules passed last become rules_, which makes place_body take its margin branches.
  return market::create<Client>(spot::kSpotMarginRules.market, std::move(config), environment, spot::kSpotMarginRules);
}

}  // namespace qz_exchanges::okx::spotmargin::client

QZ_VENUE_REST(qz_exchanges::okx::spotmargin::client::Client);
