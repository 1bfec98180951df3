#include "maranthex/src/models/convert_enums.hpp"

#include <optional>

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

}  // namespace

Converted<Exchange> from_engine(engine::Exchange e) {
  auto name = engine::exchange_name(e);
  if (auto m = by_name<Exchange>(name)) return *m;
  return std::unexpected(no_counterpart("Exchange", name));
}

Environment from_engine(engine::Environment e) {
  switch (e) {
    case engine::Environment::Mainnet: return Environment::Mainnet;
    case engine::Environment::Testnet: return Environment::Testnet;
    case engine::Environment::Demo: return Environment::Demo;
  }
  return Environment::Mainnet;
}

OrderSide from_engine(engine::OrderSide s) { return s == engine::OrderSide::Buy ? OrderSide::Buy : OrderSide::Sell; }

Direction from_engine(engine::Direction d) { return d == engine::Direction::Up ? Direction::Up : Direction::Down; }

Converted<OrderType> from_engine(const engine::OrderType& t) {
  using K = engine::OrderType::Kind;
  switch (t.kind) {
    case K::Market:
    case K::StopMarket: return OrderType::Market;
    case K::Limit:
    case K::StopLimit: return OrderType::Limit;
    case K::LimitMaker: return std::unexpected(no_counterpart("Order type", "LimitMaker"));
    case K::BlockTrade: return std::unexpected(no_counterpart("Order type", "BlockTrade"));
    case K::BlockTradeLimit: return std::unexpected(no_counterpart("Order type", "BlockTradeLimit"));
  }
  return std::unexpected(no_counterpart("Order type", "?"));
}

Converted<TimeInForce> from_engine(engine::TimeInForce t) {
  switch (t) {
    case engine::TimeInForce::GTC: return TimeInForce::GTC;
    case engine::TimeInForce::IOC: return TimeInForce::IOC;
    case engine::TimeInForce::FOK: return TimeInForce::FOK;
    case engine::TimeInForce::PostOnly: return TimeInForce::PostOnly;
    case engine::TimeInForce::UNKNOWN: break;
  }
  return std::unexpected(no_counterpart("Time in force", "UNKNOWN"));
}

Converted<OrderStatus> from_engine(engine::OrderStatus s) {
  using S = engine::OrderStatus;
  switch (s) {
    case S::Created: return OrderStatus::Created;
    case S::PartiallyFilled: return OrderStatus::PartiallyFilled;
    case S::PartiallyFilledCancelled: return OrderStatus::PartiallyFilledCancelled;
    case S::Filled: return OrderStatus::Filled;
    case S::Cancelled: return OrderStatus::Cancelled;
    case S::Untriggered: return OrderStatus::Untriggered;
    case S::Triggered: return OrderStatus::Triggered;
    case S::Deactivated: return OrderStatus::Deactivated;
    case S::Active: return OrderStatus::Active;
    case S::Rejected: return OrderStatus::Rejected;
    case S::Updated: return OrderStatus::Updated;
    case S::CancelRejected: return OrderStatus::CancelRejected;
    case S::ReplaceRejected: return OrderStatus::ReplaceRejected;
    case S::UselessStatus: break;
  }
  return std::unexpected(no_counterpart("Order status", "UselessStatus"));
}

engine::Exchange to_engine(Exchange e) {
  auto name = qz_core::utils::json::enum_name(e);
  for (auto k : engine::all_exchanges())
    if (engine::exchange_name(k) == name) return k;
  return engine::Exchange::BinanceSpot;  // unreachable: every Python kind has an engine kind
}

engine::Environment to_engine(Environment e) {
  switch (e) {
    case Environment::Testnet: return engine::Environment::Testnet;
    case Environment::Demo: return engine::Environment::Demo;
    case Environment::Mainnet: return engine::Environment::Mainnet;
  }
  return engine::Environment::Mainnet;
}

engine::OrderSide to_engine(OrderSide s) { return s == OrderSide::Buy ? engine::OrderSide::Buy : engine::OrderSide::Sell; }

engine::Direction to_engine(Direction d) { return d == Direction::Up ? engine::Direction::Up : engine::Direction::Down; }

engine::OrderType to_engine(OrderType t) {
  return t == OrderType::Market ? engine::OrderType(engine::OrderType::Kind::Market)
                                : engine::OrderType(engine::OrderType::Kind::Limit);
}

engine::TimeInForce to_engine(TimeInForce t) {
  switch (t) {
    case TimeInForce::GTC: return engine::TimeInForce::GTC;
    case TimeInForce::IOC: return engine::TimeInForce::IOC;
    case TimeInForce::FOK: return engine::TimeInForce::FOK;
    case TimeInForce::PostOnly: return engine::TimeInForce::PostOnly;
  }
  return engine::TimeInForce::GTC;
}

engine::OrderStatus to_engine(OrderStatus s) {
  using S = engine::OrderStatus;
  switch (s) {
    case OrderStatus::Created: return S::Created;
    case OrderStatus::PartiallyFilled: return S::PartiallyFilled;
    case OrderStatus::PartiallyFilledCancelled: return S::PartiallyFilledCancelled;
    case OrderStatus::Filled: return S::Filled;
    case OrderStatus::Cancelled: return S::Cancelled;
    case OrderStatus::Rejected: return S::Rejected;
    case OrderStatus::CancelRejected: return S::CancelRejected;
    case OrderStatus::Untriggered: return S::Untriggered;
    case OrderStatus::Triggered: return S::Triggered;
    case OrderStatus::Deactivated: return S::Deactivated;
    case OrderStatus::Active: return S::Active;
    case OrderStatus::Updated: return S::Updated;
    case OrderStatus::ReplaceRejected: return S::ReplaceRejected;
  }
  return S::Created;
}

}  // namespace maranthex::models
