/*
 * Builds the header signer for OKX requests. The factory turns the environment into the
 * demo-trading flag, and the private constructor hands that flag, the credentials and a table of
 * OKX header names to the shared PrehashHeadersBuilder. No signing happens here: this code
 * supplies the names, the flag and the clock.
 */
#include "qz-exchanges/src/okx/signer.hpp"

#include "qz-core/src/utils/json.hpp"
#include "qz-core/src/utils/time.hpp"

namespace qz_exchanges::okx::signer {

Expected<HeadersBuilderOkx> HeadersBuilderOkx::create(API api_type, std::string api_key, std::string_view api_secret,
                                                      std::string api_passphrase, Environment environment) {
  auto simulated = env_to_header_value(environment);
  // An environment without a flag value, such as Testnet, ends here with the error of
  // env_to_header_value, before a builder exists.
  if (!simulated) return std::unexpected(simulated.error());
  return HeadersBuilderOkx(api_type, std::move(api_key), api_secret, std::move(api_passphrase), environment,
                           *simulated);
}

namespace {

std::string okx_now() { return qz_core::utils::time::get_current_timestamp(); }

// The clock is given as a function, not a value, so the time can be read at each call instead of
// once at start-up.
const venue::PrehashHeaders kOkxHeaders{.key = "OK-ACCESS-KEY",
                                     .sign = "OK-ACCESS-SIGN",
                                     .timestamp = "OK-ACCESS-TIMESTAMP",
                                     .passphrase = "OK-ACCESS-PASSPHRASE",
                                     .own = "x-simulated-trading",
                                     .content_type = "content-type",
                                     .now = &okx_now};

}  // namespace

HeadersBuilderOkx::HeadersBuilderOkx(API api_type, std::string api_key, std::string_view api_secret,
                                     std::string api_passphrase, Environment environment, std::string_view simulated)
    : PrehashHeadersBuilder(kOkxHeaders, api_type, std::move(api_key), api_secret, std::move(api_passphrase),
                            std::string(simulated)),
      environment_(environment) {}

// own_ can be printed because it holds the demo-trading flag; the key and passphrase members are
// not read at all.
std::string HeadersBuilderOkx::debug() const {
  return "HeadersBuilderOkx { api_type: " + std::string(venue::family_debug(api_type_)) +
         ", api_key: <redacted>, api_passphrase: <redacted>, x_simulated_trading: " +
         qz_core::utils::json::debug::str(own_) + ", rkey: " + key_.debug() + " }";
}

}  // namespace qz_exchanges::okx::signer
