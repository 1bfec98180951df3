#include "qz-exchanges/src/bybit/copy_trade/client.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include <fmt/format.h>

#include "qz-core/src/domain/exchanges/common.hpp"
#include "qz-core/src/utils/log.hpp"
#include "qz-core/src/utils/precision.hpp"
#include "qz-exchanges/src/venue/adapt.hpp"
#include "qz-exchanges/src/venue/confirm.hpp"

namespace qz_exchanges::bybit::copy_trade::client {

using qz_core::domain::exchanges::common::invalid_order;

namespace num = qz_core::utils::json::number;
namespace dbg = qz_core::utils::json::debug;

namespace {

constexpr std::string_view kCreate = "/contract/v3/private/copytrading/order/create";
constexpr std::string_view kClose = "/contract/v3/private/copytrading/order/close";
constexpr std::string_view kCancel = "/contract/v3/private/copytrading/order/cancel";
constexpr std::string_view kOrderParseError = "Unable to parse order: ";
// Placements: "stopLoss" and "takeProfit" are checked numbers; everything else a string.
constexpr market::ExtraRules kExtras{.typed_flags = false, .referer_header = false};

std::string by_symbol(const records::GetFuturesSymbolData& row) { return row.symbol; }

awaitable<Expected<records::GetFuturesSymbolResult>> fetch_contracts(const market::Connection& connection) {
  kit::Call call{.path = "/contract/v3/public/copytrading/symbol/list",
                 .description = "Get symbol info",
                 .operation = "get_symbol_info"};
  auto task = kit::fetch<records::Response<records::GetFuturesSymbolResult>>(connection.endpoint, std::move(call),
                                                                            "Unable to parse symbol info: ");
  auto reply = co_await std::move(task);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return std::move(reply->result);
}

// The other side of an open order's side text ("buy" / "sell" in any letter case).
bool opposite(const std::string& side, ent::OrderSide to) {
  std::string lower = side;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return to == ent::OrderSide::Buy ? lower == "sell" : lower == "buy";
}

// ["a", "b"]
std::string id_list(const std::vector<std::string>& ids) {
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) out += (i ? ", " : "") + dbg::str(ids[i]);
  return out + "]";
}

// A failure after closes names the orders closed before it.
qz_core::utils::Error after_closes(qz_core::utils::Error e, const std::vector<std::string>& closed) {
  if (closed.empty()) return e;
  const std::string text = "Closed orders " + id_list(closed) + " before the failure: " + e.display();
  return std::move(e).context(text);
}

}  // namespace

awaitable<Expected<Client>> Client::create(qz_exchanges::client::config::RestConfigCachedWithAPI config,
                                           Environment environment) {
  auto task = market::build<records::GetFuturesSymbolResult>(kCopyTrade, std::move(config), environment, &by_symbol,
                                                        &fetch_contracts);
  auto record = co_await std::move(task);
  if (!record) co_return std::unexpected(std::move(record.error()));
  co_return Client(std::move(*record));
}

awaitable<Expected<ent::SymbolInfoMap>> Client::get_symbol_info(std::optional<ent::CurrencyPair> pair,
                                                                   std::optional<ent::Params>) const {
  co_return co_await record_.listing.lookup(std::move(pair), exchange());
}

// ---- Orders --------------------------------------------------------------------------------

