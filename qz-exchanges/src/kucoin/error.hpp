// The reply check of every KuCoin REST client (futures, spot and the stream-token request).
//
// KuCoin answers {"code": "200000", "data": ...} on success and {"code": "<code>", "msg":
// "<why>"} otherwise, under any HTTP status. The check reads the code (text or number) and
// maps every other code onto the exchange error taxonomy with KuCoin's message. A body without
// a code is not KuCoin's error record and passes (the operation then reads it; the transport
// has already refused an error status it does not recognise).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qz-core/src/client/error_handler.hpp"
#include "qz-core/src/domain/exchanges/common.hpp"
#include "qz-exchanges/src/venue/body_errors.hpp"
#include "qz-exchanges/src/venue/confirm.hpp"

namespace qz_exchanges::kucoin::error {

using qz_core::domain::exchanges::common::ExchangeError;
using qz_core::domain::exchanges::common::ExchangeErrorType;

// The code of KuCoin's success reply, and that reply ({"code": "200000", ...}).
inline constexpr std::int64_t kSuccessCode = 200000;
inline constexpr venue::SuccessReply kSuccess = venue::SuccessReply::code_of("code", kSuccessCode);

// 200000 is no error; 200001-200003 an invalid order; 400001-400007 authentication (key,
// passphrase, signature, timestamp, IP); any other code Unknown. Code and message are kept.
std::optional<ExchangeError> map_code(std::int64_t code, std::string msg);

// The check of a reply body (see above).
std::optional<ExchangeError> check_body(std::string_view body);

class ErrorHandlerKucoin final : public venue::BodyErrors {
 public:
  // check_body; a 403 is KuCoin's access limit: a rate limit "The request is forbidden or Access
  // limit breached in kucoin.", whatever the body.
  ErrorHandlerKucoin();
};

}  // namespace qz_exchanges::kucoin::error
