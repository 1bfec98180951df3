#include "qz-exchanges/src/okx/signer.hpp"

#include "qz-core/src/utils/json.hpp"
#include "qz-core/src/utils/time.hpp"

namespace qz_exchanges::okx::signer {

Expected<HeadersBuilderOkx> HeadersBuilderOkx::create(API api_type, std::string api_key, std::string_view api_secret,
                                                      std::string api_passphrase, Environment environment) {
  auto simulated = env_to_header_value(environment);
  if (!simulated) return std::unexpected(simulated.error());
  return HeadersBuilderOkx(api_type, std::move(api_key), api_secret, std::move(api_passphrase), environment,
                           *simulated);
}

HeadersBuilderOkx::HeadersBuilderOkx(API api_type, std::string api_key, std::string_view api_secret,
                                     std::string api_passphrase, Environment environment, std::string_view simulated)
    : api_type_(api_type),
      api_key_(std::move(api_key)),
      api_passphrase_(std::move(api_passphrase)),
      environment_(environment),
      simulated_(simulated),
      rkey_(api_secret) {}

HeaderList HeadersBuilderOkx::headers_for(std::string_view timestamp, std::string_view method, std::string_view target,
                                          std::string_view body) const {
  HeaderList out;
  out.reserve(6);
  out.emplace_back("OK-ACCESS-KEY", api_key_);
  out.emplace_back("OK-ACCESS-SIGN", sign(qz_core::client::rest::signing::prehash(timestamp, method, target, body)));
  out.emplace_back("OK-ACCESS-TIMESTAMP", std::string(timestamp));
  out.emplace_back("OK-ACCESS-PASSPHRASE", api_passphrase_);
  out.emplace_back("x-simulated-trading", simulated_);
  out.emplace_back("content-type", "application/json");
  return out;
}

void HeadersBuilderOkx::add_headers(qz_core::client::rest::headers::HeaderMap& headers,
                                    const qz_core::client::rest::headers::SignInput& input) const {
  const std::string timestamp = qz_core::utils::time::get_current_timestamp();
  const auto method = qz_core::client::rest::common::method_name(input.method);
  for (auto& [name, value] : headers_for(timestamp, method, input.uri.target, input.body)) headers.append(name, value);
}

std::string HeadersBuilderOkx::debug() const {
  return "HeadersBuilderOkx { api_type: " + std::string(venue::family_debug(api_type_)) +
         ", api_key: <redacted>, api_passphrase: <redacted>, x_simulated_trading: " +
         qz_core::utils::json::debug::str(simulated_) + ", rkey: " + rkey_.debug() + " }";
}

}  // namespace qz_exchanges::okx::signer
