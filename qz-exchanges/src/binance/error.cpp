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
constexpr CodeKind kCodes[] = {
    {-1014, Kind::OrderNotFound},
    {-2011, Kind::OrderNotFound},                  // "Unknown order sent."
    {-2013, Kind::OrderNotFound},                  // "Order does not exist."
    {-2019, Kind::InsufficientFunds, -2018},       // "Balance is insufficient.", "Margin is insufficient."
    {-2017, Kind::Authentication},
    {-2015, Kind::Authentication, -2014},
    {-4057, Kind::Authentication, -4056},
    {-1008, Kind::ServiceUnavailable, -1004},
    {-1106, Kind::UnviableParameter, -1101},
    {-1136, Kind::InvalidOrder, -1108},
};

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

namespace {

std::optional<ExchangeError> ip_ban(venue::BodyErrors::Exchange exchange,
                                    const venue::BodyErrors::RestResponse& response,
                                    const qz_core::client::error_handler::ErrorHandler& handler) {
  using qz_core::domain::exchanges::entities::Exchange;
  if (response.status != 418) return std::nullopt;
  if (exchange != Exchange::BinanceSpot && exchange != Exchange::BinanceLinear && exchange != Exchange::BinanceInverse)
    return std::nullopt;
  return qz_core::client::error_handler::rate_limited(response, handler, "IP banned by Binance");
}

}  // namespace

ErrorHandlerBinance::ErrorHandlerBinance() : BodyErrors(&check_body, &ip_ban) {}

}  // namespace qz_exchanges::binance::error
