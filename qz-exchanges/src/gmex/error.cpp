/*
 * Decides from a reply's JSON body whether GMEX refused the request, and builds the error from its
 * code and message.
 */
#include "qz-exchanges/src/gmex/error.hpp"

#include "qz-core/src/utils/json.hpp"

namespace qz_exchanges::gmex::error {

namespace json = qz_core::utils::json;
using qz_core::domain::exchanges::common::ExchangeErrorType;

std::optional<ExchangeError> check_body(std::string_view body) {
  auto doc = json::parse(body);
  if (!doc || !doc->is_object()) return std::nullopt;
  const json::Value* code = doc->find("code");
  if (!code || code->is_null()) return std::nullopt;
  // Stays empty for a code that gives no number, such as the text "ERR"; that still counts as a
  // refusal, only without a number.
  std::optional<std::int64_t> number;
  if (code->is_number()) number = code->to_i64();
  else if (code->is_string()) number = json::number::parse_decimal(code->as_string()).transform([](double d) {
    return static_cast<std::int64_t>(d);
  });
  if (number && *number == 0) return std::nullopt;
  std::string message;
  if (const json::Value* m = doc->find("message"); m && m->is_string()) message = m->as_string();
  // "msg" is the fallback when "message" is missing, empty or not a text.
  if (message.empty())
    if (const json::Value* m = doc->find("msg"); m && m->is_string()) message = m->as_string();
  return ExchangeError(ExchangeErrorType::Kind::Unknown, std::move(message), number);
}

}  // namespace qz_exchanges::gmex::error
