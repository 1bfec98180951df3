// Login, subscription and reconnection of Bybit's private stream (`private` is a C++
// keyword, hence `private_`).
//
// The login frame is {"args":[<api key>,<expiry>,<signature>],"op":"auth"}: the expiry is the
// clock in epoch milliseconds plus ten seconds, written as a JSON integer, and the signature
// the lowercase hex HMAC-SHA256, keyed with the API secret, of "GET/realtime" followed by the
// expiry's digits. The subscription frame is {"args":[<topic texts>],"op":"subscribe"}. Both
// are compact with their members in key order. The secret is never sent, logged or printed;
// `redact_frame` takes the key and the signature out of a login frame's text before it is
// logged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/bybit/src/ws/models/private_.hpp"

namespace bybit::ws::client::private_ {

using models::private_::Topic;

struct PrivateConnectOptions {
  std::string api_key;
  std::string api_secret;  // the HMAC key of the login; never sent or shown
  std::optional<std::string> max_alive_time;

  // PrivateConnectOptions { api_key: "***", api_secret: "***", max_alive_time: None }
  std::string debug() const;
};

inline constexpr std::string_view kPrivatePath = "/v5/private";

// "wss://stream.bybit.com/v5/private" (main network) or the test network's, with
// "?max_alive_time=<value>" appended verbatim when a value is given. Hosts are redirected by
// MARANTHEX_ENDPOINTS when the connection is opened, not here.
std::string make_private_url(const std::optional<std::string>& max_alive_time, bool testnet);

// The login frame's text for an expiry of `now_ms` + 10000.
std::string make_authentication_message(const PrivateConnectOptions& options, std::uint64_t now_ms);
// The same at the current time.
std::string make_authentication_message(const PrivateConnectOptions& options);

// The subscription frame's text for the topic texts, in the given order.
std::string make_subscription_message(const std::vector<std::string>& topics);

std::vector<std::string> topic_texts(const std::vector<Topic>& topics);

// A frame's text fit for a log line: a login frame's key and signature become "***"; any
// other text comes back unchanged.
std::string redact_frame(std::string_view text);

}  // namespace bybit::ws::client::private_
