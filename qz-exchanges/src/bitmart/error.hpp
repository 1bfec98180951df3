// The body check of every Bitmart transport. Bitmart answers in one envelope,
// {"code":1000,"message":"OK","trace":"..","data":..}, refusals included, under a 200 as often
// as under an error status: only the code 1000 is success. Any other code is an ExchangeError
// carrying that code and the envelope's message (a kind from the code table, else Unknown),
// whatever the status (the body is read before the status rules), except under HTTP 429, a rate
// limit whatever the code, with that code and message. A body without a code (not the envelope)
// is left to the status rules and to the operation's reader. The code may come as a JSON number
// or as a text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "qz-core/src/client/error_handler.hpp"

namespace qz_exchanges::bitmart::error {

inline constexpr std::int64_t kSuccess = 1000;

// The code table: key, signature, timestamp, IP and permission refusals (300xx), the rate
// limits and the service's unavailability.
std::span<const qz_core::client::error_handler::CodeKind> code_table();

class ErrorHandlerBitmart final : public qz_core::client::error_handler::ErrorHandler {
 public:
  std::optional<qz_core::domain::exchanges::common::ExchangeError> check_error(
      const qz_core::client::rest::common::RestResponse& response) const override;
  // The envelope speaks under every status: it is read before the status rules.
  bool body_first(std::uint16_t) const override { return true; }
};

}  // namespace qz_exchanges::bitmart::error
