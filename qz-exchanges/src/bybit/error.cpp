#include "qz-exchanges/src/bybit/error.hpp"

#include <charconv>

#include "qz-core/src/utils/json.hpp"

namespace qz_exchanges::bybit::error {

namespace json = qz_core::utils::json;
using Kind = ExchangeErrorType::Kind;

std::expected<ErrorBody, std::string> read_error_body(std::string_view body) {
  auto doc = json::parse(body);
  if (!doc) return std::unexpected(doc.error().message);
  const json::Value& v = *doc;
  const json::Value* msg = nullptr;
  const json::Value* code = nullptr;
  if (v.is_object()) {
    for (const auto& [key, val] : v.as_object()) {
      if (key == "msg" || key == "retMsg" || key == "ret_msg") {
        if (msg) return std::unexpected(json::duplicate_field("msg").error().message);
        msg = &val;
      } else if (key == "code" || key == "retCode" || key == "ret_code") {
        if (code) return std::unexpected(json::duplicate_field("code").error().message);
        code = &val;
      }
    }
  } else if (v.is_array()) {
    const auto& a = v.as_array();
    if (a.size() < 2) return std::unexpected(json::invalid_length(a.size(), "struct Error with 2 elements").error().message);
    if (a.size() > 2) return std::unexpected(json::invalid_length(a.size(), "2 elements in sequence").error().message);
    msg = &a[0];
    code = &a[1];
  } else {
    return std::unexpected(json::invalid_type(v, "struct Error").error().message);
  }
  if (!msg) return std::unexpected(json::missing_field("msg").error().message);
  if (!code) return std::unexpected(json::missing_field("code").error().message);
  ErrorBody out;
  auto m = json::read<std::string>(*msg);
  if (!m) return std::unexpected(m.error().message);
  out.msg = std::move(*m);
  auto c = json::read<std::int64_t>(*code);
  if (!c) return std::unexpected(c.error().message);
  out.code = *c;
  return out;
}

namespace {

std::optional<ExchangeError> unreadable(std::string_view body, const std::string& why) {
  return ExchangeError(Kind::ParsingError,
                       "Unable to parse response.content: " + why + "\n" + std::string(body));
}

// The rate-limit error for codes 10006 and 10018.
ExchangeError rate_limited(std::optional<std::string_view> reset_header, std::chrono::system_clock::time_point now) {
  if (!reset_header) return ExchangeError(Kind::Unknown, "");
  auto text = *reset_header;
  for (unsigned char c : text)
    if (c < 0x21 || c > 0x7e)
      return ExchangeError(ExchangeErrorType::rate_limit(), "failed to get bybit reset timestamp");
  std::uint64_t ms = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
  if (text.empty() || ec != std::errc() || p != text.data() + text.size())
    return ExchangeError(ExchangeErrorType::rate_limit(), "failed to parse the reset timestamp to u64");
  // Beyond the clock's range: no usable wait.
  if (ms > static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::time_point::max().time_since_epoch())
                                          .count()))
    return ExchangeError(ExchangeErrorType::rate_limit(), "No such local time");
  const auto reset = std::chrono::system_clock::time_point(std::chrono::milliseconds(ms));
  auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(reset - now);
  // A moment already past: the limit is lifted, retry at once.
  if (wait < std::chrono::nanoseconds::zero()) wait = std::chrono::nanoseconds::zero();
  return ExchangeError(ExchangeErrorType::rate_limit(wait), "");
}

}  // namespace

std::optional<ExchangeError> check_body(std::string_view body, std::optional<std::string_view> reset_header,
                                        std::chrono::system_clock::time_point now) {
  auto read = read_error_body(body);
  if (!read) return unreadable(body, read.error());
  const auto& b = *read;
  switch (b.code) {
    case 0: return std::nullopt;
    case 10003:
    case 10005:
    case 10007:
    case 100028: return ExchangeError(Kind::Authentication, b.msg, b.code);
    case 10006:
    case 10018: return rate_limited(reset_header, now);
    case 110001:
    case 110003:
    case 110008:
    case 110019:
    case 110032:
    case 111010: return ExchangeError(Kind::InvalidOrder, b.msg, b.code);
    case 110007: return ExchangeError(Kind::InsufficientFunds, b.msg, b.code);
    default: return ExchangeError(Kind::Unknown, b.msg, b.code);
  }
}

std::optional<ExchangeError> check_body_plain(std::string_view body) {
  auto read = read_error_body(body);
  if (!read) return unreadable(body, read.error());
  if (read->code == 0) return std::nullopt;
  return ExchangeError(Kind::Unknown, read->msg, read->code);
}

std::optional<ExchangeError> ErrorHandlerBybit::check_error(
    const qz_core::client::rest::common::RestResponse& response) const {
  return check_body(response.content, response.header.get(kResetHeader), std::chrono::system_clock::now());
}

}  // namespace qz_exchanges::bybit::error
