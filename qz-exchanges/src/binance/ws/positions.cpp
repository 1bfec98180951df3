#include "qz-exchanges/src/binance/ws/positions.hpp"

#include <utility>

#include "qz-core/src/utils/json.hpp"
#include "qz-exchanges/src/binance/inverse/client.hpp"
#include "qz-exchanges/src/binance/linear/client.hpp"
#include "qz-exchanges/src/binance/option/client.hpp"
#include "qz-exchanges/src/ws/instrument_map.hpp"

namespace qz_exchanges::binance::ws::positions {

std::optional<json::Value> push_value(const pl::Frame& frame) {
  if (!frame.is_data()) return std::nullopt;
  auto value = json::parse(frame.payload);
  if (!value || !value->is_object()) return std::nullopt;
  const json::Value* stream = value->find("stream");
  const json::Value* data = value->find("data");
  if (stream && data && data->is_object()) return *data;
  return std::move(*value);
}

// The unified positions of a push: the account's open positions read over REST through the
// market's client C (rows Row; `open` keeps a row, `convert` makes it unified). A row whose
// symbol the client's map lacks (a contract listed since) has the map refreshed first, at most
// once a minute.
template <class C, class Row>
class RestPositions {
 public:
  static constexpr bool kCoalescesPushes = true;
  using IsOpen = bool (*)(const Row&);
  using Convert = Expected<ent::UnifiedPosition> (*)(const Row&, ent::Exchange, const ent::SymbolInfoMap&);

  RestPositions(std::shared_ptr<const C> client, ent::Exchange exchange, std::string_view target, std::string name,
                IsOpen open, Convert convert)
      : client_(std::move(client)),
        exchange_(exchange),
        target_(target),
        name_(std::move(name)),
        open_(open),
        convert_(convert),
        symbols_(std::make_shared<qz_exchanges::ws::instrument_map::InstrumentMap>(
            client_->record().unified_symbol_info, client_->record().refresh, std::string(target_), name_)) {}

  template <class Push>
  awaitable<std::optional<pl::PositionBatch>> operator()(Push) const {
    return snapshot();
  }

  // The read itself (also after a reconnection).
  bool has_snapshot() const { return true; }
  awaitable<std::optional<pl::PositionBatch>> snapshot() const {
    auto reading = client_->position_information(std::nullopt);
    auto rows = co_await std::move(reading);
    if (!rows) {
      QZ_ERROR(target_, "[{}]: Failed to fetch position information: {}", name_, rows.error().display());
      co_return std::nullopt;
    }
    auto symbols = symbols_->current();
    pl::PositionBatch out;
    for (const Row& row : *rows) {
      if (!open_(row)) continue;
      if (!symbols->contains(row.symbol)) symbols = co_await symbols_->refreshed_for(row.symbol);
      auto position = convert_(row, exchange_, *symbols);
      if (!position) {
        QZ_WARN(target_, "[{}]: Failed to convert to unified position, skipping {}: {}", name_, row.symbol,
                position.error().display());
        continue;
      }
      out.push_back(std::move(*position));
    }
    co_return std::optional<pl::PositionBatch>(std::move(out));
  }

 private:
  std::shared_ptr<const C> client_;
  ent::Exchange exchange_;
  std::string_view target_;
  std::string name_;
  IsOpen open_;
  Convert convert_;
  std::shared_ptr<qz_exchanges::ws::instrument_map::InstrumentMap> symbols_;
};

namespace {

// What differs between the markets beside their types.
struct Market {
  const message_builder::Stream* stream;
  pl::Texts texts;
};

const Market kLinear{&message_builder::kLinear,
                     {.positions_target = "qz_exchanges::binance::linear::ws::private::position_listener",
                      .unified_target = "qz_exchanges::binance::linear::ws::private::unified_position_listener",
                      .stream_end = "Failed to receive unified position response from websocket stream"}};
const Market kInverse{&message_builder::kInverse,
                      {.positions_target = "qz_exchanges::binance::inverse::ws::private::position_listener",
                       .unified_target = "qz_exchanges::binance::inverse::ws::private::unified_position_listener",
                       .stream_end = "Failed to receive unified position response from websocket stream"}};
const Market kOption{&message_builder::kOption,
                     {.positions_target = "qz_exchanges::binance::option::ws::private::position_listener",
                      .unified_target = "qz_exchanges::binance::option::ws::private::unified_position_listener",
                      .stream_end = "Failed to receive unified position response from websocket stream"}};

bool futures_open(const binance::records::PositionRisk& row) { return row.position_amount != 0; }
bool option_open(const option::records::PositionRisk& row) { return row.position_cost != 0; }

Expected<ent::UnifiedPosition> futures_convert(const binance::records::PositionRisk& row, ent::Exchange exchange,
                                               const ent::SymbolInfoMap& symbols) {
  return binance::records::into_unified(row, exchange, symbols);
}
Expected<ent::UnifiedPosition> option_convert(const option::records::PositionRisk& row, ent::Exchange exchange,
                                              const ent::SymbolInfoMap& symbols) {
  return option::records::into_unified(row, exchange, symbols);
}

// A market's recipe for the venue-neutral listener opening; P is its push, C its REST client,
// Row the client's position row.
template <class P, class C, class Row>
struct BinanceStream {
  using Venue = AccountPushes<P>;
  using Rest = std::shared_ptr<const C>;
  using Unifier = RestPositions<C, Row>;

