// Hooks on the package for tests (test build of the module only): emit a log record from
// native code (with the GIL held or from a native thread), wait for the queued records, count
// the results given back by cancelled awaitables, and shorten the cut-off of on_candle_closed /
// on_datasource_interval calls, the active-order interval and the position streams' pace.
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <nanobind/nanobind.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>

#include "bindings/python/src/bridge.hpp"
#include "bindings/python/src/errors.hpp"
#include "bindings/python/src/modules.hpp"
#include "bindings/python/src/runtime_py.hpp"
#include "maranthex/src/trader/exchange_trader.hpp"
#include "qz-core/src/utils/log.hpp"

namespace nb = nanobind;

namespace {

void emit(const std::string& target, int level, std::string message) {
  auto lvl = static_cast<qz_core::utils::log::Level>(level);
  if (qz_core::utils::log::enabled(target, lvl)) qz_core::utils::log::emit(lvl, target, std::move(message));
}

// The exception the package raises for a failure carrying an exchange error record of `kind`
// ("RateLimit", ...; "SerDe": a unified client's unreadable reply).
nb::object exchange_error(const std::string& kind, const std::string& message, std::optional<std::int64_t> code,
                          std::optional<double> retry_seconds) {
  namespace common = qz_core::domain::exchanges::common;
  namespace rc = qz_core::domain::exchanges::rest_caller;
  if (kind == "SerDe")
    return maranthex_py::errors_py::exception(message, rc::UnifiedRestClientError::serde(
                                                           qz_core::utils::json::Error{message}));
  for (int k = 0; k <= static_cast<int>(common::ExchangeErrorType::Kind::UnknownOutcome); ++k) {
    auto kk = static_cast<common::ExchangeErrorType::Kind>(k);
    if (common::kind_name(kk) != kind) continue;
    common::ExchangeErrorType type{kk, std::nullopt};
    if (retry_seconds)
      type.retry_after =
          std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(*retry_seconds));
    qz_core::utils::Error e(message, common::ExchangeError(type, message, code));
    return maranthex_py::errors_py::exception(message, &e);
  }
  throw nb::value_error("no such kind");
}

void add_hooks(nb::module_& m) {
  m.def("_exchange_error", &exchange_error, nb::arg("kind"), nb::arg("message"), nb::arg("code").none(),
        nb::arg("retry_seconds").none());
  m.def("_log", &emit);
  m.def("_log_from_thread", [](std::string target, int level, std::string message) {
    nb::gil_scoped_release release;
    std::thread([&] { emit(target, level, std::move(message)); }).join();
  });
  m.def("_flush_logs", &maranthex_py::flush_log_bridge);
  // How many results of awaitables cancelled as they came went back to their source so far.
  m.def("_results_given_back", &maranthex_py::bridge::results_given_back);
  // In seconds (60 by default).
  m.def("_set_handler_timeout", &maranthex_py::set_handler_cutoff_seconds, nb::arg("seconds"));
  // Candles of the shortest interval per piece of a back-test window (32,000 by default).
  m.def("_set_window_piece", &maranthex_py::set_window_piece, nb::arg("candles"));
  // The length of the live traders' active-order interval unit, in seconds (60 by default).
  m.def("_set_active_order_minute", [](double seconds) {
    maranthex::trader::exchange_trader::set_snapshot_minute(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)));
  }, nb::arg("seconds"));
  // The position streams of the traders built from now on: the batches a receiver holds unread
  // before they fold (256 by default), the shortest times between REST reads and between
  // instrument-list refreshes, and how long the refreshes look for a contract the list lacks, in
  // seconds (1, 1 and 5).
  m.def("_set_position_pace", [](std::size_t receiver_cap, double rest_read_seconds, double refresh_seconds,
                                 double retry_seconds) {
    const auto ns = [](double s) {
      return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(s));
    };
    maranthex::trader::exchange_trader::set_position_pace(receiver_cap, ns(rest_read_seconds), ns(refresh_seconds),
                                                          ns(retry_seconds));
  }, nb::arg("receiver_cap"), nb::arg("rest_read_seconds"), nb::arg("refresh_seconds"), nb::arg("retry_seconds"));
  // The order streams of the traders built from now on: how often, and how many times, a pushed
  // order whose symbol cannot be had yet is looked up again (every 1 s, 5 times).
  m.def("_set_order_lookup_retry", [](double every_seconds, int times) {
    maranthex::trader::exchange_trader::set_order_lookup_retry(
        {std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(every_seconds)), times});
  }, nb::arg("every_seconds"), nb::arg("times"));
}

const bool registered = maranthex_py::add_module_extension(&add_hooks);

}  // namespace
