// The generic REST client every connector embeds.
//
// `ExchangeClient` holds the pooled HTTPS client, the `ExchangeErrorHandler` and the venue's
// `HeadersBuilder`. Its request operations (`get`, `post`, `put`, `delete_`, `patch`) stamp
// each call with a start time and a random request id, write the payload once as JSON, and
// run `send_loop` under one deadline (10 s by default) that covers every attempt, pause and
// the reply body. Transport failures are retried up to five sends, 20 ms apart; a method that
// can change an order (POST, PUT, DELETE, PATCH) is re-sent only when no byte of the request
// can have reached the server; when its bytes may have reached it and no reply was read (the
// deadline passed, the connection broke), the call fails with kind UnknownOutcome. The outcome goes through `handle_response`: a decoded reply
// is logged and judged by the error handler; the caller gets a `RestResponse` or an
// `ExchangeError`. A reply that echoes the request's credentials (the values of its headers and
// query pairs named as a key, a signature, a passphrase, a token or an authorization) is read as
// the venue sent it; they go with it (`RestResponse::withheld`), and no error text or log line
// made of it quotes them, plainly or escaped.
//
// Only "https" targets are accepted. Venue hosts are rewritten through MARANTHEX_ENDPOINTS,
// read when the client is built.
//
// The client must outlive the calls made on it (connectors hold it by value or shared_ptr).
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "qz-core/src/client/endpoints.hpp"
#include "qz-core/src/client/error_handler.hpp"
#include "qz-core/src/client/http/client.hpp"
#include "qz-core/src/client/rest/common.hpp"
#include "qz-core/src/client/rest/headers.hpp"
#include "qz-core/src/utils/json.hpp"
#include "qz-core/src/utils/withheld.hpp"

namespace qz_core::client::rest::exchange_client {

using common::HTTPMethod;
using common::RestResponse;
using domain::exchanges::common::ExchangeError;
using domain::exchanges::common::ExchangeErrorType;
using error_handler::ExchangeErrorHandler;
using headers::ExtraHeaders;
using headers::HeadersBuilder;
using http::uri::Uri;

using RestResult = std::expected<RestResponse, ExchangeError>;

inline constexpr std::string_view kLogTarget = "qz_core::client::rest::exchange_client";

struct ClientOptions {
  // The deadline of one call (all attempts, pauses and the reply body).
  std::chrono::nanoseconds timeout = std::chrono::seconds(10);
  std::chrono::nanoseconds retry_pause = std::chrono::milliseconds(20);
  // Settings of the HTTP client (trust store, body cap); plain http is always refused.
  http::client::Options http{};
  // What the keys of MARANTHEX_ENDPOINTS must name (a venue's client: every host this library
  // calls, and its own host); by default they are not checked.
  endpoints::HostCheck hosts{};
  // The account's credentials (its key, secret and passphrase): every text of the client's calls
  // withholds them besides the values each request carried (the secret is never sent, yet a venue
  // or a gateway may write it), and so do the log lines of the market client that holds it
  // (`account()`).
  utils::withheld::Withheld account{};
};

// "Request timed out in 10s" (GET) / "request timed out in 10s" (the others).
std::string timeout_message(HTTPMethod method, std::chrono::nanoseconds limit);
// "Error during creation of http GET request <id>"
std::string creation_error_message(HTTPMethod method, std::string_view request_id);
// The message of an UnknownOutcome error: "unknown outcome of POST request, request_id: <id>:
// the request was sent and its reply not read (<cause>); the order may have been placed: check
// open orders" (cancelled / changed for cancellations and amendments, by the operation's name).
std::string unknown_outcome_message(HTTPMethod method, std::string_view operation, std::string_view request_id,
                                    std::string_view cause);
// What the caller of an operation whose outcome is unknown should look at (by its name).
using domain::exchanges::common::outcome_effect;
// The failure of reading `reply`. A reply that answers a request which may have changed orders
// (`RestResponse::order_operation`) with a 2xx status came after the venue took the request, which
// it may have carried out: a ParsingError of it is an UnknownOutcome "unknown outcome of
// <operation>: the venue answered <status> with a reply that does not read (<the parsing error's
// text>): <body, cut, or "an empty body">; <what to check>". Any other failure is returned as it is.
ExchangeError unread_answer(const RestResponse& reply, ExchangeError failure);
// The UnknownOutcome of `operation` answered by `reply`, which does not say what the venue did:
// "unknown outcome of <operation>: the venue answered <status> <what>: <body, cut, or "an empty
// body">; <what to check>".
ExchangeError unknown_reply(const RestResponse& reply, std::string_view operation, std::string_view what);
utils::Error unread_answer(const RestResponse& reply, utils::Error failure);
// A fresh random (v4) UUID in hyphenated lower-case form.
std::string new_request_id();

// What a request may do at the venue. By its method (ByMethod): every method but GET may change
// an order, so once its bytes may be out it is never sent again, and a reply that never came is
// an UnknownOutcome. A request that changes no order whatever its method (a stream's ticket: a
// listen key, a connection token) is retried and reported as a GET is.
enum class Effect : std::uint8_t { ByMethod, NoOrderChange };

class ExchangeClient {
 public:
  ExchangeClient(ExchangeErrorHandler error_handler, std::shared_ptr<const HeadersBuilder> headers_builder,
                 ClientOptions options = {});

