/*
 * Creates the Python exception classes from an embedded script and picks one of them when a C++
 * failure has to become a Python exception object. build_errors runs the script inside the module
 * and fills two process-wide tables, one by class name and one by failure kind. The functions that
 * build exceptions read those tables, so build_errors has to run first. What the failure carries
 * decides the class, then the name the caller supplies, then plain Exception. Building an
 * exception does not raise it: raise sets it as the Python error and throws.
 */
#include "bindings/python/src/errors.hpp"

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <nanobind/stl/string.h>

#include "bindings/python/src/modules.hpp"
#include "maranthex/src/models/runtime_config.hpp"
#include "qz-core/src/domain/exchanges/common.hpp"
#include "qz-core/src/domain/exchanges/traits.hpp"
#include "qzapi/qzapi-management-exchange/src/fetch.hpp"

namespace nb = nanobind;

namespace maranthex_py {

namespace {

using Kind = qz_core::domain::exchanges::common::ExchangeErrorType::Kind;
using qz_core::domain::exchanges::rest_caller::UnifiedRestClientError;

// The module's source: its classes, one per failure kind.
constexpr const char* kErrorsSource = R"PY(
import inspect as _inspect
import typing as _typing


class ExchangeError(Exception):
    """A failure of an exchange call. `kind` names it as the system does ("RateLimit",
    "InsufficientFunds", "UnknownOutcome", ..., "Unknown"), `code` is the venue's error code
    (or None) and `retry_after` the seconds until a rate limit lifts, or until the
    historical-data service is back where its 503 says (or None). str() is the system's message;
    each kind has its subclass below."""

    kind_name = "Unknown"

    # typing's Optional rather than `X | None`, which the stub generator writes as types.UnionType[...].
    def __init__(self, message: str = "", kind: _typing.Optional[str] = None, code: _typing.Optional[int] = None,
                 retry_after: _typing.Optional[float] = None) -> None:
        super().__init__(message)
        self.kind: str = kind if kind is not None else type(self).kind_name
        self.code: int | None = code
        self.retry_after: float | None = retry_after


# One subclass per kind: (class, kind, what it is raised for).
_KINDS = [
    ("RateLimitError", "RateLimit",
     "The venue limits the request rate; `retry_after` says for how long, where it tells."),
    ("InsufficientFundsError", "InsufficientFunds", "The account cannot fund the order."),
    ("InvalidOrderError", "InvalidOrder",
     "The venue refused the order as given (price, quantity, type, reduce-only, ...)."),
    ("OrderNotFoundError", "OrderNotFound", "The venue knows no such order."),
    ("OrderCompletedError", "OrderCompleted", "The order is already filled or cancelled."),
    ("UnknownOutcomeError", "UnknownOutcome",
     "A request that can change an order went out and its reply never came: the venue may\n"
     "have carried it out. It is never sent again; look (open orders) before acting again."),
    ("ServiceUnavailableError", "ServiceUnavailable",
     "The venue, or the historical-data service (a 5xx reply), is down or in maintenance;\n"
     "`retry_after` says for how long where the data service tells."),
    ("AuthenticationError", "Authentication", "The venue refused the key, the signature or the account's rights."),
    ("TimeoutError", "Timeout", "The call did not end in time (an ExchangeError, not the built-in TimeoutError)."),
    ("SendError", "Send", "The request could not be sent (connection refused, TLS, ...)."),
    ("ParsingError", "ParsingError", "The venue's reply, or the historical-data service's, could not be read."),
    ("UnviableParameterError", "UnviableParameter", "A parameter the venue cannot take for this call."),
    ("StreamError", "Stream",
     "A subscription to a stream of the account (order or position updates), or a live run's subscription\n"
     "to the data service, could not be made: the stream's host refused or could not be reached, or the\n"
     "subscription was refused."),
    ("ManagementError", "Management",
     "The management service could not give the credential (MANAGEMENT_API_URL not set, the\n"
     "service unreachable, the token refused, no such secret)."),
]
for _name, _kind, _doc in _KINDS:
    globals()[_name] = type(_name, (ExchangeError,), {"kind_name": _kind, "__doc__": _doc, "__module__": __name__,
                                                      "__qualname__": _name})
del _name, _kind, _doc, _KINDS


class ConfigError(ValueError):
    """A refused configuration: a RuntimeConfig, a run's settings or an exchange-keys file."""

    def __init__(self, message: str = "") -> None:
        super().__init__(message)


class NotSupportedError(Exception):
    """An operation the exchange kind does not offer (positions of a spot market, order updates
    of a kind without an order stream, ...): nothing was sent."""

