// Hooks on the package for tests (test build of the module only): the bounds of the live
// candle stream of later runs, scaled down (a silent stream noticed in a second, reconnection
// waits of milliseconds), and the clock live runs go by.
#include <chrono>
#include <cstdint>
#include <optional>

#include <nanobind/nanobind.h>
#include <nanobind/stl/optional.h>

#include "bindings/python/src/modules.hpp"
#include "maranthex/src/runtime/live.hpp"
#include "maranthex/src/runtime/live_candles.hpp"

namespace nb = nanobind;

namespace {

std::chrono::nanoseconds seconds(double s) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(s));
}

void add_live_hooks(nb::module_& m) {
  // In seconds; the defaults are the stream's own (60, 1, 60, 30, 1) and the live run's bound on a
  // history request's reply (10).
  m.def(
      "_set_candle_stream",
      [](double idle, double first_wait, double longest_wait, double held_after, double close_timeout,
         double look_bound) {
        maranthex::datasource::client::StreamOptions o;
        o.idle_timeout = seconds(idle);
        o.policy.first_wait = seconds(first_wait);
        o.policy.longest_wait = seconds(longest_wait);
        o.policy.held_after = seconds(held_after);
        o.close_timeout = seconds(close_timeout);
        maranthex::runtime::live::set_stream_options(o);
        maranthex::runtime::live::set_history_look_bound(
            std::chrono::duration_cast<std::chrono::milliseconds>(seconds(look_bound)));
      },
      nb::arg("idle") = 60.0, nb::arg("first_wait") = 1.0, nb::arg("longest_wait") = 60.0, nb::arg("held_after") = 30.0,
      nb::arg("close_timeout") = 1.0, nb::arg("look_bound") = 10.0);
  // The time (ms since the epoch) of live runs from now on, standing still until set again;
  // None: the wall clock.
  m.def(
      "_set_candle_clock", [](std::optional<std::int64_t> ms) { maranthex::runtime::live_candles::set_clock(ms); },
      nb::arg("ms") = nb::none());
  // How many times live runs have begun to await a connection's candles (for a step after a
  // reconnection: the run has taken the new connection up, at the clock it read then).
  // How many rows the live streams' readers have read so far (a step moves the clock once a row
  // sent has been read, and so dated).
  m.def("_candle_rows_read", [] { return maranthex::datasource::client::rows_read(); });
  m.def("_candle_connections_awaited", [] { return maranthex::runtime::live_candles::connections_awaited(); });
}

const bool registered = maranthex_py::add_module_extension(&add_live_hooks);

}  // namespace
