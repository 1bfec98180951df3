// The orders of a Bybit account as the venue lists them now: what a private order stream reads
// after a reconnection to learn what its pushes missed (the rows share the keys of the stream's
// order records).
#pragma once

#include <map>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "qz-core/src/domain/exchanges/entities/mod.hpp"
#include "qz-core/src/utils/error.hpp"
#include "qz-core/src/utils/json.hpp"

namespace qz_exchanges::bybit::order_rows {

// Every page of GET /v5/order/realtime for the credential's kind (BybitLinear, BybitInverse,
// BybitSpot, BybitOption; another kind is an error), signed with its keys, with the query given
// ("symbol", "orderId", "openOnly", ...; "category" is the kind's): the rows as the venue wrote
// them, each with the category of its page. Paging stops on an empty or repeated cursor.
boost::asio::awaitable<qz_core::utils::Expected<std::vector<qz_core::utils::json::Value>>> realtime(
    qz_core::domain::exchanges::entities::ExchangeCredentials credential, std::map<std::string, std::string> query);

}  // namespace qz_exchanges::bybit::order_rows
