// The error record of every exchange REST call, and the error of the venues' WebSocket
// clients and position listeners.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "qz-core/src/utils/error.hpp"
#include "qz-core/src/utils/withheld.hpp"

namespace qz_core::domain::exchanges::common {

struct ExchangeErrorType {
  enum class Kind : std::uint8_t {
    Unknown,
    Timeout,
    Send,
    RateLimit,
    OrderNotFound,
    OrderCompleted,
    InsufficientFunds,
    InvalidOrder,
    Authentication,
    ParsingError,
    ServiceUnavailable,
    UnviableParameter,
    // A request that can change an order went out (its bytes may have reached the venue) and
    // its reply was never read: the venue may have carried it out. Never sent again; the
    // caller finds out by looking (open orders, the order's status).
    UnknownOutcome,
  };
  Kind kind = Kind::Unknown;
  // For RateLimit: the time until the venue lifts the limit, where known; for ServiceUnavailable,
  // until the service is back, where its reply says (the historical-data service's 503).
  std::optional<std::chrono::nanoseconds> retry_after;

  static ExchangeErrorType rate_limit(std::optional<std::chrono::nanoseconds> wait = std::nullopt) {
    return {Kind::RateLimit, wait};
  }
  bool operator==(const ExchangeErrorType&) const = default;
  bool operator==(Kind k) const { return kind == k; }
  // "RateLimit(Some(1800s))", "Timeout", ...
  std::string debug() const;
};

struct ExchangeError {
  ExchangeErrorType error_type;
  std::string message;
  std::optional<std::int64_t> code;
  // The call was cancelled by its caller before its request left (while it waited for the
  // instrument list read again): nothing went to the venue. Not shown in any text.
  bool cancelled_unsent = false;

  ExchangeError() = default;
  ExchangeError(ExchangeErrorType type, std::string msg, std::optional<std::int64_t> c = std::nullopt)
      : error_type(std::move(type)), message(std::move(msg)), code(c) {}
  ExchangeError(ExchangeErrorType::Kind kind, std::string msg, std::optional<std::int64_t> c = std::nullopt)
      : error_type{kind, std::nullopt}, message(std::move(msg)), code(c) {}

  // Kind Send, no code, the boxed error's debug text as message.
  static ExchangeError send(const utils::Error& e) { return {ExchangeErrorType::Kind::Send, e.debug()}; }

  bool operator==(const ExchangeError&) const = default;
  // True when the venue may have carried the request out although the call failed.
  bool outcome_unknown() const { return error_type.kind == ExchangeErrorType::Kind::UnknownOutcome; }
  // "Type: <kind debug> Message: <message> Code <Some(n)|None>"
  std::string display() const;
  // ExchangeError { error_type: ..., message: "...", code: ... }
  std::string debug() const;
  // The boxed error carrying this record (message = display text, payload = the record).
  utils::Error boxed() const { return utils::Error(display(), *this); }
};

std::string_view kind_name(ExchangeErrorType::Kind k);

// A request a client refuses before sending it, as the venue would refuse it (a pair the market
// does not list, a quantity that is no number): the boxed error `text`, carrying an
// ExchangeError of kind InvalidOrder with the same message (callers tell the refusal by its kind).
inline utils::Error invalid_order(std::string text) {
  ExchangeError record(ExchangeErrorType::Kind::InvalidOrder, text);
  return utils::Error(std::move(text), std::move(record));
}

// The error with the credentials `withheld` written "***" in every text it carries: its messages
// and, for a boxed ExchangeError, the record's message (`utils::withheld`).
utils::Error masked(utils::Error e, const utils::withheld::Withheld& withheld);
ExchangeError masked(ExchangeError e, const utils::withheld::Withheld& withheld);

// What the caller of an operation whose outcome is unknown should look at, by the operation's
// name: "the order may have been placed: check open orders", "... cancelled ...", "the orders
// may have been cancelled: check open orders" (a cancel-all), "... changed ...", else "the
// request may have taken effect: check the account".
std::string_view outcome_effect(std::string_view operation);

// The failure of a call that may have changed orders whose request reached the venue and whose
// reply does not say what the venue did: kind UnknownOutcome, no code, "unknown outcome of
// <operation>: the venue answered <answer>; <outcome_effect(operation)>" (`answer`: "200 with no
// order id: {}", ...).
ExchangeError unknown_answer(std::string_view operation, std::string_view answer);

// True when `e` carries an ExchangeError of kind UnknownOutcome (wrapping keeps the record).
inline bool outcome_unknown(const utils::Error& e) {
  const auto* x = e.payload_as<ExchangeError>();
  return x && x->outcome_unknown();
}

// True when `e` carries an ExchangeError of a call cancelled before its request left.
inline bool cancelled_unsent(const utils::Error& e) {
  const auto* x = e.payload_as<ExchangeError>();
  return x && x->cancelled_unsent;
}

// The error of the WebSocket-based exchange operations (private clients, position listeners).
// It carries the error it wraps as a boxed error: the generic WebSocket client's error rides
// in its payload (`carried().payload_as<ExchangeClientError>()`).
class WebsocketError {
 public:
  enum class Kind : std::uint8_t {
    Websocket,        // "Websocket error: <socket error>"
    WebsocketClient,  // "Websocket client: <ExchangeClientError>"
    SerDe,            // "Serialization error: <error>"
    InvalidMessage,   // "Received a non-text message from the websocket stream"
    InvalidParams,    // "Invalid params: <text>"
    InitialBaseUrl,   // "Failed to construct base url: <text>" (e.g. an environment without a stream host)
    Unknown,          // "Unknown: <boxed error>"
  };

  WebsocketError(Kind kind, utils::Error carried) : kind_(kind), carried_(std::move(carried)) {}
  static WebsocketError unknown(std::string message) { return {Kind::Unknown, utils::Error(std::move(message))}; }
  static WebsocketError initial_base_url(std::string message) {
    return {Kind::InitialBaseUrl, utils::Error(std::move(message))};
  }

  Kind kind() const { return kind_; }
  const utils::Error& carried() const { return carried_; }
  std::string display() const;
  // WebsocketClient("Topic 'position' is already subscribed"), InvalidMessage, ...
  std::string debug() const;
  // The system's boxed error: the display text, carrying this error.
  utils::Error boxed() const { return utils::Error(display(), *this); }

 private:
  Kind kind_;
  utils::Error carried_;
};

}  // namespace qz_core::domain::exchanges::common
