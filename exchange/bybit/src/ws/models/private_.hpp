// The messages of Bybit's private stream (`private` is a C++ keyword, hence `private_`).
//
// Every text or binary frame decodes into one `Message`: an `Operation` (the venue's reply to
// a login, a subscription, an unsubscription or a heartbeat, selected by "op") or a
// `Response` (a push of order or execution records, selected by "topic"). The operation is
// tried first; a frame that is neither fails with the fixed text kUnmatched. Records keep the
// venue's camelCase keys, matched exactly; prices, quantities and times travel as strings.
//
// A push whose `data` holds an unreadable record still delivers its other records: the
// record is left out and its reason (naming the field) kept in `skipped`, for the reader's
// WARN. The envelope itself (id, creationTime, data being a list) must read.
//
// Venue spellings read beyond the documented forms: the order's `price` may be blank (the
// venue sends "" for market stop orders).
//
// The venue answers a login with either key style, {"ret_msg", "conn_id"} or {"retMsg",
// "connId"}; both are read.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "exchange/bybit/src/de.hpp"
#include "exchange/bybit/src/ws/models/mod.hpp"
#include "qz-core/src/utils/json.hpp"

namespace bybit::ws::models::private_ {

using de::Blank;

// ---- Records -------------------------------------------------------------------------------

// The venue's report of the current state of one order.
struct Order {
  std::string category;
  std::string order_id;
  std::string order_link_id;
  std::optional<std::string> is_leverage;
  std::string block_trade_id;
  std::string symbol;
  Blank<double> price;  // blank on market stop orders
  double qty = 0.0;
  OrderSide side = OrderSide::Buy;
  std::uint8_t position_idx = 0;
  OrderStatus order_status = OrderStatus::Created;
  std::string cancel_type;
  std::string reject_reason;
  Blank<double> avg_price;
  Blank<double> leaves_qty;
  Blank<double> leaves_value;
  double cum_exec_qty = 0.0;
  double cum_exec_value = 0.0;
  Blank<double> cum_exec_fee;
  TimeInForce time_in_force = TimeInForce::GTC;
  OrderType order_type = OrderType::Market;
  std::string stop_order_type;
  std::string order_iv;
  Blank<double> trigger_price;
  Blank<double> take_profit;
  Blank<double> stop_loss;
  std::string tp_trigger_by;
  std::string sl_trigger_by;
  std::uint8_t trigger_direction = 0;
  std::string trigger_by;
  Blank<double> last_price_on_created;
  bool reduce_only = false;
  bool close_on_trigger = false;
  std::string smp_type;
  std::uint8_t smp_group = 0;
  std::string smp_order_id;
  std::uint64_t created_time = 0;  // epoch milliseconds
  Blank<std::uint64_t> updated_time;
};

// The venue's report of one fill.
struct Execution {
  std::string category;
  std::string symbol;
  double exec_fee = 0.0;
  std::string exec_id;
  double exec_qty = 0.0;
  std::string exec_type;
  double exec_value = 0.0;
  double exec_price = 0.0;
  bool is_maker = false;
  double fee_rate = 0.0;
  std::string trade_iv;
  std::string mark_iv;
  std::string block_trade_id;
  Blank<double> mark_price;
  Blank<double> index_price;
  Blank<double> underlying_price;
  double leaves_qty = 0.0;
  std::string order_id;
  std::string order_link_id;
  double order_qty = 0.0;
  double order_price = 0.0;
  std::string order_type;
  std::string stop_order_type;
  std::string side;
  std::uint64_t exec_time = 0;
  Blank<std::uint64_t> is_leverage;
  Blank<double> closed_size;
  std::uint64_t seq = 0;
};

// ---- Topics --------------------------------------------------------------------------------

enum class Topic : std::uint8_t {
  Order,
  OrderSpot,
  OrderLinear,
  OrderInverse,
  OrderOption,
  Execution,
  ExecutionSpot,
  ExecutionLinear,
  ExecutionInverse,
  ExecutionOption,
};
// "order", "order.spot", ..., "execution.option": what a subscription carries.
std::string_view topic_text(Topic t);

// ---- Messages ------------------------------------------------------------------------------

// The fields of a reply to a login, subscription or unsubscription.
struct OperationReply {
  bool success = false;
  std::string ret_msg;
  std::string conn_id;
};

struct Operation {
  struct Authentication : OperationReply {};
  struct Heartbeat {
    std::vector<std::string> args;
    std::string conn_id;
  };
  struct Subscription : OperationReply {};
  struct Unsubscription : OperationReply {};

  std::variant<Authentication, Heartbeat, Subscription, Unsubscription> value;

  // Authentication { success: true, ret_msg: "", conn_id: "c1" } /
  // Heartbeat { args: ["1675418560633"], conn_id: "c1" }
  std::string debug() const;
};

struct Response {
  struct Order {
    std::string id;
    std::uint64_t creation_time = 0;  // epoch milliseconds
    std::vector<private_::Order> data;
    std::vector<std::string> skipped;  // why each left-out record did not read
  };
  struct Execution {
    std::string id;
    std::uint64_t creation_time = 0;
    std::vector<private_::Execution> data;
    std::vector<std::string> skipped;
  };

