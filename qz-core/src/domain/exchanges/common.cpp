/*
 * Turns exchange error records into their display and debug texts, blanks withheld credentials out
 * of them, and words the failure of a request whose outcome is unknown. Texts are built on demand
 * from the stored fields, but `boxed` copies the display text into the boxed error, so the same
 * message then exists twice and masking has to reach both copies.
 */
#include "qz-core/src/domain/exchanges/common.hpp"

#include "qz-core/src/utils/json.hpp"

namespace qz_core::domain::exchanges::common {

namespace dbg = utils::json::debug;

std::string_view kind_name(ExchangeErrorType::Kind k) {
  using K = ExchangeErrorType::Kind;
  // No default label, so a compiler with switch warnings on reports a new kind that has no name
  // here; the return below covers values outside the enumerators.
  switch (k) {
    case K::Unknown: return "Unknown";
    case K::Timeout: return "Timeout";
    case K::Send: return "Send";
    case K::RateLimit: return "RateLimit";
    case K::OrderNotFound: return "OrderNotFound";
    case K::OrderCompleted: return "OrderCompleted";
    case K::InsufficientFunds: return "InsufficientFunds";
    case K::InvalidOrder: return "InvalidOrder";
    case K::Authentication: return "Authentication";
    case K::ParsingError: return "ParsingError";
    case K::ServiceUnavailable: return "ServiceUnavailable";
    case K::UnviableParameter: return "UnviableParameter";
    case K::UnknownOutcome: return "UnknownOutcome";
  }
  return "Unknown";
}

ExchangeError masked(ExchangeError e, const utils::withheld::Withheld& withheld) {
  withheld.hide(e.message);
  return e;
}

utils::Error masked(utils::Error e, const utils::withheld::Withheld& withheld) {
  if (withheld.empty()) return e;
  e.edit_messages([&](const std::string& m) { return withheld.shown(m); });
  // Editing the messages leaves the payload's own copy untouched. The pointer form of any_cast
  // gives null for another payload type instead of throwing, and otherwise lets the record be
  // changed in place.
  if (auto* record = std::any_cast<ExchangeError>(&e.payload())) withheld.hide(record->message);
  return e;
}

// The order of the tests matters: "cancel_all_orders" also starts with "cancel", and
// "cancel_order" also contains "order", so a later test moved up would give the wrong advice. The
// views point to literals and stay valid.
std::string_view outcome_effect(std::string_view operation) {
  if (operation.starts_with("cancel_all")) return "the orders may have been cancelled: check open orders";
  if (operation.starts_with("cancel")) return "the order may have been cancelled: check open orders";
  if (operation.starts_with("replace") || operation.starts_with("amend"))
    return "the order may have been changed: check open orders";
  if (operation.find("order") != std::string_view::npos || operation.starts_with("close"))
    return "the order may have been placed: check open orders";
  return "the request may have taken effect: check the account";
}

ExchangeError unknown_answer(std::string_view operation, std::string_view answer) {
  return ExchangeError(ExchangeErrorType::Kind::UnknownOutcome, "unknown outcome of " + std::string(operation) +
                                                                    ": the venue answered " + std::string(answer) +
                                                                    "; " + std::string(outcome_effect(operation)));
}

std::string ExchangeErrorType::debug() const {
  std::string out(kind_name(kind));
  // Without a known wait this gives "RateLimit(None)"; a wait held by another kind is not shown.
  if (kind == Kind::RateLimit)
    out += "(" + dbg::opt(retry_after, [](auto d) { return dbg::duration(d); }) + ")";
  return out;
}

std::string ExchangeError::display() const {
  return "Type: " + error_type.debug() + " Message: " + message + " Code " +
         dbg::opt(code, [](std::int64_t c) { return std::to_string(c); });
}

std::string ExchangeError::debug() const {
  return "ExchangeError { error_type: " + error_type.debug() + ", message: " + dbg::str(message) +
         ", code: " + dbg::opt(code, [](std::int64_t c) { return std::to_string(c); }) + " }";
}

std::string WebsocketError::display() const {
  switch (kind_) {
    case Kind::Websocket: return "Websocket error: " + carried_.display();
    case Kind::WebsocketClient: return "Websocket client: " + carried_.display();
    case Kind::SerDe: return "Serialization error: " + carried_.display();
    // Fixed text: the carried error is left out here and in `debug`.
    case Kind::InvalidMessage: return "Received a non-text message from the websocket stream";
    case Kind::InvalidParams: return "Invalid params: " + carried_.display();
    case Kind::InitialBaseUrl: return "Failed to construct base url: " + carried_.display();
    case Kind::Unknown: return "Unknown: " + carried_.display();
  }
  return carried_.display();
}

std::string WebsocketError::debug() const {
  // Indexed by the numeric value of Kind, so the names must keep the enumerators' order and
  // number: Unknown is 6, the last of seven.
  static constexpr std::string_view kNames[] = {"Websocket",     "WebsocketClient", "SerDe", "InvalidMessage",
                                                "InvalidParams", "InitialBaseUrl",  "Unknown"};
  const auto name = kNames[static_cast<std::size_t>(kind_)];
  if (kind_ == Kind::InvalidMessage) return std::string(name);
  return std::string(name) + "(" + dbg::str(carried_.display()) + ")";
}

}  // namespace qz_core::domain::exchanges::common
