/*
 * Decides whether a venue's reply proves that an order operation was done, and turns anything less
 * into an error. A sent request is awaited, its reply is compared with the success shape the venue
 * declares, and for a list with row verdicts the rows are then read again for orders the venue
 * refused. The remaining functions interpret cancel replies: which ids they speak of and what
 * state a status text means.
 */
#include "qz-exchanges/src/venue/confirm.hpp"

#include "qz-core/src/client/rest/exchange_client.hpp"
#include "qz-core/src/domain/exchanges/common.hpp"
#include "qz-core/src/utils/deserializer.hpp"
#include "qz-core/src/utils/json.hpp"

#include <algorithm>
#include <optional>
#include <vector>

namespace qz_exchanges::venue {

using qz_core::domain::exchanges::common::ExchangeError;
using qz_core::domain::exchanges::common::ExchangeErrorType;

// An empty list passes, while a single empty object or non-object row fails the whole list.
bool all_order_objects(const json::Value& list) {
  if (!list.is_array()) return false;
  for (const json::Value& row : list.as_array())
    if (!row.is_object() || row.as_object().empty()) return false;
  return true;
}

namespace {

// The rows whose verdict says their order was not done; nothing when a verdict is not a boolean
// (the reply is then not the venue's success reply).
std::optional<std::vector<const json::Value*>> refused_rows(const json::Value& list, const RowVerdict& verdict) {
  // The pointers refer to rows inside the list, so the parsed document must outlive the result.
  // The list must already be known to be an array.
  std::vector<const json::Value*> refused;
  for (const json::Value& row : list.as_array()) {
    const json::Value* flag = row.find(verdict.flag);
    // A row without the flag counts as not refused; only an explicit false puts it among the
    // refused.
    if (!flag) continue;
    if (!flag->is_bool()) return std::nullopt;
    if (!flag->as_bool()) refused.push_back(&row);
  }
  return refused;
}

std::string verdict_text(const json::Value* v) {
  if (!v || v->is_null()) return "";
  return v->is_string() ? v->as_string() : json::serialize(*v);
}

// With one refused row of three, id 42, label "E1" and message "too late", the text for operation
// "cancel" is: cancel: the venue refused 1 of 3 orders: 42 (E1: too late). The colon appears only
// when both label and message have text, and the parentheses only when at least one does.
qz_core::utils::Error row_refusal(std::string_view operation, const RowVerdict& verdict,
                              const std::vector<const json::Value*>& refused, std::size_t count) {
  std::string message = std::string(operation) + ": the venue refused " + std::to_string(refused.size()) + " of " +
                        std::to_string(count) + " orders: ";
  for (std::size_t i = 0; i < refused.size(); ++i) {
    const json::Value& row = *refused[i];
    if (i > 0) message += ", ";
    message += verdict_text(row.find(verdict.id));
    std::string label = verdict.label.empty() ? std::string() : verdict_text(row.find(verdict.label));
    std::string words = verdict.message.empty() ? std::string() : verdict_text(row.find(verdict.message));
    if (!label.empty() && !words.empty()) label += ": ";
    label += words;
    if (!label.empty()) message += " (" + label + ")";
  }
  return ExchangeError(ExchangeErrorType::Kind::Unknown, std::move(message)).boxed();
}

}  // namespace

bool SuccessReply::matches(const RestResponse& reply) const {
  if (reply.status < 200 || reply.status > 299) return false;
  // This shape is settled before parsing, since an empty body is not valid JSON and would fail
  // below.
  if (shape == Shape::NoContent) return reply.status == 204 && reply.content.empty();
  auto doc = json::parse(reply.content);
  if (!doc) return false;
  if (shape == Shape::Custom) return accepts(*doc);
  // Rows flagged false still match here, because the reply has the right form; confirm reports
  // them afterwards. Only a flag that is not a boolean makes the list no match.
  if (shape == Shape::List) return all_order_objects(*doc) && (!rows || refused_rows(*doc, *rows));
  if (!doc->is_object()) return false;
  const json::Value* value = doc->find(key);
  if (!value) return false;
  // The member must be the JSON boolean true; the text "true" does not match.
  if (shape == Shape::Flag) return value->is_bool() && value->as_bool();
  auto number = qz_core::utils::deserializer::string_or_i64::deserialize(*value);
  return number && *number == code;
}

std::string SuccessReply::describe() const {
  switch (shape) {
    case Shape::List: return "a JSON list of order objects";
    case Shape::Code: return "\"" + std::string(key) + "\": " + std::to_string(code);
    case Shape::Flag: return "\"" + std::string(key) + "\": true";
    case Shape::NoContent: return "status 204 without a body";
    case Shape::Custom: return std::string(text);
  }
  return "";
}

qz_core::utils::Error unconfirmed(const RestResponse& reply, std::string_view operation, std::string_view what) {
  return qz_core::client::rest::exchange_client::unknown_reply(reply, operation, what).boxed();
}

// Two different failures come out of here: a reply of the wrong form is unconfirmed, so the
// outcome is unknown, while a well-formed list with refused rows names the orders that were not
// done.
Expected<void> confirm(const RestResponse& reply, const SuccessReply& success, std::string_view operation) {
  if (!success.matches(reply))
    return std::unexpected(unconfirmed(reply, operation, "without its success reply (" + success.describe() + ")"));
  if (success.shape == SuccessReply::Shape::List && success.rows) {
    // The second parse and the flags need no check of their own, since matches has just accepted
    // the same content with the same rows.
    auto doc = json::parse(reply.content);
    auto refused = refused_rows(*doc, *success.rows);
    if (!refused->empty())
      return std::unexpected(qz_core::domain::exchanges::common::masked(
          row_refusal(operation, *success.rows, *refused, doc->as_array().size()), reply.withheld));
  }
  return {};
}

CancelledIds cancelled_ids(const ent::OrderId& asked, std::optional<std::string> exchange,
                           std::optional<std::string> client) {
  CancelledIds ids{ent::ExchangeOrderId(exchange.value_or("")), ent::ClientOrderId(client.value_or(""))};
  // When the reply gives an exchange id that names no order, the client id is cleared too and
  // nothing is filled in from the request, so the result does not claim the asked order.
  if (exchange && !ids.exchange.names_an_order()) {
    ids.client = {};
    return ids;
  }
  // An id the reply leaves out is taken from the request: asked by client id "c1" and answered
  // with exchange id "77" alone, the result holds both.
  if (const auto* id = asked.exchange_id(); id && !exchange) ids.exchange = *id;
  if (const auto* id = asked.client_id(); id && !client) ids.client = *id;
  return ids;
}

// The comparison is exact, including case, and the cancelled list is searched first, so a status
// in both lists means cancelled. A missing or unlisted status gives Other with words that tell
// which.
ent::CancelState cancel_state_of(const std::optional<std::string>& status, std::span<const std::string_view> cancelled,
                                 std::span<const std::string_view> filled, std::string_view key) {
  if (!status) return {ent::CancelState::Kind::Other, "no " + std::string(key)};
  std::string words = std::string(key) + " " + json::debug::str(*status);
  if (std::ranges::find(cancelled, *status) != cancelled.end()) return {ent::CancelState::Kind::Cancelled, words};
  if (std::ranges::find(filled, *status) != filled.end()) return {ent::CancelState::Kind::Filled, words};
  return {ent::CancelState::Kind::Other, std::move(words)};
}

// The list must not be empty. With ids "5" and "7", asking for exchange id "7" gives "7"; asking
// for "9", or by client id only, falls back to the first, "5".
std::string cancelled_among(const std::vector<std::string>& ids, const ent::OrderId& asked) {
  if (const auto* id = asked.exchange_id())
    if (std::ranges::find(ids, id->value) != ids.end()) return id->value;
  return ids.front();
}

// An error in sending is passed on unchanged, without a look at the success shape. The operation
// text is a view read after the await, so it must outlive the request.
awaitable<Expected<void>> confirmed(awaitable<Expected<RestResponse>> sending, SuccessReply success,
                                    std::string_view operation) {
  auto sent = co_await std::move(sending);
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  co_return confirm(*sent, success, operation);
}

}  // namespace qz_exchanges::venue
