// What the Bybit V5 linear and inverse REST clients share: the client record and its
// construction (signer, transport, host, cached or fetched instrument list), the send and
// read helpers, and the operations whose only difference between the two is the category
// and the exchange kind.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "qz-core/src/client/rest/exchange_client.hpp"
#include "qz-core/src/domain/exchanges/entities/order.hpp"
#include "qz-core/src/utils/error.hpp"
#include "qz-exchanges/src/bybit/mod.hpp"
#include "qz-exchanges/src/bybit/models.hpp"
#include "qz-exchanges/src/client/config.hpp"

namespace qz_exchanges::bybit::rest_common {

namespace ent = qz_core::domain::exchanges::entities;
namespace json = qz_core::utils::json;
using boost::asio::awaitable;
using qz_core::client::rest::common::RestResponse;
using qz_core::client::rest::exchange_client::ExchangeClient;
using qz_core::client::rest::headers::ExtraHeaders;
using qz_core::utils::Error;
using qz_core::utils::Expected;
using ent::Exchange;
using Query = std::map<std::string, std::string>;
using Body = std::map<std::string, json::Value>;

// Default receive window of the linear and inverse clients (milliseconds).
inline constexpr std::uint64_t kDefaultRecvWindow = 15000;
// Paging limits: a listing that needs more pages than this fails instead of being cut.
inline constexpr std::size_t kMaxPages = 100;

// The fixed traits of one client kind.
struct Kind {
  API api;
  Exchange exchange;
  std::string_view category;    // "linear" / "inverse"
  std::string_view log_target;  // "qz_exchanges::bybit::linear::rest::client"
  // Placements send the request's hedge position (positionIdx); otherwise always "0".
  bool hedge_position = false;
  // The open-order listing continues only after a full page (see get_open_orders).
  bool full_pages_only = false;
};

struct Core {
  Kind kind;
  std::shared_ptr<const ExchangeClient> rest_client;
  std::string base_url;
  std::string client_id;
  std::unordered_map<std::string, models::GetFuturesSymbolData> symbol_info;
  models::SymbolInfoMap unified_symbol_info;

