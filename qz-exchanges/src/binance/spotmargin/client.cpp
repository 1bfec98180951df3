#include "qz-exchanges/src/binance/spotmargin/client.hpp"

#include <algorithm>

#include "qz-core/src/utils/log.hpp"
#include "qz-exchanges/src/binance/spot/client.hpp"
#include "qz-exchanges/src/venue/adapt.hpp"
#include "qz-exchanges/src/venue/confirm.hpp"

namespace qz_exchanges::binance::spotmargin::client {

using market::Call;

namespace {

constexpr std::string_view kMarginInfoPrefix = "Unable to parse collaterral info: ";

}  // namespace

// Checked against the symbol's filters as a spot order is (a market order without a price is
// valued at the book's best price, or unchecked when the book cannot be read), then sent with
// "sideEffectType" MARGIN_BUY unless the extra parameters name another; no "isIsolated".
awaitable<Expected<ent::UnifiedOrder<records::CreateOrderResult>>> Client::place_order(ent::OrderRequest order) const {
  std::string description = "Place order for " + order.debug();
  // The spot checks and parameters, then the margin side effect and the margin extras.
  auto extra = std::move(order.extra_params);
  order.extra_params.reset();
  auto listing = record_.listing.for_request({order.currency_pair.symbol()}, "place_order");
  auto listed = co_await std::move(listing);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  auto query = co_await binance::spot::client::valued_order_query(record_, (*listed)->rows, order);
  if (!query) co_return std::unexpected(std::move(query.error()));
  (*query)["sideEffectType"] = "MARGIN_BUY";
  if (extra)
    for (auto key : kExtraKeys)
      if (auto e = extra->find(std::string(key)); e != extra->end()) (*query)[std::string(key)] = e->second;
  auto task = market::place_call<records::CreateOrderResult>(record_, "/sapi/v1/margin/order", std::move(*query),
                                                            std::move(description));
  co_return co_await std::move(task);
}

// By exchange order id or client order id; the pair is required ("Symbol is required!").
awaitable<Expected<ent::UnifiedOrder<records::CancelOrderResult>>> Client::cancel_order(
    ent::CancelOrderRequest request) const {
  if (!request.currency_pair) co_return make_error("Symbol is required!");
  auto task = market::cancel_call<records::CancelOrderResult>(record_, "/sapi/v1/margin/order",
                                                              request.currency_pair->symbol(), request.order_id);
  co_return co_await std::move(task);
}

// Every open order of the pair; done when the venue lists what it cancelled (any other reply
// is an unknown outcome).
awaitable<Expected<void>> Client::cancel_all_orders(ent::CancelAllOrdersRequest request) const {
  Call call{.method = HTTPMethod::DELETE, .path = "/sapi/v1/margin/openOrders", .description = "Cancel all order",
            .operation = "cancel_all_orders"};
  call.query["symbol"] = request.currency_pair.symbol();
  co_return co_await venue::confirmed(market::send(record_, std::move(call)), venue::SuccessReply::list(),
                                      "cancel_all_orders");
}

// The open orders (of one pair when given; the extra parameters are not read); a row that
// does not read is left out with a WARN.
awaitable<Expected<std::vector<ent::UnifiedOrder<records::GetOrderResult>>>> Client::get_open_orders(
    std::optional<ent::CurrencyPair> pair, std::optional<ent::Params>) const {
  Call call{.path = "/sapi/v1/margin/openOrders", .description = "Get open orders", .operation = "get_open_orders"};
  if (pair) call.query["symbol"] = pair->symbol();
  const auto convert = [](records::GetOrderResult&& row) { return records::into_unified(std::move(row)); };
  auto task = market::list_orders<records::GetOrderResult>(record_, std::move(call), convert);
  co_return co_await std::move(task);
}

// The margin terms of each asset asked for, in the order asked, from three requests made one
// after the other (the margin asset list, the margin account, the hourly interest rates of
// the assets); any of them failing fails the call with its error. An asset missing from the
// asset list gives no row (an ERROR names it).
awaitable<Expected<std::vector<ent::UnifiedSpotMarginInfo>>> Client::get_spot_margin_info(
    std::vector<std::string> assets) const {
  // The asset list is market data: the key, no signature.
  Call call{.path = "/sapi/v1/margin/allAssets", .description = "Get margin asset info",
            .operation = "get_spot_margin_info", .signed_call = false, .keyed = true};
  auto r = co_await market::send(record_, std::move(call));
  if (!r) co_return std::unexpected(std::move(r.error()));
  auto listed = kit::read_rows<records::MarginAssetInfo>(*r, kMarginInfoPrefix);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  auto account = co_await get_margin_account_detail();
  if (!account) co_return std::unexpected(std::move(account.error()));
  auto rates = co_await get_hourly_interest_rate(assets);
  if (!rates) co_return std::unexpected(std::move(rates.error()));
  std::vector<ent::UnifiedSpotMarginInfo> out;
  out.reserve(assets.size());
  for (const auto& asset : assets) {
    auto it = std::ranges::find(*listed, asset, &records::MarginAssetInfo::asset_name);
    if (it == listed->end()) {
      QZ_ERROR(kLogTarget, "Cant find this asset: {} in spot margin info", asset);
      continue;
    }
    out.push_back(records::into_unified(*it, account->user_assets, kMarket.exchange, *rates));
  }
  co_return out;
}

awaitable<Expected<records::MarginAccountInfo>> Client::get_margin_account_detail() const {
  Call call{.path = "/sapi/v1/margin/account", .description = "Get margin account info",
            .operation = "get_margin_account_detail"};
  co_return co_await market::fetch<records::MarginAccountInfo>(record_, std::move(call), kMarginInfoPrefix);
}

awaitable<Expected<std::vector<records::HourlyInterestRate>>> Client::get_hourly_interest_rate(
    std::vector<std::string> assets) const {
  Call call{.path = "/sapi/v1/margin/next-hourly-interest-rate", .description = "Get future hourly interest rate",
            .operation = "get_hourly_interest_rate"};
  std::string joined;
  for (std::size_t i = 0; i < assets.size(); ++i) joined += (i ? "," : "") + assets[i];
  call.query["assets"] = std::move(joined);
  call.query["isIsolated"] = "FALSE";
  auto r = co_await market::send(record_, std::move(call));
  if (!r) co_return std::unexpected(std::move(r.error()));
  co_return kit::read_rows<records::HourlyInterestRate>(*r, kMarginInfoPrefix);
}

}  // namespace qz_exchanges::binance::spotmargin::client

QZ_VENUE_REST(qz_exchanges::binance::spotmargin::client::Client);
