/*
 * Specializes the shared spot client for the margin account: kMarket supplies the settings, and
 * orders go through the inherited place call on the margin route with borrowing switched on.
 * Margin information combines two requests, first the account rows and then the lending market's
 * rates, matched by currency. Failures travel back as unexpected values, and if either request
 * fails the caller gets no partial result.
 */
#include "qz-exchanges/src/kucoin/spotmargin/client.hpp"

#include <algorithm>

#include "qz-core/src/utils/log.hpp"
#include "qz-exchanges/src/venue/adapt.hpp"

namespace qz_exchanges::kucoin::spotmargin::client {

using kucoin::records::Response;

// The header declares this constant extern, which gives it external linkage; a namespace-scope
// const would otherwise be private to this source. The designated initializers must stay in the
// order in which Market declares its members.
const spot::market::Market kMarket{.api = kucoin::API::Spot,
                                   .exchange = ent::Exchange::KucoinSpotMargin,
                                   .log_target = "qz_exchanges::kucoin::spotmargin::rest::client",
                                   .sizing = kucoin::orders::Sizing::BaseUnits,
                                   .inverse = false,
                                   .trade_type = "MARGIN_TRADE"};

namespace {

constexpr std::string_view kMarginInfoParse = "Unable to parse collaterral info: ";

// Both views come from string literals in this source, so they stay valid while a coroutine is
// suspended on the request; the description is owned and moved in.
kit::Call margin_get(std::string_view path, std::string description, std::string_view operation) {
  return kit::Call{.path = path, .description = std::move(description), .operation = operation};
}

}  // namespace

awaitable<Expected<Client>> Client::create(qz_exchanges::client::config::RestConfigCachedWithAPI config,
                                           ent::Environment environment) {
  auto building = spot::market::build(kMarket, std::move(config), environment);
  auto record = co_await std::move(building);
  if (!record) co_return std::unexpected(std::move(record.error()));
  co_return Client(std::move(*record));
}

// POST /api/v1/margin/order with "autoBorrow": true (whatever "auto_borrow" says) and the
// order's "auto_repay".
awaitable<Expected<ent::UnifiedOrder<records::CreateOrderResult>>> Client::place_order(ent::OrderRequest order) const {
  co_return co_await place(std::move(order), spot::orders::Route::Margin, true);
}

awaitable<Expected<std::vector<records::InterestRateData>>> Client::get_currency_infomation() const {
  // Asks for the result as a raw JSON value, so that the rows can be read one at a time below. One
  // unreadable currency is then left out instead of failing the whole list.
  auto sending = kit::fetch<Response<json::Value>>(
      record_.endpoint, margin_get("/api/v3/project/list", "Check get_currency_infomation", "get_currency_infomation"),
      kMarginInfoParse);
  auto reply = co_await std::move(sending);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  auto rows = json::SkipUnreadableRows<records::InterestRateData>::read(reply->result);
  if (!rows) co_return std::unexpected(kit::parsing_error(kMarginInfoParse, rows.error()));
  co_return std::move(*rows);
}

// The margin account's row of each asked asset (in the order asked; an asset the account
// lacks is left out with an ERROR record) with its hourly interest rate: the lending market's
// yearly rate of the asset / 8760 (0 when the market lists none).
awaitable<Expected<std::vector<ent::UnifiedSpotMarginInfo>>> Client::get_spot_margin_info(
    std::vector<std::string> assets) const {
  auto sending = kit::fetch<Response<records::MarginAccountInfo>>(
      record_.endpoint, margin_get("/api/v1/margin/account", "Check spot margin borrowable", "get_spot_margin_info"),
      kMarginInfoParse);
  auto account = co_await std::move(sending);
  if (!account) co_return std::unexpected(std::move(account.error()));
  auto lending = co_await get_currency_infomation();
  if (!lending) co_return std::unexpected(std::move(lending.error()));
  std::vector<ent::UnifiedSpotMarginInfo> out;
  // Each asked asset is matched exactly, case included. An asset asked twice appears twice, and a
  // missing one shortens the output, so callers should match results by coin and not by position.
  for (const auto& asset : assets) {
    const auto& rows = account->result.accounts;
    auto row = std::find_if(rows.begin(), rows.end(), [&](const records::MarginInfo& r) { return r.currency == asset; });
    if (row == rows.end()) {
      QZ_ERROR(record_.market.log_target, "Cant find this asset: {} in spot margin info", asset);
      continue;
    }
    auto rate = std::find_if(lending->begin(), lending->end(),
                             [&](const records::InterestRateData& r) { return r.currency == asset; });
    ent::UnifiedSpotMarginInfo info;
    info.coin = row->currency;
    info.max_borrowable = row->max_borrow_size;
    info.min_borrowable = 0.0;
    info.borrowed = row->liability.value_or(0.0);  // what the account owes in the asset
    info.net_asset = row->max_borrow_size;         // what it may still borrow
    // 8760 is 24 hours times 365 days: a yearly rate of 0.0876 gives 0.00001 an hour.
    info.hourly_interest_rate = rate == lending->end() ? 0.0 : rate->market_interest_rate / 8760.0;
    info.is_borrowable = row->max_borrow_size != 0.0;
    info.exchange = record_.market.exchange;
    out.push_back(std::move(info));
  }
  co_return out;
}

}  // namespace qz_exchanges::kucoin::spotmargin::client

QZ_VENUE_REST(qz_exchanges::kucoin::spotmargin::client::Client);
