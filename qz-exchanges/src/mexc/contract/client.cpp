/*
 * Serves one MEXC futures market, linear or inverse, over REST: it places, cancels and lists
 * orders and reads positions, balances, contracts and the order book. An order or book request
 * first gets a contract listing from record_.listing, because the contract's row is needed to
 * convert quantities. A cancellation checks its pair against the listing already held, and an
 * order or position reply is matched to a listing after it arrives. The listing's rows cover both
 * futures markets, so the operations that work on contracts test ownership through own_contract or
 * foreign. Failures travel back as Expected errors, and shared state is read through record_,
 * which build fills beforehand.
 */
#include "qz-exchanges/src/mexc/contract/client.hpp"

#include <algorithm>
#include <iterator>

#include "qz-core/src/client/rest/pager.hpp"
#include "qz-core/src/client/uri_builder.hpp"
#include "qz-core/src/utils/log.hpp"
#include "qz-exchanges/src/mexc/error.hpp"
#include "qz-exchanges/src/mexc/orders.hpp"
#include "qz-exchanges/src/venue/confirm.hpp"

namespace qz_exchanges::mexc::contract::client {

namespace pager = qz_core::client::rest::pager;
using market::Call;
using qz_core::domain::exchanges::common::ExchangeError;
using qz_core::domain::exchanges::common::ExchangeErrorType;

namespace {

constexpr std::string_view kOrderParseError = "Unable to parse order: ";
// Rows per page of the open-order listing (the largest the venue takes).
constexpr std::size_t kPageSize = 100;

// The unified records of the market's own contracts (the other market's rows are left out).
Expected<ent::SymbolInfoMap> unify_contracts(const records::ContractList& list, const market::Market& market) {
  // Copies only the rows this market owns, since the venue's list mixes both markets. The unified
  // map therefore covers fewer contracts than the raw rows kept by Client::build, and a symbol
  // found among the raw rows may be missing from the unified ones.
  std::vector<records::SymbolInfoResult> own;
  own.reserve(list.data.size());
  std::ranges::copy_if(list.data, std::back_inserter(own),
                       [contracts = market.contracts()](const auto& row) { return records::owns(contracts, row); });
  const auto convert = [&market](const records::SymbolInfoResult& row) {
    return records::into_unified(row, market.contracts());
  };
  return venue::unify_rows(own, &records::SymbolInfoResult::symbol, convert, "symbol", market.log_target);
}

// Spells a pair the way the venue's contract rows do. Listing lookups, request bodies and paths
// all use this spelling, so a different one in any single place would make lookups miss.
std::string contract_symbol(const ent::CurrencyPair& pair, ent::Exchange exchange) {
  return pair.symbol_by_exchange(exchange);
}

// The entries of a cancellation's reply ("data": a list of them; for a cancellation by client
// order id also one entry, or none where "data" is absent or null).
Expected<std::optional<std::vector<records::CancelOrderResult>>> cancel_entries(const RestResponse& sent,
                                                                               bool by_client) {
  using Entries = std::vector<records::CancelOrderResult>;
  // The result has three outcomes: an error for an unreadable reply, an empty optional for a reply
  // without "data", and a list otherwise. An order-id cancellation has to answer with a list, so
  // it is read straight into that type and never gives the empty optional.
  if (!by_client) {
    auto reply = kit::read_reply<records::Response<Entries>>(sent, kOrderParseError);
    if (!reply) return std::unexpected(std::move(reply.error()));
    return std::optional(std::move(reply->data));
  }
  // The shape of "data" is unknown until the body is parsed, so the reply is read as a generic
  // value first. The data pointer below points into that value, which must stay alive until the
  // entries are read.
  auto reply = kit::read_reply<json::Value>(sent, kOrderParseError);
  if (!reply) return std::unexpected(std::move(reply.error()));
  const json::Value* data = reply->find("data");
  // This is distinct from an empty array. An absent or null "data" lets cancel_order accept the
  // reply as the answer for its order, while "data": [] gives an engaged but empty list, in which
  // cancel_order finds no entry and reports an error.
  if (!data || data->is_null()) return std::optional<Entries>{};
  if (data->is_array()) {
    auto read = json::read<Entries>(*data);
    if (!read) return std::unexpected(kit::parsing_error(sent, kOrderParseError, read.error()));
    return std::optional(std::move(*read));
  }
  // A single object is wrapped as a list of one, so the caller can search both shapes in the same
  // way.
  auto read = json::read<records::CancelOrderResult>(*data);
  if (!read) return std::unexpected(kit::parsing_error(sent, kOrderParseError, read.error()));
  return std::optional(Entries{std::move(*read)});
}

}  // namespace

awaitable<Expected<Record>> Client::build(const market::Market& market,
                                          qz_exchanges::client::config::RestConfigCachedWithAPI config,
                                          Environment environment) {
  // Two functions are handed to the loader: one fetches the venue's contract list, the other turns
  // that list into this market's unified records. The config is moved in, so it must not be used
  // after this statement.
  auto loading =
      qz_exchanges::venue::load<records::ContractList>(market::kMexc, market, std::move(config), environment,
                                                       &market::fetch_listing<records::ContractList>, &unify_contracts);
  auto loaded = co_await std::move(loading);
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  // Builds the record from the rows in the list's data member, keyed by symbol_of. These are the
  // raw rows of both markets, which is what allows foreign to tell a contract of the other market
  // from an unknown one.
  co_return qz_exchanges::venue::record_of(std::move(*loaded), &records::ContractList::data, &records::symbol_of);
}

// Null covers two cases, a symbol that is not listed and one that belongs to the other market. The
// pointer refers into listed.rows, so the caller must keep the listing alive as long as it uses
// the row.
const records::SymbolInfoResult* Client::own_contract(const Listed& listed, const std::string& symbol) const {
  auto it = listed.rows.find(symbol);
  if (it == listed.rows.end() || !records::owns(record_.market.contracts(), it->second)) return nullptr;
  return &it->second;
}

// Not the opposite of own_contract: for an unlisted symbol own_contract gives null and this gives
// false. Callers rely on that to refuse or drop only rows known to belong to the other market.
bool Client::foreign(const Listed& listed, const std::string& symbol) const {
  auto it = listed.rows.find(symbol);
  return it != listed.rows.end() && !records::owns(record_.market.contracts(), it->second);
}

// Stricter than own_symbol: an unlisted pair is refused as well, because callers need the
// contract's row and not just its name. The returned pointer is non-null on success and lives as
// long as the listing.
Expected<const records::SymbolInfoResult*> Client::contract_of(const Listed& listed,
                                                               const ent::CurrencyPair& pair) const {
  const auto* contract = own_contract(listed, contract_symbol(pair, record_.market.exchange));
  if (!contract) return ent::invalid_pair(pair);
  return contract;
}

// Checks against the listing held at this moment and does not wait for another one. An unlisted
// symbol passes and is left for the venue to judge, so a cancellation is not blocked merely
// because the contract is missing from the list.
Expected<std::string> Client::own_symbol(const ent::CurrencyPair& pair) const {
  std::string symbol = contract_symbol(pair, record_.market.exchange);
  if (foreign(*record_.listing.now(), symbol)) return ent::invalid_pair(pair);
  return symbol;
}

// POST /api/v1/private/order/submit; the reply's order id with the request's terms.
awaitable<Expected<ent::UnifiedOrder<records::CreateOrderResult>>> Client::place_order(ent::OrderRequest order) const {
  // The listing is requested for this very symbol before the order is built. The local that
  // receives it must stay in scope to the end, since the contract pointer taken from it is read
  // again after the venue has replied.
  auto listing = record_.listing.for_request({contract_symbol(order.currency_pair, record_.market.exchange)},
                                             "place_order");
  auto listed = co_await std::move(listing);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  auto contract = contract_of(**listed, order.currency_pair);
  if (!contract) co_return std::unexpected(std::move(contract.error()));
  // Turns the request into the venue's body using the contract's row, and also returns the
  // quantity to report. A failure here ends the call before anything is sent.
  auto placement = orders::contract_order(**contract, order, record_.market.contracts());
  if (!placement) co_return std::unexpected(std::move(placement.error()));
  // Only the body is moved out of the placement; its quantity is still needed for the returned
  // order.
  Call call{.method = HTTPMethod::POST,
            .path = "/api/v1/private/order/submit",
            .body = std::move(placement->body),
            .description = "Place order for " + order.debug(),
            .operation = "place_order"};
  auto task = market::fetch<records::Response<records::CreateOrderResult>>(record_, std::move(call), kOrderParseError);
  auto reply = co_await std::move(task);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  ent::UnifiedOrder<records::CreateOrderResult> o;
  // The order id is the one field of the unified order taken from the reply. The remaining fields
  // come from the request, the contract or the placement, so the result shows what was asked for
  // and not how the order has fared since.
  o.exchange_order_id = ent::ExchangeOrderId(reply->data.order_id);
  o.client_order_id = order.client_order_id.value_or(ent::ClientOrderId());
  o.symbol = (*contract)->symbol;
  o.side = order.side;
  o.order_type = order.order_type;
  // A market order leaves time_in_force unset. For other kinds post_only wins over the requested
  // value, so a post-only request that also carries another time in force is reported as PostOnly.
  if (order.order_type.kind != ent::OrderType::Kind::Market)
    o.time_in_force = order.post_only ? ent::TimeInForce::PostOnly : order.time_in_force;
  o.exchange = record_.market.exchange;
  o.price = order.price;
  // Taken from the placement and not from the request, so that it agrees with the body that was
  // sent.
  o.quantity = placement->quantity;
  o.is_reduce_only = order.reduce_only;
  // The move comes last because order_id was read from the same data above.
  o.orig = std::move(reply->data);
  co_return o;
}

// By exchange order id: POST /api/v1/private/order/cancel [id]; by client order id: POST
// /api/v1/private/order/cancel_with_external. A currency pair is required. Done on the venue's
// success reply only: {"success": true, ...} whose entry for the order (its "orderId", or its
// "externalOid") has errorCode 0; another code is the venue's refusal with its code and message.
// The client-id reply may carry no entry ("data" absent or null): it answers that order.
awaitable<Expected<ent::UnifiedOrder<records::CancelOrderResult>>> Client::cancel_order(
    ent::CancelOrderRequest request) const {
  // The pair is optional in the request type, so this test must come before the dereference on the
  // next line.
  if (!request.currency_pair) co_return make_error("Symbol is required!");
  auto own = own_symbol(*request.currency_pair);
  if (!own) co_return std::unexpected(std::move(own.error()));
  const std::string symbol = std::move(*own);
  Call call{.method = HTTPMethod::POST, .description = "Cancel order", .operation = "cancel_order"};
  // Points into request, which the coroutine holds by value, so it stays valid across the wait for
  // the reply. It is used again afterwards to choose how the reply is read and which id is
  // compared.
  const auto* client_id = request.order_id.client_id();
  if (client_id) {
    json::Value body = json::Value::object();
    body["symbol"] = json::Value(symbol);
    body["externalOid"] = json::Value(client_id->to_string());
    call.path = "/api/v1/private/order/cancel_with_external";
    call.body = std::move(body);
  } else {
    // Reached only when the request has no client id, so the exchange id is dereferenced here. An
    // id that cancel_ids rejects ends the call with nothing sent.
    auto ids = orders::cancel_ids(*request.order_id.exchange_id());
    if (!ids) co_return std::unexpected(std::move(ids.error()));
    call.path = "/api/v1/private/order/cancel";
    call.body = std::move(*ids);
  }
  // The raw reply is kept because it is read twice: once for the venue's success flag and once for
  // the entries.
  auto sent = co_await market::send(record_, std::move(call));
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  // The flag must be checked before the entries, but it speaks for the request as a whole. A reply
  // with "success": true can still carry an entry whose errorCode is not 0, so passing this test
  // does not yet mean the order was cancelled.
  if (auto done = venue::confirm(*sent, venue::SuccessReply::flag("success"), "cancel_order"); !done)
    co_return std::unexpected(std::move(done.error()));
  auto entries = cancel_entries(*sent, client_id != nullptr);
  if (!entries) co_return std::unexpected(std::move(entries.error()));
  const std::string asked = request.order_id.to_string();
  // Compares the id kind the caller used. When external_oid is absent from an entry, the
  // comparison is false, so such an entry never matches a client id.
  const auto names = [&](const records::CancelOrderResult& e) {
    return client_id ? e.external_oid == asked : e.order_id == asked;
  };
  records::CancelOrderResult entry;
  if (entries->has_value()) {
    auto it = std::ranges::find_if(**entries, names);
    // A list without the asked order proves nothing about it, so the outcome is reported as
    // unknown and not as done.
    if (it == (*entries)->end())
      co_return std::unexpected(qz_core::domain::exchanges::common::unknown_answer(
          "cancel_order", "with no entry for order " + asked).boxed());
    // A missing code is not taken as 0. This test also has to precede the next one, which
    // dereferences the optional.
    if (!it->error_code)
      co_return std::unexpected(qz_core::domain::exchanges::common::unknown_answer(
          "cancel_order", "without an errorCode for order " + asked).boxed());
    // For example, an entry with errorCode 2040 passes the success flag, fails here, and
    // contract_kind maps it to OrderNotFound. The venue's number and message are kept in the
    // error, with an empty text if it sent none.
    if (*it->error_code != 0)
      co_return std::unexpected(
          ExchangeError(error::contract_kind(*it->error_code), it->error_msg.value_or(""), *it->error_code).boxed());
    entry = std::move(*it);
  } else {
    // The reply named no entry, so the client id asked for stands in. The order id keeps its
    // default value, and callers get no exchange id from this path.
    entry.external_oid = asked;
  }
  // The symbol is set from the request in both branches. The ids below are copied out of the entry
  // before it is moved into orig.
  entry.symbol = symbol;
  ent::UnifiedOrder<records::CancelOrderResult> o;
  o.exchange_order_id = ent::ExchangeOrderId(entry.order_id);
  o.client_order_id = ent::ClientOrderId(entry.external_oid.value_or(""));
  o.symbol = symbol;
  o.exchange = record_.market.exchange;
  o.orig = std::move(entry);
  co_return o;
}

// POST /api/v1/private/order/cancel_all for the pair's contract.
awaitable<Expected<void>> Client::cancel_all_orders(ent::CancelAllOrdersRequest request) const {
  // The refusal happens before the request is built. Without it, a client of one market could
  // cancel every order on a contract of the other.
  auto symbol = own_symbol(request.currency_pair);
  if (!symbol) co_return std::unexpected(std::move(symbol.error()));
  json::Value body = json::Value::object();
  body["symbol"] = json::Value(std::move(*symbol));
  Call call{.method = HTTPMethod::POST,
            .path = "/api/v1/private/order/cancel_all",
            .body = std::move(body),
            .description = "Cancel all order",
            .operation = "cancel_all_orders"};
  // Only a confirmation is awaited, since the operation returns no orders.
  co_return co_await market::confirm(record_, std::move(call));
}

// Every page of GET /api/v1/private/order/list/open_orders[/<symbol>].
awaitable<Expected<std::vector<ent::UnifiedOrder<records::GetOrderResult>>>> Client::get_open_orders(
    std::optional<ent::CurrencyPair> pair, std::optional<ent::Params>) const {
  // Without a pair the path has no symbol, and the reply may hold orders of both futures markets;
  // they are filtered out further down.
  std::string path = "/api/v1/private/order/list/open_orders";
  if (pair) {
    auto symbol = own_symbol(*pair);
    if (!symbol) co_return std::unexpected(std::move(symbol.error()));
    path += "/" + qz_core::client::uri_builder::encode_path_segment(*symbol);
  }
  // The lambda is a coroutine that uses path by reference and reads its captures after suspending.
  // Both path and the closure must outlive every page fetch, which is why the collection is
  // awaited inside this function.
  pager::FetchPage<records::GetOrderResult> fetch =
      [this, &path](std::optional<std::string> cursor) -> awaitable<Expected<pager::Page<records::GetOrderResult>>> {
    // The cursor is the page number as text. The first call has none and asks for page "1"; later
    // ones carry the number computed at the end of the previous call.
    const std::string page = cursor.value_or("1");
    Call call{.path = path,
              .query = {{"page_num", page}, {"page_size", std::to_string(kPageSize)}},
              .description = "Get open orders",
              .operation = "get_open_orders"};
    auto task = market::fetch<
        records::Response<std::vector<records::GetOrderResult>, json::SkipUnreadableRows<records::GetOrderResult>>>(
        record_, std::move(call), kOrderParseError);
    auto reply = co_await std::move(task);
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    // The size must be read before the rows are moved into the page below. A count of exactly 100
    // does not end the listing, so the page after it is requested even if it turns out to be
    // empty.
    const bool last = reply->data.size() < kPageSize;
    // The text parsed here is either "1" or a number this lambda wrote itself, so stoul gets
    // digits. Page "1" yields the cursor "2".
    co_return pager::Page<records::GetOrderResult>{std::move(reply->data), std::to_string(std::stoul(page) + 1), last};
  };
  const pager::Listing listing{.too_long = "Open orders exceed"};
  // The order id serves as the identity of a row across pages.
  auto rows = co_await pager::collect(
      std::move(fetch), listing,
      pager::RowKey<records::GetOrderResult>([](const records::GetOrderResult& r) { return r.order_id; }));
  if (!rows) co_return std::unexpected(std::move(rows.error()));
  // Requested after the rows are in, so that the listing can be matched to the symbols the reply
  // really contains.
  auto instruments = record_.listing.for_reply(*rows, &records::GetOrderResult::symbol, "get_open_orders");
  auto listed = co_await std::move(instruments);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  const Listed& contracts = **listed;
  // Rows of the other market are dropped before conversion, because they are listed and would
  // otherwise be converted with this market's units. Unlisted rows stay, so that convert reports
  // them instead of letting them vanish here.
  std::erase_if(*rows, [&](const records::GetOrderResult& row) { return foreign(contracts, row.symbol); });
  const auto convert = [&](records::GetOrderResult&& row) -> Expected<ent::UnifiedOrder<records::GetOrderResult>> {
    auto it = contracts.rows.find(row.symbol);
    if (it == contracts.rows.end()) return make_error("the contract is not listed");
    return records::into_unified(std::move(row), it->second, record_.market.contracts());
  };
  co_return venue::convert_symbol_rows(std::move(*rows), convert, "open order", record_.market.log_target,
                                       record_.endpoint.transport->account());
}

// GET /api/v1/private/position/open_positions[?symbol=].
awaitable<Expected<std::vector<ent::UnifiedPosition>>> Client::get_open_positions(std::optional<ent::CurrencyPair> pair,
                                                                                  std::optional<ent::Params>) const {
  // The result has two layers: an error if the pair belongs to the other market, or an optional
  // symbol that is empty when no pair was given. In the empty case the query below gets no symbol
  // and positions of both markets may come back.
  auto symbol = venue::optional_symbol(pair, [this](const ent::CurrencyPair& p) { return own_symbol(p); });
  if (!symbol) co_return std::unexpected(std::move(symbol.error()));
  Call call{.path = "/api/v1/private/position/open_positions",
            .description = "Position information for '" + json::debug::opt(*symbol, json::debug::str) + "'",
            .operation = "position_information"};
  if (*symbol) call.query["symbol"] = **symbol;
  auto task = market::fetch<
      records::Response<std::vector<records::PositionRisk>, json::SkipUnreadableRows<records::PositionRisk>>>(
      record_, std::move(call), "Unable to parse positions: ");
  auto reply = co_await std::move(task);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  auto listing = record_.listing.for_reply(reply->data, &records::PositionRisk::symbol, "get_open_positions");
  auto listed = co_await std::move(listing);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  const Listed& contracts = **listed;
  // Needed even with a symbol-free query that succeeded, since the account's positions can span
  // both markets. As with open orders, unlisted symbols are left for convert to report.
  std::erase_if(reply->data, [&](const records::PositionRisk& row) { return foreign(contracts, row.symbol); });
  // Needs both the unified record and the raw row of the contract. The two maps are filled by
  // different steps and the unified one covers this market only, so each lookup is checked
  // separately before either iterator is used.
  const auto convert = [&](records::PositionRisk&& row) -> Expected<ent::UnifiedPosition> {
    auto info = contracts.unified.find(row.symbol);
    auto contract = contracts.rows.find(row.symbol);
    if (info == contracts.unified.end() || contract == contracts.rows.end())
      return make_error("Symbol " + row.symbol + " not found");
    return records::into_unified(row, info->second, contract->second, record_.market.contracts());
  };
  co_return venue::convert_symbol_rows(std::move(reply->data), convert, "position", record_.market.log_target,
                                       record_.endpoint.transport->account());
}

// GET /api/v1/private/account/assets (its raw reply logged at INFO).
awaitable<Expected<std::vector<ent::UnifiedBalance>>> Client::get_account_balance(
    std::optional<std::vector<std::string>>, std::optional<ent::Params>) const {
  Call call{.path = "/api/v1/private/account/assets",
            .description = "Get wallet balance",
            .operation = "get_account_balance",
            .raw_reply_level = qz_core::utils::log::Level::Info};
  auto task =
      market::fetch<records::Response<std::vector<records::AssetData>, json::SkipUnreadableRows<records::AssetData>>>(
          record_, std::move(call), kOrderParseError);
  auto reply = co_await std::move(task);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  std::vector<ent::UnifiedBalance> out;
  out.reserve(reply->data.size());
  // Balances are rows per asset, not per contract, so no listing is needed and no ownership filter
  // applies.
  for (const auto& row : reply->data) out.push_back(records::into_unified(row, record_.market.exchange));
  co_return out;
}

// The loaded contracts (under "BTC_USDT"), or the pair's ("Unable to find symbol info for ..").
awaitable<Expected<ent::SymbolInfoMap>> Client::get_symbol_info(std::optional<ent::CurrencyPair> pair,
                                                                std::optional<ent::Params>) const {
  std::optional<std::string> key;
  if (pair) key = contract_symbol(*pair, record_.market.exchange);
  co_return co_await record_.listing.lookup(std::move(key));
}

// GET /api/v1/contract/depth/<symbol>?limit= (the extra "limit", else 20).
awaitable<Expected<ent::UnifiedOrderBook>> Client::get_order_book_snapshot(ent::CurrencyPair pair,
                                                                           std::optional<ent::Params> extra) const {
  const std::string symbol = contract_symbol(pair, record_.market.exchange);
  auto listing = record_.listing.for_request({symbol}, "get_order_book_snapshot");
  auto listed = co_await std::move(listing);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  // An unlisted symbol and one of the other market get the same error here. The row is kept
  // because the level volumes are converted with it, so the listing must outlive the reply
  // handling below.
  const auto* contract = own_contract(**listed, symbol);
  if (!contract) co_return make_error("Symbol not found");
  // The limit is checked before the call is built, so a bad extra value costs no request.
  auto limit = market::depth_limit(record_.market.exchange, extra);
  if (!limit) co_return std::unexpected(std::move(limit.error()));
  // This path is public market data, hence private_call is false, unlike the account and order
  // calls above. The pair is still needed for the description here, so it is not moved until the
  // final statement.
  Call call{.path = "/api/v1/contract/depth/" + qz_core::client::uri_builder::encode_path_segment(symbol),
            .query = {{"limit", *limit}},
            .description = "Order book for '" + pair.to_string() + "'",
            .operation = "get_order_book_snapshot",
            .private_call = false};
  auto task = market::fetch<records::Response<records::ContractDepth>>(record_, std::move(call),
                                                                       "Unable to parse order book: ");
  auto reply = co_await std::move(task);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // Prices pass through unchanged, while each volume is converted with the contract's terms into
  // the market's unified unit, so book quantities are comparable with those of orders and
  // positions. An empty side gives an empty list.
  const auto levels = [&](const std::vector<records::ContractLevel>& in) {
    std::vector<ent::Level> out;
    out.reserve(in.size());
    for (const auto& l : in)
      out.push_back(ent::Level{l.price, records::unified_quantity(*contract, l.vol, record_.market.contracts()),
                               ent::LevelAction::Update});
    return out;
  };
  // Bids go first and asks second; the two lists have the same type, so swapping them would
  // compile unnoticed.
  co_return records::book_of({levels(reply->data.bids), levels(reply->data.asks)}, reply->data.version,
                             reply->data.timestamp, std::move(pair), record_.market.exchange);
}

}  // namespace qz_exchanges::mexc::contract::client
