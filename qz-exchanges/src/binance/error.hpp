// Mapping of Binance error bodies onto the exchange error taxonomy: one table for every
// Binance market (spot, spot margin, USD-M, COIN-M, options).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qz-core/src/client/error_handler.hpp"
#include "qz-core/src/domain/exchanges/common.hpp"
#include "qz-exchanges/src/venue/body_errors.hpp"

namespace qz_exchanges::binance::error {

using qz_core::domain::exchanges::common::ExchangeError;

// The error body {"code": <integer>, "msg": <string>} (other members ignored; also the array
// form [msg, code]).
struct Error {
  std::string msg;
  std::int64_t code = 0;
  bool operator==(const Error&) const = default;
};

// The codes of a {code, msg} body that confirms success: 200 from the futures markets ("The
// operation of cancel all open order is done."), 0 from the options market ("success"). Every
// Binance error code is negative.
inline constexpr std::int64_t kConfirmationCodes[] = {0, 200};

// The error a body reports: none when the body does not read as an Error (a reply record, a
// list, an empty or non-JSON body) or is a confirmation; otherwise the mapped error.
std::optional<ExchangeError> check_body(std::string_view body);

// The mapped error of one Binance code and message.
ExchangeError map_code(std::int64_t code, std::string msg);

class ErrorHandlerBinance final : public venue::BodyErrors {
 public:
  // check_body; a 418 to the spot, USD-M or COIN-M market is an IP ban: a rate limit "IP banned
  // by Binance", with the reply's wait and the venue's code and words. The "Retry-After" seconds
  // of a 418 or 429 reply are the base handler's wait.
  ErrorHandlerBinance();
};

}  // namespace qz_exchanges::binance::error

namespace qz_core::utils::json {
template <>
struct RecordInfo<qz_exchanges::binance::error::Error> {
  using T = qz_exchanges::binance::error::Error;
  static constexpr std::string_view type_name = "Error";
  static constexpr auto fields = std::make_tuple(field("msg", &T::msg), field("code", &T::code));
};
}  // namespace qz_core::utils::json
