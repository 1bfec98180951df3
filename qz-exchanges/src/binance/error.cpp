#include "qz-exchanges/src/binance/error.hpp"

#include "qz-core/src/utils/json.hpp"

namespace qz_exchanges::binance::error {

namespace json = qz_core::utils::json;
using Kind = qz_core::domain::exchanges::common::ExchangeErrorType::Kind;
using qz_core::domain::exchanges::common::ExchangeErrorType;

ExchangeError map_code(std::int64_t code, std::string msg) {
  auto within = [code](std::int64_t lo, std::int64_t hi) { return lo <= code && code <= hi; };
  if (code == -1003 || code == -1015) return ExchangeError(ExchangeErrorType::rate_limit(), "TOO_MANY_REQUETS", -1003);
  if (code == -1014) return ExchangeError(Kind::OrderNotFound, std::move(msg), code);
  if (code == -1000) return ExchangeError(Kind::Unknown, std::move(msg), code);
  if (code == -2017 || code == -2015 || code == -2014 || code == -4057 || code == -4056)
    return ExchangeError(Kind::Authentication, std::move(msg), code);
  if (within(-1008, -1004)) return ExchangeError(Kind::ServiceUnavailable, std::move(msg), code);
  if (within(-1106, -1101)) return ExchangeError(Kind::UnviableParameter, std::move(msg), code);
  if (within(-1136, -1108)) return ExchangeError(Kind::InvalidOrder, std::move(msg), code);
  return ExchangeError(Kind::Unknown, std::move(msg), code);
}

std::optional<ExchangeError> check_body(std::string_view body) {
  auto read = json::from_str<Error>(body);
  if (!read) return std::nullopt;
  // The futures markets confirm some operations (cancelling all open orders) with code 200.
  if (read->code == kConfirmationCode) return std::nullopt;
  return map_code(read->code, std::move(read->msg));
}

std::optional<ExchangeError> ErrorHandlerBinance::check_error(
    const qz_core::client::rest::common::RestResponse& response) const {
  return check_body(response.content);
}

}  // namespace qz_exchanges::binance::error
