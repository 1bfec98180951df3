#include "qz-exchanges/src/okx/ws/positions.hpp"

#include <utility>

#include "qz-core/src/utils/json.hpp"
#include "qz-core/src/utils/log.hpp"
#include "qz-exchanges/src/okx/market.hpp"
#include "qz-exchanges/src/okx/ws/message_builder.hpp"
#include "qz-exchanges/src/okx/option/client.hpp"
#include "qz-exchanges/src/okx/contract/rules.hpp"

namespace qz_exchanges::okx::ws::positions {

namespace okx_market = qz_exchanges::okx::market;

const Market kLinear{
    .api = API::LinearContract,
    .exchange = ent::Exchange::OkxLinear,
    .family = Family::Swap,
    .inst_type = "SWAP",
    .rows = Rows::LinearSwaps,
    .texts = {.positions_target = "qz_exchanges::okx::linear::ws::private::position_listener",
              .unified_target = "qz_exchanges::okx::linear::ws::private::unified_position_listener",
              .stream_end = "Failed to receive unified position response from websocket stream"},
    .rest = &contract::kLinearRules.market,
};

const Market kInverse{
    .api = API::InverseContract,
    .exchange = ent::Exchange::OkxInverse,
    .family = Family::Swap,
    .inst_type = "SWAP",
    .rows = Rows::InverseSwaps,
    .texts = {.positions_target = "qz_exchanges::okx::inverse::ws::private::position_listener",
              .unified_target = "qz_exchanges::okx::inverse::ws::private::unified_position_listener",
              .stream_end = "Failed to receive unified positions response from websocket stream"},
    .rest = &contract::kInverseRules.market,
};

const Market kOption{
    .api = API::Option,
    .exchange = ent::Exchange::OkxOption,
    .family = Family::Option,
    .inst_type = "OPTION",
    .rows = Rows::Options,
    .texts = {.positions_target = "qz_exchanges::okx::option::ws::private::position_listener",
              .unified_target = "qz_exchanges::okx::option::ws::private::unified_position_listener",
              .stream_end = "Failed to receive unified position response from websocket stream"},
    .rest = &option::client::kMarket,
};

bool coin_margined(std::string_view inst_id) {
  // BASE-QUOTE-SWAP: OKX's coin-margined swaps are quoted in USD, the others in a stable coin.
  const auto first = inst_id.find('-');
  if (first == std::string_view::npos) return false;
  const auto second = inst_id.find('-', first + 1);
  return inst_id.substr(first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1) ==
         "USD";
}

template <Family F>
std::vector<pl::SubscriptionMessage> OkxPositions<F>::subscriptions() const {
  return {pl::SubscriptionMessage{
      .topic = "positions", .currency_pair = {}, .params = {{"instType", std::string(this->market_->inst_type)}}}};
}

template <Family F>
std::optional<typename OkxPositions<F>::Push> OkxPositions<F>::read(const pl::Frame& frame) const {
  if (frame.kind != pl::Frame::Kind::Text) return std::nullopt;
  auto value = json::parse(frame.payload);
  if (!value || !value->is_object()) return std::nullopt;
  const auto* arg = value->find("arg");
  const auto* channel = arg && arg->is_object() ? arg->find("channel") : nullptr;
  if (!channel || !channel->is_string() || channel->as_string() != "positions") return std::nullopt;
  auto push = json::Codec<Push>::read(*value);
  if (!push) return std::nullopt;
  return std::move(*push);
}

template <Family F>
bool OkxPositions<F>::keep(const Row& row) const {
  switch (this->market_->rows) {
    case Rows::LinearSwaps:
      return row.inst_type == "SWAP" && !coin_margined(row.inst_id);
    case Rows::InverseSwaps:
      return row.inst_type == "SWAP" && coin_margined(row.inst_id);
    case Rows::Options:
      return row.inst_type == "OPTION";
  }
  return false;
}

template class OkxPositions<Family::Swap>;
template class OkxPositions<Family::Option>;

namespace {

// The market's recipe for the venue-neutral listener opening.
template <Family F>
struct OkxStream : open_listener::HostedRowRecipe<OkxPositions<F>, Market, &get_api_name, &base_url,
                                                 EndpointKind::WebsocketPrivate> {
  using Venue = OkxPositions<F>;
  using Rest = open_listener::MarketRest;
  using open_listener::RowRecipe<OkxPositions<F>, Market>::market;

  std::shared_ptr<const open_listener::MessageBuilder> builder(const open_listener::Keys& keys,
                                                               const std::string& endpoint, Environment,
                                                               const open_listener::WsConnectionSettings&) const {
    return std::make_shared<const message_builder::MessageBuilderOkx>(keys.api_key, keys.api_secret,
                                                                      keys.api_passphrase, endpoint, market->api);
  }
  awaitable<Expected<Rest>> rest(RestConfigCachedWithAPI config, Environment environment) const {
    config.client_id.reset();  // the REST construction's own client id
    auto building = okx_market::build(*market->rest, std::move(config), environment);
    auto record = co_await std::move(building);
    if (!record) co_return std::unexpected(std::move(record.error()));
    Rest out;
    out.snapshot = [site = market, endpoint = record->endpoint]() -> awaitable<Expected<pl::StateRows>> {
      // The account's open positions of the market's instrument type, in the stream's row form.
      kit::Call call{.path = "/api/v5/account/positions",
                     .query = {{"instType", std::string(site->inst_type)}},
                     .description = "Get positions",
                     .operation = "get_open_positions"};
      auto reply = co_await kit::fetch<qz_exchanges::okx::records::Response<json::Value>>(
          endpoint, std::move(call), "Unable to parse positions: ");
      if (!reply) co_return std::unexpected(std::move(reply.error()));
      co_return open_listener::state_rows(Venue(*site), reply->result, "instId");
    };
    out.instruments.map = *record->listing.symbols();
    out.instruments.refresh = std::move(record->refresh);
    co_return out;
  }
};

}  // namespace

ListenerConstruction create_listener(const Market& market, WebsocketConfigCachedWithAPI config) {
  if (market.family == Family::Option)
    return open_listener::open_unified(OkxStream<Family::Option>{{&market}}, std::move(config));
  return open_listener::open_unified(OkxStream<Family::Swap>{{&market}}, std::move(config));
}

}  // namespace qz_exchanges::okx::ws::positions
