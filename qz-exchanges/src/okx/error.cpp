#include "qz-exchanges/src/okx/error.hpp"

#include "qz-core/src/utils/deserializer.hpp"
#include "qz-core/src/utils/json.hpp"

namespace qz_exchanges::okx::error {
namespace {

// The part of a reply the check reads; "data" and other keys are skipped.
struct ErrorBody {
  std::string msg;
  std::int64_t code = 0;
};

}  // namespace
}  // namespace qz_exchanges::okx::error

template <>
struct qz_core::utils::json::RecordInfo<qz_exchanges::okx::error::ErrorBody> {
  using R = qz_exchanges::okx::error::ErrorBody;
  static constexpr std::string_view type_name = "Error";
  static constexpr auto fields =
      std::make_tuple(field("msg", &R::msg), field<qz_core::utils::deserializer::StringOrI64>("code", &R::code));
};

namespace qz_exchanges::okx::error {

namespace json = qz_core::utils::json;
using Kind = ExchangeErrorType::Kind;

namespace {

using qz_core::client::error_handler::CodeKind;

// The codes OKX documents per kind (the first row that holds a code wins, so the single codes
// come before the ranges; ranges include both ends); 50011, the rate limit, is mapped apart.
// Every other code is Unknown.
constexpr CodeKind kCodes[] = {
    {51008, Kind::InsufficientFunds},  // "Order failed. Insufficient ... balance"
    {51119, Kind::InsufficientFunds},  // "Order failed. Insufficient balance"
    {51127, Kind::InsufficientFunds},  // "Available balance is 0"
    {51131, Kind::InsufficientFunds},  // "Insufficient balance"
    {52916, Kind::InsufficientFunds},
    {51603, Kind::OrderNotFound},  // "Order does not exist"
    {50100, Kind::Authentication, 50120},
    {51000, Kind::InvalidOrder, 51326},
};

}  // namespace

std::optional<ExchangeError> map_code(std::int64_t code, std::string msg) {
  if (code == 0) return std::nullopt;
  // The venue's words and code say which limit was hit.
  if (code == 50011) return ExchangeError(ExchangeErrorType::rate_limit(), std::move(msg), code);
  return ExchangeError(qz_core::client::error_handler::kind_of_code(kCodes, code), std::move(msg), code);
}

namespace {

// At least one order element of the reply carries its own status.
bool partial_failure(const json::Value& doc) {
  if (!doc.is_object()) return false;
  const auto* data = doc.find("data");
  if (data == nullptr || !data->is_array()) return false;
  for (const auto& e : data->as_array())
    if (e.is_object() && e.find("sCode") != nullptr) return true;
  return false;
}

}  // namespace

std::optional<ExchangeError> check_body(std::string_view body) {
  auto read = json::from_str<ErrorBody>(body);
  if (!read)
    return ExchangeError(Kind::ParsingError, "Unable to parse response.content: " + read.error().debug() + "\n" +
                                                 qz_core::client::rest::common::body_excerpt(body));
  if (read->code == 1 || read->code == 2)
    if (auto doc = json::parse(body); doc && partial_failure(*doc)) return std::nullopt;
  return map_code(read->code, std::move(read->msg));
}

}  // namespace qz_exchanges::okx::error
