// GMEX replies are envelopes {"code", "message", "data"}: a "code" other than 0 is a refusal,
// whatever the HTTP status (GMEX answers refusals with 200). The error carries the venue's code
// and message; its kind is Unknown (GMEX publishes no code table for this interface).
#pragma once

#include <optional>
#include <string_view>

#include "qz-core/src/client/error_handler.hpp"
#include "qz-exchanges/src/venue/body_errors.hpp"

namespace qz_exchanges::gmex::error {

using qz_core::domain::exchanges::common::ExchangeError;

// The refusal a reply body reports; none for a body that is no envelope or has code 0.
std::optional<ExchangeError> check_body(std::string_view body);

class ErrorHandlerGmex final : public venue::BodyErrors {
 public:
  ErrorHandlerGmex() : BodyErrors(&check_body) {}
};

}  // namespace qz_exchanges::gmex::error
