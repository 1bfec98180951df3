// Error mapping of REST replies.
//
// `ErrorHandler` is the venue's reader of error bodies (one per connector). The REST client
// wraps it in an `ExchangeErrorHandler`, which adds the status rules common to all venues,
// the account label of the logs, and writes the request, response and error log records
// (target "qz_core::domain::exchanges::common").
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qz-core/src/client/rest/common.hpp"
#include "qz-core/src/domain/exchanges/common.hpp"
#include "qz-core/src/domain/exchanges/entities/mod.hpp"

namespace qz_core::client::error_handler {

using domain::exchanges::common::ExchangeError;
using domain::exchanges::common::ExchangeErrorType;
using domain::exchanges::entities::Exchange;
using rest::common::RestResponse;

inline constexpr std::string_view kLogTarget = "qz_core::domain::exchanges::common";

class ErrorHandler {
 public:
  virtual ~ErrorHandler() = default;
  // The error the body reports, or nothing when it reports success (or is not the venue's
  // error record). Any status reaches it that no status rule took.
  virtual std::optional<ExchangeError> check_error(const RestResponse& response) const = 0;
  // The wait until the venue lifts a rate limit, read from the reply's headers (HTTP 418 and
  // 429 keep it); none when the reply does not tell. By default the "Retry-After" seconds.
  virtual std::optional<std::chrono::nanoseconds> rate_limit_wait(const RestResponse& response) const;
  // The venue's own words in a refusal body, as a rate-limit status (418, 429) keeps them: its
  // code and message. By default `check_error`'s reading when it carries the venue's code (a body
  // the handler cannot read, which it may answer with a parsing error, adds nothing); a venue
  // that names errors by label (Gate.io) gives its label and message.
  virtual std::optional<ExchangeError> refusal_text(const RestResponse& response) const;
  // The venue's own reading of an error status, before the status rules every venue shares: a
  // status the venue gives a meaning of its own (KuCoin's 403 is an access limit, Zoomex's a ban,
  // Binance's 418 an IP ban). By default none.
  virtual std::optional<ExchangeError> status_refusal(Exchange exchange, const RestResponse& response) const;
  // Whether the body is judged before the status rules: a venue whose error record carries its
  // own code under any status (Bitmart: 401 with code 30005) answers true, so the refusal keeps
  // the venue's code and message; a body that is no error record still meets the status rules.
  // A 429 is never judged body first: it is a rate limit whatever its code (the status rule keeps
  // the code and message).
  virtual bool body_first(std::uint16_t /*status*/) const { return false; }
};

// One row of a venue's error-code table: one code, or the codes from `code` through `through`
// (both ends included).
struct CodeKind {
  std::int64_t code;
  ExchangeErrorType::Kind kind;
  std::optional<std::int64_t> through = std::nullopt;
};
// The "Retry-After" header of a reply as a wait: whole seconds (0 to one day); none when the
// header is missing or is not such a number.
std::optional<std::chrono::nanoseconds> retry_after(const RestResponse& response);
// The same of the header's value (none: no header).
std::optional<std::chrono::nanoseconds> retry_after_header(std::optional<std::string_view> header);

// The kind the table gives a venue code (the first row that holds it); Unknown for a code it
// does not list.
ExchangeErrorType::Kind kind_of_code(std::span<const CodeKind> table, std::int64_t code);

// One row of a venue's table of error labels (venues that name errors by text: Gate.io's
// "ORDER_NOT_FOUND").
struct LabelKind {
  std::string_view label;
  ExchangeErrorType::Kind kind;
};
// The kind the table gives a label (compared exactly); Unknown for a label it does not list.
ExchangeErrorType::Kind kind_of_label(std::span<const LabelKind> table, std::string_view label);

// A handler that never finds an error in a body.
class NoBodyErrors final : public ErrorHandler {
 public:
  std::optional<ExchangeError> check_error(const RestResponse&) const override { return std::nullopt; }
};

class ExchangeErrorHandler {
 public:
  ExchangeErrorHandler(std::string exchange_account_id, Exchange exchange, std::shared_ptr<const ErrorHandler> handler,
                       bool empty_body_is_success = false);

  // Status rules, then the venue handler (first where it asks: `body_first`), then the 4xx/5xx
  // fallback (an unrecognised error status is an `Unknown` error with the status and the cut
  // body, never a success). Records each error once, at DEBUG: the caller returns (raises) it.
  std::optional<ExchangeError> get_rest_error(const RestResponse& response, std::string_view params,
                                              std::string_view request_id) const;

  // "REQUEST: [op] on acct, with body: .., uri: /path, request_id: id at 123" (INFO).
  void request_log(std::string_view operation, std::string_view request_id, std::int64_t start_ns,
                   std::string_view body, std::string_view path) const;
  // "RESPONSE: [op] on acct, status: .., | params .., request_id: id at now took dns" (INFO).
  // Values of the masked JSON members (listen keys, tokens) are shown as "***".
  void response_log(std::string_view operation, std::string_view params, const RestResponse& response,
                    std::string_view request_id, std::int64_t start_ns) const;

  const std::string& exchange_account_id() const { return exchange_account_id_; }
  Exchange exchange() const { return exchange_; }
  bool empty_body_is_success() const { return empty_body_is_success_; }

  std::string debug() const { return "ExchangeErrorHandler"; }

 private:
  std::string exchange_account_id_;
  Exchange exchange_;
  std::shared_ptr<const ErrorHandler> handler_;
  bool empty_body_is_success_;
  // JSON member names whose string values are masked in response logs: "listenKey",
  // "listen_key", "token", "secret", "passphrase", "signature", "password".
  std::vector<std::string> masked_fields_;
};

// The status rules alone (no logging): the venue handler's `status_refusal` first, then the
// rules every venue shares. 401 is `Authentication` (with the venue's code and message where its
// body tells them: `refusal_text`, else the body); a rate-limit status (429) takes its wait from
// the venue handler and the venue's code and message from its error body (`rate_limited`); 503
// and 504 are `ServiceUnavailable`, and so is a 5xx whose body is no JSON ("Server error
// <status>: <body>").
std::optional<ExchangeError> status_rule(std::uint16_t status, Exchange exchange, const RestResponse& response,
                                         const ErrorHandler& handler);
// A rate-limit refusal: the handler's wait (`rate_limit_wait`), and the venue's code and message
// where its body tells them (`refusal_text`), the message after `prefix` and ": ".
ExchangeError rate_limited(const RestResponse& response, const ErrorHandler& handler, std::string prefix);
// "Response has an error ..." log text of an error record.
std::string error_log_text(const ExchangeError& error, std::string_view account, std::string_view request_id,
                           std::string_view params, const RestResponse& response);
// `content` with the string values of the named JSON members replaced by "***".
std::string mask_json_fields(std::string_view content, const std::vector<std::string>& names);
// The current UTC time in nanoseconds since the epoch.
std::int64_t now_ns();

}  // namespace qz_core::client::error_handler
