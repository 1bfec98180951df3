/*
 * Opens the position listener of a Gate.io market: create_listener picks the push record and hands
 * a GateIoStream recipe to the venue-neutral opening code. The recipe supplies the endpoint, the
 * message builder and a REST part holding the instrument map, its refresh, a snapshot of open
 * positions and, for futures, the user id. That user id goes into the subscription, while pushes
 * are decoded by GateIoPositions::read. A Market row steers each step, and its `futures` pointer
 * separates the futures path from the options path. The rows are held by address, so a Market must
 * outlive the listener opened from it.
 */
#include "qz-exchanges/src/gateio/ws/positions.hpp"

#include <functional>
#include <memory>
#include <utility>

#include "qz-core/src/utils/log.hpp"
#include "qz-exchanges/src/gateio/contract/client.hpp"
#include "qz-exchanges/src/gateio/listing.hpp"
#include "qz-exchanges/src/gateio/option/client.hpp"
#include "qz-exchanges/src/gateio/option/records.hpp"

namespace qz_exchanges::gateio::ws::positions {

using message_builder::Stream;

// With native_contracts set on a futures market, futures_rest completes the instrument map from
// the contract list it already holds, at no extra request.
const Market kLinear{
    .api = gateio::API::LinearContract,
    .exchange = ent::Exchange::GateIoLinear,
    .stream = Stream::UsdtFutures,
    .channel = "futures.positions",
    .futures = &contract::kLinearRules,
    .native_contracts = true,
    .texts = {.positions_target = "qz_exchanges::gateio::linear::ws::private::position_listener",
              .unified_target = "qz_exchanges::gateio::linear::ws::private::unified_position_listener",
              .stream_end = "Failed to receive unified position response from websocket stream"},
    .logs_unreadable = true,
};

// The channel name equals the linear one; `stream` is what selects the BTC-settled behaviour in
// the message builder. The map is used as the REST construction gives it, and pushes that cannot
// be read leave no log line.
const Market kInverse{
    .api = gateio::API::InverseContract,
    .exchange = ent::Exchange::GateIoInverse,
    .stream = Stream::BtcFutures,
    .channel = "futures.positions",
    .futures = &contract::kInverseRules,
    .native_contracts = false,
    .texts = {.positions_target = "qz_exchanges::gateio::inverse::ws::private::position_listener",
              .unified_target = "qz_exchanges::gateio::inverse::ws::private::unified_position_listener",
              .stream_end = "Failed to receive unified position response from the websocket stream"},
    .logs_unreadable = false,
};

// The null `futures` is what makes this the options market: the subscription then names no user,
// the REST part comes from option_rest, snapshot rows carry no stamps and pushes are read as
// OptionPositionPush. Here native_contracts costs a separate download, at opening and on each
// refresh.
const Market kOption{
    .api = gateio::API::Option,
    .exchange = ent::Exchange::GateIoOption,
    .stream = Stream::Options,
    .channel = "options.positions",
    .futures = nullptr,
    .native_contracts = true,
    .texts = {.positions_target = "qz_exchanges::gateio::option::ws::private::position_listener",
              .unified_target = "qz_exchanges::gateio::option::ws::private::unified_position_listener",
              .stream_end = "Failed to receive unified position response from websocket stream"},
    .logs_unreadable = true,
};

pl::SubscriptionMessage position_subscription(const Market& market, const std::string& user_id) {
  // The pair is a placeholder: Gate.io's frames do not carry one.
  pl::SubscriptionMessage m{
      .topic = "positions", .currency_pair = {"it doesn't", "matter"}, .params = {{"contract", "!all"}}};
  // The id is added even when empty; the message builder then leaves it out of the payload, or
  // declines to subscribe on the BTC-settled stream. With user "42" the linear payload becomes
  // ["42","!all"].
  if (market.futures) m.params.emplace("user_id", user_id);
  return m;
}

template <class R>
std::optional<typename GateIoPositions<R>::Push> GateIoPositions<R>::read(const pl::Frame& frame) const {
  // Positions arrive as JSON text, so a frame of another kind holds no push.
  if (frame.kind != pl::Frame::Kind::Text) return std::nullopt;
  // read_push reports the text it could not read through this string; while it stays empty there
  // is nothing to log.
  std::string unreadable;
  auto push = records::read_push<R>(frame.payload, this->market_->channel, &unreadable);
  if (!unreadable.empty() && this->market_->logs_unreadable)
    QZ_DEBUG(this->market_->texts.positions_target, "Failed to deserialize position changes response: {}", unreadable);
  return push;
}

// The body of read lives in this source file, so other sources can link only against the
// instantiations listed here. A new push record needs its own line.
template class GateIoPositions<records::PositionPush>;
template class GateIoPositions<records::OptionPositionPush>;

namespace {

constexpr std::string_view kPositionsParse = "Unable to parse positions: ";

// What the market's REST side gives its listener: the instrument map with its refresh, the
// positions read after a reconnection, and the user id the futures subscription names.
struct StreamRest {
  open_listener::MarketRest market;
  // Empty for options. For futures it is set, since futures_rest fails when the account names no
  // user.
  std::string user_id;
};

// The open positions of `path` read over REST as rows of the REST row `Row`, which the listener
// converts with its instrument map; the futures rows are stamped by their "update_time" (whole
// seconds) and "update_id" (the options rows tell neither).
template <class Row>
pl::Snapshot positions_read(kit::Endpoint endpoint, std::string path, const Market* market) {
  // A lambda coroutine reaches its captures through the closure object, not through its own frame,
  // so the snapshot function must stay alive until the awaitable it returned has finished. The
  // captures are read and not consumed, which lets the same function serve one reconnection after
  // another.
  return [endpoint = std::move(endpoint), path = std::move(path), market]() -> awaitable<Expected<pl::StateRows>> {
    kit::Call call{.method = HTTPMethod::GET, .path = path, .description = "Get open positions",
                   .operation = "get_open_positions"};
    // The request and the awaitable are named locals, which keeps temporaries out of the co_await
    // expression. The coroutines below follow the same pattern, so keep it when adding a call.
    auto sending = kit::send(endpoint, std::move(call));
    auto reply = co_await std::move(sending);
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    auto rows = kit::read_rows<json::Value>(*reply, kPositionsParse);
    if (!rows) co_return std::unexpected(std::move(rows.error()));
    // One unit of "update_time" is 1000 ms, so a row with 1700000000 stands for 1700000000000 ms.
    // Options use the default StampKeys, which names no fields from this side.
    const auto stamps = market->futures
                            ? open_listener::StampKeys{.time = "update_time", .time_unit_ms = 1000, .sequence = "update_id"}
                            : open_listener::StampKeys{};
    // The filter accepts each row whatever its size, so dropping flat positions is not done at
    // this point.
    co_return open_listener::state_rows<Row>(
        *rows, "contract", [](const Row&) { return true; },
        [exchange = market->exchange](const Row& row, const ent::SymbolInfoMap& map) {
          return into_unified(row, map, exchange);
        },
        stamps);
  };
}

// The unified map of the market's own contract list, downloaded afresh.
using NativeMap = std::function<awaitable<Expected<ent::SymbolInfoMap>>()>;

// The connection is taken by value so that it lives in the coroutine frame across both steps; a
// reference to a caller's temporary could dangle once the coroutine suspends.
awaitable<Expected<ent::SymbolInfoMap>> option_native_map(gateio::market::Connection connection) {
  auto downloading = option::client::native_contracts(connection);
  auto contracts = co_await std::move(downloading);
  if (!contracts) co_return std::unexpected(std::move(contracts.error()));
  co_return option::client::unified_contracts(*contracts);
}

// `map` completed with `extra`, the market's own records (they replace an entry of the same key:
// they are the fresher).
ent::SymbolInfoMap completed_with(ent::SymbolInfoMap map, ent::SymbolInfoMap extra) {
  // Entries found only in `map` stay. With {A:1, B:2} completed by {B:3, C:4} the result is {A:1,
  // B:3, C:4}. Keys are copied because map keys are const; the records are moved.
  for (auto& [key, info] : extra) map.insert_or_assign(key, std::move(info));
  return map;
}

// `map` completed with the native list's records.
awaitable<Expected<ent::SymbolInfoMap>> completed(ent::SymbolInfoMap map, NativeMap native) {
  // A failed native download fails the whole completion: the caller gets the error, not the
  // uncompleted map.
  auto downloading = native();
  auto extra = co_await std::move(downloading);
  if (!extra) co_return std::unexpected(std::move(extra.error()));
  co_return completed_with(std::move(map), std::move(*extra));
}

// The REST refresh runs first and the native list is requested only if it succeeds. Both functions
// are held by value, so they outlast the suspensions.
awaitable<Expected<ent::SymbolInfoMap>> refreshed_completed(venue::Refresh rest, NativeMap native) {
  auto refreshing = rest();
  auto map = co_await std::move(refreshing);
  if (!map) co_return std::unexpected(std::move(map.error()));
  auto completing = completed(std::move(*map), std::move(native));
  co_return co_await std::move(completing);
}

// The stream's instruments: the REST record's map and refresh, each completed with the native
// list (`native`: a download of its own) where the market reads one apart from its REST list, and
// the positions read after a reconnection converted with that map.
template <class Row>
awaitable<Expected<open_listener::MarketRest>> market_rest(const Market* market, kit::Endpoint endpoint,
                                                           std::string positions_path, ent::SymbolInfoMap map,
                                                           venue::Refresh refresh, NativeMap native) {
  // An empty `native` means the map and refresh are already as they should be, and both pass
  // through unchanged.
  if (native) {
    // `native` is copied here because it is needed again for the refresh below, where it is moved.
    auto completing = completed(std::move(map), native);
    auto full = co_await std::move(completing);
    if (!full) co_return std::unexpected(std::move(full.error()));
    map = std::move(*full);
    // The refresh is wrapped as well as the first map, otherwise the first refresh would replace
    // the completed map with one lacking the native records. The lambda passes copies, so it can
    // be called repeatedly.
    refresh = [rest = std::move(refresh), native = std::move(native)] { return refreshed_completed(rest, native); };
  }
  open_listener::MarketRest out;
  out.snapshot = positions_read<Row>(std::move(endpoint), std::move(positions_path), market);
  out.instruments.map = std::move(map);
  out.instruments.refresh = std::move(refresh);
  co_return out;
}

// Which futures account names the user: GET /api/v4/futures/{settle}/accounts ("user").
awaitable<Expected<std::string>> futures_user(kit::Endpoint endpoint, std::string path) {
  kit::Call call{.method = HTTPMethod::GET, .path = path, .description = "Get the futures account",
                 .operation = "get_user_id"};
  auto fetching = kit::fetch<gateio::records::FuturesAccount>(endpoint, std::move(call), "Unable to parse account: ");
  auto account = co_await std::move(fetching);
  if (!account) co_return std::unexpected(std::move(account.error()));
  // The opening stops here for linear futures too, although the message builder could subscribe to
  // that stream without a user id.
  if (!account->user) co_return make_error("Gate.io's futures account names no user id");
  co_return std::to_string(*account->user);
}

awaitable<Expected<StreamRest>> futures_rest(const Market* market, RestConfigCachedWithAPI config,
                                             ent::Environment environment) {
  auto building = contract::build(*market->futures, std::move(config), environment);
  auto built = co_await std::move(building);
  if (!built) co_return std::unexpected(std::move(built.error()));
  // This refers into `built`, which stays in the coroutine frame until the end, so the reference
  // holds across the awaits below.
  auto& record = built->record;
  // With a settle of "usdt" the paths become /api/v4/futures/usdt/positions and
  // /api/v4/futures/usdt/accounts.
  const std::string base = "/api/v4/futures/" + std::string(market->futures->terms.settle);
  // The market's own records are those of the contract list the construction downloaded (and
  // each refresh downloads again, converted alike): the map is completed with them, with no
  // download of its own.
  ent::SymbolInfoMap map = *record.listing.symbols();
  if (market->native_contracts)
    map = completed_with(std::move(map), contract::unified_contracts(record.listing.now()->rows, *market->futures));
  // The endpoint is passed as a copy because the account request below uses it again; the refresh
  // is moved, as nothing later needs it. The null last argument tells market_rest to skip its own
  // completion.
  auto preparing = market_rest<gateio::records::Position>(market, record.endpoint, base + "/positions", std::move(map),
                                                          std::move(record.refresh), nullptr);
  auto rest = co_await std::move(preparing);
  if (!rest) co_return std::unexpected(std::move(rest.error()));
  auto asking = futures_user(record.endpoint, base + "/accounts");
  auto user = co_await std::move(asking);
  if (!user) co_return std::unexpected(std::move(user.error()));
  StreamRest out;
  out.user_id = std::move(*user);
  out.market = std::move(*rest);
  co_return out;
}

awaitable<Expected<StreamRest>> option_rest(const Market* market, RestConfigCachedWithAPI config,
                                            ent::Environment environment) {
  auto creating = option::client::Client::create(std::move(config), environment);
  auto client = co_await std::move(creating);
  if (!client) co_return std::unexpected(std::move(client.error()));
  // `auto` makes a copy of the record, so moving its refresh out below does not touch the client's
  // own.
  auto record = client->record();
  NativeMap native;
  // Unlike the futures path, this passes a download function, and market_rest calls it once now
  // and again in each refresh. The connection is built from the record before the record's refresh
  // is moved away.
  if (market->native_contracts)
    native = [connection = gateio::market::Connection(record)] { return option_native_map(connection); };
  auto preparing = market_rest<option::records::Position>(market, record.endpoint, "/api/v4/options/positions",
                                                          *record.listing.symbols(),
                                                          std::move(record.refresh), std::move(native));
  auto rest = co_await std::move(preparing);
  if (!rest) co_return std::unexpected(std::move(rest.error()));
  StreamRest out;
  out.market = std::move(*rest);
  co_return out;
}

// The market's recipe for the venue-neutral listener opening.
template <class R>
struct GateIoStream {
  using Venue = GateIoPositions<R>;
  using Rest = StreamRest;
  using Unifier = pl::RowUnifier;

