// Stored secrets of the management service turned into exchange credentials.
#pragma once

#include <span>
#include <vector>

#include "qz-core/src/domain/exchanges/entities/mod.hpp"
#include "qzapi/qzapi-management/src/protos.hpp"

namespace qzapi_management_exchange {

// The credentials of every secret whose values hold "type" = "exchange" (exactly) and a
// "data" that reads as one exchange-keys record, in input order. A secret of that type whose
// data does not read is left out with a WARN (the reason is given without the data's texts).
std::vector<qz_core::domain::exchanges::entities::ExchangeCredentials> deserialize_stored_secret(
    std::span<const qzapi_management::protos::models::SecretWithValue> secrets);

}  // namespace qzapi_management_exchange
