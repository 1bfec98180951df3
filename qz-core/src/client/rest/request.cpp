/*
 * Carries a connector's call from its description to the venue's reply. `make_call` and
 * `post_call` fill a `Call`; `send` builds the URI with `make_uri`, passes the request to the
 * endpoint's transport and logs the reply. The `parsing_error` overloads serve callers that then
 * fail to decode JSON.
 */
#include "qz-core/src/client/rest/request.hpp"

#include "qz-core/src/domain/exchanges/common.hpp"
#include "qz-core/src/utils/log.hpp"

namespace qz_core::client::rest::request {

using domain::exchanges::common::ExchangeError;
using domain::exchanges::common::ExchangeErrorType;

utils::json::Value body_value(const Body& body) { return utils::json::write(body); }

Call make_call(HTTPMethod method, std::string_view path, std::string description, std::string_view operation,
               Query query) {
  return Call{.method = method,
              .path = path,
              .query = std::move(query),
              .description = std::move(description),
              .operation = operation};
}

Call post_call(std::string_view path, utils::json::Value body, std::string description, std::string_view operation,
               std::optional<ExtraHeaders> extra_headers) {
  return Call{.method = HTTPMethod::POST,
              .path = path,
              .body = std::move(body),
              .description = std::move(description),
              .operation = operation,
              .extra_headers = std::move(extra_headers)};
}

// Calls `entry` for 0 to count - 1 in order and keeps that order in the array. The first failure
// discards the entries already built, so a batch is never returned in part; a count of zero gives
// an empty array.
Expected<utils::json::Array> batch_entries(std::size_t count,
                                           const std::function<Expected<Body>(std::size_t)>& entry) {
  utils::json::Array entries;
  entries.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    auto body = entry(i);
    if (!body) return std::unexpected(std::move(body.error()));
    entries.push_back(body_value(*body));
  }
  return entries;
}

Expected<http::uri::Uri> make_uri(const Endpoint& endpoint, std::string_view path, const Query& query) {
  auto b = uri_builder::UriBuilder::from_path(path);
  if (endpoint.query_signer) {
    // The signer adds its own pairs to a copy, leaving the caller's query unchanged. Every pair
    // must be in the builder before `sign` runs, since a pair added later would not be there for
    // it to sign.
    Query pairs = query;
    endpoint.query_signer->add_pairs(pairs);
    for (const auto& [k, v] : pairs) b.add_kv(k, v);
    endpoint.query_signer->sign(b);
  } else {
    for (const auto& [k, v] : query) b.add_kv(k, v);
  }
  // Read after signing, so pairs the signer added count too, even when the call itself had none.
  const bool with_query = !b.query().empty();
  return std::move(b).build_uri(endpoint.host, with_query);
}

// `endpoint` is held by reference across the suspension, so it must outlive the awaited call. A
// URI that cannot be built ends the call before anything is sent.
boost::asio::awaitable<Expected<RestResponse>> send(const Endpoint& endpoint, Call call) {
  auto uri = make_uri(endpoint, call.path, call.query);
  if (!uri) co_return std::unexpected(std::move(uri.error()));
  std::optional<utils::json::Value> payload;
  // A body set on a GET is dropped here, so the signer does not see it as a payload either.
  if (call.method != HTTPMethod::GET) payload = std::move(call.body);
  auto r = co_await endpoint.transport->request(call.method, std::move(*uri), std::move(payload),
                                                std::move(call.description), call.operation,
                                                std::move(call.extra_headers), call.effect);
  if (!r) co_return std::unexpected(r.error().boxed());
  // Reached only when the transport returned a reply. The fields read here were not among those
  // moved into the request.
  QZ_LOG(call.raw_reply_level, endpoint.log_target, "Raw response from [{}]: {}", call.operation, r->log_text());
  co_return std::move(*r);
}

utils::Error parsing_error(std::string_view prefix, const utils::json::Error& e) {
  return ExchangeError(ExchangeErrorType::Kind::ParsingError, std::string(prefix) + e.debug()).boxed();
}

utils::Error parsing_error(const RestResponse& response, std::string_view prefix, const utils::json::Error& e) {
  // Credentials are masked in the parsing error first, because `unread_answer` may quote its text
  // in an UnknownOutcome.
  return exchange_client::unread_answer(response, domain::exchanges::common::masked(parsing_error(prefix, e),
                                                                                    response.withheld));
}

}  // namespace qz_core::client::rest::request
