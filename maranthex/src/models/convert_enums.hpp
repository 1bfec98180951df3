// Correspondence of the data model's enumerations with the engine's, by variant name.
//
// Towards the engine every value has a counterpart. From the engine, order types without a
// Python name show as their nearest one (LimitMaker and BlockTradeLimit as Limit, BlockTrade
// as Market, the stop types as their base); the values without a Python counterpart (the
// exchange kind BitmartSpotMargin, time in force UNKNOWN, status UselessStatus) give an error
// value naming the value; nothing aborts.
#pragma once

#include <expected>
#include <string>

#include "maranthex/src/models/enums.hpp"
#include "qz-core/src/domain/exchanges/entities/mod.hpp"
#include "qz-core/src/domain/exchanges/entities/order.hpp"

namespace maranthex::models {

namespace engine = qz_core::domain::exchanges::entities;

template <class T>
using Converted = std::expected<T, std::string>;

// ---- engine -> data model ----
Converted<Exchange> from_engine(engine::Exchange e);
Environment from_engine(engine::Environment e);
OrderSide from_engine(engine::OrderSide s);
Direction from_engine(engine::Direction d);
// StopMarket and BlockTrade show as Market; StopLimit, LimitMaker and BlockTradeLimit as
// Limit (a LimitMaker order rests as a post-only limit order; see `is_post_only`).
OrderType from_engine(const engine::OrderType& t);
// True for the engine's LimitMaker: the order may only rest on the book.
bool is_post_only(const engine::OrderType& t);
Converted<TimeInForce> from_engine(engine::TimeInForce t);
Converted<OrderStatus> from_engine(engine::OrderStatus s);

// ---- data model -> engine ----
engine::Exchange to_engine(Exchange e);
engine::Environment to_engine(Environment e);
engine::OrderSide to_engine(OrderSide s);
engine::Direction to_engine(Direction d);
engine::OrderType to_engine(OrderType t);
engine::TimeInForce to_engine(TimeInForce t);
engine::OrderStatus to_engine(OrderStatus s);

}  // namespace maranthex::models
