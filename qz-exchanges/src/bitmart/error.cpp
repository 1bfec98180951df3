/*
 * Turns a Bitmart reply body into an exchange error, or into nothing when the body is a success or
 * not the venue's envelope. The code decides which, and the table gives the error its kind.
 */
#include "qz-exchanges/src/bitmart/error.hpp"

#include "qz-core/src/utils/deserializer.hpp"
#include "qz-core/src/utils/json.hpp"

namespace qz_exchanges::bitmart::error {

namespace json = qz_core::utils::json;
using qz_core::client::error_handler::CodeKind;
using qz_core::domain::exchanges::common::ExchangeError;
using Kind = qz_core::domain::exchanges::common::ExchangeErrorType::Kind;

namespace {

// Codes outside this table still become errors; only their kind is less specific.
constexpr CodeKind kBitmartCodes[] = {
    {30001, Kind::Authentication, 30012},  // X-BM-KEY, X-BM-SIGN, X-BM-TIMESTAMP missing or wrong; IP; key expired
    {30013, Kind::RateLimit},              // too many requests
    {30014, Kind::ServiceUnavailable},     // service unavailable
    {30016, Kind::ServiceUnavailable},     // service maintenance
    {30017, Kind::RateLimit},              // rejected under the current limiting rules
    {30019, Kind::Authentication},         // no permission for the operation
};

}  // namespace

std::span<const CodeKind> code_table() { return kBitmartCodes; }

std::optional<ExchangeError> ErrorHandlerBitmart::check_error(
    const qz_core::client::rest::common::RestResponse& response) const {
  auto doc = json::parse(response.content);
  if (!doc || !doc->is_object()) return std::nullopt;
  const json::Value* code_value = doc->find("code");
  if (!code_value) return std::nullopt;
  // Reads the code before comparing it, so the text "1000" is success just like the number, and
  // "30013" becomes a rate limit.
  auto code = qz_core::utils::deserializer::string_or_i64::deserialize(*code_value);
  if (!code) return std::nullopt;
  if (*code == kSuccess) return std::nullopt;
  std::string message;
  // The first key that holds a string wins. A "message" of another type falls through to "msg";
  // with neither, the error goes out with an empty text but keeps its code.
  for (const char* key : {"message", "msg"}) {
    const json::Value* m = doc->find(key);
    if (m && m->is_string()) {
      message = m->as_string();
      break;
    }
  }
  return ExchangeError(qz_core::client::error_handler::kind_of_code(kBitmartCodes, *code), std::move(message), *code);
}

}  // namespace qz_exchanges::bitmart::error
