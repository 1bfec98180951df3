// Zoomex reply bodies judged: the envelope's code and message, and the rate-limit refusal
// "Too many visits!" with the moment (Unix milliseconds) at which the limit resets.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qz-core/src/client/error_handler.hpp"
#include "qz-core/src/domain/exchanges/common.hpp"

namespace qz_exchanges::zoomex::error {

using qz_core::domain::exchanges::common::ExchangeError;

// The message of Zoomex's rate-limit refusal (compared exactly).
inline constexpr std::string_view kTooManyVisits = "Too many visits!";

// What the check reads of every reply: "ret_code" (required), "ret_msg" and
// "rate_limit_reset_ms" (optional: public replies carry no rate-limit fields).
struct ErrorBody {
  std::int64_t ret_code = 0;
  std::optional<std::string> ret_msg;
  std::optional<std::int64_t> rate_limit_reset_ms;
  bool operator==(const ErrorBody&) const = default;
};

// The wait until `reset_ms` (Unix milliseconds): none for a moment the clock cannot hold, zero
// for a moment already past.
std::optional<std::chrono::nanoseconds> wait_until(std::int64_t reset_ms, std::chrono::system_clock::time_point now);

// No error for ret_code 0; "Too many visits!" is a RateLimit with the venue's code and message
// and the wait until the reset moment; every other code is Unknown with the venue's code and
// message.
// A body that does not read is a ParsingError "Unable to parse response.content: <reader
// error>\n<body>".
std::optional<ExchangeError> check_body(std::string_view body, std::chrono::system_clock::time_point now);

// The body check of both Zoomex transports; an HTTP 429 takes its wait from the body's reset
// moment, and a 403 is a ban of the caller's IP: a rate limit of 30 minutes "Your IP has been
// either temporarily banned by Zoomex.", whatever the body.
class ErrorHandlerZoomex final : public qz_core::client::error_handler::ErrorHandler {
 public:
  std::optional<ExchangeError> check_error(const qz_core::client::rest::common::RestResponse& response) const override;
  std::optional<std::chrono::nanoseconds> rate_limit_wait(
      const qz_core::client::rest::common::RestResponse& response) const override;
  std::optional<ExchangeError> status_refusal(
      qz_core::domain::exchanges::entities::Exchange exchange,
      const qz_core::client::rest::common::RestResponse& response) const override;
};

}  // namespace qz_exchanges::zoomex::error

namespace qz_core::utils::json {
template <>
struct RecordInfo<qz_exchanges::zoomex::error::ErrorBody> {
  using R = qz_exchanges::zoomex::error::ErrorBody;
  static constexpr std::string_view type_name = "Error";
  static constexpr auto fields = std::make_tuple(field("ret_code", &R::ret_code), field("ret_msg", &R::ret_msg),
                                                 field("rate_limit_reset_ms", &R::rate_limit_reset_ms));
};
}  // namespace qz_core::utils::json
