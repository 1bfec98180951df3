// Builders of the package's submodules; each adds its classes to the given module object.
#pragma once

#include <nanobind/nanobind.h>

namespace maranthex_py {

void build_models(nanobind::module_& m);
void build_trader(nanobind::module_& m);
void build_runtime(nanobind::module_& m);

// Logging bridge: forwards the system's log records to Python's `logging`.
void install_log_bridge();
// Blocks until every record queued so far has been handed to Python (releases the GIL).
void flush_log_bridge();
// Stops delivery at interpreter exit; later records are dropped.
void stop_log_bridge();

}  // namespace maranthex_py
