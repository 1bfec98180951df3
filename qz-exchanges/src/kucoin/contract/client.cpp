#include "qz-exchanges/src/kucoin/contract/client.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "qz-core/src/client/rest/pager.hpp"
#include "qz-core/src/client/uri_builder.hpp"
#include "qz-core/src/utils/ids.hpp"
#include "qz-core/src/utils/log.hpp"
#include "qz-core/src/utils/precision.hpp"
#include "qz-core/src/utils/time.hpp"
#include "qz-exchanges/src/kucoin/error.hpp"
#include "qz-exchanges/src/venue/confirm.hpp"

namespace qz_exchanges::kucoin::contract {

namespace dbg = json::debug;
using records::Response;

namespace {

constexpr std::string_view kOrderParseError = "Unable to parse order: ";
constexpr std::string_view kCancelParseError = "Unable to parse cancel order: ";
constexpr std::string_view kContractsParseError = "Unable to parse symbol info result: ";

std::string unified_base(const std::string& base) { return base == "XBT" ? "BTC" : base; }

kit::Call get(std::string_view path, kit::Query query, std::string description, std::string_view operation) {
  return kit::make_call(HTTPMethod::GET, path, std::move(description), operation, std::move(query));
}

kit::Call del(std::string_view path, kit::Query query, std::string description, std::string_view operation) {
  return kit::make_call(HTTPMethod::DELETE, path, std::move(description), operation, std::move(query));
}

// The unified order of one open-order row, sized by its contract's multiplier (one lot a unit for
// a contract `contracts` lack: the other market's, which the account's listing names too).
ent::UnifiedOrder<records::GetOrderResult> unified_order(records::GetOrderResult row,
                                                         const records::Contracts& contracts, const Market& market) {
  ent::UnifiedOrder<records::GetOrderResult> out;
  out.exchange_order_id = ent::ExchangeOrderId(row.id);
  out.client_order_id = ent::ClientOrderId(row.client_order_id.value_or(""));
  out.symbol = row.symbol;
  out.time_in_force = row.time_in_force;
  out.side = row.side;
  std::optional<ent::OrderType> type = row.order_type;
  const std::string stop = row.stop.value_or("");
  if (type && (stop == "up" || stop == "down") && row.stop_price) {
    const auto direction = stop == "up" ? ent::order::Direction::Up : ent::order::Direction::Down;
    type = type->kind == ent::OrderType::Kind::Market ? ent::OrderType::stop_market(direction, *row.stop_price)
                                                      : ent::OrderType::stop_limit(direction, *row.stop_price);
  }
  out.order_type = type;
  out.exchange = market.exchange;
  out.price = row.price.value_or(0.0);
  double multiplier = 1.0;
  if (auto it = contracts.find(row.symbol); it != contracts.end()) multiplier = it->second.multiplier;
  out.quantity = orders::quantity_of_lots(row.size, multiplier, market.sizing);
  out.is_reduce_only = row.reduce_only;
  out.orig = std::move(row);
  return out;
}

// The settle currencies of the contracts (a coin-margined contract settles in its base coin when
// the list names none), each once, in code order.
std::vector<std::string> settle_currencies(const records::Contracts& contracts) {
  std::set<std::string> codes;
  for (const auto& [symbol, row] : contracts) codes.insert(row.settle_currency.value_or(row.base_currency));
  return {codes.begin(), codes.end()};
}

}  // namespace

ent::UnifiedSymbolInfo unified_row(const records::SymbolInfoResult& row, const Market& market) {
  ent::UnifiedSymbolInfo out;
  out.symbol = ent::CurrencyPair(unified_base(row.base_currency), row.quote_currency);
  const double lot = std::abs(row.multiplier);
  out.quantity_precision = static_cast<std::uint8_t>(qz_core::utils::precision::get_decimal_place(lot));
  out.price_precision = static_cast<std::uint8_t>(qz_core::utils::precision::get_decimal_place(row.tick_size));
  out.exchange = market.exchange;
  out.tick_size = row.tick_size;
  const double unit = market.sizing == orders::Sizing::BaseUnits ? row.multiplier : 1.0;
  out.max_qty = qz_core::utils::precision::contract_quantity(row.max_order_qty, unit);
  out.min_qty = qz_core::utils::precision::contract_quantity(row.lot_size, unit);
  out.max_amount = row.max_order_qty;
  out.min_amount = row.lot_size;
  out.quanto_multiplier = market.sizing == orders::Sizing::BaseUnits ? row.multiplier : lot;
  return out;
}

awaitable<Expected<ContractList>> fetch_contracts(const venue::Connection<Market>& connection) {
  auto fetching = market::fetch_rows<records::SymbolInfoResult>(connection.endpoint, "/api/v1/contracts/active",
                                                                kContractsParseError);
  auto rows = co_await std::move(fetching);
  if (!rows) co_return std::unexpected(std::move(rows.error()));
  std::erase_if(*rows, [&](const records::SymbolInfoResult& row) { return row.inverse() != connection.market.inverse; });
  co_return ContractList{std::move(*rows)};
}

awaitable<Expected<Record>> build(const Market& market, qz_exchanges::client::config::RestConfigCachedWithAPI config,
                                  Environment environment) {
  return market::build_listed<records::SymbolInfoResult, &unified_row>(market, std::move(config), environment,
                                                                       &fetch_contracts);
}

awaitable<Expected<Listing::Reading>> Client::contracts_for(const std::vector<ent::CurrencyPair>& pairs,
                                                            std::string_view operation, venue::Recall recall) const {
  const auto listed = record_.listing.now();
  std::vector<std::string> lacking;
  for (const auto& pair : pairs)
    if (!orders::find_contract(listed->rows, pair, record_.market.exchange))
      lacking.push_back(pair.symbol_by_exchange(record_.market.exchange));
  return record_.listing.again(std::move(lacking), operation, venue::Named::Request, recall);
}

// ---- Orders --------------------------------------------------------------------------------

// The order on the contract its pair names (the unified BTC/USDT or the venue's XBT/USDTM),
// sized in whole lots. The client order id sent (the request's, or a new UUID) is the one
// returned, and the quantity the one sent (the lots in the market's unit).
awaitable<Expected<ent::UnifiedOrder<records::CreateOrderResult>>> Client::place_order(ent::OrderRequest order) const {
  std::string description = "Place order for " + order.debug();
  auto listing = contracts_for({order.currency_pair}, "place_order");
  auto listed = co_await std::move(listing);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  const auto* contract = orders::find_contract((*listed)->rows, order.currency_pair, record_.market.exchange);
  if (!contract) co_return std::unexpected(orders::unknown_pair(order.currency_pair));
  const std::string client_oid =
      order.client_order_id ? order.client_order_id->to_string() : qz_core::utils::ids::random_uuid_text();
  auto body = orders::placement(order, *contract, record_.market.sizing, client_oid, record_.market.exchange);
  if (!body) co_return std::unexpected(std::move(body.error()));
  kit::Call call{.method = HTTPMethod::POST,
                 .path = "/api/v1/orders",
                 .body = kit::body_value(*body),
                 .description = std::move(description),
                 .operation = "place_order"};
  auto sending = kit::fetch<Response<records::CreateOrderResult>>(record_.endpoint, std::move(call), kOrderParseError);
  auto reply = co_await std::move(sending);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  std::string id = reply->result.order_id;
  auto out = market::placed_order(order, client_oid, record_.market.exchange, std::move(id), std::move(reply->result));
  out.is_reduce_only = order.reduce_only;
  // What went out: the whole lots sent, in the market's unit (the quantity asked rounded down).
  if (auto sent = orders::lots(*contract, order.quantity, record_.market.sizing))
    out.quantity = orders::quantity_of_lots(static_cast<double>(*sent), contract->multiplier, record_.market.sizing);
  co_return out;
}

// By exchange order id, or by client order id (with the pair's contract when one is given).
awaitable<Expected<ent::UnifiedOrder<records::CancelOrderResult>>> Client::cancel_order(
    ent::CancelOrderRequest request) const {
  const std::string path = orders::cancel_path(request.order_id);
  kit::Query query;
  if (request.order_id.is_client() && request.currency_pair)
    query["symbol"] =
        orders::contract_symbol(record_.listing.now()->rows, *request.currency_pair, record_.market.exchange);
  auto sending = kit::fetch<Response<records::CancelOrderResult>>(
      record_.endpoint, del(path, std::move(query), "Cancel order", "cancel_order"), kCancelParseError);
  auto reply = co_await std::move(sending);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  auto& result = reply->result;
  const bool by_id = result.cancelled_order_ids && !result.cancelled_order_ids->empty();
  if (!by_id && !result.client_oid)
    co_return std::unexpected(qz_core::domain::exchanges::common::unknown_answer(
        "cancel_order", "naming no cancelled order").boxed());
  // The client route's reply names the order by its client id, which it carries (none where it
  // is missing); the order route's by the cancelled ids.
  auto ids = venue::cancelled_ids(
      request.order_id,
      by_id ? std::optional(venue::cancelled_among(*result.cancelled_order_ids, request.order_id)) : std::nullopt,
      request.order_id.is_client() ? std::optional(result.client_oid.value_or("")) : result.client_oid);
  ent::UnifiedOrder<records::CancelOrderResult> out;
  out.exchange_order_id = std::move(ids.exchange);
  out.client_order_id = std::move(ids.client);
  out.exchange = record_.market.exchange;
  out.orig = std::move(result);
  co_return out;
}

awaitable<Expected<void>> Client::cancel_all_orders(ent::CancelAllOrdersRequest request) const {
  kit::Query query{
      {"symbol", orders::contract_symbol(record_.listing.now()->rows, request.currency_pair, record_.market.exchange)}};
  auto sending =
      kit::send(record_.endpoint, del("/api/v1/orders", std::move(query), "Cancel all order", "cancel_all_orders"));
  // Done on KuCoin's success code; any other reply is an unknown outcome.
  co_return co_await venue::confirmed(std::move(sending), kucoin::error::kSuccess, "cancel_all_orders");
}

// ---- Account and market data ---------------------------------------------------------------

// Every page of the account's active orders (at most 100 pages of 100); a row naming a contract
// the listing lacks (one listed since, or the other market's) reads it again first.
awaitable<Expected<std::vector<ent::UnifiedOrder<records::GetOrderResult>>>> Client::get_open_orders(
    std::optional<ent::CurrencyPair> pair, std::optional<ent::Params> extra) const {
  std::optional<std::string> symbol;
  if (pair) symbol = orders::contract_symbol(record_.listing.now()->rows, *pair, record_.market.exchange);
  auto reading = market::every_order_page<records::GetOrderResultData>(
      record_.endpoint, orders::open_orders_query(std::move(symbol), extra), "/api/v1/orders", "Get all open order",
      "get_open_orders", kOrderParseError);
  auto rows = co_await std::move(reading);
  if (!rows) co_return std::unexpected(std::move(rows.error()));
  auto listing = record_.listing.for_reply(*rows, &records::GetOrderResult::symbol, "get_open_orders");
  auto listed = co_await std::move(listing);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  std::vector<ent::UnifiedOrder<records::GetOrderResult>> out;
  out.reserve(rows->size());
  for (auto& row : *rows) out.push_back(unified_order(std::move(row), (*listed)->rows, record_.market));
  co_return out;
}

// Not offered: positions come from the private stream.
awaitable<Expected<std::vector<ent::UnifiedPosition>>> Client::get_open_positions(std::optional<ent::CurrencyPair>,
                                                                                  std::optional<ent::Params>) const {
  co_return make_unsupported(ent::to_string(record_.market.exchange) + " API does not support get open positions yet!");
}

// The account overview once per asked currency, or, without asked coins, of the market's
// settle currency (`Market::settle`: USDT; the inverse market each settle currency of its
// contracts, in code order); bitcoin is "BTC" on the unified side (asked and reported), "XBT"
// at KuCoin.
awaitable<Expected<std::vector<ent::UnifiedBalance>>> Client::get_account_balance(
    std::optional<std::vector<std::string>> coins, std::optional<ent::Params>) const {
  // Without a currency KuCoin answers for its default account (XBT), whatever the market.
  std::vector<std::string> asked;
  if (coins) asked = std::move(*coins);
  else if (!record_.market.settle.empty()) asked.emplace_back(record_.market.settle);
  else asked = settle_currencies(record_.listing.now()->rows);
  std::vector<ent::UnifiedBalance> out;
  for (const auto& coin : asked) {
    kit::Query query{{"type", "trade"}, {"currency", coin == "BTC" ? std::string("XBT") : coin}};
    auto sending = kit::fetch<Response<records::GetBalanceResult>>(
        record_.endpoint, get("/api/v1/account-overview", std::move(query), "Get Balance", "get_account_balance"),
        "Unable to parse balance: ");
    auto reply = co_await std::move(sending);
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    const auto& r = reply->result;
    ent::UnifiedBalance balance;
    balance.exchange = record_.market.exchange;
    balance.coin = unified_base(r.currency);
    balance.wallet_balance = r.margin_balance;
    balance.available_balance = r.available_balance;
    balance.margin_balance = r.margin_balance;
    out.push_back(std::move(balance));
  }
  co_return out;
}

// From the listing: all, or the one a pair names.
awaitable<Expected<ent::SymbolInfoMap>> Client::get_symbol_info(std::optional<ent::CurrencyPair> pair,
                                                                std::optional<ent::Params>) const {
  if (!pair) co_return *record_.listing.symbols();
  auto listing = contracts_for({*pair}, "get_symbol_info", venue::Recall::Fresh);
  auto listed = co_await std::move(listing);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  const auto* contract = orders::find_contract((*listed)->rows, *pair, record_.market.exchange);
  if (!contract) co_return venue::no_symbol_info(pair->symbol());
  co_return venue::symbol_entry((*listed)->unified, contract->symbol, contract->symbol, pair->symbol());
}

// The contract's funding rate and the time of the next funding; a contract without a rate
// or a funding time is an error, never a rate of 0 or the present time.
awaitable<Expected<ent::UnifiedFundingRate>> Client::get_funding_rate(ent::CurrencyPair pair) const {
  const std::string symbol = orders::contract_symbol(record_.listing.now()->rows, pair, record_.market.exchange);
  const std::string path = "/api/v1/contracts/" + qz_core::client::uri_builder::encode_path_segment(symbol);
  constexpr std::string_view kPrefix = "Unable to parse positions: ";
  auto sending = kit::fetch<Response<records::SymbolInfoResult>>(
      record_.endpoint, get(path, {}, "Funding rate for '" + pair.debug() + "'", "get_funding_rate"), kPrefix);
  auto reply = co_await std::move(sending);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  const auto& contract = reply->result;
  if (!contract.funding_fee_rate) co_return make_error("KuCoin gives no funding rate for " + symbol);
  if (!contract.next_funding_rate_time) co_return make_error("KuCoin gives no next funding time for " + symbol);
  const auto countdown = static_cast<std::int64_t>(std::min<std::uint64_t>(*contract.next_funding_rate_time,
                                                                           std::uint64_t{1} << 53));
  auto next = qz_core::utils::time::get_datetime_from_millis(
      static_cast<std::int64_t>(qz_core::utils::time::get_current_milliseconds()) + countdown);
  if (!next) co_return make_error("KuCoin gives a next funding time out of range for " + symbol);
  ent::UnifiedFundingRate out;
  out.symbol = std::move(pair);
  out.mark_price = contract.mark_price;
  out.index_price = contract.index_price;
  out.funding_rate = *contract.funding_fee_rate;
  out.next_funding_time = *next;
  out.exchange = record_.market.exchange;
  co_return out;
}

awaitable<Expected<ent::UnifiedOrderBook>> Client::order_book(ent::CurrencyPair pair) const {
  auto listing = contracts_for({pair}, "get_order_book_snapshot");
  auto listed = co_await std::move(listing);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  const auto* contract = orders::find_contract((*listed)->rows, pair, record_.market.exchange);
  const std::string symbol = contract ? contract->symbol : pair.symbol_by_exchange(record_.market.exchange);
  kit::Query query{{"symbol", symbol}};
  auto sending = kit::fetch<Response<records::OrderBookSnapshot>>(
      record_.endpoint,
      get("/api/v1/level2/snapshot", std::move(query), "Order book for '" + pair.symbol("/") + "'",
          "get_order_book_snapshot"),
      "Unable to parse order book: ");
  auto reply = co_await std::move(sending);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  const double multiplier = contract ? contract->multiplier : 1.0;
  co_return records::book_of(reply->result.bids, reply->result.asks, reply->result.sequence, std::move(pair),
                             record_.market.exchange, orders::quantity_of_lots(1.0, multiplier, record_.market.sizing));
}

}  // namespace qz_exchanges::kucoin::contract
