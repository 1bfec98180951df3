// The records of OKX's option positions channel: the shared declarations of okx/ws_models.hpp
// with the option position row (its "lever" may be the empty text).
#pragma once

#include "qz-exchanges/src/okx/ws_models.hpp"

namespace qz_exchanges::okx::option::ws::private_::models {

using ws_models::CloseOrderAlgo;
using ws_models::PrivateResponseArg;
using Position = ws_models::OptionPosition;
using PrivateWsResponse = ws_models::PrivateWsResponse<Position>;

}  // namespace qz_exchanges::okx::option::ws::private_::models
