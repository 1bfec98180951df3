/*
 * Turns the JSON body of a Gate.io refusal into an ExchangeError whose kind is looked up from the
 * label and whose text joins label and message. refusal_words does the work; check_body and the
 * handler's refusal_text both forward to it, so they agree on what counts as a refusal. has_label
 * finds the label again in that text, so it relies on the exact format refusal_words writes.
 */
#include "qz-exchanges/src/gateio/error.hpp"

#include <string>

#include "qz-core/src/utils/json.hpp"

namespace qz_exchanges::gateio::error {
namespace {

// The body of a Gate.io refusal.
struct ErrorBody {
  std::string label;
  std::string message;
};

}  // namespace
}  // namespace qz_exchanges::gateio::error

// A specialization must be declared in a namespace enclosing the template, hence the closing and
// reopening of the error namespace around it. It must also precede the first from_str<ErrorBody>.
template <>
struct qz_core::utils::json::RecordInfo<qz_exchanges::gateio::error::ErrorBody> {
  using R = qz_exchanges::gateio::error::ErrorBody;
  static constexpr std::string_view type_name = "Err";
  static constexpr auto fields = std::make_tuple(field("label", &R::label), field("message", &R::message));
};

namespace qz_exchanges::gateio::error {

using Kind = ExchangeErrorType::Kind;
using qz_core::client::error_handler::LabelKind;

namespace {

// Both label_table and kind_of_label read this array, so an added label reaches both.
constexpr LabelKind kLabels[] = {
    {"INVALID_CREDENTIALS", Kind::Authentication},
    {"INVALID_KEY", Kind::Authentication},
    {"READ_ONLY", Kind::Authentication},
    {"ACCOUNT_LOCKED", Kind::Authentication},
    {"FORBIDDEN", Kind::Authentication},
    {"IP_FORBIDDEN", Kind::Authentication},
    {"REQUEST_EXPIRED", Kind::Authentication},
    {"MISSING_REQUIRED_HEADER", Kind::Authentication},
    {"INVALID_SIGNATURE", Kind::Authentication},
    {"NOT_FOUND", Kind::UnviableParameter},
    {"BAD_REQUEST", Kind::UnviableParameter},
    {"NOT_ACCEPTABLE", Kind::UnviableParameter},
    {"INVALID_PROTOCOL", Kind::UnviableParameter},
    {"INVALID_ARGUMENT", Kind::UnviableParameter},
    {"INVALID_PARAM_VALUE", Kind::UnviableParameter},
    {"INVALID_REQUEST_BODY", Kind::UnviableParameter},
    {"INVALID_CONTENT_TYPE", Kind::UnviableParameter},
    {"MISSING_REQUIRED_PARAM", Kind::UnviableParameter},
    {"ORDER_NOT_FOUND", Kind::InvalidOrder},
    {"ORDER_NOT_OWNED", Kind::InvalidOrder},
    {"ORDER_FINISHED", Kind::InvalidOrder},
    {"ORDER_CLOSED", Kind::InvalidOrder},
    {"ORDER_CANCELLED", Kind::InvalidOrder},
    {"TOO_MANY_ORDERS", Kind::InvalidOrder},
    {"SIZE_TOO_LARGE", Kind::InvalidOrder},
    {"SIZE_TOO_SMALL", Kind::InvalidOrder},
    {"QUANTITY_NOT_ENOUGH", Kind::InvalidOrder},
    {"AMOUNT_TOO_LITTLE", Kind::InvalidOrder},
    {"AMOUNT_TOO_MUCH", Kind::InvalidOrder},
    {"INVALID_CURRENCY", Kind::InvalidOrder},
    {"INSUFFICIENT_AVAILABLE", Kind::InsufficientFunds},
    {"BALANCE_NOT_ENOUGH", Kind::InsufficientFunds},
};

}  // namespace

// The array has static storage, so the returned span stays valid for the whole run.
std::span<const LabelKind> label_table() { return kLabels; }

Kind kind_of_label(std::string_view label) { return qz_core::client::error_handler::kind_of_label(kLabels, label); }

std::optional<ExchangeError> check_body(std::string_view body) { return refusal_words(body); }

std::optional<ExchangeError> refusal_words(std::string_view body) {
  auto read = qz_core::utils::json::from_str<ErrorBody>(body);
  // An empty result says only that the body does not read as a refusal.
  if (!read) return std::nullopt;
  // Looked up before the label is moved from on the next line.
  const auto kind = kind_of_label(read->label);
  std::string words = std::move(read->label);
  // "ORDER_NOT_FOUND" with "no such order" gives "ORDER_NOT_FOUND: no such order". An empty
  // message leaves the label alone, and an empty label gives the message without a separator.
  if (!read->message.empty()) words += (words.empty() ? "" : ": ") + read->message;
  return ExchangeError(kind, std::move(words));
}

bool has_label(const ExchangeError& e, std::string_view label) {
  const std::string_view words = e.message;
  // The label must be the whole text or be followed by ": ", so "ORDER_NOT_FOUND: x" has the label
  // "ORDER_NOT_FOUND" but not "ORDER".
  return words.starts_with(label) && (words.size() == label.size() || words.substr(label.size()).starts_with(": "));
}

// Only the body decides; the response's status is not consulted here.
std::optional<ExchangeError> ErrorHandlerGateIo::refusal_text(
    const qz_core::client::rest::common::RestResponse& response) const {
  return refusal_words(response.content);
}

}  // namespace qz_exchanges::gateio::error
