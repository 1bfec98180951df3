#include "qz-exchanges/src/binance/ws/positions.hpp"

#include <algorithm>
#include <concepts>
#include <functional>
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

namespace {

// A position as the venue names it: its symbol and side ("ETHUSDT LONG").
std::string position_name(const std::string& symbol, binance::records::EventPositionSide side) {
  using binance::records::EventPositionSide;
  return symbol + (side == EventPositionSide::Long ? " LONG" : side == EventPositionSide::Short ? " SHORT" : " BOTH");
}

// What a read of the account (its rows as the venue wrote them) says against a futures push: the
// pushed positions (symbol and side) it shows older (`behind`: a row with another amount and an
// update time before the push's transaction time, its event time where it has none), and those
// the push says open that it has no row of (`unseen`: what the listener judges by when the read
// was sent; another position's row tells nothing of them). A row without an update time (0), a
// push without a time, tell nothing: the read answers the push there.
struct Against {
  std::vector<std::string> behind;
  std::vector<std::string> unseen;
  std::vector<std::string> unseen_symbols;  // the venue symbols of `unseen`
};
Against read_against(const binance::records::AccountUpdateEvent& push, const std::vector<json::Value>& values) {
  Against out;
  const std::uint64_t pushed = push.transaction_time != 0 ? push.transaction_time : push.event_time;
  if (pushed == 0) return out;
  std::vector<binance::records::PositionRisk> rows;
  for (const auto& value : values) {
    auto row = json::Codec<binance::records::PositionRisk>::read(value);
    if (!row) continue;
    rows.push_back(std::move(*row));
  }
  for (const auto& pushed_row : push.data.positions) {
    const auto same = [&pushed_row](const binance::records::PositionRisk& row) {
      return row.symbol == pushed_row.symbol && row.position_side == pushed_row.position_side;
    };
    const auto it = std::find_if(rows.begin(), rows.end(), same);
    if (it != rows.end()) {
      if (it->position_amount == pushed_row.position_amount) continue;  // the read says what the push said
      if (it->update_time != 0 && it->update_time < pushed)
        out.behind.push_back(position_name(pushed_row.symbol, pushed_row.position_side));
      continue;
    }
    if (pushed_row.position_amount == 0) continue;  // closed, and the read names it not
    out.unseen.push_back(position_name(pushed_row.symbol, pushed_row.position_side));
    out.unseen_symbols.push_back(pushed_row.symbol);
  }
  return out;
}

}  // namespace

// The unified positions of a push: the account's open positions read over REST through the
// market's client C (rows Row at `path`; `open` keeps a row, `convert` makes it unified). A row
// whose symbol the client's map lacks (a contract listed since) is left out and has the map
// refreshed, at most once a second (the read is made again once the refresh brings it); a row
// that does not read or convert is left out with a WARN, its position keeping its last state. A
// read's word against the futures push it answers (`read_against`: the REST lagging the stream)
// goes with it (`behind`, `unseen`): the listener judges it.
template <class C, class Row>
class RestPositions {
 public:
  static constexpr bool kCoalescesPushes = true;
  using IsOpen = bool (*)(const Row&);
  using Convert = Expected<ent::UnifiedPosition> (*)(const Row&, ent::Exchange, const ent::SymbolInfoMap&);
  using Behind = std::function<Against(const std::vector<json::Value>&)>;

  RestPositions(std::shared_ptr<const C> client, ent::Exchange exchange, std::string_view target, std::string name,
                std::string_view path, IsOpen open, Convert convert, std::chrono::nanoseconds refresh_interval,
                std::chrono::nanoseconds retry_for)
      : client_(std::move(client)),
        exchange_(exchange),
        target_(target),
        name_(std::move(name)),
        path_(path),
        open_(open),
        convert_(convert),
        symbols_(std::make_shared<qz_exchanges::ws::instrument_map::InstrumentMap>(
            *client_->record().listing.symbols(), client_->record().refresh, std::string(target_), name_,
            refresh_interval, retry_for)) {}

