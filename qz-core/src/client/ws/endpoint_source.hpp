// Where a stream connects: the URL of each connection attempt, asked anew before every one.
//
//   auto fixed = endpoint_source::fixed("wss://stream.bybit.com/v5/private");
//   auto keyed = endpoint_source::rest_call({
//       .endpoint = {transport, "fapi.binance.com", "qz_exchanges::binance::...", nullptr},
//       .path = "/fapi/v1/listenKey", .description = "Start user data stream",
//       .address = [url](std::string_view body) -> Expected<std::string> { ... url + "/" + key },
//       .request_failure = "Error while getting listen key: ",
//       .reply_failure = "Error while getting listen key: "});
//   auto url = co_await keyed->next();   // one POST, then the URL (or why there is none)
//
// A venue whose streams need a ticket first (a listen key, a connection token with its
// servers) makes one REST call before every connection attempt; a failed call is a failed
// attempt under the stream's reconnect policy, never a bad URL, and the client logs it once
// (ERROR, with the call's prefix). The call changes no order: a reply that never came is not
// an unknown outcome, and the call may be made again. The reply may hold a secret: it is not
// logged here (the REST layer's own lines mask it), and `address` must keep it out of the
// reasons it gives.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "qz-core/src/client/rest/request.hpp"
#include "qz-core/src/utils/error.hpp"

namespace qz_core::client::ws::endpoint_source {

class EndpointSource {
 public:
  virtual ~EndpointSource() = default;
  // The URL of the next connection attempt, or why there is none.
  virtual boost::asio::awaitable<utils::Expected<std::string>> next() const = 0;
};

// Always `url`.
std::shared_ptr<const EndpointSource> fixed(std::string url);
// Never a URL: every attempt fails with `why` (a stream the environment has no host for).
std::shared_ptr<const EndpointSource> refused(utils::Error why);

// One REST call per connection attempt whose reply names the stream's address.
struct RestCall {
  rest::request::Endpoint endpoint;  // transport (with the venue's signer), REST host, log target
  rest::request::HTTPMethod method = rest::request::HTTPMethod::POST;
  std::string path;
  rest::request::Query query{};
  std::optional<utils::json::Value> body{};
  std::string description;          // the call's parameters as the REST logs show them
  std::string operation = "login";  // the operation name of the REST log lines
  std::optional<rest::request::ExtraHeaders> extra_headers{};
  // A ticket changes no order: a call whose reply is lost may be made again.
  rest::exchange_client::Effect effect = rest::exchange_client::Effect::NoOrderChange;
  // The URL from the reply body, or why the body holds none (never showing a secret).
  std::function<utils::Expected<std::string>(std::string_view body)> address;
  // Head the error text of a failed call (transport, status, venue error) and of a reply
  // `address` refuses.
  std::string request_failure;
  std::string reply_failure;
};

std::shared_ptr<const EndpointSource> rest_call(RestCall call);

}  // namespace qz_core::client::ws::endpoint_source