  std::variant<Order, Execution> value;

  // The reasons of the records left out of the push.
  const std::vector<std::string>& skipped() const;
};

struct Message {
  std::variant<Operation, Response> value;

  const Operation* operation() const { return std::get_if<Operation>(&value); }
  const Response* response() const { return std::get_if<Response>(&value); }
};

inline constexpr std::string_view kUnmatched = "data did not match any variant of untagged enum Message";

// Why a frame did not decode: kUnmatched, or the JSON reader's text for a frame that is not
// one well-formed JSON document.
struct DecodeError {
  std::string message;
  const std::string& display() const { return message; }
};

// A text frame's text, or a binary frame's bytes (UTF-8 JSON).
std::expected<Message, DecodeError> decode_text(std::string_view text);
std::expected<Message, DecodeError> decode_bytes(std::string_view bytes);
// A parsed document.
std::expected<Message, DecodeError> decode_value(const qz_core::utils::json::Value& document);

}  // namespace bybit::ws::models::private_

// ---- Record declarations -------------------------------------------------------------------
namespace qz_core::utils::json {

// The number forms of the private-stream records: S a number text, B a number text or blank.
struct BybitStreamFields {
  template <class T>
  using S = bybit::de::DeStr<T>;
  template <class T>
  using B = bybit::de::DeStrAcceptBlank<T>;
};

template <>
struct RecordInfo<bybit::ws::models::private_::Order> : BybitStreamFields {
  using R = bybit::ws::models::private_::Order;
  static constexpr std::string_view type_name = "Order";
  static constexpr auto fields = std::make_tuple(
      field("category", &R::category), field("orderId", &R::order_id), field("orderLinkId", &R::order_link_id),
      field("isLeverage", &R::is_leverage), field("blockTradeId", &R::block_trade_id), field("symbol", &R::symbol),
      field<B<double>>("price", &R::price), field<S<double>>("qty", &R::qty), field("side", &R::side),
      field("positionIdx", &R::position_idx), field("orderStatus", &R::order_status),
      field("cancelType", &R::cancel_type), field("rejectReason", &R::reject_reason),
      field<B<double>>("avgPrice", &R::avg_price), field<B<double>>("leavesQty", &R::leaves_qty),
      field<B<double>>("leavesValue", &R::leaves_value), field<S<double>>("cumExecQty", &R::cum_exec_qty),
      field<S<double>>("cumExecValue", &R::cum_exec_value), field<B<double>>("cumExecFee", &R::cum_exec_fee),
      field("timeInForce", &R::time_in_force), field("orderType", &R::order_type),
      field("stopOrderType", &R::stop_order_type), field("orderIv", &R::order_iv),
      field<B<double>>("triggerPrice", &R::trigger_price), field<B<double>>("takeProfit", &R::take_profit),
      field<B<double>>("stopLoss", &R::stop_loss), field("tpTriggerBy", &R::tp_trigger_by),
      field("slTriggerBy", &R::sl_trigger_by), field("triggerDirection", &R::trigger_direction),
      field("triggerBy", &R::trigger_by), field<B<double>>("lastPriceOnCreated", &R::last_price_on_created),
      field("reduceOnly", &R::reduce_only), field("closeOnTrigger", &R::close_on_trigger),
      field("smpType", &R::smp_type), field("smpGroup", &R::smp_group), field("smpOrderId", &R::smp_order_id),
      field<S<std::uint64_t>>("createdTime", &R::created_time),
      field<B<std::uint64_t>>("updatedTime", &R::updated_time));
};

template <>
struct RecordInfo<bybit::ws::models::private_::Execution> : BybitStreamFields {
  using R = bybit::ws::models::private_::Execution;
  static constexpr std::string_view type_name = "Execution";
  static constexpr auto fields = std::make_tuple(
      field("category", &R::category), field("symbol", &R::symbol), field<S<double>>("execFee", &R::exec_fee),
      field("execId", &R::exec_id), field<S<double>>("execQty", &R::exec_qty), field("execType", &R::exec_type),
      field<S<double>>("execValue", &R::exec_value), field<S<double>>("execPrice", &R::exec_price),
      field("isMaker", &R::is_maker), field<S<double>>("feeRate", &R::fee_rate), field("tradeIv", &R::trade_iv),
      field("markIv", &R::mark_iv), field("blockTradeId", &R::block_trade_id),
      field<B<double>>("markPrice", &R::mark_price), field<B<double>>("indexPrice", &R::index_price),
      field<B<double>>("underlyingPrice", &R::underlying_price), field<S<double>>("leavesQty", &R::leaves_qty),
      field("orderId", &R::order_id), field("orderLinkId", &R::order_link_id),
      field<S<double>>("orderQty", &R::order_qty), field<S<double>>("orderPrice", &R::order_price),
      field("orderType", &R::order_type), field("stopOrderType", &R::stop_order_type), field("side", &R::side),
      field<S<std::uint64_t>>("execTime", &R::exec_time),
      field<B<std::uint64_t>>("isLeverage", &R::is_leverage), field<B<double>>("closedSize", &R::closed_size),
      field("seq", &R::seq));
};

}  // namespace qz_core::utils::json
