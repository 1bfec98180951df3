/*
 * Decides whether a REST reply is an error and of which kind, and writes the log records around
 * each call. `get_rest_error` is the centre: it combines the venue handler's reading of the body
 * with the shared `status_rule`, then falls back to an Unknown error for statuses of 400 and above
 * that nobody explained. The tables, the Retry-After parser and `rate_limited` are building blocks
 * for that decision and for venue handlers. Credentials are withheld from the error text before it
 * is logged or returned, and response logs mask named JSON members.
 */
#include "qz-core/src/client/error_handler.hpp"

#include <charconv>
#include <chrono>

#include "qz-core/src/utils/json.hpp"
#include "qz-core/src/utils/log.hpp"
#include "qz-core/src/utils/log_returned.hpp"

namespace qz_core::client::error_handler {
namespace {

using Kind = ExchangeErrorType::Kind;
using utils::log::Level;

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The masking runs on the excerpt, which may be cut inside a value, so `mask_json_fields` has to
// cope with text that is not complete JSON.
std::string masked_content(const RestResponse& r, const std::vector<std::string>& names) {
  return mask_json_fields(r.excerpt(), names);
}

}  // namespace

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A null handler is replaced by `NoBodyErrors`, so `handler_` is never null and the other methods
// dereference it without a check.
ExchangeErrorHandler::ExchangeErrorHandler(std::string exchange_account_id, Exchange exchange,
                                           std::shared_ptr<const ErrorHandler> handler, bool empty_body_is_success)
    : exchange_account_id_(std::move(exchange_account_id)),
      exchange_(exchange),
      handler_(handler ? std::move(handler) : std::make_shared<NoBodyErrors>()),
      empty_body_is_success_(empty_body_is_success),
      masked_fields_{"listenKey", "listen_key", "token", "secret", "passphrase", "signature", "password"} {}

// Rows are tried in table order, so a single code with a kind of its own must stand before a range
// that contains it. A row with code 100 and through 199 takes both 100 and 199, but not 200.
ExchangeErrorType::Kind kind_of_code(std::span<const CodeKind> table, std::int64_t code) {
  for (const auto& row : table)
    if (row.through ? row.code <= code && code <= *row.through : row.code == code) return row.kind;
  return Kind::Unknown;
}

ExchangeErrorType::Kind kind_of_label(std::span<const LabelKind> table, std::string_view label) {
  for (const auto& row : table)
    if (row.label == label) return row.kind;
  return Kind::Unknown;
}

std::optional<std::chrono::nanoseconds> ErrorHandler::rate_limit_wait(const RestResponse& response) const {
  return retry_after(response);
}

// A reading without a code is dropped, which lets `status_rule` fall back to the raw excerpt for a
// 401 and `rate_limited` keep its bare prefix.
std::optional<ExchangeError> ErrorHandler::refusal_text(const RestResponse& response) const {
  auto venue = check_error(response);
  if (venue && venue->code) return venue;
  return std::nullopt;
}

std::optional<ExchangeError> ErrorHandler::status_refusal(Exchange, const RestResponse&) const { return std::nullopt; }

std::optional<std::chrono::nanoseconds> retry_after(const RestResponse& response) {
  return retry_after_header(response.header.get("Retry-After"));
}

// The whole value must be digits: "30" gives 30 seconds, while "1.5", "-5" and the HTTP date form
// give none. Overflow is reported through `ec` and also gives none; 86400 is accepted and 86401 is
// not.
std::optional<std::chrono::nanoseconds> retry_after_header(std::optional<std::string_view> header) {
  if (!header || header->empty()) return std::nullopt;
  std::uint64_t seconds = 0;
  auto [end, ec] = std::from_chars(header->data(), header->data() + header->size(), seconds);
  if (ec != std::errc() || end != header->data() + header->size() || seconds > 86400) return std::nullopt;
  return std::chrono::seconds(seconds);
}

// With prefix "Banned" and venue message "Too many requests" the text is "Banned: Too many
// requests"; an empty prefix leaves out the separator, and an empty venue message leaves the
// prefix alone.
ExchangeError rate_limited(const RestResponse& response, const ErrorHandler& handler, std::string prefix) {
  ExchangeError out(ExchangeErrorType::rate_limit(handler.rate_limit_wait(response)), std::move(prefix));
  if (auto venue = handler.refusal_text(response)) {
    out.code = venue->code;
    if (!venue->message.empty()) out.message += (out.message.empty() ? "" : ": ") + venue->message;
  }
  return out;
}

std::optional<ExchangeError> status_rule(std::uint16_t status, Exchange exchange, const RestResponse& response,
                                         const ErrorHandler& handler) {
  // Asked first so that a venue can override even the shared cases below, such as 401 or 503.
  if (auto venue = handler.status_refusal(exchange, response)) return venue;
  switch (status) {
    case 401:
      // The venue's code and message where its body tells them (Bybit 10003, Binance -2015, OKX
      // 50113, KuCoin 400003, Gate.io INVALID_KEY), as a refusal of another status keeps them.
      if (auto venue = handler.refusal_text(response))
        return ExchangeError(Kind::Authentication, std::move(venue->message), venue->code);
      // No venue code was found, so the body excerpt is the only explanation left to pass on.
      return ExchangeError(Kind::Authentication, response.excerpt());
    case 429:
      return rate_limited(response, handler, "");
    case 503:
    case 504:
      return ExchangeError(Kind::ServiceUnavailable, response.excerpt());
    default:
      // A server error page (HTML, plain text) is the server's failure, not a garbled reply.
      if (status >= 500 && status <= 599 && !utils::json::parse(response.content))
        return ExchangeError(Kind::ServiceUnavailable, "Server error " + std::to_string(status) + ": " +
                                                           response.excerpt());
      // None means only that the status settles nothing. A 502 with a JSON body ends here, for
      // instance, and `get_rest_error` then lets the venue handler read that body.
      return std::nullopt;
  }
}

std::string error_log_text(const ExchangeError& error, std::string_view account, std::string_view request_id,
                           std::string_view params, const RestResponse& response) {
  std::string msg;
  msg.reserve(512 + error.message.size());
  msg += "Response has an error ";
  msg += error.error_type.debug();
  msg += ", on exchange_account_id ";
  msg += account;
  msg += ", request_id: ";
  msg += request_id;
  msg += ": ";
  msg += error.debug();
  msg += ", params: ";
  msg += params;
  std::string text = "Request_id: ";
  text += request_id;
  text += ". Message: ";
  text += msg;
  text += ". Response: ";
  text += response.log_text();
  return text;
}

// The body is read by `check_error` at most once, either before the status rules or after them.
// The returned error has its message cleared of withheld values and, for a rate limit, a wait if
// the handler finds one.
std::optional<ExchangeError> ExchangeErrorHandler::get_rest_error(const RestResponse& response, std::string_view params,
                                                                  std::string_view request_id) const {
  // The venue's handler reads the reply as sent; the excerpts it quotes, and the error's text
  // below, withhold the request's credentials.
  utils::withheld::Scope scope(response.withheld);
  // The flag only skips reading an empty body; the status is still judged. An empty 200 is then a
  // success, while an empty 404 that no status rule takes becomes the Unknown error below.
  const bool judge_body = !(response.content.empty() && empty_body_is_success_);
  // A 429 is a rate limit on every venue, whatever code its body carries: the status rule keeps
  // the venue's code and message.
  const bool body_first = judge_body && response.status != 429 && handler_->body_first(response.status);
  std::optional<ExchangeError> err;
  if (body_first) err = handler_->check_error(response);
  if (!err) err = status_rule(response.status, exchange_, response, *handler_);
  // The shared rules have no case for 418, so this is reached only when the handler's
  // `status_refusal` claimed the status.
  if (err && response.status == 418 && !body_first) {
    QZ_ERROR(kLogTarget, "Binance ip banned response {}", response.log_text());
  }
  if (!err) {
    if (judge_body && !body_first) err = handler_->check_error(response);
    if (!err && response.status >= 400) {
      // An error status that neither a rule nor the venue handler explains is never a success.
      err = ExchangeError(Kind::Unknown, "Unexpected HTTP status " + std::to_string(response.status) +
                                             " with body: " + response.excerpt());
    }
  }
  // A rate limit the body reports (a Binance 418 of a kind without the ban rule, a venue whose
  // body is read first, say) keeps the wait the reply's headers give.
  if (err && err->error_type.kind == Kind::RateLimit && !err->error_type.retry_after)
    err->error_type.retry_after = handler_->rate_limit_wait(response);
  if (!err) return std::nullopt;
  // Must come before the log text is built and the error is returned, as both carry this message.
  response.withheld.hide(err->message);
  // The error goes back to the caller, whose failure is its account (raised to Python): the
  // record with the whole reply is a detail, at DEBUG.
  if (utils::log::enabled(kLogTarget, Level::Debug)) {
    // Built only when DEBUG is on, because it includes the whole reply.
    auto text = error_log_text(*err, exchange_account_id_, request_id, params, response);
    utils::log::Returned returned;
    utils::log::emit(Level::Debug, kLogTarget, "log_msg=" + utils::json::debug::str(text));
  }
  return err;
}

void ExchangeErrorHandler::request_log(std::string_view operation, std::string_view request_id, std::int64_t start_ns,
                                       std::string_view body, std::string_view path) const {
  QZ_INFO(kLogTarget, "REQUEST: [{}] on {}, with body: {}, uri: {}, request_id: {} at {}", operation,
          exchange_account_id_, body, path, request_id, start_ns);
}

// `start_ns` must come from `now_ns`, since the time taken is the plain difference of the two
// readings.
void ExchangeErrorHandler::response_log(std::string_view operation, std::string_view params,
                                        const RestResponse& response, std::string_view request_id,
                                        std::int64_t start_ns) const {
  auto now = now_ns();
  QZ_INFO(kLogTarget, "RESPONSE: [{}] on {}, status: {}, content: {}, header: {}, | params {}, request_id: {} at {} took {}ns",
          operation, exchange_account_id_, response.status, masked_content(response, masked_fields_),
          response.shown(response.header.debug()), params, request_id, now, now - start_ns);
}

// A text scan and not a parser, so it also works on cut or malformed content. With the name token,
// {"token": "abc", "n": 1} becomes {"token": "***", "n": 1}.
std::string mask_json_fields(std::string_view content, const std::vector<std::string>& names) {
  std::string out(content);
  for (const auto& name : names) {
    // The quotes on both sides make the match exact: token does not match inside "access_token".
    std::string needle = "\"" + name + "\"";
    std::size_t pos = 0;
    while ((pos = out.find(needle, pos)) != std::string::npos) {
      std::size_t i = pos + needle.size();
      while (i < out.size() && is_ws(out[i])) ++i;
      // No colon follows, so the name occurs here as a value, as in {"type": "token"}, and is
      // skipped.
      if (i >= out.size() || out[i] != ':') {
        pos += needle.size();
        continue;
      }
      ++i;
      while (i < out.size() && is_ws(out[i])) ++i;
      // Numbers, null, objects and arrays under a listed name are left as they are.
      if (i >= out.size() || out[i] != '"') {
        pos += needle.size();
        continue;
      }
      // A backslash skips the character after it, so an escaped quote does not end the value early
      // and leave its tail visible.
      std::size_t start = i + 1, end = start;
      while (end < out.size() && out[end] != '"') end += (out[end] == '\\') ? 2 : 1;
      // A value cut before its closing quote is masked to the end of the text; a lone final
      // backslash would otherwise leave `end` one past the size.
      if (end > out.size()) end = out.size();
      out.replace(start, end - start, "***");
      // Resumes just after the three asterisks, so the search moves forward and the loop ends.
      pos = start + 3;
    }
  }
  return out;
}

}  // namespace qz_core::client::error_handler
