// The identity every client shares (`BaseClient`) and the refusal texts of operations a
// client does not offer (the adapter of rest_caller.hpp answers with them).
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "qz-core/src/domain/exchanges/entities/mod.hpp"
#include "qz-core/src/utils/error.hpp"

namespace qz_core::domain::exchanges::traits {

using entities::Exchange;

class BaseClient {
 public:
  virtual ~BaseClient() = default;
  // A copy of the client's base URL.
  virtual boost::asio::awaitable<std::string> base_url() const = 0;
  // The client's identifier (derived from the venue API it talks to).
  virtual std::string client_id() const = 0;
  // The kind the client serves.
  virtual Exchange exchange() const = 0;
  // Diagnostic text (never a secret).
  virtual std::string debug() const = 0;
};

// What the payload of a client's refusal of an operation its kind does not offer is (the
// refusals below, and every other "... does not support ..." of a client): callers tell such a
// refusal from a failure of the venue by it.
struct Unsupported {};
// The refusal `text` of an operation the kind does not offer, carrying `Unsupported`.
inline utils::Error unsupported(std::string text) { return utils::Error(std::move(text), Unsupported{}); }
inline std::unexpected<utils::Error> make_unsupported(std::string text) {
  return std::unexpected(unsupported(std::move(text)));
}

// "<kind> has yet to implement <operation>", the kind named by its debug text unless given
// another name, e.g. "BybitLinear has yet to implement get_spot_margin_info".
inline utils::Error not_implemented(std::string_view kind, std::string_view operation) {
  return unsupported(std::string(kind) + " has yet to implement " + std::string(operation));
}
inline utils::Error not_implemented(Exchange e, std::string_view operation) {
  return not_implemented(entities::exchange_name(e), operation);
}
// "<kind> does not support <operation>", the kind named as above.
inline utils::Error not_supported(std::string_view kind, std::string_view operation) {
  return unsupported(std::string(kind) + " does not support " + std::string(operation));
}
inline utils::Error not_supported(Exchange e, std::string_view operation) {
  return not_supported(entities::exchange_name(e), operation);
}

}  // namespace qz_core::domain::exchanges::traits
