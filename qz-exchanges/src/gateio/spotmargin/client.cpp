#include "qz-exchanges/src/gateio/spotmargin/client.hpp"

#include "qz-exchanges/src/venue/adapt.hpp"

namespace qz_exchanges::gateio::spotmargin::client {


awaitable<Expected<Client>> Client::create(qz_exchanges::client::config::RestConfigCachedWithAPI config,
                                           Environment environment) {
  auto built = co_await build(spot::client::kMarginRules, std::move(config), environment);
  if (!built) co_return std::unexpected(std::move(built.error()));
  co_return Client(std::move(*built), spot::client::kMarginRules);
}

// One record per requested currency (exact code) that Gate.io lends, in the order of its
// currency list: the limits, the hourly rate and whether it lends now (GET
// /margin/cross/currencies), with what the account holds and owes of it (GET
// /margin/cross/accounts). The account is asked only once the list has read.
awaitable<Expected<std::vector<ent::UnifiedSpotMarginInfo>>> Client::get_spot_margin_info(
    std::vector<std::string> coins) const {
  // Named calls: a braced temporary inside a co_await expression is destroyed twice by g++ 12.
  kit::Call list{.method = HTTPMethod::GET,
                 .path = "/api/v4/margin/cross/currencies",
                 .description = "Get cross margin currency details",
                 .operation = "get_borrowable"};
  auto currencies = co_await kit::send(record_.endpoint, std::move(list));
  if (!currencies) co_return std::unexpected(std::move(currencies.error()));
  auto rows = kit::read_rows<spot::records::MarginCurrency>(*currencies, "Unable to parse order: ");
  if (!rows) co_return std::unexpected(std::move(rows.error()));
  kit::Call detail{.method = HTTPMethod::GET,
                   .path = "/api/v4/margin/cross/accounts",
                   .description = "Get margin account info",
                   .operation = "get_margin_account_detail"};
  auto account = co_await kit::fetch<gateio::records::CrossMarginAccount>(record_.endpoint, std::move(detail),
                                                                         "Unable to parse collaterral info: ");
  if (!account) co_return std::unexpected(std::move(account.error()));
  std::vector<ent::UnifiedSpotMarginInfo> out;
  for (const auto& row : *rows)
    for (const auto& coin : coins)
      if (coin == row.name) out.push_back(spot::records::into_unified(row, *account, exchange()));
  co_return out;
}

}  // namespace qz_exchanges::gateio::spotmargin::client

QZ_VENUE_REST(qz_exchanges::gateio::spotmargin::client::Client);
