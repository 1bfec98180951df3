// What maranthex.runtime shares with the other submodules and with the test build's hooks.
#pragma once

#include <cstdint>

#include <nanobind/nanobind.h>

#include "maranthex/src/runtime/loop_context.hpp"

namespace maranthex_py {

// Sets the cut-off of on_candle_closed / on_datasource_interval calls (tests shorten it).
void set_handler_cutoff_seconds(double seconds);
// The candles of a back-test window's pieces (32,000 by default).
void set_window_piece(std::uint64_t candles);

// A context for an object's awaitables (recycled: contexts live as long as the process), and
// its return once the object is gone.
maranthex::runtime::loop_context::LoopContext* take_context();
void release_context(maranthex::runtime::loop_context::LoopContext* ctx);
// False for a context that the parent of this (forked) process made: it belongs to the parent.
bool context_of_this_process(maranthex::runtime::loop_context::LoopContext* ctx);
// The forks that led to this process, counted from the first context made on (no system call).
std::uint64_t forks_counted();

}  // namespace maranthex_py