  std::string debug() const;
};

// Builds the record: identifier, signer, transport, host (Demo has none: an error before any
// request or cache access), then the instrument list from the cache (an unreadable cached
// text is a miss: fetched again and overwritten) or from the venue, following every page.
awaitable<Expected<Core>> build(Kind kind, qz_exchanges::client::config::RestConfigCachedWithAPI config, Environment env);

// The instrument request: category, optional symbol and the checked extra parameters
// ("baseCoin", "cursor", "limit"); follows nextPageCursor to the end.
awaitable<Expected<models::GetFuturesSymbolResult>> get_symbol_info(const Kind& kind, const std::string& host,
                                                                    const ExchangeClient& rest_client,
                                                                    std::optional<ent::CurrencyPair> pair,
                                                                    std::optional<ent::Params> extra);

// ---- Helpers -------------------------------------------------------------------------------

Expected<qz_core::client::http::uri::Uri> make_uri(const std::string& host, std::string_view path, const Query& query);
awaitable<Expected<RestResponse>> send_get(const Core& core, std::string_view path, const Query& query,
                                           std::string description, std::string_view operation);
awaitable<Expected<RestResponse>> send_post(const Core& core, std::string_view path, const Body& body,
                                            std::string description, std::string_view operation,
                                            std::optional<ExtraHeaders> extra_headers);
void log_raw(const Core& core, std::string_view operation, const RestResponse& response);

// The ParsingError of a reply that does not read: prefix + the reader's error (debug form).
Error parsing_error(std::string_view prefix, const json::Error& e);

template <class T>
Expected<models::Response<T>> read_reply(const RestResponse& response, std::string_view prefix) {
  auto r = models::read_response<T>(response.content);
  if (!r) return std::unexpected(parsing_error(prefix, r.error()));
  return std::move(*r);
}

// A request and its reply read as the envelope around T (see send_get / send_post, read_reply).
template <class T>
awaitable<Expected<models::Response<T>>> get_reply(const Core& core, std::string_view path, const Query& query,
                                                   std::string description, std::string_view operation,
                                                   std::string_view parse_prefix) {
  auto r = co_await send_get(core, path, query, std::move(description), operation);
  if (!r) co_return std::unexpected(r.error());
  co_return read_reply<T>(*r, parse_prefix);
}
template <class T>
awaitable<Expected<models::Response<T>>> post_reply(const Core& core, std::string_view path, const Body& body,
                                                    std::string description, std::string_view operation,
                                                    std::optional<ExtraHeaders> extra_headers,
                                                    std::string_view parse_prefix) {
  auto r = co_await send_post(core, path, body, std::move(description), operation, std::move(extra_headers));
  if (!r) co_return std::unexpected(r.error());
  co_return read_reply<T>(*r, parse_prefix);
}

// Texts of the standard parse errors' debug forms.
std::string parse_int_error_debug(const json::Error& e);
std::string parse_float_error_debug(const json::Error& e);
// u8 / u64 reading of a parameter text as a standard integer parse does ("+5" reads).
json::Result<std::uint8_t> parse_u8(std::string_view text);

// ---- Shared operations ---------------------------------------------------------------------

Expected<models::SymbolInfoMap> lookup_symbol_info(const Core& core, const std::optional<ent::CurrencyPair>& pair);

// The body of one order placement (without category): the checks and fields of the linear
// placement. `hedge_position` false sends positionIdx "0" whatever the hedge flag. "Referer"
// goes to `extra_headers` when given (else stays in the body).
Expected<Body> order_body(const Core& core, const ent::OrderRequest& order, bool hedge_position,
                          std::optional<ExtraHeaders>* extra_headers);
// The body of one amendment entry (without category): symbol, qty, price and the order id.
Expected<Body> replace_body(const Core& core, const ent::ReplaceOrderRequest& request);

awaitable<Expected<ent::UnifiedOrder<models::CreateOrderResult>>> place_order(const Core& core, ent::OrderRequest order,
                                                                              bool hedge_position);
awaitable<Expected<ent::UnifiedOrder<models::CancelOrderResult>>> cancel_order(const Core& core,
                                                                               ent::CancelOrderRequest request);
awaitable<Expected<void>> cancel_all_orders(const Core& core, ent::CancelAllOrdersRequest request);
// Open orders, page by page. `full_pages_only` continues only after a page with at least
// the page size of rows (the linear listing); otherwise every cursor is followed. A listing
// stops on an empty or repeated cursor; more than kMaxPages pages is an error.
awaitable<Expected<std::vector<ent::UnifiedOrder<models::GetOrderResult>>>> get_open_orders(
    const Core& core, std::optional<ent::CurrencyPair> pair, std::optional<ent::Params> extra, bool full_pages_only);
awaitable<Expected<std::vector<ent::UnifiedPosition>>> get_open_positions(const Core& core,
                                                                          std::optional<ent::CurrencyPair> pair,
                                                                          std::optional<ent::Params> extra);
awaitable<Expected<std::vector<ent::UnifiedBalance>>> get_account_balance(const Core& core,
                                                                          std::optional<std::vector<std::string>> coins,
                                                                          std::optional<ent::Params> extra);
awaitable<Expected<ent::UnifiedFundingRate>> get_funding_rate(const Core& core, ent::CurrencyPair pair);

// Logs each entry of a batch that the venue refused (WARN).
void warn_rejection(const Core& core, std::string_view operation, std::size_t index, const std::string& order_link_id,
                    const std::string& symbol, const models::BatchEntryStatus& status);
template <class Entry>
void warn_rejections(const Core& core, std::string_view operation,
                     const std::vector<ent::UnifiedOrder<Entry>>& orders) {
  for (std::size_t i = 0; i < orders.size(); ++i)
    if (orders[i].orig.rejection)
      warn_rejection(core, operation, i, orders[i].orig.order_link_id, orders[i].orig.symbol, *orders[i].orig.rejection);
}

}  // namespace qz_exchanges::bybit::rest_common
