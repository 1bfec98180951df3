#include "qz-exchanges/src/binance/inverse/client.hpp"

#include <algorithm>

#include "qz-exchanges/src/binance/contract/client_impl.hpp"
#include "qz-exchanges/src/venue/adapt.hpp"

namespace qz_exchanges::binance::contract {
template class Client<inverse::client::Records>;
}  // namespace qz_exchanges::binance::contract

namespace qz_exchanges::binance::inverse::client {

using market::Call;

std::string PositionFilter::debug() const {
  return "(" + json::debug::str(pair) + ", " + json::debug::str(margin_asset) + ")";
}

awaitable<Expected<Client>> Client::create(qz_exchanges::client::config::RestConfigCachedWithAPI config,
                                           Environment environment) {
  auto record = co_await build(std::move(config), environment);
  if (!record) co_return std::unexpected(std::move(record.error()));
  co_return Client(std::move(*record));
}

awaitable<Expected<std::vector<binance::records::PositionRisk>>> Client::position_information(
    std::optional<PositionFilter> filter) const {
  Call call{.path = Records::kPaths.position_risk,
            .description = "Get position information for " +
                           json::debug::opt(filter, [](const PositionFilter& f) { return f.debug(); }),
            .operation = "position_information"};
  if (filter) {
    call.query["pair"] = filter->pair;
    call.query["margin_asset"] = filter->margin_asset;
  }
  auto r = co_await market::send(record_, std::move(call));
  if (!r) co_return std::unexpected(std::move(r.error()));
  co_return kit::read_rows<binance::records::PositionRisk>(*r, "Unable to parse positions: ");
}

// Every position row as a unified position (zero amounts included); a row that does not
// convert (its symbol unknown to the client, its leverage, margin type or side unreadable) is
// left out with a WARN naming it. A pair narrows the query only together with the extra
// parameter "margin_asset"; a pair with extra parameters that lack it is refused before
// anything is sent. A pair alone does not narrow the query.
awaitable<Expected<std::vector<ent::UnifiedPosition>>> Client::get_open_positions(
    std::optional<ent::CurrencyPair> pair, std::optional<ent::Params> extra) const {
  std::optional<PositionFilter> filter;
  if (pair && extra) {
    auto asset = extra->find("margin_asset");
    if (asset == extra->end())
      co_return make_error("The positions of " + pair->to_string() +
                           " are asked by margin asset: the extra parameter \"margin_asset\" is missing");
    filter = PositionFilter{pair->symbol(), asset->second};
  }
  auto rows = co_await position_information(std::move(filter));
  if (!rows) co_return std::unexpected(std::move(rows.error()));
  co_return co_await unified_positions(std::move(*rows));
}

// Every margin asset of the account (the coin list and parameters are not used).
awaitable<Expected<std::vector<ent::UnifiedBalance>>> Client::get_account_balance(std::optional<std::vector<std::string>>,
                                                                                  std::optional<ent::Params>) const {
  Call call{.path = "/dapi/v1/account", .description = "Get wallet balance", .operation = "get_account_balance"};
  auto account = co_await market::fetch<records::GetBalanceResult>(record_, std::move(call),
                                                                 "Unable to parse order: ");
  if (!account) co_return std::unexpected(std::move(account.error()));
  co_return records::into_unified(*account);
}

// The premium index of the pair's contract: the first readable row of the reply (an empty
// reply is an error).
awaitable<Expected<ent::UnifiedFundingRate>> Client::get_funding_rate(ent::CurrencyPair pair) const {
  const std::string symbol = pair.symbol_by_exchange(ent::Exchange::BinanceInverse);
  Call call{.path = "/dapi/v1/premiumIndex", .description = "Get Funding Rate for '" + pair.to_string() + "'",
            .operation = "get_funding_rate", .signed_call = false};
  call.query["symbol"] = symbol;
  auto r = co_await market::send(record_, std::move(call));
  if (!r) co_return std::unexpected(std::move(r.error()));
  auto rows = kit::read_rows<records::FundingRateData>(*r, "Unable to parse funding rate: ");
  if (!rows) co_return std::unexpected(std::move(rows.error()));
  // The reply may list the pair's other contracts as well: only the asked symbol's row counts.
  auto row = std::ranges::find(*rows, symbol, &records::FundingRateData::symbol);
  if (row == rows->end()) co_return make_error("The venue gave no funding rate for " + symbol);
  auto listing = record_.listing.symbols_for(record_.listing.lacking({row->symbol}), "get_funding_rate");
  auto symbols = co_await std::move(listing);
  if (!symbols) co_return std::unexpected(std::move(symbols.error()));
  co_return linear::records::into_unified(*row, ent::Exchange::BinanceInverse, **symbols);
}

}  // namespace qz_exchanges::binance::inverse::client

QZ_VENUE_REST(qz_exchanges::binance::inverse::client::Client);