    def __init__(self, message: str = "") -> None:
        super().__init__(message)


__all__ = ["ExchangeError", "RateLimitError", "InsufficientFundsError", "InvalidOrderError", "OrderNotFoundError",
           "OrderCompletedError", "UnknownOutcomeError", "ServiceUnavailableError", "AuthenticationError",
           "TimeoutError", "SendError", "ParsingError", "UnviableParameterError", "StreamError", "ManagementError",
           "ConfigError", "NotSupportedError"]

for _name in __all__:
    globals()[_name].__doc__ = _inspect.cleandoc(globals()[_name].__doc__)
del _name
)PY";

// The module's classes by name, and the exchange errors' by the kind they stand for
// (`kind_name`: "RateLimit", ..., "Unknown"); kept for the life of the process.
std::map<std::string, nb::object>& classes() {
  // Allocated once and not deleted, so no destructor releases Python references after the
  // interpreter has shut down. Lookups use at(), which throws std::out_of_range for a name that
  // build_errors did not register.
  static auto* m = new std::map<std::string, nb::object>();
  return *m;
}
// The transparent comparator std::less<> lets find() take a std::string_view without building a
// std::string.
std::map<std::string, nb::object, std::less<>>& classes_by_kind() {
  static auto* m = new std::map<std::string, nb::object, std::less<>>();
  return *m;
}

// Passes the length explicitly because a string_view need not end in a null byte.
nb::str text_of(std::string_view text) { return nb::str(text.data(), text.size()); }

// Calls the class with message, kind, code and retry_after by position, matching the constructor
// in the script. A kind with no class of its own falls back to ExchangeError, but its name still
// reaches Python in the `kind` attribute.
nb::object exchange_exception(std::string_view text, const qz_core::domain::exchanges::common::ExchangeError& e) {
  const auto& type = e.error_type;
  nb::object code = e.code ? nb::object(nb::int_(*e.code)) : nb::none();
  nb::object retry = nb::none();
  // Converts to floating-point seconds so that fractions survive: a wait of 1500 ms becomes 1.5,
  // not 1. Without a value Python gets None.
  if (type.retry_after) retry = nb::float_(std::chrono::duration<double>(*type.retry_after).count());
  const std::string_view kind = qz_core::domain::exchanges::common::kind_name(type.kind);
  auto cls = classes_by_kind().find(kind);
  const nb::object& made = cls != classes_by_kind().end() ? cls->second : classes().at("ExchangeError");
  return made(text_of(text), nb::str(kind.data(), kind.size()), code, retry);
}

// The call returns a new reference, which steal takes over without adding another.
nb::object plain(std::string_view text) {
  nb::str msg = text_of(text);
  return nb::steal(PyObject_CallOneArg(PyExc_Exception, msg.ptr()));
}

}  // namespace

namespace errors_py {

// The order of the checks sets the priority. An exchange error, a refused configuration or an
// unsupported operation returns at once, while the last two checks only replace `otherwise`. A
// StreamFailure therefore gives StreamError even if the caller named another class. `cause` may be
// null, which leaves the choice to `otherwise`.
nb::object exception(std::string_view text, const qz_core::utils::Error* cause, const char* otherwise) {
  if (cause) {
    if (const auto* e = cause->payload_as<qz_core::domain::exchanges::common::ExchangeError>())
      return exchange_exception(text, *e);
    if (cause->payload_as<maranthex::models::RefusedConfig>()) return config_error(text);
    if (cause->payload_as<qz_core::domain::exchanges::traits::Unsupported>())
      return classes().at("NotSupportedError")(text_of(text));
    if (cause->payload_as<qzapi_management_exchange::fetch::Failure>()) otherwise = "ManagementError";
    if (cause->payload_as<maranthex::models::StreamFailure>()) otherwise = "StreamError";
  }
  // `otherwise` must be a name listed in the script's __all__. With a null cause, "StreamError"
  // here gives a StreamError, and a null name gives a plain Exception.
  if (otherwise) return classes().at(otherwise)(text_of(text));
  return plain(text);
}

// An exchange error goes through the overload above with no fallback name, so a payload that
// matches none of its checks ends as a plain Exception.
nb::object exception(std::string_view text, const UnifiedRestClientError& cause) {
  if (const auto* e = cause.exchange_error()) return exception(text, e);
  using qz_core::domain::exchanges::common::ExchangeError;
  // Relies on serde_error() being present whenever exchange_error() is null. The parser's own text
  // goes into the temporary record only; the Python message remains `text`.
  return exchange_exception(text, ExchangeError(Kind::ParsingError, cause.serde_error()->display()));
}

nb::object config_error(std::string_view text) { return classes().at("ConfigError")(text_of(text)); }

// Needs an exception instance, since its type is read from the object. The error must be set
// before the throw because nb::python_error picks up the pending Python error when constructed.
// PyErr_SetObject takes its own references, so a borrowed handle is enough.
void raise(nb::handle exception) {
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr())), exception.ptr());
  throw nb::python_error();
}

}  // namespace errors_py

// Tells whether build_errors has filled the table, without touching any Python object.
bool has_error_classes() { return !classes().empty(); }

void build_errors(nb::module_& m) {
  nb::dict ns = nb::borrow<nb::dict>(m.attr("__dict__"));
  ns["__builtins__"] = nb::module_::import_("builtins");
  // The module's dict serves as both globals and locals, so the classes become module attributes
  // and the script's __name__ is the module's name, which the generated classes take as their
  // __module__.
  nb::object r = nb::steal(PyRun_String(kErrorsSource, Py_file_input, ns.ptr(), ns.ptr()));
  // A null result means the script raised; the pending error is carried on as a C++ exception.
  if (!r.is_valid()) throw nb::python_error();
  m.attr("__doc__") = "The exceptions of maranthex by failure kind; every one is an Exception, so `except Exception`\n"
                      "still catches them.";
  nb::handle base = m.attr("ExchangeError");
  // Only names in __all__ are registered, so a class added to the script but left out of that list
  // cannot be found from C++.
  for (nb::handle name : nb::borrow<nb::list>(m.attr("__all__"))) {
    nb::object cls = m.attr(name);
    classes()[nb::cast<std::string>(name)] = cls;
    // Compares with 1 because the call returns -1 on error. ConfigError and NotSupportedError fail
    // the test and have no kind_name to read. A class counts as its own subclass, so ExchangeError
    // is stored under "Unknown", next to RateLimitError under "RateLimit".
    if (PyObject_IsSubclass(cls.ptr(), base.ptr()) == 1)
      classes_by_kind()[nb::cast<std::string>(cls.attr("kind_name"))] = cls;
  }
}

}  // namespace maranthex_py
