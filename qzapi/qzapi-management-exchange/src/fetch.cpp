/*
 * Fetches a user's stored secrets from the management API over gRPC and picks the exchange
 * credentials that match a secret id, an exchange and an environment. The public coroutine settles
 * the URL, then hands the blocking work to a small thread pool of its own and awaits the result,
 * so the caller's event loop keeps running. Failures travel back as error values, some of them
 * also logged on the way, and connection or call failures say which host was tried and where its
 * URL came from. API keys are masked before they are logged.
 */
#include "qzapi/qzapi-management-exchange/src/fetch.hpp"

#include <algorithm>
#include <cstdlib>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "qz-core/src/client/host_note.hpp"
#include "qz-core/src/utils/log.hpp"
#include "qz-core/src/utils/log_returned.hpp"
#include "qz-core/src/utils/text.hpp"
#include "qzapi/qzapi-management-exchange/src/lib.hpp"
#include "qzapi/qzapi-management/src/lib.hpp"

namespace qzapi_management_exchange::fetch {
namespace {

namespace asio = boost::asio;
namespace entities = qz_core::domain::exchanges::entities;
using qz_core::domain::exchanges::entities::Environment;
using qz_core::domain::exchanges::entities::Exchange;
using qz_core::domain::exchanges::entities::ExchangeCredentials;
using qz_core::utils::Error;
using qz_core::utils::Expected;

constexpr std::string_view kTarget = "maranthex::trader::management";
// Errors that are logged as they are returned go under the target of the system's error log.
constexpr std::string_view kErrorTarget = "maranthex::utils";

std::unexpected<Error> failed(std::string message) { return std::unexpected(Error(std::move(message), Failure{})); }

// Logs the text before moving it into the returned error; the other order would log a moved-from
// string. Use failed() where the error should only be returned.
std::unexpected<Error> logged(std::string message) {
  QZ_ERROR_RETURNED(kErrorTarget, "{}", message);
  return failed(std::move(message));
}

// The blocking gRPC work of the fetches runs here, away from every event loop.
asio::thread_pool& blocking_pool() {
  // Created on first use and shared by all fetches. With two threads, a third fetch waits until
  // one of the running ones finishes.
  static asio::thread_pool pool(2);
  return pool;
}

// " (host management.example.com:443, from MANAGEMENT_API_URL)": where a failed fetch went.
std::string endpoint_note(const std::string& url, bool from_argument) {
  // A URL that does not parse still gets a note, only without the host: " (from
  // MANAGEMENT_API_URL)".
  auto uri = qz_core::client::http::uri::Uri::parse(url);
  const std::string source = from_argument ? "from the api_url argument" : "from MANAGEMENT_API_URL";
  return uri ? qz_core::client::host_note(*uri, source) : " (" + source + ")";
}

// Holds its thread through both the connection and the call, so it belongs on blocking_pool() and
// not on an event loop. The two timeouts in options are handed to the channel.
Expected<ExchangeCredentials> fetch_blocking(const std::string& url, bool url_from_argument,
                                             const std::string& secret_id, const std::string& access_token,
                                             Exchange exchange, Environment environment, FetchOptions options) {
  auto interceptor = std::make_shared<const qzapi_utils::TokenAuthInterceptor>(access_token);
  auto management = qzapi_management::Management::with_interceptor(
      url, interceptor, qzapi_management::ChannelOptions{options.connect_timeout, options.call_timeout});
  if (!management)
    return logged("Failed connecting to management api: " + management.error().text +
                  endpoint_note(url, url_from_argument));
  QZ_INFO(kTarget, "Connected to management api");

  // The request names no secret: the reply covers the user's secrets, and the id is matched here
  // afterwards.
  auto reply = management->secret_service().get_secrets_by_user({});
  if (!reply)
    return failed("Failed to fetch secrets from management api: " + reply.error().to_string() +
                  endpoint_note(url, url_from_argument));

  std::vector<qzapi_management::protos::models::SecretWithValue> kept;
  for (const auto& s : reply->secrets())
    if (s.has_secret() && s.secret().id() == secret_id) kept.push_back(s);
  auto credentials = deserialize_stored_secret(kept);
  // The id alone is not enough. A secret with the right id but another exchange or environment
  // ends in the same "was not registered" error as an unknown id. If several match, the first is
  // taken.
  auto chosen = std::ranges::find_if(
      credentials, [&](const auto& c) { return c.exchange() == exchange && c.environment() == environment; });
  if (chosen == credentials.end())
    return logged(fmt::format("Secret for {}({}) was not registered", entities::exchange_name(exchange),
                              entities::environment_name(environment)));
  QZ_INFO(kTarget, "Found an exchange secret with id {} for {}({}) with API key: {}", secret_id, chosen->exchange(),
          chosen->environment(), mask_api_key(chosen->api_key()));
  return std::move(*chosen);
}

// (An optional because a spawned coroutine's result must have a default value.)
asio::awaitable<std::optional<Expected<ExchangeCredentials>>> fetch_on_pool(std::string url, bool url_from_argument,
                                                                             std::string secret_id,
                                                                             std::string access_token,
                                                                             Exchange exchange, Environment environment,
                                                                             FetchOptions options) {
  co_return fetch_blocking(url, url_from_argument, secret_id, access_token, exchange, environment, options);
}

}  // namespace

std::string mask_api_key(std::string_view key) {
  // Shows at most four characters at each end and never more than a third of the key. A key of 20
  // characters keeps 3 and 3, one of 24 or more keeps 4 and 4, and one under 6 keeps none and
  // becomes "****".
  std::size_t keep = std::min<std::size_t>(4, key.size() / 6);
  if (keep == 0) return "****";
  return std::string(key.substr(0, keep)) + "..." + std::string(key.substr(key.size() - keep));
}

asio::awaitable<Expected<ExchangeCredentials>> fetch_exchange_credential(std::string secret_id,
                                                                         std::string access_token, Exchange exchange,
                                                                         Environment environment,
                                                                         std::optional<std::string> api_url,
                                                                         FetchOptions options) {
  // The variable must be set and be valid UTF-8 even when api_url is given, although the argument
  // then wins.
  const char* env = std::getenv("MANAGEMENT_API_URL");
  if (env == nullptr || qz_core::utils::text::lossy_utf8(env) != env)
    co_return failed("`MANAGEMENT_API_URL` must be defined in the environment for using Trader");
  const bool from_argument = api_url.has_value();
  std::string url = api_url ? std::move(*api_url) : std::string(env);
  auto work = fetch_on_pool(std::move(url), from_argument, std::move(secret_id), std::move(access_token), exchange,
                            environment, options);
  // The work runs on the pool, while this coroutine resumes on its own executor. An exception
  // thrown in the work is rethrown at the co_await.
  auto done = asio::co_spawn(blocking_pool().get_executor(), std::move(work), asio::use_awaitable);
  auto result = co_await std::move(done);
  co_return std::move(*result);
}

}  // namespace qzapi_management_exchange::fetch
