#include "qz-exchanges/src/bybit/error.hpp"

#include <algorithm>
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

using qz_core::client::error_handler::CodeKind;

std::optional<ExchangeError> unreadable(std::string_view body, const std::string& why) {
  return ExchangeError(Kind::ParsingError, "Unable to parse response.content: " + why + "\n" +
                                               qz_core::client::rest::common::body_excerpt(body));
}

// The codes the linear, inverse, option and copy-trading clients map; every other non-zero
// code is Unknown. 10006 and 10018 are the rate limits (see rate_limited).
constexpr CodeKind kCodes[] = {
    {10003, Kind::Authentication},   {10005, Kind::Authentication},  {10007, Kind::Authentication},
    {100028, Kind::Authentication},  {110003, Kind::InvalidOrder},   {110008, Kind::InvalidOrder},
    {110019, Kind::InvalidOrder},    {110032, Kind::InvalidOrder},   {111010, Kind::InvalidOrder},
    // Insufficient funds and unknown orders.
    {110001, Kind::OrderNotFound},      // "Order does not exist"
    {110004, Kind::InsufficientFunds},  // "Wallet balance is insufficient"
    {110007, Kind::InsufficientFunds},  // "Available balance is not enough"
    {110012, Kind::InsufficientFunds},  // "Insufficient available balance"
    {170131, Kind::InsufficientFunds},  // spot: "Balance insufficient"
    {170213, Kind::OrderNotFound},      // spot: "Order does not exist"
};

// The spot handler's codes: only insufficient funds and unknown orders; the rest are Unknown.
constexpr CodeKind kSpotCodes[] = {
    {110001, Kind::OrderNotFound},     {110004, Kind::InsufficientFunds}, {110007, Kind::InsufficientFunds},
    {110012, Kind::InsufficientFunds}, {170131, Kind::InsufficientFunds}, {170213, Kind::OrderNotFound},
};

// The wait until the reset moment of the header, or why there is none.
std::expected<std::chrono::nanoseconds, std::string> reset_wait(std::string_view text,
                                                                std::chrono::system_clock::time_point now) {
  for (unsigned char c : text)
    if (c < 0x21 || c > 0x7e) return std::unexpected("failed to get bybit reset timestamp");
  std::uint64_t ms = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
  if (text.empty() || ec != std::errc() || p != text.data() + text.size())
    return std::unexpected("failed to parse the reset timestamp to u64");
  // Beyond the clock's range: no usable wait.
  if (ms > static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::time_point::max().time_since_epoch())
                                          .count()))
    return std::unexpected("No such local time");
  const auto reset = std::chrono::system_clock::time_point(std::chrono::milliseconds(ms));
  auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(reset - now);
  // A moment already past: the limit is lifted, retry at once.
  return std::max(wait, std::chrono::nanoseconds::zero());
}

// The rate-limit error of codes 10006 and 10018: the venue's code and message, with the wait
// until the reset header's moment (a header that does not read: no wait, and why).
ExchangeError rate_limited(const ErrorBody& b, std::optional<std::string_view> reset_header,
                           std::chrono::system_clock::time_point now) {
  if (!reset_header) return ExchangeError(ExchangeErrorType::rate_limit(), b.msg, b.code);
  auto wait = reset_wait(*reset_header, now);
  if (!wait) return ExchangeError(ExchangeErrorType::rate_limit(), b.msg + " (" + wait.error() + ")", b.code);
  return ExchangeError(ExchangeErrorType::rate_limit(*wait), b.msg, b.code);
}

}  // namespace

std::optional<ExchangeError> check_body(std::string_view body, std::optional<std::string_view> reset_header,
                                        std::chrono::system_clock::time_point now) {
  auto read = read_error_body(body);
  if (!read) return unreadable(body, read.error());
  const auto& b = *read;
  if (b.code == 0) return std::nullopt;
  if (b.code == 10006 || b.code == 10018) return rate_limited(b, reset_header, now);
  return ExchangeError(qz_core::client::error_handler::kind_of_code(kCodes, b.code), b.msg, b.code);
}

std::optional<ExchangeError> check_body_plain(std::string_view body) {
  auto read = read_error_body(body);
  if (!read) return unreadable(body, read.error());
  if (read->code == 0) return std::nullopt;
  return ExchangeError(qz_core::client::error_handler::kind_of_code(kSpotCodes, read->code), read->msg, read->code);
}

std::optional<ExchangeError> ErrorHandlerBybit::check_error(
    const qz_core::client::rest::common::RestResponse& response) const {
  return check_body(response.content, response.header.get(kResetHeader), std::chrono::system_clock::now());
}

std::optional<std::chrono::nanoseconds> ErrorHandlerBybit::rate_limit_wait(
    const qz_core::client::rest::common::RestResponse& response) const {
  auto header = response.header.get(kResetHeader);
  if (!header) return std::nullopt;
  auto wait = reset_wait(*header, std::chrono::system_clock::now());
  if (!wait) return std::nullopt;
  return *wait;
}

}  // namespace qz_exchanges::bybit::error
