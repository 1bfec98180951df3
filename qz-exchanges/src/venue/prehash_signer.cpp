/*
 * Turns one request attempt into six signed headers. add_headers passes the time stamp, method,
 * target and body to headers_for, then appends the resulting list to the transport's map. The
 * constructor builds the HMAC key once, and sign uses it for every request.
 */
#include "qz-exchanges/src/venue/prehash_signer.hpp"

namespace qz_exchanges::venue {

// names is kept by address, so that table must outlive the builder. key_ is declared before
// passphrase_ and members are initialized in declaration order, so sign already has its key when
// it runs here; swapping the two declarations would break that.
PrehashHeadersBuilder::PrehashHeadersBuilder(const PrehashHeaders& names, Family api_type, std::string api_key,
                                             std::string_view api_secret, std::string passphrase, std::string own)
    : names_(&names),
      api_type_(api_type),
      api_key_(std::move(api_key)),
      key_(api_secret),
      passphrase_(names.signs_passphrase ? sign(passphrase) : std::move(passphrase)),
      own_(std::move(own)) {}

PrehashHeadersBuilder::HeaderList PrehashHeadersBuilder::headers_for(std::string_view timestamp,
                                                                     std::string_view method,
                                                                     std::string_view target,
                                                                     std::string_view body) const {
  HeaderList out;
  out.reserve(6);
  out.emplace_back(names_->key, api_key_);
  out.emplace_back(names_->sign, sign(qz_core::client::rest::signing::prehash(timestamp, method, target, body)));
  out.emplace_back(names_->timestamp, std::string(timestamp));
  out.emplace_back(names_->passphrase, passphrase_);
  out.emplace_back(names_->own, own_);
  out.emplace_back(names_->content_type, "application/json");
  return out;
}

void PrehashHeadersBuilder::add_headers(qz_core::client::rest::headers::HeaderMap& headers,
                                        const qz_core::client::rest::headers::SignInput& input) const {
  // Read once per attempt, because the signed stamp and the sent stamp must be the same text.
  const std::string timestamp = names_->now();
  const auto method = qz_core::client::rest::common::method_name(input.method);
  for (auto& [name, value] : headers_for(timestamp, method, input.uri.target, input.body)) headers.append(name, value);
}

}  // namespace qz_exchanges::venue
