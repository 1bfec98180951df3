/*
 * Supplies the USD-M parts of the futures REST client that the shared contract client leaves to
 * it: construction, wallet balances and the funding rate. Each query builds a Call, has
 * market::fetch send it and decode the reply into a record, then converts that record with
 * records::into_unified. A failure at any step returns its error at once, so conversion sees only
 * decoded replies. The funding rate also needs the symbol listing before it can convert.
 */
#include "qz-exchanges/src/binance/linear/client.hpp"

#include "qz-exchanges/src/binance/contract/client_impl.hpp"
#include "qz-exchanges/src/venue/adapt.hpp"

namespace qz_exchanges::binance::contract {
// Explicit instantiation: the shared client's template members are compiled here for the USD-M
// records, which is why client_impl.hpp is included.
template class Client<linear::client::Records>;
}  // namespace qz_exchanges::binance::contract

namespace qz_exchanges::binance::linear::client {

using market::Call;

awaitable<Expected<Client>> Client::create(qz_exchanges::client::config::RestConfigCachedWithAPI config,
                                           Environment environment) {
  auto record = co_await build(std::move(config), environment);
  if (!record) co_return std::unexpected(std::move(record.error()));
  co_return Client(std::move(*record));
}

// Every asset of the futures wallet (the coin list and parameters are not used).
awaitable<Expected<std::vector<ent::UnifiedBalance>>> Client::get_account_balance(std::optional<std::vector<std::string>>,
                                                                                  std::optional<ent::Params>) const {
  Call call{.path = "/fapi/v2/account", .description = "Get wallet balance", .operation = "get_account_balance"};
  auto account = co_await market::fetch<records::GetBalanceResult>(record_, std::move(call),
                                                                 "Unable to parse order: ");
  if (!account) co_return std::unexpected(std::move(account.error()));
  co_return records::into_unified(*account, ent::Exchange::BinanceLinear);
}

// The premium index of the pair's contract.
awaitable<Expected<ent::UnifiedFundingRate>> Client::get_funding_rate(ent::CurrencyPair pair) const {
  Call call{.path = "/fapi/v1/premiumIndex", .description = "Get Funding Rate for '" + pair.to_string() + "'",
            .operation = "get_funding_rate", .signed_call = false};
  // The venue is asked by its own symbol text, not by the pair's display form used in the
  // description.
  call.query["symbol"] = pair.symbol_by_exchange(ent::Exchange::BinanceLinear);
  auto row = co_await market::fetch<records::FundingRateData>(record_, std::move(call),
                                                            "Unable to parse funding rate: ");
  if (!row) co_return std::unexpected(std::move(row.error()));
  // Looks up the symbol of the returned row, because into_unified searches the map under exactly
  // that text.
  auto listing = record_.listing.symbols_for(record_.listing.lacking({row->symbol}), "get_funding_rate");
  auto symbols = co_await std::move(listing);
  if (!symbols) co_return std::unexpected(std::move(symbols.error()));
  co_return records::into_unified(*row, ent::Exchange::BinanceLinear, **symbols);
}

}  // namespace qz_exchanges::binance::linear::client

QZ_VENUE_REST(qz_exchanges::binance::linear::client::Client);
