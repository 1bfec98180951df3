// The venue's own word that a call which changes orders was carried out, where its reply holds
// no record the caller reads (a cancel-all); and the ids a cancellation's reply gives its order.
// The venue's refusals are the error handler's; a reply it lets through is a success only when
// it is the venue's success reply. Anything else (an HTML page under 200, `{}`, an empty or cut
// body) came after the request reached the venue, which may have acted on it: the call fails
// with kind UnknownOutcome, never as done.
//
//   auto sending = kit::send(endpoint, std::move(call));
//   co_return co_await venue::confirmed(std::move(sending), venue::SuccessReply::list(), "cancel_all_orders");
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qz-core/src/domain/exchanges/entities/order.hpp"
#include "qz-core/src/utils/json.hpp"
#include "qz-exchanges/src/venue/prelude.hpp"

namespace qz_exchanges::venue {

// The verdict a venue gives each order of a list reply (Gate.io's cancel-all: "succeeded" false,
// with its "label" and "message", for an order it did not cancel). A row without the flag is done.
struct RowVerdict {
  std::string_view flag;     // a boolean: false when the row's order was not done
  std::string_view id;       // the row's order id
  std::string_view label{};  // the venue's label and message of a row not done, where it gives them
  std::string_view message{};
};

// What the venue's success reply of a call looks like.
struct SuccessReply {
  enum class Shape : std::uint8_t {
    List,       // a JSON list of order objects (Gate.io, Binance spot: the cancelled orders)
    Code,       // an object whose `key` holds `code`, as a number or its text (KuCoin "200000")
    Flag,       // an object whose `key` holds true (MEXC's "success")
    NoContent,  // status 204, no body (Paradigm)
    Custom,     // what `accepts` says of the body's JSON value (`text` describes it)
  };
  Shape shape = Shape::List;
  std::string_view key{};
  std::int64_t code = 0;
  // List: the verdict of each row, where the venue gives one.
  const RowVerdict* rows = nullptr;
  bool (*accepts)(const json::Value&) = nullptr;
  std::string_view text{};

  static constexpr SuccessReply list() { return {Shape::List}; }
  static constexpr SuccessReply list_of(const RowVerdict& verdict) { return {Shape::List, {}, 0, &verdict}; }
  static constexpr SuccessReply code_of(std::string_view key, std::int64_t code) { return {Shape::Code, key, code}; }
  static constexpr SuccessReply flag(std::string_view key) { return {Shape::Flag, key}; }
  static constexpr SuccessReply no_content() { return {Shape::NoContent}; }
  static constexpr SuccessReply custom(bool (*accepts)(const json::Value&), std::string_view text) {
    return {Shape::Custom, {}, 0, nullptr, accepts, text};
  }

  bool matches(const RestResponse& reply) const;
  // "a JSON list of order objects", "\"code\": 200000", "\"success\": true", "status 204 without a
  // body", or the custom text
  std::string describe() const;
};

// True when `list` is a JSON list whose every element is an object with members (an order's
// record; an empty list included).
bool all_order_objects(const json::Value& list);

// The failure of a call whose request reached the venue and whose 2xx reply does not say what
// it did: kind UnknownOutcome, no code, "unknown outcome of <operation>: the venue answered
// <status> <what>: <the body, cut, or "an empty body">; <what to check>" (the effect text of
// `exchange_client::outcome_effect`).
qz_core::utils::Error unconfirmed(const RestResponse& reply, std::string_view operation, std::string_view what);

// Done when `reply` is `success`; otherwise `unconfirmed` ("without its success reply (<shape>)").
// A list whose rows carry the venue's verdict (`SuccessReply::list_of`) and say an order was not
// done fails with kind Unknown: "<operation>: the venue refused <n> of <m> orders: <id> (<label>:
// <message>), ..." (the orders named were not done; the others were).
Expected<void> confirm(const RestResponse& reply, const SuccessReply& success, std::string_view operation);

// The same for a call on its way: its failure is passed on unchanged.
awaitable<Expected<void>> confirmed(awaitable<Expected<RestResponse>> sending, SuccessReply success,
                                    std::string_view operation);

// The ids of the order a cancellation's reply names, for its unified order: each id the reply
// carries (`exchange`, `client`; nullopt only where the venue's reply has no such id: a field its
// documented reply carries is passed, "" where it is missing). Where the reply has no id of the
// kind the request used, the request's own stands in (the venue's success reply names no order:
// Bitmart's `data {}` and `{"result": true}`; or names it by its exchange id alone: Zoomex without
// "order_link_id"). An exchange id the reply carries that names no order (blank, 0 or below) makes
// the reply name no order: the client id is then none either. The unified adapter holds a
// cancellation done only when the id of the request's kind is the one asked for
// (`OrderId::named_by`), so a reply's id is never replaced by the request's.
struct CancelledIds {
  ent::ExchangeOrderId exchange;
  ent::ClientOrderId client;
};
CancelledIds cancelled_ids(const ent::OrderId& asked, std::optional<std::string> exchange = std::nullopt,
                           std::optional<std::string> client = std::nullopt);

// `order`, the unified order of a cancellation, with the ids its reply carries (cancelled_ids).
template <class R>
ent::UnifiedOrder<R> named_cancelled(ent::UnifiedOrder<R> order, const ent::OrderId& asked,
                                     std::optional<std::string> exchange, std::optional<std::string> client) {
  auto ids = cancelled_ids(asked, std::move(exchange), std::move(client));
  order.exchange_order_id = std::move(ids.exchange);
  order.client_order_id = std::move(ids.client);
  return order;
}

// The state a cancellation's reply gives the order by its status text (`cancel_state` beside a
// venue's reply record): one of `cancelled` (the venue's texts of a cancelled or cancel-accepted
// order) is Cancelled, one of `filled` Filled, any other text (or none) Other; its words are
// `<key> "<text>"` (`status "NEW"`), or `no <key>` where the reply gives none.
ent::CancelState cancel_state_of(const std::optional<std::string>& status, std::span<const std::string_view> cancelled,
                                 std::span<const std::string_view> filled, std::string_view key = "status");

// Of the ids a cancellation's reply lists as cancelled (KuCoin's `cancelledOrderIds`, not empty),
// the order's: the exchange order id asked for where listed, else the first (another order's).
std::string cancelled_among(const std::vector<std::string>& ids, const ent::OrderId& asked);

}  // namespace qz_exchanges::venue
