// The body checker of the Bybit spot transport: every non-zero code is an Unknown error.
#pragma once

#include "qz-exchanges/src/bybit/error.hpp"

namespace qz_exchanges::bybit::spot::rest::error {

class ErrorHandlerBybit final : public qz_core::client::error_handler::ErrorHandler {
 public:
  std::optional<bybit::error::ExchangeError> check_error(
      const qz_core::client::rest::common::RestResponse& response) const override {
    return bybit::error::check_body_plain(response.content);
  }
};

}  // namespace qz_exchanges::bybit::spot::rest::error
