// The credential fetch from the management service (no gRPC or protobuf header needed).
//
//   auto creds = co_await fetch::fetch_exchange_credential(secret_id, token, Exchange::BybitLinear,
//                                                          Environment::Mainnet, std::nullopt);
//
// Reads MANAGEMENT_API_URL (required, also when `api_url` is given, which then replaces it as
// the endpoint), connects one channel, calls SecretService/GetSecretsByUser with
// "authorization: Token <access_token>", keeps the secrets whose id equals `secret_id` (byte for
// byte), converts those of type "exchange" and returns the first credential of the wanted kind
// and network. The network work runs on a thread of its own, never on the awaiting executor's
// threads; connecting and the call are each bounded by `FetchOptions`. Errors:
//   "`MANAGEMENT_API_URL` must be defined in the environment for using Trader"
//   "Failed connecting to management api: <invalid URI | transport error>"      (logged)
//   "Failed to fetch secrets from management api: status: <Code>, message: \"..\""
//   "Secret for BybitLinear(Mainnet) was not registered"                         (logged)
// Every error carries `Failure`, so callers tell a failure of the management service from others.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "qz-core/src/domain/exchanges/entities/mod.hpp"
#include "qz-core/src/utils/error.hpp"

namespace qzapi_management_exchange::fetch {

// The payload of every error of the fetch.
struct Failure {};

struct FetchOptions {
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds call_timeout{10'000};
};

boost::asio::awaitable<qz_core::utils::Expected<qz_core::domain::exchanges::entities::ExchangeCredentials>>
fetch_exchange_credential(std::string secret_id, std::string access_token,
                          qz_core::domain::exchanges::entities::Exchange exchange,
                          qz_core::domain::exchanges::entities::Environment environment,
                          std::optional<std::string> api_url, FetchOptions options = {});

// An API key as logged: at most its first and last few characters ("ABC...XYZ"; "****" for a
// short key).
std::string mask_api_key(std::string_view key);

}  // namespace qzapi_management_exchange::fetch