  template <class Push>
  awaitable<std::optional<pl::Converted>> operator()(Push push) const {
    if constexpr (std::same_as<Push, binance::records::AccountUpdateEvent>)
      return read([push = std::move(push)](const std::vector<json::Value>& values) {
        return read_against(push, values);
      });
    else return snapshot();
  }

  // The credentials its lines (and its map's) never show: the stream's (Listener sets them).
  void withhold(std::shared_ptr<const pl::StreamCredentials> credentials) {
    symbols_->withhold(credentials);
    credentials_ = std::move(credentials);
  }

  // The read itself (also once subscribed and after a reconnection).
  bool has_snapshot() const { return true; }
  awaitable<std::optional<pl::Converted>> snapshot() const { return read({}); }
  // Once the refreshed map holds a contract whose row a read left out.
  awaitable<bool> listed(std::vector<std::string> symbols) const { return symbols_->listed(std::move(symbols)); }

 private:
  // The read, with what `behind` says of its rows against the push it answers.
  awaitable<std::optional<pl::Converted>> read(Behind behind) const {
    market::Call call{.path = path_, .description = "Position information", .operation = "position_information"};
    auto sending = market::send(client_->record(), std::move(call));
    auto reply = co_await std::move(sending);
    auto values = reply ? kit::read_rows<json::Value>(*reply, "Unable to parse positions: ")
                        : Expected<std::vector<json::Value>>(std::unexpected(std::move(reply.error())));
    if (!values) {
      QZ_ERROR(target_, "[{}]: Failed to fetch position information: {}", name_, values.error().display());
      co_return std::nullopt;
    }
    auto rows = open_listener::state_rows<Row>(
        *values, "symbol", open_,
        [exchange = exchange_, convert = convert_](const Row& row, const ent::SymbolInfoMap& map) {
          return convert(row, exchange, map);
        });
    Against against = behind ? behind(*values) : Against{};
    auto out = pl::convert_state(std::move(rows), *symbols_, *converted_, target_, name_, *credentials_);
    out.behind = std::move(against.behind);
    out.unseen = std::move(against.unseen);
    // The unified symbols of the positions unseen that were converted before (kept meanwhile).
    pl::Converted named;
    for (const auto& symbol : against.unseen_symbols) converted_->left_out(symbol, named);
    out.unseen_symbols = std::move(named.kept);
    co_return std::optional<pl::Converted>(std::move(out));
  }

  std::shared_ptr<const C> client_;
  ent::Exchange exchange_;
  std::string_view target_;
  std::string name_;
  std::string_view path_;
  IsOpen open_;
  Convert convert_;
  std::shared_ptr<qz_exchanges::ws::instrument_map::InstrumentMap> symbols_;
  std::shared_ptr<pl::ConvertedSymbols> converted_ = std::make_shared<pl::ConvertedSymbols>();
  std::shared_ptr<const pl::StreamCredentials> credentials_ = std::make_shared<const pl::StreamCredentials>();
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
  std::string_view positions_path;  // the position read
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
  Unifier unifier(const Venue&, Rest client, const std::string& name,
                  const open_listener::WsConnectionSettings& settings) const {
    return Unifier(std::move(client), market->stream->exchange, market->texts.unified_target, name, positions_path,
                   open, convert, settings.instrument_refresh_interval, settings.instrument_retry_for);
  }
};

}  // namespace

using LinearStream = BinanceStream<FuturesPush, linear::client::Client, binance::records::PositionRisk>;
using InverseStream = BinanceStream<FuturesPush, inverse::client::Client, binance::records::PositionRisk>;
using OptionStream = BinanceStream<OptionPush, option::client::Client, option::records::PositionRisk>;
const LinearStream kLinearStream{&kLinear, linear::client::Records::kPaths.position_risk, &futures_open,
                                 &futures_convert};
const InverseStream kInverseStream{&kInverse, inverse::client::Records::kPaths.position_risk, &futures_open,
                                   &futures_convert};
const OptionStream kOptionStream{&kOption, "/eapi/v1/position", &option_open, &option_convert};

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
