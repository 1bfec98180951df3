/*
 * Turns a KuCoin reply into an ExchangeError, or into nothing when it shows no error. check_body
 * parses the code and message and hands them to map_code, which looks the code up in kCodes, while
 * access_limit goes by the HTTP status alone. ErrorHandlerKucoin passes both to BodyErrors and
 * adds no state of its own.
 */
#include "qz-exchanges/src/kucoin/error.hpp"

#include "qz-core/src/utils/deserializer.hpp"
#include "qz-core/src/utils/json.hpp"

namespace qz_exchanges::kucoin::error {
namespace {

// The part of a reply the check reads; "data" and other keys are skipped.
struct ErrorBody {
  std::int64_t code = 0;
  std::optional<std::string> msg;
};

}  // namespace
}  // namespace qz_exchanges::kucoin::error

template <>
struct qz_core::utils::json::RecordInfo<qz_exchanges::kucoin::error::ErrorBody> {
  using R = qz_exchanges::kucoin::error::ErrorBody;
  static constexpr std::string_view type_name = "Err";
  static constexpr auto fields =
      std::make_tuple(field<qz_core::utils::deserializer::StringOrI64>("code", &R::code), field("msg", &R::msg));
};

namespace qz_exchanges::kucoin::error {

using Kind = ExchangeErrorType::Kind;

namespace {

// Each row is first code, kind, last code, with both ends included: 400007 is still
// Authentication, while 400008 matches no row and becomes Unknown.
constexpr qz_core::client::error_handler::CodeKind kCodes[] = {
    {200001, Kind::InvalidOrder, 200003},
    {400001, Kind::Authentication, 400007},
};

}  // namespace

std::optional<ExchangeError> map_code(std::int64_t code, std::string msg) {
  // Must come before the lookup: 200000 lies just below the first row, so a success would
  // otherwise come out as an Unknown error.
  if (code == kSuccessCode) return std::nullopt;
  return ExchangeError(qz_core::client::error_handler::kind_of_code(kCodes, code), std::move(msg), code);
}

std::optional<ExchangeError> check_body(std::string_view body) {
  auto read = qz_core::utils::json::from_str<ErrorBody>(body);
  if (!read) return std::nullopt;
  // A reply without "msg" still yields an error for its code, with empty text.
  return map_code(read->code, read->msg.value_or(""));
}

namespace {

std::optional<ExchangeError> access_limit(venue::BodyErrors::Exchange, const venue::BodyErrors::RestResponse& response,
                                          const qz_core::client::error_handler::ErrorHandler&) {
  if (response.status != 403) return std::nullopt;
  return ExchangeError(ExchangeErrorType::rate_limit(), "The request is forbidden or Access limit breached in kucoin.");
}

}  // namespace

ErrorHandlerKucoin::ErrorHandlerKucoin() : BodyErrors(&check_body, &access_limit) {}

}  // namespace qz_exchanges::kucoin::error
