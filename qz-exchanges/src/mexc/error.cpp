#include "qz-exchanges/src/mexc/error.hpp"

#include "qz-core/src/utils/json.hpp"

namespace qz_exchanges::mexc::error {

namespace json = qz_core::utils::json;
using Kind = ExchangeErrorType::Kind;
using qz_core::client::error_handler::CodeKind;
using qz_core::client::error_handler::kind_of_code;

namespace {

// The contract codes MEXC documents, by kind; the first row that holds a code decides, so the
// single codes stand before the ranges around them.
constexpr CodeKind kContractCodes[] = {
    {401, Kind::Authentication},       // not logged in
    {402, Kind::Authentication},       // API key expired
    {406, Kind::Authentication},       // IP not on the key's list
    {602, Kind::Authentication},       // signature verification failed
    {701, Kind::Authentication, 704},  // the key lacks the permission
    {510, Kind::RateLimit},            // requests too frequent
    {501, Kind::ServiceUnavailable},   // system busy
    {513, Kind::UnviableParameter},    // request time outside the window
    {600, Kind::UnviableParameter, 601},
    {1001, Kind::InvalidOrder, 1002},  // contract missing or not activated
    {2005, Kind::InsufficientFunds},   // balance insufficient
    {2018, Kind::InsufficientFunds},   // beyond the available margin
    {2040, Kind::OrderNotFound},       // order does not exist
    {2041, Kind::OrderCompleted},      // order state cannot be cancelled
    {2001, Kind::InvalidOrder, 2035},
};

// MEXC's own spot codes; the others are read by the Binance table.
constexpr CodeKind kSpotCodes[] = {
    {700001, Kind::Authentication, 700003},  // key, signature, timestamp window
    {10072, Kind::Authentication},           // invalid access key
    {602, Kind::Authentication},             // signature verification failed
    {-2011, Kind::OrderNotFound},            // unknown order
    {-2013, Kind::OrderNotFound},            // order does not exist
    {10101, Kind::InsufficientFunds},
    {30004, Kind::InsufficientFunds},
    {30005, Kind::InsufficientFunds},
    {30002, Kind::InvalidOrder},  // below the smallest order value
};

}  // namespace

Kind contract_kind(std::int64_t code) { return kind_of_code(kContractCodes, code); }
Kind spot_kind(std::int64_t code) { return kind_of_code(kSpotCodes, code); }

std::optional<ExchangeError> check_contract_body(std::string_view body) {
  auto doc = json::parse(body);
  if (!doc || !doc->is_object()) return std::nullopt;
  const json::Value* success = doc->find("success");
  const json::Value* code = doc->find("code");
  std::optional<std::int64_t> number;
  if (code && code->is_number()) number = code->to_i64();
  const bool refused = (success && success->is_bool() && !success->as_bool()) || (number && *number != 0);
  if (!refused) return std::nullopt;
  std::string message;
  for (const char* key : {"message", "msg"})
    if (const json::Value* m = doc->find(key); m && m->is_string()) {
      message = m->as_string();
      break;
    }
  const Kind kind = number ? contract_kind(*number) : Kind::Unknown;
  if (kind == Kind::RateLimit) return ExchangeError(ExchangeErrorType::rate_limit(), std::move(message), number);
  return ExchangeError(kind, std::move(message), number);
}

std::optional<ExchangeError> ErrorHandlerMexcSpot::check_error(
    const qz_core::client::rest::common::RestResponse& response) const {
  auto e = binance_.check_error(response);
  if (e && e->code)
    if (const Kind own = spot_kind(*e->code); own != Kind::Unknown)
      e->error_type = ExchangeErrorType{own, std::nullopt};
  return e;
}

std::optional<std::chrono::nanoseconds> ErrorHandlerMexcSpot::rate_limit_wait(
    const qz_core::client::rest::common::RestResponse& response) const {
  return binance_.rate_limit_wait(response);
}

}  // namespace qz_exchanges::mexc::error