// Checks everything first (hedge mode, the pair, the quantity bounds, the extra parameters,
// which may not replace "qty", "side" or "symbol", and what is left to place after the
// closes), then closes the filled opening orders of the pair on the opposite side and places
// the rest. Closes that cover the whole quantity give a "ClosePosition" report; a failure
// after a close names the orders closed.
awaitable<Expected<ent::UnifiedOrder<records::CreateOrderResult>>> Client::place_order(ent::OrderRequest order) const {
  std::string description = "Place order for " + order.debug();
  if (order.hedge_mode) co_return make_error("Currently copy trade not support hedge mode");
  const std::string symbol = order.currency_pair.symbol();
  auto instruments = record_.listing.for_request({symbol}, "place_order");
  auto listed = co_await std::move(instruments);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  auto it = (*listed)->rows.find(symbol);
  if (it == (*listed)->rows.end()) co_return ent::invalid_pair(order.currency_pair);
  const auto& lot = it->second.lot_size_filter;
  if (!(lot.min_order_qty <= order.quantity && order.quantity <= lot.max_order_qty))
    co_return std::unexpected(
        invalid_order(fmt::format("The quantity is invalid: {}, quantity must be within: {}, and: {}",
                                  num::debug(order.quantity), num::debug(lot.min_order_qty),
                                  num::debug(lot.max_order_qty))));
  auto places = bybit::records::decimal_places(lot.min_order_qty, "minOrderQty", symbol);
  if (!places) co_return std::unexpected(std::move(places.error()));

  kit::Body body;
  body["symbol"] = json::Value(symbol);
  if (order.order_type == ent::OrderType::limit()) body["price"] = json::Value(num::plain(order.price));
  body["side"] = json::Value(ent::order::to_exchange_format(order.side, record_.market.exchange));
  body["orderType"] = json::Value(order.order_type.to_exchange_format(record_.market.exchange));
  if (order.client_order_id) body["orderLinkId"] = json::Value(order.client_order_id->value);
  auto applied = market::apply_extras(body, order.extra_params, kExtras, nullptr, {"qty", "side", "symbol"});
  if (!applied) co_return std::unexpected(std::move(applied.error()));

  // The filled opening orders of the pair on the other side, and what is left after them.
  auto listing = get_open_orders(order.currency_pair, std::nullopt);
  auto open = co_await std::move(listing);
  if (!open) co_return std::unexpected(std::move(open.error()));
  std::vector<const records::GetOrderData*> to_close;
  double closing = 0.0;
  for (const auto& o : *open) {
    if (!records::is_open_order_filled(o.orig) || o.orig.symbol != symbol || !opposite(o.orig.side, order.side)) continue;
    to_close.push_back(&o.orig);
    closing += o.orig.qty;
  }
  // Quantities are venue decimals, far coarser than the float noise of their sum.
  const double difference = order.quantity - closing;
  const bool covered = std::abs(difference) <= 1e-9 * std::max(1.0, std::abs(order.quantity));
  if (!covered && difference < 0)
    co_return make_error(fmt::format(
        "Closed position qty is larger than input quantity so invalid qty, input_qty: {}, closed_position_qty:{}",
        num::debug(order.quantity), num::debug(closing)));
  // Never an order of 0: what is left is placed only from the minimum up.
  const double left = covered ? 0.0 : qz_core::utils::precision::round_with_precision(*places, difference);
  if ((covered && to_close.empty()) || (!covered && !(left >= lot.min_order_qty && left > 0)))
    co_return make_error(fmt::format("The quantity left to place after closing {} is invalid: {}, it must be at least: {}",
                                     num::debug(closing), num::debug(left), num::debug(lot.min_order_qty)));

  std::vector<std::string> closed;
  for (const auto* row : to_close) {
    auto closing_one = close_order(ent::ExchangeOrderId(row->order_id), order.currency_pair, std::nullopt);
    auto done = co_await std::move(closing_one);
    if (!done) co_return std::unexpected(after_closes(std::move(done.error()), closed));
    QZ_INFO(record_.market.log_target, "Closed order: {}", records::debug(*done));
    closed.push_back(row->order_id);
  }
  if (covered) co_return records::close_position_report(record_.market.exchange);

  body["qty"] = json::Value(num::plain(left));
  auto task = kit::send(record_.endpoint, market::post_call(kCreate, body, std::move(description), "place_order"));
  auto sent = co_await std::move(task);
  if (!sent) co_return std::unexpected(after_closes(std::move(sent.error()), closed));
  auto reply =
      market::read_created<records::Response<records::CreateOrderResult>>(*sent, body, record_.market.log_target);
  if (!reply) co_return std::unexpected(after_closes(std::move(reply.error()), closed));
  co_return records::into_unified(*reply, order, record_.market.exchange);
}

awaitable<Expected<ent::UnifiedOrder<records::CloseOrderResult>>> Client::close_order(ent::OrderId id,
                                                                                    ent::CurrencyPair pair,
                                                                                    std::optional<ent::Params>) const {
  kit::Body body;
  body["symbol"] = json::Value(pair.symbol());
  if (const auto* c = id.client_id()) body["parentOrderLinkId"] = json::Value(c->value);
  else if (const auto* e = id.exchange_id()) body["parentOrderId"] = json::Value(e->value);
  auto task = kit::fetch<records::Response<records::CloseOrderResult>>(
      record_.endpoint, market::post_call(kClose, body, "Close order for '" + id.debug() + "'", "close_order"),
      kOrderParseError);
  auto reply = co_await std::move(task);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return records::into_unified(*reply, pair, record_.market.exchange);
}