  // Not owned. The snapshot function built from it keeps the same pointer and reads it on later
  // calls.
  const Market* market;

  std::string client_id() const { return gateio::get_api_name(market->api, gateio::EndpointKind::WebsocketPrivate); }
  Expected<std::string> endpoint(ent::Environment environment) const {
    return open_listener::wss(gateio::base_url(market->api, environment, gateio::EndpointKind::WebsocketPrivate));
  }
  std::shared_ptr<const open_listener::MessageBuilder> builder(const open_listener::Keys& keys,
                                                               const std::string& endpoint, ent::Environment,
                                                               const open_listener::WsConnectionSettings&) const {
    return std::make_shared<const message_builder::MessageBuilderGateIoPrivate>(market->stream, keys.api_key,
                                                                               keys.api_secret, endpoint);
  }
  awaitable<Expected<Rest>> rest(RestConfigCachedWithAPI config, ent::Environment environment) const {
    config.client_id.reset();  // the REST construction's own client id
    // The test mirrors the one in create_listener, so the REST rows and the push record belong to
    // the same kind of market.
    if (market->futures) return futures_rest(market, std::move(config), environment);
    return option_rest(market, std::move(config), environment);
  }
  Venue venue(const Rest& rest, const std::shared_ptr<const open_listener::MessageBuilder>&,
              const open_listener::WsConnectionSettings&) const {
    // Only the user id is taken from the REST part here; the map, refresh and snapshot go to the
    // unifier, which consumes its own copy of `rest`.
    return Venue(*market, rest.user_id);
  }
  Unifier unifier(const Venue& venue, Rest rest, const std::string& name,
                  const open_listener::WsConnectionSettings& settings) const {
    return open_listener::row_unifier(venue, std::move(rest.market), name, settings);
  }
};

}  // namespace

ListenerConstruction create_listener(const Market& market, WebsocketConfigCachedWithAPI config) {
  // The push record is a compile-time choice, so the runtime market has to be branched on here.
  // Passing a temporary Market would leave the recipe with a dangling pointer; kLinear, kInverse
  // and kOption live for the whole program.
  if (market.futures)
    return open_listener::open_unified(GateIoStream<records::PositionPush>{&market}, std::move(config));
  return open_listener::open_unified(GateIoStream<records::OptionPositionPush>{&market}, std::move(config));
}

}  // namespace qz_exchanges::gateio::ws::positions
