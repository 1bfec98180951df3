/*
 * Turns one credential into a client by looking its exchange kind up in a table and awaiting the
 * construction function found there. The venue list is included twice under two meanings of
 * QZ_VENUE: first to declare each venue's factory_rows, then to call it while the table is filled,
 * so the two uses cannot drift apart. Both entry points take the same path: row lookup, refusal
 * when the row or its function pointer is null, configuration filled from the credential, then the
 * await. The table is shared between them, built on first use and only read afterwards.
 */
#include "qz-exchanges/src/client/factory.hpp"

#include <array>
#include <span>
#include <string>

#include "qz-exchanges/src/client/config.hpp"
#include "qz-exchanges/src/client/rows.hpp"

// Each venue of the build gives its rows (venues.def).
#define QZ_VENUE(name)                                             \
  namespace qz_exchanges::name {                                   \
  std::span<const qz_exchanges::client::rows::Row> factory_rows(); \
  }
#include "qz-exchanges/src/client/venues.def"
#undef QZ_VENUE

namespace qz_exchanges::client {

namespace ent = qz_core::domain::exchanges::entities;
using qz_core::domain::exchanges::rest_caller::UnifiedRestClient;
using qz_core::utils::Expected;
using qz_core::utils::make_error;
using rows::Row;

const Row* rows::row_of(ent::Exchange kind) {
  // Built once, on the first call. The table keeps pointers to the venues' own rows, not copies,
  // so the rows behind each span must live as long as the program.
  static const auto table = [] {
    std::array<const Row*, ent::kExchangeCount> t{};
    auto add = [&t](std::span<const Row> rows) {
      // The enum value is the index; were a kind registered twice, the row added last would win.
      for (const Row& row : rows) t[static_cast<std::size_t>(row.kind)] = &row;
    };
#define QZ_VENUE(name) add(qz_exchanges::name::factory_rows());
#include "qz-exchanges/src/client/venues.def"
#undef QZ_VENUE
    return t;
  }();
  const auto i = static_cast<std::size_t>(kind);
  // A value past the table gives the same null as an unregistered kind, so callers need one test.
  return i < table.size() ? table[i] : nullptr;
}

boost::asio::awaitable<Expected<std::unique_ptr<UnifiedRestClient>>> Client::unified_rest_client(
    ent::ExchangeCredentials credentials, qz_core::cache::SharedTextCache cache) {
  const auto kind = credentials.exchange();
  const Row* row = rows::row_of(kind);
  if (!row || !row->rest) {
    // The row's own refusal goes first; a missing row or an empty refusal falls through to the
    // general message.
    if (row && !row->rest_refusal.empty())
      co_return qz_core::domain::exchanges::traits::make_unsupported(std::string(row->rest_refusal));
    co_return make_error(std::string(ent::exchange_name(kind)) + " is not available yet: its connector is not built");
  }
  config::RestConfigCachedWithAPI config;
  config.api_key = credentials.api_key();
  config.api_secret = credentials.api_secret();
  // A passphrase takes precedence: the memo is asked for only when the credential has none.
  if (const auto* p = credentials.with_passphrase()) config.api_passphrase = p->api_passphrase;
  // The third credential of the kinds whose keys carry a memo (Bitmart) goes where a passphrase
  // goes.
  else if (auto memo = credentials.api_memo()) config.api_passphrase = std::move(*memo);
  config.cache = std::move(cache);
  auto task = row->rest(std::move(config), credentials.environment());
  co_return co_await std::move(task);
}

ws_config::ListenerConstruction Client::unified_position_listener(
    ent::ExchangeCredentials credentials, qz_core::cache::SharedTextCache cache, ws_config::WsConnectionSettings settings,
    std::optional<std::string> client_id, qz_core::client::ws::models::ReconnectOptions reconnect_options) {
  using qz_core::domain::exchanges::common::WebsocketError;
  const auto kind = credentials.exchange();
  const Row* row = rows::row_of(kind);
  if (!row || !row->listener) {
    if (row && !row->listener_refusal.empty())
      co_return std::unexpected(WebsocketError(WebsocketError::Kind::Unknown,
                                               qz_core::domain::exchanges::traits::unsupported(
                                                   std::string(row->listener_refusal))));
    co_return std::unexpected(WebsocketError::unknown(std::string(ent::exchange_name(kind)) +
                                                      " position listener is not available yet: its connector is not built"));
  }
  ws_config::WebsocketConfigCachedWithAPI config;
  config.settings = std::move(settings);
  config.api_key = credentials.api_key();
  config.api_secret = credentials.api_secret();
  if (const auto* p = credentials.with_passphrase()) config.api_passphrase = p->api_passphrase;
  config.client_id = std::move(client_id);
  config.reconnect_options = std::move(reconnect_options);
  config.cache = std::move(cache);
  // Here the environment travels inside the configuration, whereas the REST construction takes it
  // as a separate argument.
  config.environment = credentials.environment();
  auto task = row->listener(std::move(config));
  co_return co_await std::move(task);
}

}  // namespace qz_exchanges::client
