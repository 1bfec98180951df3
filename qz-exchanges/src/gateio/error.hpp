// The one Gate.io error-label table and the reply check of every Gate.io REST client (futures,
// options, spot, cross margin).
//
// Gate.io refuses a request with {"label": "...", "message": "..."} (usually with a 4xx
// status). A body that reads as that record is an error, whatever its status, of the kind the
// table gives its label (compared exactly); the error's message is the label. A body of another
// shape passes the check: a success reply is read by its operation, and a non-2xx reply of
// another shape (an HTML page of a proxy) is failed by the transport's status rule. A
// rate-limit refusal (HTTP 429, decided by the status rule) keeps "LABEL: message".
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "qz-core/src/client/error_handler.hpp"
#include "qz-core/src/domain/exchanges/common.hpp"
#include "qz-exchanges/src/venue/body_errors.hpp"

namespace qz_exchanges::gateio::error {

using qz_core::domain::exchanges::common::ExchangeError;
using qz_core::domain::exchanges::common::ExchangeErrorType;

// Every label Gate.io's markets share a meaning for; any other label is Unknown.
std::span<const qz_core::client::error_handler::LabelKind> label_table();
// The kind of a label (exact, case-sensitive match); Unknown when the table lacks it.
ExchangeErrorType::Kind kind_of_label(std::string_view label);

// The error a body reports: none when it is not {"label": text, "message": text} (or the same
// as a two-text array); else the label's kind, no code, and the venue's words as message
// (`refusal_words`: the label with the venue's message beside it).
std::optional<ExchangeError> check_body(std::string_view body);

// The venue's words of a refusal body: "LABEL: message" (the label alone when the message is
// empty), the label's kind, no code; none when the body is no refusal.
std::optional<ExchangeError> refusal_words(std::string_view body);

// Whether a refusal's words are the label's ("LABEL" or "LABEL: message").
bool has_label(const ExchangeError& e, std::string_view label);

class ErrorHandlerGateIo final : public venue::BodyErrors {
 public:
  ErrorHandlerGateIo() : BodyErrors(&check_body) {}
  std::optional<ExchangeError> refusal_text(const qz_core::client::rest::common::RestResponse& response) const override;
};

}  // namespace qz_exchanges::gateio::error