awaitable<Expected<ent::UnifiedOrder<records::CancelOrderResult>>> Client::cancel_order(
    ent::CancelOrderRequest request) const {
  if (!request.currency_pair) co_return make_error("Symbol is required!");
  kit::Body body;
  body["symbol"] = json::Value(request.currency_pair->symbol());
  market::put_order_id(body, request.order_id);
  auto task = kit::fetch<records::Response<records::CancelOrderResult>>(
      record_.endpoint, market::post_call(kCancel, body, "Cancel order", "cancel_order"), kOrderParseError);
  auto reply = co_await std::move(task);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return venue::named_cancelled(records::cancel_into_unified(*reply, record_.market.exchange), request.order_id,
                                   reply->result.order_id, reply->result.order_link_id);
}

// ---- Queries -------------------------------------------------------------------------------

// The extra parameters (and, for the balance, the coins) are not read.
awaitable<Expected<std::vector<ent::UnifiedOrder<records::GetOrderData>>>> Client::get_open_orders(
    std::optional<ent::CurrencyPair> pair, std::optional<ent::Params>) const {
  kit::Call call{.path = "/contract/v3/private/copytrading/order/list",
                 .description = "Get All order",
                 .operation = "get_open_orders"};
  if (pair) call.query["symbol"] = pair->symbol();
  auto task = kit::fetch<records::Response<records::GetOrderResult>>(record_.endpoint, std::move(call), kOrderParseError);
  auto reply = co_await std::move(task);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  std::vector<ent::UnifiedOrder<records::GetOrderData>> orders;
  {
    // The WARN of a row left out (an unknown side) shows none of the account's credentials.
    const qz_core::utils::withheld::Scope scope(record_.endpoint.transport->account());
    orders = records::into_unified(reply->result);
  }
  co_return orders;
}

awaitable<Expected<std::vector<ent::UnifiedPosition>>> Client::get_open_positions(std::optional<ent::CurrencyPair> pair,
                                                                                  std::optional<ent::Params>) const {
  kit::Call call{.path = "/contract/v3/private/copytrading/position/list",
                 .description = "Get open positions",
                 .operation = "get_open_positions"};
  if (pair) call.query["symbol"] = pair->symbol();
  auto task = kit::fetch<records::Response<records::GetPositionResult>>(record_.endpoint, std::move(call),
                                                                      "Unable to parse positions: ");
  auto reply = co_await std::move(task);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  auto listing = record_.listing.symbols_for(
      record_.listing.lacking_named(reply->result.list, &records::PositionInfo::symbol), "get_open_positions");
  auto symbols = co_await std::move(listing);
  if (!symbols) co_return std::unexpected(std::move(symbols.error()));
  std::vector<ent::UnifiedPosition> out;
  out.reserve(reply->result.list.size());
  // A position that does not convert (a symbol the venue does not list) is left out with a WARN
  // (none of the account's credentials shown); the others still reach the caller.
  const auto& account = record_.endpoint.transport->account();
  for (const auto& row : reply->result.list) {
    auto p = records::into_unified(row, record_.market.exchange, **symbols);
    if (p) out.push_back(std::move(*p));
    else
      QZ_WARN(record_.market.log_target, "Skipped the position of {}: {}", account.shown(row.symbol),
              account.shown(p.error().display()));
  }
  co_return out;
}

awaitable<Expected<std::vector<ent::UnifiedBalance>>> Client::get_account_balance(
    std::optional<std::vector<std::string>>, std::optional<ent::Params>) const {
  kit::Call call{.path = "/contract/v3/private/copytrading/wallet/balance",
                 .description = "Get wallet balance",
                 .operation = "get_account_balance"};
  auto task = kit::fetch<records::Response<records::GetBalanceResult>>(record_.endpoint, std::move(call),
                                                                     "Unable to parse balance: ");
  auto reply = co_await std::move(task);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return records::into_unified(reply->result, record_.market.exchange);
}

}  // namespace qz_exchanges::bybit::copy_trade::client

QZ_VENUE_REST(qz_exchanges::bybit::copy_trade::client::Client);
