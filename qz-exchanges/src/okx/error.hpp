// The one OKX error-code table and the reply check of every OKX REST client.
//
// Every OKX reply is {"code", "msg", "data"}. The check reads the code and message of each reply
// (whatever its HTTP status, once the status rules of the transport have passed it) and maps a
// non-zero code onto the exchange error taxonomy. A partial-failure reply of an order request
// (code 1 "All operations failed" or 2 "Batch operation partially succeeded", whose data list
// holds per-order "sCode"/"sMsg") passes the check: the order operations read it element by
// element (see records.hpp) instead of failing the whole call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qz-core/src/client/error_handler.hpp"
#include "qz-core/src/domain/exchanges/common.hpp"
#include "qz-exchanges/src/venue/body_errors.hpp"

namespace qz_exchanges::okx::error {

using qz_core::domain::exchanges::common::ExchangeError;
using qz_core::domain::exchanges::common::ExchangeErrorType;

// The code of a reply or of one order element, mapped: 0 is no error; 50011 a rate limit (no
// wait, no code, empty message); 52916 insufficient funds; 50100-50120 authentication;
// 51000-51326 an invalid order; any other code Unknown. All but 50011 keep code and message.
std::optional<ExchangeError> map_code(std::int64_t code, std::string msg);

// The check of a reply body: a body that is not {"msg": text, "code": integer or integer text}
// is a ParsingError ("Unable to parse response.content: " + the reader's error + "\n" + the
// body); otherwise map_code of its code, except that a partial-failure reply passes.
std::optional<ExchangeError> check_body(std::string_view body);

class ErrorHandlerOkx final : public venue::BodyErrors {
 public:
  ErrorHandlerOkx() : BodyErrors(&check_body) {}
};

}  // namespace qz_exchanges::okx::error
