#include "maranthex/src/models/convert_enums.hpp"

#include <optional>
#include <utility>

namespace maranthex::models {

namespace {

// Maps by the variant name: both sides declare their names in their EnumInfo / name tables.
template <class To>
std::optional<To> by_name(std::string_view name) {
  for (const auto& v : qz_core::utils::json::EnumInfo<To>::variants)
    if (v.name == name) return v.value;
  return std::nullopt;
}

std::string no_counterpart(std::string_view what, std::string_view name) {
  return std::string(what) + " " + std::string(name) + " has no counterpart in the Python data model";
}

// Correspondence tables, one row per pair of same-named values, read in both directions.
template <class M, class G, std::size_t N>
std::optional<M> model_of(const std::pair<M, G> (&rows)[N], G g) {
  for (const auto& [m, e] : rows)
    if (e == g) return m;
  return std::nullopt;
}
template <class M, class G, std::size_t N>
std::optional<G> engine_of(const std::pair<M, G> (&rows)[N], M m) {
  for (const auto& [mm, e] : rows)
    if (mm == m) return e;
  return std::nullopt;
}

constexpr std::pair<Environment, engine::Environment> kEnvironments[] = {
    {Environment::Testnet, engine::Environment::Testnet},
    {Environment::Demo, engine::Environment::Demo},
    {Environment::Mainnet, engine::Environment::Mainnet},
};

// Engine UNKNOWN has no row.
constexpr std::pair<TimeInForce, engine::TimeInForce> kTimesInForce[] = {
    {TimeInForce::GTC, engine::TimeInForce::GTC},
    {TimeInForce::IOC, engine::TimeInForce::IOC},
    {TimeInForce::FOK, engine::TimeInForce::FOK},
    {TimeInForce::PostOnly, engine::TimeInForce::PostOnly},
};

// Engine UselessStatus has no row.
constexpr std::pair<OrderStatus, engine::OrderStatus> kStatuses[] = {
    {OrderStatus::Created, engine::OrderStatus::Created},
    {OrderStatus::PartiallyFilled, engine::OrderStatus::PartiallyFilled},
    {OrderStatus::PartiallyFilledCancelled, engine::OrderStatus::PartiallyFilledCancelled},
    {OrderStatus::Filled, engine::OrderStatus::Filled},
    {OrderStatus::Cancelled, engine::OrderStatus::Cancelled},
    {OrderStatus::Rejected, engine::OrderStatus::Rejected},
    {OrderStatus::CancelRejected, engine::OrderStatus::CancelRejected},
    {OrderStatus::Untriggered, engine::OrderStatus::Untriggered},
    {OrderStatus::Triggered, engine::OrderStatus::Triggered},
    {OrderStatus::Deactivated, engine::OrderStatus::Deactivated},
    {OrderStatus::Active, engine::OrderStatus::Active},
    {OrderStatus::Updated, engine::OrderStatus::Updated},
    {OrderStatus::ReplaceRejected, engine::OrderStatus::ReplaceRejected},
};

}  // namespace

Converted<Exchange> from_engine(engine::Exchange e) {
  auto name = engine::exchange_name(e);
  if (auto m = by_name<Exchange>(name)) return *m;
  return std::unexpected(no_counterpart("Exchange", name));
}

Environment from_engine(engine::Environment e) {
  return model_of(kEnvironments, e).value_or(Environment::Mainnet);
}

OrderSide from_engine(engine::OrderSide s) { return s == engine::OrderSide::Buy ? OrderSide::Buy : OrderSide::Sell; }

Direction from_engine(engine::Direction d) { return d == engine::Direction::Up ? Direction::Up : Direction::Down; }

OrderType from_engine(const engine::OrderType& t) {
  using K = engine::OrderType::Kind;
  switch (t.kind) {
    case K::Market:
    case K::StopMarket:
    case K::BlockTrade: return OrderType::Market;
    case K::Limit:
    case K::StopLimit:
    case K::LimitMaker:
    case K::BlockTradeLimit: return OrderType::Limit;
  }
  return OrderType::Limit;
}

bool is_post_only(const engine::OrderType& t) { return t.kind == engine::OrderType::Kind::LimitMaker; }

Converted<TimeInForce> from_engine(engine::TimeInForce t) {
  if (auto m = model_of(kTimesInForce, t)) return *m;
  return std::unexpected(no_counterpart("Time in force", "UNKNOWN"));
}

Converted<OrderStatus> from_engine(engine::OrderStatus s) {
  if (auto m = model_of(kStatuses, s)) return *m;
  return std::unexpected(no_counterpart("Order status", "UselessStatus"));
}

engine::Exchange to_engine(Exchange e) {
  auto name = qz_core::utils::json::enum_name(e);
  for (auto k : engine::all_exchanges())
    if (engine::exchange_name(k) == name) return k;
  return engine::Exchange::BinanceSpot;  // unreachable: every Python kind has an engine kind
}

engine::Environment to_engine(Environment e) {
  return engine_of(kEnvironments, e).value_or(engine::Environment::Mainnet);
}

engine::OrderSide to_engine(OrderSide s) { return s == OrderSide::Buy ? engine::OrderSide::Buy : engine::OrderSide::Sell; }

engine::Direction to_engine(Direction d) { return d == Direction::Up ? engine::Direction::Up : engine::Direction::Down; }

engine::OrderType to_engine(OrderType t) {
  return t == OrderType::Market ? engine::OrderType(engine::OrderType::Kind::Market)
                                : engine::OrderType(engine::OrderType::Kind::Limit);
}

engine::TimeInForce to_engine(TimeInForce t) {
  return engine_of(kTimesInForce, t).value_or(engine::TimeInForce::GTC);
}

engine::OrderStatus to_engine(OrderStatus s) {
  return engine_of(kStatuses, s).value_or(engine::OrderStatus::Created);
}

}  // namespace maranthex::models
