// The error table of a venue whose reply check reads the body only: the venue's handler derives
// from it with its body check and, where the venue gives an error status a meaning of its own,
// its reading of that status; it overrides only what else it refuses (a refusal text).
#pragma once

#include <optional>
#include <string_view>

#include "qz-core/src/client/error_handler.hpp"
#include "qz-core/src/domain/exchanges/common.hpp"

namespace qz_exchanges::venue {

class BodyErrors : public qz_core::client::error_handler::ErrorHandler {
 public:
  using ExchangeError = qz_core::domain::exchanges::common::ExchangeError;
  using Exchange = qz_core::domain::exchanges::entities::Exchange;
  using RestResponse = qz_core::client::rest::common::RestResponse;
  using Check = std::optional<ExchangeError> (*)(std::string_view body);
  // The venue's reading of an error status (`ErrorHandler::status_refusal`); `handler` is the
  // venue's handler, whose wait and words a rate-limit refusal keeps (`rate_limited`).
  using StatusRefusal = std::optional<ExchangeError> (*)(Exchange exchange, const RestResponse& response,
                                                         const ErrorHandler& handler);

  // The venue's check of the reply's content.
  std::optional<ExchangeError> check_error(const RestResponse& response) const override {
    return check_(response.content);
  }

  // The venue's reading of the status, if it has one.
  std::optional<ExchangeError> status_refusal(Exchange exchange, const RestResponse& response) const override {
    if (status_refusal_ == nullptr) return ErrorHandler::status_refusal(exchange, response);
    return status_refusal_(exchange, response, *this);
  }

 protected:
  explicit BodyErrors(Check check, StatusRefusal status_refusal = nullptr)
      : check_(check), status_refusal_(status_refusal) {}

 private:
  Check check_;
  StatusRefusal status_refusal_;
};

}  // namespace qz_exchanges::venue
