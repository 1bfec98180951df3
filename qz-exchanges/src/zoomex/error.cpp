/*
 * Turns Zoomex replies into an optional ExchangeError and works out how long a refused caller has
 * to wait. The body check and the wait lookup each parse the reply as an ErrorBody and share
 * wait_until for the reset moment, while the status check looks at the HTTP status alone. The
 * handler keeps no state of its own.
 */
#include "qz-exchanges/src/zoomex/error.hpp"

#include <algorithm>
#include <limits>

#include "qz-core/src/utils/json.hpp"

namespace qz_exchanges::zoomex::error {

namespace json = qz_core::utils::json;
using qz_core::domain::exchanges::common::ExchangeErrorType;
using Kind = ExchangeErrorType::Kind;

std::optional<std::chrono::nanoseconds> wait_until(std::int64_t reset_ms, std::chrono::system_clock::time_point now) {
  using std::chrono::milliseconds;
  using std::chrono::system_clock;
  // The bounds are whole milliseconds inside the clock's range. Checking against them first keeps
  // the conversion to a time_point below from overflowing on an extreme reset_ms.
  constexpr auto kMax = std::chrono::duration_cast<milliseconds>(system_clock::time_point::max().time_since_epoch());
  constexpr auto kMin = std::chrono::duration_cast<milliseconds>(system_clock::time_point::min().time_since_epoch());
  if (reset_ms > kMax.count() || reset_ms < kMin.count()) return std::nullopt;
  const auto reset = system_clock::time_point(milliseconds(reset_ms));
  // A reset equal to now also gives zero, so the wait is never negative. With now at 1000 ms, a
  // reset_ms of 1500 gives 500 ms, returned as 500000000 ns.
  if (reset <= now) return std::chrono::nanoseconds::zero();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(reset - now);
}

std::optional<ExchangeError> check_body(std::string_view body, std::chrono::system_clock::time_point now) {
  auto read = json::from_str<ErrorBody>(body);
  if (!read)
    return ExchangeError(Kind::ParsingError, "Unable to parse response.content: " + read.error().debug() + "\n" +
                                                 qz_core::client::rest::common::body_excerpt(body));
  if (read->ret_code == 0) return std::nullopt;
  // An absent ret_msg becomes an empty message, which cannot match the rate-limit text and so ends
  // as Unknown.
  const std::string message = read->ret_msg.value_or("");
  if (message == kTooManyVisits) {
    std::optional<std::chrono::nanoseconds> wait;
    // Without a reset moment, or with one the clock cannot hold, the refusal is still a rate
    // limit, only with no wait given.
    if (read->rate_limit_reset_ms) wait = wait_until(*read->rate_limit_reset_ms, now);
    return ExchangeError(ExchangeErrorType::rate_limit(wait), message, read->ret_code);
  }
  return ExchangeError(Kind::Unknown, message, read->ret_code);
}

std::optional<ExchangeError> ErrorHandlerZoomex::check_error(
    const qz_core::client::rest::common::RestResponse& response) const {
  return check_body(response.content, std::chrono::system_clock::now());
}

std::optional<ExchangeError> ErrorHandlerZoomex::status_refusal(
    qz_core::domain::exchanges::entities::Exchange, const qz_core::client::rest::common::RestResponse& response) const {
  if (response.status != 403) return std::nullopt;
  return ExchangeError(ExchangeErrorType::rate_limit(std::chrono::seconds(1800)),
                       "Your IP has been either temporarily banned by Zoomex.");
}

std::optional<std::chrono::nanoseconds> ErrorHandlerZoomex::rate_limit_wait(
    const qz_core::client::rest::common::RestResponse& response) const {
  // Neither the code nor the message is judged here, but a body lacking the required ret_code does
  // not read and so yields no wait.
  auto read = json::from_str<ErrorBody>(response.content);
  if (!read || !read->rate_limit_reset_ms) return std::nullopt;
  return wait_until(*read->rate_limit_reset_ms, std::chrono::system_clock::now());
}

}  // namespace qz_exchanges::zoomex::error
