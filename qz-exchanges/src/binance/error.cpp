#include "qz-exchanges/src/binance/error.hpp"

#include <algorithm>
#include <array>

#include "qz-core/src/utils/json.hpp"

namespace qz_exchanges::binance::error {

namespace json = qz_core::utils::json;
using Kind = qz_core::domain::exchanges::common::ExchangeErrorType::Kind;
using qz_core::client::error_handler::CodeKind;
using qz_core::domain::exchanges::common::ExchangeErrorType;

namespace {

// The codes Binance documents per kind (ranges include both ends); -1003 and -1015, the rate
// limits, are mapped apart. Every other code is Unknown.
constexpr auto kCodes = [] {
  std::array<CodeKind, 50> t{};
  std::size_t n = 0;
  auto add = [&](std::int64_t from, std::int64_t to, Kind kind) {
    for (std::int64_t c = from; c <= to; ++c) t[n++] = CodeKind{c, kind};
  };
  add(-1014, -1014, Kind::OrderNotFound);
  add(-2011, -2011, Kind::OrderNotFound);      // "Unknown order sent."
  add(-2013, -2013, Kind::OrderNotFound);      // "Order does not exist."
  add(-2019, -2018, Kind::InsufficientFunds);  // "Balance is insufficient.", "Margin is insufficient."
  add(-2017, -2017, Kind::Authentication);
  add(-2015, -2014, Kind::Authentication);
  add(-4057, -4056, Kind::Authentication);
  add(-1008, -1004, Kind::ServiceUnavailable);
  add(-1106, -1101, Kind::UnviableParameter);
  add(-1136, -1108, Kind::InvalidOrder);
  return t;
}();

}  // namespace

ExchangeError map_code(std::int64_t code, std::string msg) {
  // The venue's words and code say which limit was hit and until when an IP ban lasts.
  if (code == -1003 || code == -1015) return ExchangeError(ExchangeErrorType::rate_limit(), std::move(msg), code);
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

}  // namespace qz_exchanges::binance::error