  const Market* market;
  typename Unifier::IsOpen open;
  typename Unifier::Convert convert;

  std::string client_id() const { return get_api_name(market->stream->api, EndpointKind::WebsocketPrivate); }
  std::optional<WebsocketError> refuse(const open_listener::WebsocketConfigCachedWithAPI& config) const {
    const message_builder::Stream& stream = *market->stream;
    if (stream.api == API::Option && config.environment == Environment::Testnet)
      return WebsocketError::initial_base_url("Binance options have no test network: testnet credentials are refused");
    if (!base_url(stream.api, config.environment, EndpointKind::WebsocketPrivate)) return std::nullopt;  // endpoint's
    if (config.settings.listen_key_renewal <= std::chrono::nanoseconds::zero())
      return WebsocketError(WebsocketError::Kind::InvalidParams,
                            qz_core::utils::Error("The listen-key renewal period must be positive"));
    return std::nullopt;
  }
  Expected<std::string> endpoint(Environment environment) const {
    auto base = base_url(market->stream->api, environment, EndpointKind::WebsocketPrivate);
    if (!base) return std::unexpected(std::move(base.error()));
    return "wss://" + *base;
  }
  std::shared_ptr<const open_listener::MessageBuilder> builder(const open_listener::Keys& keys,
                                                               const std::string& endpoint,
                                                               Environment environment,
                                                               const open_listener::WsConnectionSettings&) const {
    return std::make_shared<const message_builder::MessageBuilderBinancePrivate>(*market->stream, keys.api_key,
                                                                           environment, endpoint);
  }
  awaitable<Expected<Rest>> rest(open_listener::RestConfigCachedWithAPI config,
                                 Environment environment) const {
    qz_exchanges::client::config::RestConfigCachedWithAPI rest;
    rest.api_key = std::move(config.api_key);
    rest.api_secret = std::move(config.api_secret);
    rest.client_id = std::move(config.client_id);
    rest.cache = std::move(config.cache);
    auto building = C::create(std::move(rest), environment);
    auto built = co_await std::move(building);
    if (!built) co_return std::unexpected(std::move(built.error()));
    co_return std::make_shared<const C>(std::move(*built));
  }
  Venue venue(const Rest&, const std::shared_ptr<const open_listener::MessageBuilder>& builder,
              const open_listener::WsConnectionSettings& settings) const {
    return Venue(market->stream->exchange, market->texts, message_builder::KeepAlive::start(builder, settings.listen_key_renewal));
  }
  Unifier unifier(const Venue&, Rest client, const std::string& name, const open_listener::WsConnectionSettings&) const {
    return Unifier(std::move(client), market->stream->exchange, market->texts.unified_target, name, open, convert);
  }
};

}  // namespace

using LinearStream = BinanceStream<FuturesPush, linear::client::Client, binance::records::PositionRisk>;
using InverseStream = BinanceStream<FuturesPush, inverse::client::Client, binance::records::PositionRisk>;
using OptionStream = BinanceStream<OptionPush, option::client::Client, option::records::PositionRisk>;
const LinearStream kLinearStream{&kLinear, &futures_open, &futures_convert};
const InverseStream kInverseStream{&kInverse, &futures_open, &futures_convert};
const OptionStream kOptionStream{&kOption, &option_open, &option_convert};

Created<LinearClient> create_linear(WebsocketConfigCachedWithAPI config) {
  return open_listener::open(kLinearStream, std::move(config));
}
Created<InverseClient> create_inverse(WebsocketConfigCachedWithAPI config) {
  return open_listener::open(kInverseStream, std::move(config));
}
Created<OptionClient> create_option(WebsocketConfigCachedWithAPI config) {
  return open_listener::open(kOptionStream, std::move(config));
}

ListenerConstruction create_linear_listener(WebsocketConfigCachedWithAPI config) {
  return open_listener::open_unified(kLinearStream, std::move(config));
}
ListenerConstruction create_inverse_listener(WebsocketConfigCachedWithAPI config) {
  return open_listener::open_unified(kInverseStream, std::move(config));
}
ListenerConstruction create_option_listener(WebsocketConfigCachedWithAPI config) {
  return open_listener::open_unified(kOptionStream, std::move(config));
}

}  // namespace qz_exchanges::binance::ws::positions
