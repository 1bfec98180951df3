#include "maranthex/src/trader/exchange_trader.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "qz-core/src/domain/exchanges/entities/option_symbol.hpp"
#include "qz-core/src/utils/json.hpp"
#include "qz-core/src/utils/precision.hpp"
#include "qz-core/src/utils/time.hpp"

namespace maranthex::trader::exchange_trader {

namespace wm = bybit::ws::models;
namespace num = qz_core::utils::json::number;
using entities::order::OrderType;
using entities::order::TimeInForce;
using Kind = entities::order::OrderType::Kind;
using qz_core::utils::make_error;
using qz_core::utils::precision::round_with_precision;

bool is_bybit(Exchange exchange) {
  switch (exchange) {
    case Exchange::BybitSpot:
    case Exchange::BybitLinear:
    case Exchange::BybitOption:
    case Exchange::BybitInverse:
    case Exchange::BybitCopyTrade:
    case Exchange::BybitSpotMargin:
      return true;
    default:
      return false;
  }
}

// ---- Orders --------------------------------------------------------------------------------

Expected<OrderRequest> complete_order(OrderRequest order, Exchange exchange, const TraderState& state) {
  auto info = state.symbol_info.find(order.currency_pair);
  if (info == state.symbol_info.end()) return make_error(kNoSymbolInfo);
  if (state.available_balances.empty()) return make_error(kNoBalance);
  if (!order.client_order_id) order.client_order_id = ClientOrderId::construct(state.bot_id, exchange);
  order.quantity = round_with_precision(info->second.quantity_precision, order.quantity);
  order.price = round_with_precision(info->second.price_precision, order.price);
  if (order.order_type.is_stop())
    order.order_type.trigger_price = round_with_precision(info->second.price_precision, order.order_type.trigger_price);
  if (!order.extra_params) order.extra_params.emplace();
  if (is_bybit(exchange)) {
    const char* code = std::getenv(kBrokerCodeVar);
    (*order.extra_params)["Referer"] = code ? std::string(code) : std::string();
  }
  return order;
}

// ---- Balances ------------------------------------------------------------------------------

Expected<BalanceQuery> balance_query(Exchange exchange, const CurrencyPair& symbol) {
  auto account = [](const char* type) { return std::optional<Params>(Params{{"account_type", type}}); };
  switch (exchange) {
    case Exchange::BybitSpot:
    case Exchange::BybitLinear:
      return BalanceQuery{symbol.quote, account("UNIFIED")};
    case Exchange::BybitInverse:
      return BalanceQuery{symbol.base, account("CONTRACT")};
    case Exchange::BinanceSpot:
    case Exchange::BinanceLinear:
    case Exchange::ZoomexLinear:
    case Exchange::OkxSpot:
    case Exchange::OkxLinear:
    case Exchange::KucoinSpot:
    case Exchange::KucoinLinear:
    case Exchange::GateIoSpot:
    case Exchange::GateIoLinear:
    case Exchange::BitmartSpot:
    case Exchange::BitmartLinear:
    case Exchange::MexcSpot:
    case Exchange::MexcLinear:
    case Exchange::GmexSpot:
      return BalanceQuery{symbol.quote, std::nullopt};
    case Exchange::BinanceInverse:
    case Exchange::ZoomexInverse:
    case Exchange::OkxInverse:
    case Exchange::KucoinInverse:
    case Exchange::GateIoInverse:
    case Exchange::BitmartInverse:
    case Exchange::MexcInverse:
      return BalanceQuery{symbol.base, std::nullopt};
    default:
      return make_error(fmt::format("Invalid exchange {} (cannot be inverse and spot/linear at the same time)", exchange));
  }
}

// ---- Order stream --------------------------------------------------------------------------

std::optional<bybit::ws::models::private_::Topic> order_topic(Exchange exchange) {
  using bybit::ws::models::private_::Topic;
  switch (exchange) {
    case Exchange::BybitSpot: return Topic::OrderSpot;
    case Exchange::BybitLinear: return Topic::OrderLinear;
    case Exchange::BybitInverse: return Topic::OrderInverse;
    case Exchange::BybitOption: return Topic::OrderOption;
    default: return std::nullopt;
  }
}

std::optional<Exchange> category_exchange(std::string_view category) {
  if (category == "spot") return Exchange::BybitSpot;
  if (category == "linear") return Exchange::BybitLinear;
  if (category == "inverse") return Exchange::BybitInverse;
  if (category == "option") return Exchange::BybitOption;
  return std::nullopt;
}

namespace {

OrderStatus unified_status(wm::OrderStatus s) {
  switch (s) {
    case wm::OrderStatus::Created:
    case wm::OrderStatus::New: return OrderStatus::Created;
    case wm::OrderStatus::Rejected: return OrderStatus::Rejected;
    case wm::OrderStatus::PartiallyFilled: return OrderStatus::PartiallyFilled;
    case wm::OrderStatus::PartiallyFilledCancelled: return OrderStatus::PartiallyFilledCancelled;
    case wm::OrderStatus::Filled: return OrderStatus::Filled;
    case wm::OrderStatus::Cancelled: return OrderStatus::Cancelled;
    case wm::OrderStatus::Untriggered: return OrderStatus::Untriggered;
    case wm::OrderStatus::Triggered: return OrderStatus::Triggered;
    case wm::OrderStatus::Deactivated: return OrderStatus::Deactivated;
    case wm::OrderStatus::Active: return OrderStatus::Active;
  }
  return OrderStatus::UselessStatus;
}

TimeInForce unified_time_in_force(wm::TimeInForce t) {
  switch (t) {
    case wm::TimeInForce::GTC: return TimeInForce::GTC;
    case wm::TimeInForce::IOC: return TimeInForce::IOC;
    case wm::TimeInForce::FOK: return TimeInForce::FOK;
    case wm::TimeInForce::PostOnly: return TimeInForce::PostOnly;
  }
  return TimeInForce::UNKNOWN;
}

Expected<DateTime> datetime_of(std::uint64_t ms, std::string_view field) {
  std::optional<DateTime> t;
  if (ms <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    t = qz_core::utils::time::get_datetime_from_millis(static_cast<std::int64_t>(ms));
  if (!t) return make_error(fmt::format("{} {} is out of range", field, ms));
  return *t;
}

}  // namespace

Expected<UnifiedOrderUpdate> convert_order_to_order_update(const PrivateOrder& order, const SymbolInfoMap& instruments) {
  auto fail = [&order](std::string why) {
    return make_error(fmt::format("Order {} ({} {}) cannot be converted: {}", order.order_id, order.category,
                                  order.symbol, why));
  };
  auto exchange = category_exchange(order.category);
  if (!exchange) return fail("unknown category");
  auto info = instruments.find(order.symbol);
  if (info == instruments.end()) return fail(fmt::format("no instrument {} on {}", order.symbol, *exchange));
  if (order.order_type == wm::OrderType::UNKNOWN) return fail("order type UNKNOWN");
  if (order.position_idx > 2) return fail(fmt::format("positionIdx {}", order.position_idx));

  UnifiedOrderUpdate u;
  if (*exchange == Exchange::BybitOption) {
    const auto& option = info->second.option_info;
    if (!option) return fail("the instrument has no option information");
    const auto expiry = entities::option_symbol::expiry_text(option->delivery_time,
                                                             entities::option_symbol::ExpiryFormat::DayMonthYear);
    u.symbol = CurrencyPair(info->second.symbol.base,
                            fmt::format("{}-{}-{}", expiry, num::plain(option->price),
                                        option->option_type == entities::OptionType::Call ? "C" : "P"));
  } else {
    u.symbol = info->second.symbol;
  }

  const double avg = order.avg_price.value_or(0.0);
  u.price = avg > 0.0 ? avg : order.price.value_or(0.0);
  u.order_type = order.order_type == wm::OrderType::Market ? OrderType::market() : OrderType::limit();
  u.side = order.side == wm::OrderSide::Buy ? OrderSide::Buy : OrderSide::Sell;
  u.time_in_force = unified_time_in_force(order.time_in_force);
  u.exchange_order_id = order.order_id;
  auto created = datetime_of(order.created_time, "createdTime");
  if (!created) return fail(created.error().display());
  u.order_time = *created;
  if (order.updated_time) {
    auto updated = datetime_of(*order.updated_time, "updatedTime");
    if (!updated) return fail(updated.error().display());
    u.updated_time = *updated;
  } else {
    u.updated_time = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  }

  double size = order.qty;
  if (*exchange == Exchange::BybitSpot && order.order_type == wm::OrderType::Market &&
      order.side == wm::OrderSide::Buy) {
    // A spot market buy is sized in the quote coin: turn it into base coin at the fill price.
    if (!(u.price > 0.0) || !std::isfinite(u.price)) return fail("a spot market buy without a price");
    size = round_with_precision(info->second.quantity_precision, order.qty / u.price);
  }
  u.size = size;
  u.filled_size = order.cum_exec_qty;
  u.remain_size = size - order.cum_exec_qty;
  u.client_order_id = order.order_link_id;
  u.status = unified_status(order.order_status);
  u.exchange = *exchange;
  u.is_reduce_only = order.reduce_only;
  u.is_hedge_mode = order.position_idx != 0;
  return u;
}

// ---- Instrument lists ----------------------------------------------------------------------

boost::asio::awaitable<Expected<std::shared_ptr<const SymbolInfoMap>>> InstrumentLists::fetch(Exchange exchange) {
  using Result = Expected<std::shared_ptr<const SymbolInfoMap>>;
  auto client = clients_->find(exchange);
  if (client == clients_->end())
    co_return Result(make_error(fmt::format("No rest client for {} to look its instruments up", exchange)));
  auto fetched = co_await client->second->unified_symbol_info(std::nullopt, std::nullopt);
  if (!fetched) co_return Result(std::unexpected(fetched.error().boxed()));
  auto list = std::make_shared<const SymbolInfoMap>(std::move(*fetched));
  {
    std::lock_guard lock(mutex_);
    lists_.insert_or_assign(exchange, list);
  }
  co_return Result(std::move(list));
}

boost::asio::awaitable<Expected<std::shared_ptr<const SymbolInfoMap>>> InstrumentLists::lookup(Exchange exchange,
                                                                                              std::string symbol) {
  using Result = Expected<std::shared_ptr<const SymbolInfoMap>>;
  std::shared_ptr<const SymbolInfoMap> kept;
  bool refetch = false;
  {
    std::lock_guard lock(mutex_);
    if (auto it = lists_.find(exchange); it != lists_.end()) kept = it->second;
    if (kept && !kept->contains(symbol)) refetch = refetched_.emplace(exchange, symbol).second;
  }
  if (kept && !refetch) co_return Result(std::move(kept));
  auto fetched = co_await fetch(exchange);
  co_return fetched;
}

}  // namespace maranthex::trader::exchange_trader
