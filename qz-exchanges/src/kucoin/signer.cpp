/*
 * Supplies KuCoin's header names, clock and key version to the shared PrehashHeadersBuilder, which
 * does the signing itself; what is added here is the debug text.
 */
#include "qz-exchanges/src/kucoin/signer.hpp"

#include "qz-core/src/utils/time.hpp"

namespace qz_exchanges::kucoin::signer {

namespace {

std::string kucoin_now() { return std::to_string(qz_core::utils::time::get_current_milliseconds()); }

// The clock is handed over as a function, not as a value, so that a new timestamp can be taken for
// each attempt.
const venue::PrehashHeaders kKucoinHeaders{.key = "KC-API-KEY",
                                           .sign = "KC-API-SIGN",
                                           .timestamp = "KC-API-TIMESTAMP",
                                           .passphrase = "KC-API-PASSPHRASE",
                                           .signs_passphrase = true,
                                           .own = "KC-API-KEY-VERSION",
                                           .content_type = "Content-Type",
                                           .now = &kucoin_now};

}  // namespace

HeadersBuilderKucoin::HeadersBuilderKucoin(API api_type, std::string api_key, std::string_view api_secret,
                                           std::string_view api_passphrase)
    : PrehashHeadersBuilder(kKucoinHeaders, api_type, std::move(api_key), api_secret, std::string(api_passphrase),
                            "2") {}

// Key and passphrase appear as fixed text, so their values never enter the string; the last part
// is whatever key_.debug() prints.
std::string HeadersBuilderKucoin::debug() const {
  return "HeadersBuilderKucoin { api_type: " + std::string(venue::family_debug(api_type_)) +
         ", api_key: <redacted>, api_passphrase: <redacted>, rkey: " + key_.debug() + " }";
}

}  // namespace qz_exchanges::kucoin::signer
