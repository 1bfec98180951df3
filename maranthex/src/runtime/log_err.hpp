// Writes the error of a failed result to the log and hands the result on unchanged.
//
//   auto r = log_err::log_err(co_await call());   // ERROR record under "maranthex::utils"
//
// The record's message is the error's display text alone. A success writes nothing. The
// result is moved through, never copied or converted; what to do with the error afterwards is
// the caller's decision.
#pragma once

#include <concepts>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "qz-core/src/utils/log.hpp"

namespace maranthex::runtime::log_err {

inline constexpr std::string_view kTarget = "maranthex::utils";

// The display text of an error value: its `display()` when it has one, the text itself for
// strings, otherwise its fmt formatting.
template <class E>
std::string display_text(const E& e) {
  if constexpr (requires { { e.display() } -> std::convertible_to<std::string_view>; }) {
    return std::string(std::string_view(e.display()));
  } else if constexpr (std::is_convertible_v<const E&, std::string_view>) {
    return std::string(std::string_view(e));
  } else {
    return fmt::format("{}", e);
  }
}

// Logs the error text of `error` as one ERROR record under "maranthex::utils".
void log_error_text(std::string_view text);

template <class R>
  requires requires(const std::remove_cvref_t<R>& r) {
    { r.has_value() } -> std::convertible_to<bool>;
    r.error();
  }
std::remove_cvref_t<R> log_err(R&& result) {
  if (!result.has_value() && qz_core::utils::log::enabled(kTarget, qz_core::utils::log::Level::Error))
    log_error_text(display_text(result.error()));
  return std::forward<R>(result);
}

}  // namespace maranthex::runtime::log_err
