#include "qz-exchanges/src/paradigm/error.hpp"

#include "qz-core/src/utils/json.hpp"

namespace qz_exchanges::paradigm::error {

namespace json = qz_core::utils::json;
using Kind = qz_core::domain::exchanges::common::ExchangeErrorType::Kind;
using qz_core::client::error_handler::CodeKind;
using qz_core::client::error_handler::kind_of_code;

namespace {

constexpr CodeKind kCodes[] = {
    {4003, Kind::OrderCompleted},  // the order was already taken
};

}  // namespace

std::optional<ExchangeError> check_reply(const qz_core::client::rest::common::RestResponse& response) {
  if (response.status < 400 || response.status >= 500) return std::nullopt;
  auto doc = json::parse(response.content);
  if (!doc || !doc->is_object()) return std::nullopt;  // the status fallback reports it
  std::optional<std::int64_t> code;
  if (const json::Value* c = doc->find("code"); c && c->is_number()) code = c->to_i64();
  std::string message;
  if (const json::Value* m = doc->find("message"); m && m->is_string()) message = m->as_string();
  if (!code && message.empty()) return std::nullopt;
  Kind kind = code ? kind_of_code(kCodes, *code) : Kind::Unknown;
  if (kind == Kind::Unknown && response.status == 403) kind = Kind::Authentication;
  if (kind == Kind::Unknown && response.status == 404) kind = Kind::OrderNotFound;
  return ExchangeError(kind, std::move(message), code);
}

}  // namespace qz_exchanges::paradigm::error
