// maranthex.errors: the exception classes by failure kind, and the one place that picks the
// class of a failure the system reports.
//
// A failure whose error carries an exchange error record (`ExchangeError`, however deeply it
// was wrapped) becomes the class of its kind (RateLimit: RateLimitError, with `retry_after`;
// the venue's code as `code`; a request a client refused before sending it, InvalidOrderError),
// a refused configuration or keys file (`RefusedConfig`) a ConfigError, a client's refusal of an
// operation its kind does not offer (`traits::Unsupported`) a NotSupportedError, a failure of the
// management service (`fetch::Failure`) a ManagementError, a live run's data stream that could
// not be followed (`StreamFailure`) a StreamError, anything else the class the caller names for
// its operation (StreamError for a subscription), else a plain Exception. The message
// is always the text given.
#pragma once

#include <string_view>

#include <nanobind/nanobind.h>

#include "qz-core/src/domain/exchanges/rest_caller.hpp"
#include "qz-core/src/utils/error.hpp"

namespace maranthex_py::errors_py {

// The exception object for a failure with message `text` caused by `cause`; where the cause
// picks no class, the class of maranthex.errors named `otherwise` (none: Exception).
nanobind::object exception(std::string_view text, const qz_core::utils::Error* cause,
                           const char* otherwise = nullptr);
// A unified client's failure: its exchange error's kind, or ParsingError for a reply that was
// no JSON value.
nanobind::object exception(std::string_view text,
                           const qz_core::domain::exchanges::rest_caller::UnifiedRestClientError& cause);
// A ConfigError.
nanobind::object config_error(std::string_view text);

// Raises `exception` (throws nb::python_error).
[[noreturn]] void raise(nanobind::handle exception);

}  // namespace maranthex_py::errors_py
