// Mapping of Bybit error replies onto the exchange error taxonomy.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "qz-core/src/client/error_handler.hpp"
#include "qz-core/src/domain/exchanges/common.hpp"
#include "qz-exchanges/src/venue/body_errors.hpp"

namespace qz_exchanges::bybit::error {

using qz_core::domain::exchanges::common::ExchangeError;
using qz_core::domain::exchanges::common::ExchangeErrorType;

// The error body: a message under "msg"/"retMsg"/"ret_msg" and a code under
// "code"/"retCode"/"ret_code" (one spelling each; two spellings of one field are a duplicate).
struct ErrorBody {
  std::string msg;
  std::int64_t code = 0;
  bool operator==(const ErrorBody&) const = default;
};

// Reads the body; the error names what went wrong.
std::expected<ErrorBody, std::string> read_error_body(std::string_view body);

// The reply header that carries the moment (Unix milliseconds) at which a rate limit resets.
inline constexpr std::string_view kResetHeader = "X-Bapi-Limit-Reset-Timestamp";

// The check of the linear, inverse, option and copy-trading clients: no error for code 0,
// otherwise the mapped error. `reset_header` is the value of kResetHeader when the reply has
// one; `now` the current time. A rate-limit code with a usable header gives the wait; without
// the header it keeps the venue's code and message.
std::optional<ExchangeError> check_body(std::string_view body, std::optional<std::string_view> reset_header,
                                        std::chrono::system_clock::time_point now);

// The check of the spot and spot-margin clients: every non-zero code is Unknown.
std::optional<ExchangeError> check_body_plain(std::string_view body);

// The body checker of the linear, inverse, option and copy-trading transports. An HTTP 429
// keeps the wait of the reset header.
class ErrorHandlerBybit final : public qz_core::client::error_handler::ErrorHandler {
 public:
  std::optional<ExchangeError> check_error(const qz_core::client::rest::common::RestResponse& response) const override;
  std::optional<std::chrono::nanoseconds> rate_limit_wait(
      const qz_core::client::rest::common::RestResponse& response) const override;
};

// The body checker of the spot and spot-margin transports: every non-zero code is Unknown.
class ErrorHandlerBybitSpot final : public venue::BodyErrors {
 public:
  ErrorHandlerBybitSpot() : BodyErrors(&check_body_plain) {}
};

}  // namespace qz_exchanges::bybit::error
