#include "qz-exchanges/src/binance/error.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "qz-core/src/utils/json.hpp"

namespace qz_exchanges::binance::error {

namespace json = qz_core::utils::json;
using Kind = qz_core::domain::exchanges::common::ExchangeErrorType::Kind;
using qz_core::client::error_handler::CodeKind;
using qz_core::domain::exchanges::common::ExchangeErrorType;

namespace {

// The codes Binance documents per kind (ranges include both ends); -1003 and -1015, the rate
// limits, are mapped apart. Every other code is Unknown.
constexpr CodeKind kCodes[] = {
    {-1014, Kind::OrderNotFound},
    {-2017, Kind::Authentication},
    {-2015, Kind::Authentication, -2014},
    {-4057, Kind::Authentication, -4056},
    {-1008, Kind::ServiceUnavailable, -1004},
    {-1106, Kind::UnviableParameter, -1101},
    {-1136, Kind::InvalidOrder, -1108},
};

}  // namespace

ExchangeError map_code(std::int64_t code, std::string msg) {
  if (code == -1003 || code == -1015) return ExchangeError(ExchangeErrorType::rate_limit(), "TOO_MANY_REQUETS", -1003);
  return ExchangeError(qz_core::client::error_handler::kind_of_code(kCodes, code), std::move(msg), code);
}

std::optional<ExchangeError> check_body(std::string_view body) {
  auto read = json::from_str<Error>(body);
  if (!read) return std::nullopt;
  // Some operations (cancelling all open orders) are confirmed with a code and a message.
  if (std::ranges::find(kConfirmationCodes, read->code) != std::end(kConfirmationCodes)) return std::nullopt;
  return map_code(read->code, std::move(read->msg));
}

std::optional<ExchangeError> ErrorHandlerBinance::check_error(
    const qz_core::client::rest::common::RestResponse& response) const {
  return check_body(response.content);
}

std::optional<std::chrono::nanoseconds> ErrorHandlerBinance::rate_limit_wait(
    const qz_core::client::rest::common::RestResponse& response) const {
  auto header = response.header.get("Retry-After");
  if (!header) return std::nullopt;
  std::uint64_t seconds = 0;
  auto [end, ec] = std::from_chars(header->data(), header->data() + header->size(), seconds);
  if (header->empty() || ec != std::errc() || end != header->data() + header->size() || seconds > 86400)
    return std::nullopt;
  return std::chrono::seconds(seconds);
}

}  // namespace qz_exchanges::binance::error
