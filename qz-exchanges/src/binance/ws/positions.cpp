#include "qz-exchanges/src/binance/ws/positions.hpp"

#include <algorithm>
#include <concepts>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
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

// A futures position as the venue keys it: its symbol and side.
std::string slot_of(const std::string& symbol, binance::records::EventPositionSide side) {
  return symbol + "/" + std::to_string(static_cast<int>(side));
}

// When the venue says a futures push's state was made: its transaction time, else its event time.
std::uint64_t push_time(const binance::records::AccountUpdateEvent& push) {
  return push.transaction_time != 0 ? push.transaction_time : push.event_time;
}

}  // namespace

// What a market's unifier learns from the reads and pushes it converts (shared by its copies; the
// converter and its reads use it from their tasks). A push's row does not say the leverage nor the
// liquidation price: it carries those of the last read (the leverage is the symbol's, which the
// read gives on every row of it, open or not); the read the push asks for brings them anew.
class PushedState {
 public:
  struct Read {
    std::string leverage;
    double liquidation_price = 0;
  };
  // The futures rows of a read, open or not.
  void read(const std::vector<binance::records::PositionRisk>& rows) {
    std::lock_guard lock(mu_);
    for (const auto& row : rows) {
      if (!row.leverage.empty()) leverage_[row.symbol] = row.leverage;
      liquidation_[slot_of(row.symbol, row.position_side)] = row.liquidation_price;
    }
  }
  // The leverage of `symbol` and the liquidation price of its `side` that the last read gave
  // (none: no read named the symbol).
  std::optional<Read> known(const std::string& symbol, binance::records::EventPositionSide side) const {
    std::lock_guard lock(mu_);
    auto lev = leverage_.find(symbol);
    if (lev == leverage_.end()) return std::nullopt;
    auto liq = liquidation_.find(slot_of(symbol, side));
    return Read{lev->second, liq == liquidation_.end() ? 0.0 : liq->second};
  }
  void pushed(const std::string& symbol, binance::records::EventPositionSide side, double amount,
              std::uint64_t time) {
    std::lock_guard lock(mu_);
    auto& last = pushed_[slot_of(symbol, side)];
    if (time >= last.second) last = {amount, time};
  }
  // A read row's stamp: its update time; one of the last push's millisecond with another amount is
  // older than that push (the pushes of a position come in the order of its changes).
  std::optional<pl::Stamp> stamp(const binance::records::PositionRisk& row) const {
    std::uint64_t time = row.update_time;
    {
      std::lock_guard lock(mu_);
      auto it = pushed_.find(slot_of(row.symbol, row.position_side));
      if (it != pushed_.end() && it->second.first != row.position_amount && it->second.second == time && time > 1)
        --time;
    }
    if (time == 0 || time > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return pl::Stamp{.time_ms = static_cast<std::int64_t>(time)};
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::string, std::less<>> leverage_;
  std::map<std::string, double, std::less<>> liquidation_;
  std::map<std::string, std::pair<double, std::uint64_t>, std::less<>> pushed_;  // amount, time
};

namespace {

// The rows of a futures push as a read's would be, stamped with the push's time, with the leverage
// and liquidation price the last reads gave (a symbol no read has named comes with a leverage and
// an initial margin of 0, not known yet, until the read the push asks for; a contract the map lacks
// goes to the conversion, which has the list refreshed). In a hedge-mode account the venue pushes
// the symbol's one-way row (BOTH, 0) beside its legs: it closes nothing and is left out.
pl::StateRows push_rows(const binance::records::AccountUpdateEvent& push, PushedState& learnt,
                        ent::Exchange exchange) {
  using binance::records::EventPositionSide;
  pl::StateRows out;
  const std::uint64_t time = push_time(push);
  const std::optional<pl::Stamp> stamp =
      time != 0 && time <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
          ? std::optional(pl::Stamp{.time_ms = static_cast<std::int64_t>(time)})
          : std::nullopt;
  const auto& rows = push.data.positions;
  for (const auto& row : rows) {
    if (row.position_side == EventPositionSide::Both && row.position_amount == 0 &&
        std::any_of(rows.begin(), rows.end(), [&row](const binance::records::EventPosition& other) {
          return other.symbol == row.symbol && other.position_side != EventPositionSide::Both;
        }))
      continue;
    learnt.pushed(row.symbol, row.position_side, row.position_amount, time);
    auto known = learnt.known(row.symbol, row.position_side);
    binance::records::PositionRisk risk;
    risk.symbol = row.symbol;
    risk.position_amount = row.position_amount;
    risk.entry_price = row.entry_price;
    risk.unrealized_profit = row.unrealized_pnl;
    risk.margin_type = row.margin_type;
    risk.isolated_wallet = row.isolated_wallet;
    risk.position_side = row.position_side;
    risk.update_time = time;
    risk.leverage = known ? known->leverage : "1";
    if (known) risk.liquidation_price = known->liquidation_price;
    out.push_back(pl::StateRow{
        .symbol = row.symbol,
        .convert = [risk = std::move(risk), exchange, known = known.has_value()](const ent::SymbolInfoMap& symbols) {
          auto position = binance::records::into_unified(risk, exchange, symbols);
          if (position && !known) {
            position->leverage = 0;
            position->initial_margin = 0;
          }
          return position;
        },
        .stamp = stamp});
  }
  return out;
}

}  // namespace

// The unified positions through the market's client C (rows Row at `path`; `open` keeps a row,
// `convert` makes it unified). A futures push's rows are handed as they are (`push_rows`); every
// push asks for a read of the account, which completes them (an options push says nothing of its
// own: the read tells). A read's futures rows are stamped by their update time (`PushedState`). A
// row whose symbol the client's map lacks (a contract listed since) is left out and has the map
// refreshed, at most once a second (the read is made again once the refresh brings it); a row that
// does not read or convert is left out with a WARN, its position keeping its last state.
template <class C, class Row>
class RestPositions {
 public:
  static constexpr bool kReadsOnPush = true;
  static constexpr bool kFutures = std::same_as<Row, binance::records::PositionRisk>;
  using IsOpen = bool (*)(const Row&);
  using Convert = Expected<ent::UnifiedPosition> (*)(const Row&, ent::Exchange, const ent::SymbolInfoMap&);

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
    if constexpr (std::same_as<Push, binance::records::AccountUpdateEvent>) {
      auto rows = push_rows(push, *learnt_, exchange_);
      co_return pl::convert_state(std::move(rows), *symbols_, *converted_, target_, name_, *credentials_);
    } else {
      co_return pl::Converted{};
    }
  }

  // The credentials its lines (and its map's) never show: the stream's (Listener sets them).
  void withhold(std::shared_ptr<const pl::StreamCredentials> credentials) {
    symbols_->withhold(credentials);
    credentials_ = std::move(credentials);
  }

  // The read of the account (once subscribed, after a reconnection, after pushes).
  bool has_snapshot() const { return true; }
  awaitable<std::optional<pl::Converted>> snapshot() const {
    market::Call call{.path = path_, .description = "Position information", .operation = "position_information"};
    auto sending = market::send(client_->record(), std::move(call));
    auto reply = co_await std::move(sending);
    auto values = reply ? kit::read_rows<json::Value>(*reply, "Unable to parse positions: ")
                        : Expected<std::vector<json::Value>>(std::unexpected(std::move(reply.error())));
    if (!values) {
      QZ_ERROR(target_, "[{}]: Failed to fetch position information: {}", name_, values.error().display());
      co_return std::nullopt;
    }
    if constexpr (kFutures) {
      std::vector<binance::records::PositionRisk> read;
      for (const auto& value : *values)
        if (auto row = json::Codec<binance::records::PositionRisk>::read(value)) read.push_back(std::move(*row));
      learnt_->read(read);
    }
    const auto stamp = [learnt = learnt_](const Row* row, const json::Value&) -> std::optional<pl::Stamp> {
      if constexpr (kFutures) return row ? learnt->stamp(*row) : std::nullopt;
      (void)learnt;
      (void)row;
      return std::nullopt;
    };
    auto rows = open_listener::state_rows<Row>(
        *values, "symbol", open_,
        [exchange = exchange_, convert = convert_](const Row& row, const ent::SymbolInfoMap& map) {
          return convert(row, exchange, map);
        },
        stamp);
    co_return pl::convert_state(std::move(rows), *symbols_, *converted_, target_, name_, *credentials_);
  }
  // Once the refreshed map holds a contract whose row a read left out.
  awaitable<bool> listed(std::vector<std::string> symbols) const { return symbols_->listed(std::move(symbols)); }

 private:
  std::shared_ptr<const C> client_;
  ent::Exchange exchange_;
  std::string_view target_;
  std::string name_;
  std::string_view path_;
  IsOpen open_;
  Convert convert_;
  std::shared_ptr<qz_exchanges::ws::instrument_map::InstrumentMap> symbols_;
  std::shared_ptr<pl::ConvertedSymbols> converted_ = std::make_shared<pl::ConvertedSymbols>();
  std::shared_ptr<PushedState> learnt_ = std::make_shared<PushedState>();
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
