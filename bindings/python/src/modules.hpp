// Builders of the package's submodules; each adds its classes to the given module object.
#pragma once

#include <nanobind/nanobind.h>

namespace maranthex_py {

void build_models(nanobind::module_& m);
void build_trader(nanobind::module_& m);
void build_runtime(nanobind::module_& m);
void build_errors(nanobind::module_& m);
// Whether an errors module has been built in this process (its classes are what errors raise).
bool has_error_classes();

// Logging bridge: forwards the system's log records to Python's `logging`.
void install_log_bridge();
// Blocks until every record queued so far has been handed to Python; requires the GIL, which it
// releases only while some are still queued.
void flush_log_bridge();
// Reads the Python loggers' levels again, both ways: a level set on a logger opens or closes the
// system's records of the targets at and below its name. Runs on every level change Python's
// `logging` makes (`setLevel`, `basicConfig`, `logging.disable`). Requires the GIL.
void refresh_log_levels();
// Stops delivery at interpreter exit; later records are dropped.
void stop_log_bridge();
// Around a fork of the process (see fork.cpp): the queue's lock is held over the fork; the child
// gets an empty queue and a delivery thread of its own.
void log_bridge_prepare_fork();
void log_bridge_after_fork(bool child);
// Installs the fork handlers of the package (os.register_at_fork).
void install_fork_hooks();

// Further set-up of the package, added by files linked into the module: the test build of the
// module adds its test hooks this way (the installed module has none). A file registers at
// static initialisation (`const bool registered = add_module_extension(&f);`); the package
// initialiser runs the extensions last, in registration order.
using ModuleExtension = void (*)(nanobind::module_& package);
bool add_module_extension(ModuleExtension f);

}  // namespace maranthex_py
