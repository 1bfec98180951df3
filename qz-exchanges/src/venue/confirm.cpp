#include "qz-exchanges/src/venue/confirm.hpp"

#include "qz-core/src/client/rest/exchange_client.hpp"
#include "qz-core/src/domain/exchanges/common.hpp"
#include "qz-core/src/utils/deserializer.hpp"
#include "qz-core/src/utils/json.hpp"

namespace qz_exchanges::venue {

using qz_core::domain::exchanges::common::ExchangeError;
using qz_core::domain::exchanges::common::ExchangeErrorType;

bool SuccessReply::matches(const RestResponse& reply) const {
  if (reply.status < 200 || reply.status > 299) return false;
  if (shape == Shape::NoContent) return reply.status == 204 && reply.content.empty();
  auto doc = json::parse(reply.content);
  if (!doc) return false;
  if (shape == Shape::List) return doc->is_array();
  if (!doc->is_object()) return false;
  const json::Value* value = doc->find(key);
  if (!value) return false;
  if (shape == Shape::Flag) return value->is_bool() && value->as_bool();
  auto number = qz_core::utils::deserializer::string_or_i64::deserialize(*value);
  return number && *number == code;
}

std::string SuccessReply::describe() const {
  switch (shape) {
    case Shape::List: return "a JSON list";
    case Shape::Code: return "\"" + std::string(key) + "\": " + std::to_string(code);
    case Shape::Flag: return "\"" + std::string(key) + "\": true";
    case Shape::NoContent: return "status 204 without a body";
  }
  return "";
}

qz_core::utils::Error unconfirmed(const RestResponse& reply, std::string_view operation, std::string_view what) {
  const std::string body =
      reply.content.empty() ? std::string("an empty body") : qz_core::client::rest::common::body_excerpt(reply.content);
  std::string message = "unknown outcome of " + std::string(operation) + ": the venue answered " +
                        std::to_string(reply.status) + " " + std::string(what) + ": " + body + "; " +
                        std::string(qz_core::client::rest::exchange_client::outcome_effect(operation));
  return ExchangeError(ExchangeErrorType::Kind::UnknownOutcome, std::move(message)).boxed();
}

Expected<void> confirm(const RestResponse& reply, const SuccessReply& success, std::string_view operation) {
  if (success.matches(reply)) return {};
  return std::unexpected(unconfirmed(reply, operation, "without its success reply (" + success.describe() + ")"));
}

awaitable<Expected<void>> confirmed(awaitable<Expected<RestResponse>> sending, SuccessReply success,
                                    std::string_view operation) {
  auto sent = co_await std::move(sending);
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  co_return confirm(*sent, success, operation);
}

}  // namespace qz_exchanges::venue
