/*
 * Runs the futures operations of one Bitmart market against private endpoints that answer for the
 * linear and the inverse market alike. An operation that names a pair resolves it against the
 * contract list first, then sends its request, then turns the reply into unified records. Open
 * orders and positions are also filtered by that list after they arrive, since an account-wide
 * reply can hold both markets. A failure at one step ends the operation before its next request.
 * Working values stay in each call's own coroutine frame; what calls share is the listing and the
 * endpoint held in `record_`.
 */
#include "qz-exchanges/src/bitmart/contract/client.hpp"

#include "qz-exchanges/src/bitmart/orders.hpp"

namespace qz_exchanges::bitmart::contract {

using market::Access;

namespace {
// Shared by the submit, the cancel and the open-order read, so a change here alters the error text
// of all three.
constexpr std::string_view kOrderPrefix = "Unable to parse order: ";
}  // namespace

// The connection is taken by reference into a coroutine: the caller keeps it alive until the
// awaited result is there.
awaitable<Expected<records::ContractList>> fetch_contracts(const market::Connection& connection) {
  kit::Call call{.path = "/contract/public/details", .description = "Get Exchange Info", .operation = "get_symbol_info"};
  auto fetching = kit::fetch<records::ContractList>(connection.endpoint, std::move(call), "Unable to parse symbol info: ");
  co_return co_await std::move(fetching);
}

// The third argument picks the market: true keeps to the inverse one, and every other API value
// counts as linear.
Expected<ent::SymbolInfoMap> unify_contracts(const records::ContractList& list, const market::Market& market) {
  return records::unify_contracts(list, market.exchange, market.api == API::InverseContract, market.log_target);
}

// Compares two booleans. A coin-margined contract gives true != true on the inverse client, so it
// is its own, and true != false on the linear client, so it is foreign. A symbol that is not in
// the list gives false: unknown is not foreign, and such a symbol goes on to the caller's next
// step.
bool Client::foreign(const venue::Listed<records::SymbolInfoResult>& listed, const std::string& symbol) const {
  auto it = listed.rows.find(symbol);
  return it != listed.rows.end() && records::coin_margined(it->second) != (record_.market.api == API::InverseContract);
}

// Judges by the listing held at this moment, without waiting or sending anything. An unlisted
// symbol is returned as it is, so success here does not prove that the contract exists.
Expected<std::string> Client::own_symbol(const ent::CurrencyPair& pair) const {
  std::string symbol = pair.symbol_by_exchange(exchange());
  if (foreign(*record_.listing.now(), symbol)) return qz_exchanges::venue::no_symbol_info(symbol);
  return symbol;
}

// Returns rows unfiltered, because its two callers need different things: get_open_positions drops
// the foreign ones itself, place_order only looks for a leverage.
awaitable<Expected<std::vector<records::PositionRisk>>> Client::position_rows(std::optional<std::string> symbol) const {
  kit::Call call{.path = "/contract/private/position",
                 .description = "Position information for '" + json::debug::opt(symbol, json::debug::str) + "'",
                 .operation = "position_information"};
  // Without a symbol the parameter is left out altogether, which asks for the whole account.
  if (symbol) call.query["symbol"] = *symbol;
  co_return co_await fetch<std::vector<records::PositionRisk>, json::SkipUnreadableRows<records::PositionRisk>>(
      std::move(call), Access::Keyed, "Unable to parse positions: ");
}

// Checks run from local to remote: contract, placement, memo, then the leverage read if one is
// needed, and the submit last. Each early return before the submit means that no order went out.
awaitable<Expected<ent::UnifiedOrder<records::CreateOrderResult>>> Client::place_order(ent::OrderRequest order) const {
  const std::string symbol = order.currency_pair.symbol_by_exchange(exchange());
  auto info = co_await info_of(symbol, "place_order");
  if (!info) co_return std::unexpected(std::move(info.error()));
  auto placement = orders::futures_placement(order, symbol, *info, exchange());
  if (!placement) co_return std::unexpected(std::move(placement.error()));
  // Tested ahead of the position read and the submit, so an order that cannot go out for lack of a
  // memo costs neither request.
  if (!has_memo_) co_return make_error(market::no_memo_text(exchange(), "place_order"));
  if (!placement->body.contains("leverage")) {
    // Opening needs a leverage: the position's, so that the order leaves the position's as it is.
    auto positions = co_await position_rows(symbol);
    if (!positions) {
      // Nothing was submitted: the caller must not take the read's failure for the order's.
      std::string text = "The order was not placed: the leverage of the " + symbol +
                         " position could not be read: " + positions.error().display();
      co_return std::unexpected(std::move(positions.error()).context(std::move(text)));
    }
    // Has to happen before body_value takes the body below; a leverage set later would not be part
    // of the request.
    placement->body["leverage"] = json::Value(orders::leverage_for(*positions, symbol, order));
  }
  kit::Call call{.method = HTTPMethod::POST,
                 .path = "/contract/private/submit-order",
                 .body = kit::body_value(placement->body),
                 .description = "Place order for " + order.debug(),
                 .operation = "place_order"};
  // From here on an error no longer proves that nothing was placed: the venue may have taken the
  // order although its reply was lost or could not be read.
  auto reply = co_await fetch<records::CreateOrderResult>(std::move(call), Access::Signed, kOrderPrefix);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return records::placed_order(std::move(*reply), order, placement->sent, exchange());
}

// "Symbol is required!" without a pair. Done on Bitmart's code 1000, whose `data {}` names no
// order; an id the data does carry must be the order's (venue::cancelled_ids).
awaitable<Expected<ent::UnifiedOrder<records::CancelOrderResult>>> Client::cancel_order(
    ent::CancelOrderRequest request) const {
  if (!request.currency_pair) co_return make_error("Symbol is required!");
  // The cancel path is the same for both markets, so this check is what keeps a linear client from
  // cancelling on an inverse contract, and the reverse.
  auto own = own_symbol(*request.currency_pair);
  if (!own) co_return std::unexpected(std::move(own.error()));
  std::string symbol = std::move(*own);
  // The body gets a copy of the symbol, as the original is moved into the result after the reply.
  orders::Body body{{"symbol", json::Value(symbol)}};
  orders::put_order_id(body, request.order_id);
  kit::Call call{.method = HTTPMethod::POST,
                 .path = "/contract/private/cancel-order",
                 .body = kit::body_value(body),
                 .description = "Cancel order",
                 .operation = "cancel_order"};
  auto reply = co_await fetch<records::CancelOrderResult>(std::move(call), Access::Signed, kOrderPrefix);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return records::cancelled_order(std::move(*reply), request, std::move(symbol), exchange());
}

// Covers one contract, never the whole account: the request's pair is always resolved and sent.
// The reply's data is not handed on; the caller learns only success or the error.
awaitable<Expected<void>> Client::cancel_all_orders(ent::CancelAllOrdersRequest request) const {
  auto symbol = own_symbol(request.currency_pair);
  if (!symbol) co_return std::unexpected(std::move(symbol.error()));
  orders::Body body{{"symbol", json::Value(*symbol)}};
  kit::Call call{.method = HTTPMethod::POST,
                 .path = "/contract/private/cancel-orders",
                 .body = kit::body_value(body),
                 .description = "Cancel all order",
                 .operation = "cancel_all_orders"};
  co_return co_await confirm_call(std::move(call), Access::Signed);
}

// A row that does not read or convert is left out with a WARN.
awaitable<Expected<std::vector<ent::UnifiedOrder<records::GetOrderResult>>>> Client::get_open_orders(
    std::optional<ent::CurrencyPair> pair, std::optional<ent::Params>) const {
  kit::Call call{.path = "/contract/private/get-open-orders", .description = "Get open orders",
                 .operation = "get_open_orders"};
  if (pair) {
    // A pair of the other market is refused here, before any request, instead of coming back as an
    // empty list.
    auto symbol = own_symbol(*pair);
    if (!symbol) co_return std::unexpected(std::move(symbol.error()));
    call.query["symbol"] = std::move(*symbol);
  }
  auto rows = co_await fetch<std::vector<records::GetOrderResult>, json::SkipUnreadableRows<records::GetOrderResult>>(
      std::move(call), Access::Keyed, kOrderPrefix);
  if (!rows) co_return std::unexpected(std::move(rows.error()));
  // Needed for both the filter and the conversion, so a failure here fails the call rather than
  // returning orders of unchecked markets.
  auto listing = record_.listing.for_reply(*rows, &records::GetOrderResult::symbol, "get_open_orders");
  auto listed = co_await std::move(listing);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  // Runs before the conversion, so that orders of the other market vanish silently and are not
  // reported as rows that failed to convert. Rows with an unlisted symbol are not foreign and do
  // reach the converter.
  std::erase_if(*rows, [&](const records::GetOrderResult& row) { return foreign(**listed, row.symbol); });
  // A reference into the listing that `listed` holds; `listed` has to outlive the conversion
  // below, which reads it for each row.
  const auto& symbols = (*listed)->unified;
  const auto kind = exchange();
  co_return market::convert_rows<ent::UnifiedOrder<records::GetOrderResult>>(
      std::move(*rows), [&](records::GetOrderResult&& row) { return records::open_order(std::move(row), symbols, kind); },
      record_.market.log_target, "get_open_orders", record_.endpoint.transport->account());
}

awaitable<Expected<std::vector<ent::UnifiedPosition>>> Client::get_open_positions(std::optional<ent::CurrencyPair> pair,
                                                                                  std::optional<ent::Params>) const {
  // Two layers: the outer one carries the refusal of a foreign pair, the inner one is the optional
  // symbol that position_rows takes.
  auto symbol = venue::optional_symbol(pair, [this](const ent::CurrencyPair& p) { return own_symbol(p); });
  if (!symbol) co_return std::unexpected(std::move(symbol.error()));
  auto rows = co_await position_rows(std::move(*symbol));
  if (!rows) co_return std::unexpected(std::move(rows.error()));
  auto listing = record_.listing.for_reply(*rows, &records::PositionRisk::symbol, "get_open_positions");
  auto listed = co_await std::move(listing);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  // Still needed when no pair is given, since the account-wide reply mixes both markets.
  std::erase_if(*rows, [&](const records::PositionRisk& row) { return foreign(**listed, row.symbol); });
  const auto& symbols = (*listed)->unified;
  const auto kind = exchange();
  co_return market::convert_rows<ent::UnifiedPosition>(
      std::move(*rows), [&](records::PositionRisk&& row) { return records::position(row, symbols, kind); },
      record_.market.log_target, "position_information", record_.endpoint.transport->account());
}

// Wallet rows are per asset, not per contract, so there is no market filter and no listing lookup
// here.
awaitable<Expected<std::vector<ent::UnifiedBalance>>> Client::get_account_balance(
    std::optional<std::vector<std::string>>, std::optional<ent::Params>) const {
  kit::Call call{.path = "/contract/private/assets-detail", .description = "Get wallet balance",
                 .operation = "get_account_balance"};
  auto rows = co_await fetch<std::vector<records::AssetData>, json::SkipUnreadableRows<records::AssetData>>(
      std::move(call), Access::Keyed, kOrderPrefix);
  if (!rows) co_return std::unexpected(std::move(rows.error()));
  co_return records::futures_balances(*rows, exchange());
}

awaitable<Expected<ent::UnifiedOrderBook>> Client::get_order_book_snapshot(ent::CurrencyPair pair,
                                                                           std::optional<ent::Params>) const {
  const std::string symbol = pair.symbol_by_exchange(exchange());
  // Looked up before the book is fetched, because the conversion needs the contract size and an
  // unknown symbol should cost no depth request.
  auto info = co_await info_of(symbol, "get_order_book_snapshot");
  if (!info) co_return std::unexpected(std::move(info.error()));
  kit::Call call{.path = "/contract/public/depth", .query = {{"symbol", symbol}},
                 .description = "Order book for '" + pair.to_string() + "'", .operation = "get_order_book_snapshot"};
  auto book = co_await fetch<records::OrderBookSnapshot>(std::move(call), Access::Public, "Unable to parse order book: ");
  if (!book) co_return std::unexpected(std::move(book.error()));
  // Depth counts contracts, so sizes are scaled by the contract size: at 0.001, 500 contracts are
  // 0.5 of the base asset. A contract without a multiplier counts as 1, which leaves the sizes
  // unchanged.
  co_return records::order_book(*book, pair, info->quanto_multiplier.value_or(1.0), exchange());
}

}  // namespace qz_exchanges::bitmart::contract
