// The send-and-read half of the connector kit: where a market client's calls go (`Endpoint`),
// one call (`Call`), and the helpers that build its URI, send it through the endpoint's
// `ExchangeClient` and read the reply into a record.
//
//   Call call{.path = "/v5/order/realtime", .query = std::move(query),
//             .description = "Get open orders", .operation = "get_open_orders"};
//   auto page = co_await fetch<Response<OrderPage>>(endpoint, std::move(call), "Unable to parse order: ");
//
// Failures are boxed `ExchangeError`s (`utils::Error` with the record as payload): the
// transport's own, or a `ParsingError` "<prefix><reader error in diagnostic form>".
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "qz-core/src/client/http/uri.hpp"
#include "qz-core/src/client/rest/common.hpp"
#include "qz-core/src/client/rest/exchange_client.hpp"
#include "qz-core/src/client/rest/headers.hpp"
#include "qz-core/src/client/uri_builder.hpp"
#include "qz-core/src/utils/error.hpp"
#include "qz-core/src/utils/json.hpp"
#include "qz-core/src/utils/log.hpp"

namespace qz_core::client::rest::request {

using common::HTTPMethod;
using common::RestResponse;
using exchange_client::ExchangeClient;
using headers::ExtraHeaders;
using utils::Expected;

// Query pairs, sent in key order; keys and values are raw text (the URI builder encodes them).
using Query = std::map<std::string, std::string>;
// A JSON object body written in key order.
using Body = std::map<std::string, utils::json::Value>;

// A venue that signs the query text itself (Binance: "signature" over the query so far, its
// "timestamp" included; no receive window is sent) does it here, once, when the URI is built; the
// `HeadersBuilder` of the transport still runs on every attempt for the venue's headers.
//
// A venue whose signed text is every pair in key order with its own pairs among them (Zoomex:
// "api_key", "recv_window", "timestamp", then "sign" last) puts those pairs in `add_pairs`
// first; they are written with the call's pairs, then `sign` appends the signature.
class QuerySigner {
 public:
  virtual ~QuerySigner() = default;
  // Adds (or replaces) the signer's own pairs before the query is written; none by default.
  virtual void add_pairs(Query& /*pairs*/) const {}
  // Appends the signing pairs; `query.query()` is the encoded text as it will be sent.
  virtual void sign(uri_builder::UriBuilder& query) const = 0;
  // Never shows a secret.
  virtual std::string debug() const = 0;
};

// Where a client's calls go: the transport (one per client, shared by all its endpoints),
// the REST host of one API family (no scheme: "api.bybit.com"), the log target of the
// client's "Raw response" records and, for query-signing venues, the signer. A venue with
// several API families or with public and signed calls on one host holds one endpoint each.
struct Endpoint {
  std::shared_ptr<const ExchangeClient> transport;
  std::string host;
  std::string log_target;
  std::shared_ptr<const QuerySigner> query_signer;
};

// One call. `path` and `operation` are the connector's static texts.
struct Call {
  HTTPMethod method = HTTPMethod::GET;
  std::string_view path{};
  Query query{};
  // The JSON body (ignored for GET).
  std::optional<utils::json::Value> body{};
  // What the logs show as the call's parameters ("Place order for OrderRequest { .. }").
  std::string description{};
  std::string_view operation{};
  // Values for the venue's signer (Bybit "Referer").
  std::optional<ExtraHeaders> extra_headers{};
  // The level of the call's "Raw response" record (a venue may log a reply higher).
  utils::log::Level raw_reply_level = utils::log::Level::Debug;
  // What the call may do at the venue: by its method, unless it changes no order whatever its
  // method (a read sent as a POST: Bitmart spot's open orders), which is then retried and its
  // unreadable reply reported as a GET's are.
  exchange_client::Effect effect = exchange_client::Effect::ByMethod;
};

// The JSON value of a key-ordered body.
utils::json::Value body_value(const Body& body);

// A call of `method` on `path` (with `query`), shown in the logs as `description`.
Call make_call(HTTPMethod method, std::string_view path, std::string description, std::string_view operation,
               Query query = {});
// A POST of a JSON body (with the venue signer's values, if any).
Call post_call(std::string_view path, utils::json::Value body, std::string description, std::string_view operation,
               std::optional<ExtraHeaders> extra_headers = std::nullopt);

// The entries of a batch body, one per request in order: `entry(i)` builds the i-th; the first
// request it refuses refuses the batch with its error.
Expected<utils::json::Array> batch_entries(std::size_t count, const std::function<Expected<Body>(std::size_t)>& entry);
template <class Request, class Entry>
Expected<utils::json::Array> batch_entries(const std::vector<Request>& requests, const Entry& entry) {
  return batch_entries(requests.size(), [&](std::size_t i) -> Expected<Body> { return entry(requests[i]); });
}

// "https://<host><path>[?<encoded query>]", signed by the endpoint's query signer if any.
Expected<http::uri::Uri> make_uri(const Endpoint& endpoint, std::string_view path, const Query& query);

// Sends the call; logs the reply ("Raw response from [<operation>]: ...", at the call's
// `raw_reply_level`, DEBUG unless it says otherwise) under the endpoint's log target.
boost::asio::awaitable<Expected<RestResponse>> send(const Endpoint& endpoint, Call call);

// The ParsingError of a reply that does not read: `prefix` and the reader's error in its
// diagnostic form, which names the record, the field and the line and column of the text.
utils::Error parsing_error(std::string_view prefix, const utils::json::Error& e);

// The same for a reply that did not read: the ParsingError, or the UnknownOutcome of a 2xx reply
// to a request that may have changed orders (`exchange_client::unread_answer`).
utils::Error parsing_error(const RestResponse& response, std::string_view prefix, const utils::json::Error& e);

// Reads a reply body as R (any type with a json::Codec); a reply that does not read fails as
// `parsing_error(response, ...)` says. The texts made while it reads (the error, the WARN of a
// row left out) withhold the request's credentials.
template <class R>
Expected<R> read_reply(const RestResponse& response, std::string_view parse_prefix) {
  const utils::withheld::Scope scope(response.withheld);  // the WARNs of rows left out
  auto r = utils::json::from_str<R>(response.content);
  if (!r) return std::unexpected(parsing_error(response, parse_prefix, r.error()));
  return std::move(*r);
}

// Reads a reply body that is a list of outside rows (open orders, positions): a row that does
// not read is left out with a WARN (json::SkipUnreadableRows); a body that is no list fails.
template <class Row>
Expected<std::vector<Row>> read_rows(const RestResponse& response, std::string_view parse_prefix) {
  const utils::withheld::Scope scope(response.withheld);
  auto doc = utils::json::parse(response.content);
  if (!doc) return std::unexpected(parsing_error(response, parse_prefix, doc.error()));
  auto rows = utils::json::SkipUnreadableRows<Row>::read(*doc);
  if (!rows) return std::unexpected(parsing_error(response, parse_prefix, rows.error()));
  return std::move(*rows);
}

// send, then read_reply.
template <class R>
boost::asio::awaitable<Expected<R>> fetch(const Endpoint& endpoint, Call call, std::string_view parse_prefix) {
  auto r = co_await send(endpoint, std::move(call));
  if (!r) co_return std::unexpected(std::move(r.error()));
  co_return read_reply<R>(*r, parse_prefix);
}

}  // namespace qz_core::client::rest::request
