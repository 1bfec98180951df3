#include "qz-exchanges/src/paradigm/spread/client.hpp"

#include <algorithm>
#include <cmath>

#include "qz-core/src/domain/exchanges/common.hpp"
#include "qz-core/src/client/rest/order_checks.hpp"
#include "qz-core/src/client/rest/pager.hpp"
#include "qz-core/src/client/uri_builder.hpp"
#include "qz-core/src/utils/log.hpp"
#include "qz-exchanges/src/venue/adapt.hpp"
#include "qz-exchanges/src/venue/confirm.hpp"
#include "qz-exchanges/src/venue/convert.hpp"

namespace qz_exchanges::paradigm::spread::client {

using qz_core::domain::exchanges::common::invalid_order;

namespace pager = qz_core::client::rest::pager;
namespace checks = qz_core::client::rest::order_checks;
using qz_core::client::uri_builder::encode_path_segment;

namespace {

constexpr std::string_view kOrderParseError = "Unable to parse order: ";
constexpr std::string_view kOrdersPath = "/v1/fs/orders";

awaitable<Expected<pager::Page<records::Strategy>>> strategy_page(const market::Connection& connection,
                                                                  std::optional<std::string> cursor) {
  kit::Call call{.path = "/v1/fs/strategies", .description = "Get Strategies", .operation = "get_strategies"};
  if (cursor) call.query["cursor"] = *cursor;
  auto page = co_await kit::fetch<records::StrategyPage>(connection.endpoint, std::move(call),
                                                         "Unable to parse strategies: ");
  if (!page) co_return std::unexpected(std::move(page.error()));
  co_return pager::Page<records::Strategy>{std::move(page->results), page->next.value_or("")};
}

awaitable<Expected<records::StrategyList>> fetch_strategies(const market::Connection& connection) {
  pager::FetchPage<records::Strategy> fetch = [&connection](std::optional<std::string> cursor) {
    return strategy_page(connection, std::move(cursor));
  };
  const pager::Listing listing{.too_long = "Strategies exceed"};
  auto all = co_await pager::collect(std::move(fetch), listing);
  if (!all) co_return std::unexpected(std::move(all.error()));
  co_return records::StrategyList{std::move(*all)};
}

// Every strategy's unified record under its name; one that does not convert (no legs) is
// left out with a WARN.
Expected<ent::SymbolInfoMap> unify_strategies(const records::StrategyList& list, const market::Market& market) {
  const auto convert = [](const records::Strategy& strategy) { return records::into_unified(strategy); };
  return venue::unify_rows(list.results, &records::Strategy::name, convert, "strategy", market.log_target);
}

std::string name_of(const records::Strategy& strategy) { return strategy.name; }

std::optional<std::string> extra(const std::optional<ent::Params>& params, const std::string& key) {
  if (!params) return std::nullopt;
  auto it = params->find(key);
  if (it == params->end()) return std::nullopt;
  return it->second;
}

Expected<void> finite(double price, double quantity) {
  if (!std::isfinite(price)) return std::unexpected(checks::invalid("price", price));
  if (!std::isfinite(quantity)) return std::unexpected(checks::invalid("quantity", quantity));
  return {};
}

// Paradigm names no largest order (its strategies list their smallest order and block sizes
// only): the client sends no more than a trillion of a strategy's unit (BTC, ETH, SOL, or USD:
// beyond any order a futures spread fills, so a larger quantity is taken for a slip), nor more
// steps of min_order_size than a double counts apart.
constexpr double kLargestAmount = 1e12;
constexpr std::string_view kNoMaximum = "Paradigm names no maximum: the client sends no more";

// An order's amount: more than nothing, at least `strategy`'s min_order_size ("The quantity is
// invalid: 0.05, quantity must be at least the strategy's min_order_size: 0.1"; the symbol
// information's smallest quantity is its block size, a block trade's), at most kLargestAmount
// and 2^52 steps of min_order_size ("The quantity is invalid: 1000000000000000.0, quantity must
// be at most: 1000000000000.0 (Paradigm names no maximum: ...)"). An amendment names no strategy:
// its step is unknown. Else an InvalidOrder, nothing sent.
Expected<void> amount(const records::Strategy* strategy, double quantity) {
  const double least = strategy ? strategy->min_order_size : 0.0;
  if (least > 0 && std::isfinite(least) && !(quantity >= least))
    return std::unexpected(checks::invalid("quantity", quantity, "at least the strategy's min_order_size", least));
  if (!(quantity > 0)) return std::unexpected(checks::invalid("quantity", quantity, "greater than", 0.0));
  const double most = std::min(kLargestAmount, checks::largest_exact(least));
  if (!(quantity <= most)) return std::unexpected(checks::invalid("quantity", quantity, "at most", most, kNoMaximum));
  return {};
}

awaitable<Expected<pager::Page<records::Order>>> order_page(const market::Connection& connection,
                                                            std::optional<std::string> cursor) {
  kit::Call call{.path = kOrdersPath, .description = "Get open orders", .operation = "get_open_orders"};
  if (cursor) call.query["cursor"] = *cursor;
  auto page = co_await kit::fetch<records::OrderPage>(connection.endpoint, std::move(call), kOrderParseError);
  if (!page) co_return std::unexpected(std::move(page.error()));
  co_return pager::Page<records::Order>{std::move(page->results), page->next.value_or("")};
}

}  // namespace

awaitable<Expected<Client>> Client::create(qz_exchanges::client::config::RestConfigCachedWithAPI config,
                                           Environment environment) {
  auto loading = qz_exchanges::venue::load<records::StrategyList>(market::kParadigm, kSpread, std::move(config),
                                                                  environment, &fetch_strategies, &unify_strategies);
  auto loaded = co_await std::move(loading);
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  co_return Client(qz_exchanges::venue::record_of(std::move(*loaded), &records::StrategyList::results, &name_of));
}

// POST /v1/fs/orders on the strategy named by "strategy_name" (required), LIMIT or MARKET,
// GOOD_TILL_CANCELED or IMMEDIATE_OR_CANCEL; the client order id travels as "label".
awaitable<Expected<ent::UnifiedOrder<records::Order>>> Client::place_order(ent::OrderRequest order) const {
  const auto name = extra(order.extra_params, "strategy_name");
  if (!name) co_return make_error("An order needs the extra parameter \"strategy_name\"");
  auto listing = record_.listing.for_request({*name}, "place_order");
  auto listed = co_await std::move(listing);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  auto strategy = (*listed)->rows.find(*name);
  if (strategy == (*listed)->rows.end())
    co_return std::unexpected(qz_core::domain::exchanges::common::invalid_order(
        "Unable to find strategy_id for strategy_name: " + *name));
  auto type = records::type_text(order.order_type);
  if (!type) co_return std::unexpected(std::move(type.error()));
  auto tif = records::time_in_force_text(order.time_in_force);
  if (!tif) co_return std::unexpected(std::move(tif.error()));
  if (auto ok = finite(order.price, order.quantity); !ok) co_return std::unexpected(std::move(ok.error()));
  if (auto ok = amount(&strategy->second, order.quantity); !ok) co_return std::unexpected(std::move(ok.error()));
  kit::Body body{
      {"amount_decimal", json::Value(json::number::plain(order.quantity))},
      {"post_only", json::Value(order.post_only)},
      {"price", json::Value(json::number::plain(order.price))},
      {"side", json::Value(order.side == ent::OrderSide::Buy ? "BUY" : "SELL")},
      {"strategy_id", json::Value(strategy->second.id)},
      {"time_in_force", json::Value(*tif)},
      {"type", json::Value(*type)},
  };
  if (auto account = extra(order.extra_params, "account_name")) body["account_name"] = json::Value(*account);
  if (order.client_order_id) body["label"] = json::Value(order.client_order_id->to_string());
  kit::Call call{.method = HTTPMethod::POST,
                 .path = kOrdersPath,
                 .body = kit::body_value(body),
                 .description = "Place order for " + order.debug(),
                 .operation = "place_order"};
  auto reply = co_await kit::fetch<records::Order>(record_.endpoint, std::move(call), kOrderParseError);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return records::into_unified(std::move(*reply), order);
}

// POST /v1/fs/orders/{id}/replace: amount, price, type (by exchange order id only).
awaitable<Expected<ent::UnifiedOrder<records::Order>>> Client::replace_order(ent::ReplaceOrderRequest order) const {
  if (const auto* client = order.order_id.client_id())
    co_return make_error("Client order id is not allowed! " + client->to_string());
  if (!order.order_type) co_return make_error("Order type is required!");
  auto type = records::type_text(*order.order_type);
  if (!type) co_return std::unexpected(std::move(type.error()));
  if (auto ok = finite(order.price, order.quantity); !ok) co_return std::unexpected(std::move(ok.error()));
  if (auto ok = amount(nullptr, order.quantity); !ok) co_return std::unexpected(std::move(ok.error()));
  kit::Body body{
      {"amount_decimal", json::Value(json::number::plain(order.quantity))},
      {"price", json::Value(json::number::plain(order.price))},
      {"type", json::Value(*type)},
  };
  if (auto account = extra(order.extra_params, "account_name")) body["account_name"] = json::Value(*account);
  const std::string path =
      std::string(kOrdersPath) + "/" + encode_path_segment(order.order_id.to_string()) + "/replace";
  kit::Call call{.method = HTTPMethod::POST,
                 .path = path,
                 .body = kit::body_value(body),
                 .description = "Replace order for " + order.debug(),
                 .operation = "replace_order"};
  auto reply = co_await kit::fetch<records::Order>(record_.endpoint, std::move(call), kOrderParseError);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return records::into_unified(std::move(*reply), order);
}

// DELETE /v1/fs/orders/{id} (by exchange order id only). Done on Paradigm's success reply, 204
// without a body (it names no order: the order is the one asked for); any other reply the error
// check lets through is an unknown outcome.
awaitable<Expected<ent::UnifiedOrder<records::CancelOrderResult>>> Client::cancel_order(
    ent::CancelOrderRequest request) const {
  if (const auto* client = request.order_id.client_id())
    co_return make_error("Client order id is not allowed! " + client->to_string());
  const std::string id = request.order_id.to_string();
  const std::string path = std::string(kOrdersPath) + "/" + encode_path_segment(id);
  kit::Call call{
      .method = HTTPMethod::DELETE, .path = path, .description = "Cancel order", .operation = "cancel_order"};
  auto done = co_await venue::confirmed(kit::send(record_.endpoint, std::move(call)), venue::SuccessReply::no_content(),
                                        "cancel_order");
  if (!done) co_return std::unexpected(std::move(done.error()));
  co_return records::into_unified(records::CancelOrderResult{id, ""});
}

// DELETE /v1/fs/orders: every open order of the account's desk, whatever the pair (Paradigm's
// cancel-all takes no strategy), with a WARN saying so. Done on Paradigm's success reply (204,
// no body); any other reply is an unknown outcome.
awaitable<Expected<void>> Client::cancel_all_orders(ent::CancelAllOrdersRequest request) const {
  // Paradigm's cancel-all takes no strategy: the pair cannot narrow it.
  QZ_WARN(kSpread.log_target,
          "cancel_all_orders cancels every open order of the desk (every strategy and account), not only those of {}",
          request.currency_pair.symbol("/"));
  kit::Call call{.method = HTTPMethod::DELETE,
                 .path = kOrdersPath,
                 .description = "Cancel all order",
                 .operation = "cancel_all_orders"};
  co_return co_await venue::confirmed(kit::send(record_.endpoint, std::move(call)), venue::SuccessReply::no_content(),
                                      "cancel_all_orders");
}

// GET /v1/fs/orders, every page.
awaitable<Expected<std::vector<ent::UnifiedOrder<records::Order>>>> Client::get_open_orders(
    std::optional<ent::CurrencyPair>, std::optional<ent::Params>) const {
  const market::Connection& connection = record_;
  pager::FetchPage<records::Order> fetch = [&connection](std::optional<std::string> cursor) {
    return order_page(connection, std::move(cursor));
  };
  const pager::Listing listing{.too_long = "Open orders exceed"};
  auto rows = co_await pager::collect(std::move(fetch), listing);
  if (!rows) co_return std::unexpected(std::move(rows.error()));
  co_return venue::convert_id_rows(
      std::move(*rows), [](const records::Order& row) { return records::into_unified(row); }, "open order",
      kSpread.log_target, record_.endpoint.transport->account());
}

// "not implemented"
awaitable<Expected<std::vector<ent::UnifiedPosition>>> Client::get_open_positions(std::optional<ent::CurrencyPair>,
                                                                                  std::optional<ent::Params>) const {
  co_return make_error("not implemented");
}

// "not implemented"
awaitable<Expected<std::vector<ent::UnifiedBalance>>> Client::get_account_balance(
    std::optional<std::vector<std::string>>, std::optional<ent::Params>) const {
  co_return make_error("not implemented");
}

// Every strategy's symbol information under its name, whatever the arguments.
awaitable<Expected<ent::SymbolInfoMap>> Client::get_symbol_info(std::optional<ent::CurrencyPair>,
                                                                std::optional<ent::Params>) const {
  co_return *record_.listing.symbols();
}

// GET /v1/fs/strategies/{strategy_id}/order-book ("strategy_id is required!").
awaitable<Expected<ent::UnifiedOrderBook>> Client::get_order_book_snapshot(ent::CurrencyPair pair,
                                                                           std::optional<ent::Params> params) const {
  const auto id = extra(params, "strategy_id");
  if (!id) co_return make_error("strategy_id is required!");
  const std::string path = "/v1/fs/strategies/" + encode_path_segment(*id) + "/order-book";
  kit::Call call{.path = path,
                 .description = "Order book for Paradigm future spread dashboard",
                 .operation = "get_order_book_snapshot"};
  auto book = co_await kit::fetch<records::OrderBook>(record_.endpoint, std::move(call), "Unable to parse order book: ");
  if (!book) co_return std::unexpected(std::move(book.error()));
  co_return records::into_unified(*book, std::move(pair));
}

}  // namespace qz_exchanges::paradigm::spread::client

QZ_VENUE_REST(qz_exchanges::paradigm::spread::client::Client);
