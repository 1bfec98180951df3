// The error table of a venue whose reply check reads the body only: the venue's handler derives
// from it with its body check and overrides only what else it refuses (a status, a refusal text).
#pragma once

#include <optional>
#include <string_view>

#include "qz-core/src/client/error_handler.hpp"
#include "qz-core/src/domain/exchanges/common.hpp"

namespace qz_exchanges::venue {

class BodyErrors : public qz_core::client::error_handler::ErrorHandler {
 public:
  using ExchangeError = qz_core::domain::exchanges::common::ExchangeError;
  using Check = std::optional<ExchangeError> (*)(std::string_view body);

  // The venue's check of the reply's content.
  std::optional<ExchangeError> check_error(const qz_core::client::rest::common::RestResponse& response) const override {
    return check_(response.content);
  }

 protected:
  explicit BodyErrors(Check check) : check_(check) {}

 private:
  Check check_;
};

}  // namespace qz_exchanges::venue
