// Mapping of MEXC error bodies onto the exchange error taxonomy.
//
// Contract interface: every reply is an envelope {"success", "code", "data"}; a refusal is
// {"success": false, "code": <positive code>, "message": ...}, whatever the HTTP status. A
// body with "success" false, or with a "code" other than 0, is an error with the venue's code
// and message; every other body passes.
//
// Spot interface: Binance-shaped {"code", "msg"} bodies, read by the Binance error reader (its
// confirmation codes, its rate-limit and its negative codes); MEXC's own codes take their kinds
// from the MEXC table first.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qz-core/src/client/error_handler.hpp"
#include "qz-exchanges/src/binance/error.hpp"
#include "qz-exchanges/src/venue/body_errors.hpp"

namespace qz_exchanges::mexc::error {

using qz_core::domain::exchanges::common::ExchangeError;
using qz_core::domain::exchanges::common::ExchangeErrorType;

// The kind of a contract code (also the per-order codes of a cancellation reply).
ExchangeErrorType::Kind contract_kind(std::int64_t code);
// The kind MEXC's own table gives a spot code; Unknown for codes it does not list.
ExchangeErrorType::Kind spot_kind(std::int64_t code);

// The error a contract reply body reports; none for a body that is not an envelope (no JSON
// object with "success" or "code") or an envelope of success.
std::optional<ExchangeError> check_contract_body(std::string_view body);

class ErrorHandlerMexcContract final : public venue::BodyErrors {
 public:
  ErrorHandlerMexcContract() : BodyErrors(&check_contract_body) {}
};

class ErrorHandlerMexcSpot final : public qz_core::client::error_handler::ErrorHandler {
 public:
  std::optional<ExchangeError> check_error(const qz_core::client::rest::common::RestResponse& response) const override;
  // The "Retry-After" seconds of a 429 reply, read as Binance's.
  std::optional<std::chrono::nanoseconds> rate_limit_wait(
      const qz_core::client::rest::common::RestResponse& response) const override;

 private:
  binance::error::ErrorHandlerBinance binance_;
};

}  // namespace qz_exchanges::mexc::error
