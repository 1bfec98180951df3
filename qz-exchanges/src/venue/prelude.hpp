// The names every venue's code uses, declared once for all of qz_exchanges: a venue's headers
// and sources see them through the kit headers (family.hpp, operations.hpp, descriptor.hpp) and
// declare only what is their own.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "qz-core/src/client/rest/common.hpp"
#include "qz-core/src/domain/exchanges/traits.hpp"
#include "qz-core/src/utils/error.hpp"

namespace qz_core::domain::exchanges::entities {}
namespace qz_core::utils::json {}
namespace qz_core::client::rest::request {}

namespace qz_exchanges {

namespace ent = qz_core::domain::exchanges::entities;
namespace json = qz_core::utils::json;
namespace kit = qz_core::client::rest::request;
using boost::asio::awaitable;
using qz_core::client::rest::common::HTTPMethod;
using qz_core::client::rest::common::RestResponse;
using qz_core::utils::Expected;
using qz_core::utils::make_error;
// A refusal of an operation the kind does not offer (callers tell it from a venue's failure).
using qz_core::domain::exchanges::traits::make_unsupported;

}  // namespace qz_exchanges