  // The one routine of every method. `payload` goes to the signer on every attempt and (all
  // but GET) is the JSON body; `params` describes the call for the logs; `operation` names the
  // calling connector operation ("place_order").
  boost::asio::awaitable<RestResult> request(HTTPMethod method, Uri uri, std::optional<utils::json::Value> payload,
                                             std::string params, std::string_view operation,
                                             std::optional<ExtraHeaders> extra_headers = std::nullopt,
                                             Effect effect = Effect::ByMethod) const;
  // The same by method: get(uri, payload, params, operation[, extra_headers]).
  template <class... A> boost::asio::awaitable<RestResult> get(A&&... a) const { return request(HTTPMethod::GET, std::forward<A>(a)...); }
  template <class... A> boost::asio::awaitable<RestResult> post(A&&... a) const { return request(HTTPMethod::POST, std::forward<A>(a)...); }
  template <class... A> boost::asio::awaitable<RestResult> put(A&&... a) const { return request(HTTPMethod::PUT, std::forward<A>(a)...); }
  template <class... A> boost::asio::awaitable<RestResult> delete_(A&&... a) const { return request(HTTPMethod::DELETE, std::forward<A>(a)...); }
  template <class... A> boost::asio::awaitable<RestResult> patch(A&&... a) const { return request(HTTPMethod::PATCH, std::forward<A>(a)...); }

  // The same for a typed payload written through its json::Codec (ordered maps write their
  // members in key order).
  template <class P>
    requires(!std::same_as<P, utils::json::Value>)
  boost::asio::awaitable<RestResult> call(HTTPMethod method, Uri uri, const std::optional<P>& payload,
                                          std::string params, std::string_view operation,
                                          std::optional<ExtraHeaders> extra_headers = std::nullopt) const {
    std::optional<utils::json::Value> v;
    if (payload) v = utils::json::write(*payload);
    return request(method, std::move(uri), std::move(v), std::move(params), operation, std::move(extra_headers));
  }

  const ExchangeErrorHandler& error_handler() const { return error_handler_; }
  const HeadersBuilder& headers_builder() const { return *headers_builder_; }
  const http::client::HttpClient& http_client() const { return *client_; }
  const ClientOptions& options() const { return options_; }
  // The account's credentials (ClientOptions::account).
  const utils::withheld::Withheld& account() const { return options_.account; }

  // ExchangeClient { client: Client, error_handler: ExchangeErrorHandler, headers_builder: <signer> }
  std::string debug() const;

 private:
  std::shared_ptr<http::client::HttpClient> client_;
  ExchangeErrorHandler error_handler_;
  std::shared_ptr<const HeadersBuilder> headers_builder_;
  ClientOptions options_;
  // MARANTHEX_ENDPOINTS as read (and checked) when the client was built; a bad value fails every
  // call.
  utils::Expected<endpoints::EndpointOverrides> overrides_;
};

}  // namespace qz_core::client::rest::exchange_client
