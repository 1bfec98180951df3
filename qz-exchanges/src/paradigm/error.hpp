// Paradigm refusals: HTTP 400 (and 403, 404) with {"code": <n>, "message": "...", "data": {...}}.
// Such a reply is an error with the venue's code and message: 403 is Authentication ("Request
// signature verification failed"), except code 4003 (the order was already taken), which is
// OrderCompleted; 404 is OrderNotFound; the others Unknown. A 401 is the status rule's
// Authentication error (its message is the body); 2xx bodies are never refusals.
#pragma once

#include <optional>

#include "qz-core/src/client/error_handler.hpp"

namespace qz_exchanges::paradigm::error {

using qz_core::domain::exchanges::common::ExchangeError;

std::optional<ExchangeError> check_reply(const qz_core::client::rest::common::RestResponse& response);

class ErrorHandlerParadigm final : public qz_core::client::error_handler::ErrorHandler {
 public:
  std::optional<ExchangeError> check_error(const qz_core::client::rest::common::RestResponse& response) const override {
    return check_reply(response);
  }
};

}  // namespace qz_exchanges::paradigm::error
