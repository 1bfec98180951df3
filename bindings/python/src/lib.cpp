// The package initialiser: logging bridge first, then the submodules models, trader and
// runtime, entered into sys.modules under their full names.
#include <thread>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "bindings/python/src/modules.hpp"
#include "bindings/python/src/runtime_py.hpp"
#include "qz-core/src/utils/log.hpp"
#include "qz-core/src/utils/runtime.hpp"

namespace nb = nanobind;

namespace {

nb::module_ add_submodule(nb::module_& pkg, const char* name, void (*build)(nb::module_&)) {
  nb::module_ sub = nb::steal<nb::module_>(PyModule_New(name));
  if (!sub.is_valid()) throw nb::python_error();
  sub.attr("__doc__") = "";
  try {
    build(sub);
  } catch (nb::python_error&) {
    throw;
  } catch (std::exception& e) {
    throw std::runtime_error(std::string("creating the submodule ") + name + " failed: " + e.what());
  }
  pkg.attr(name) = sub;
  nb::list all = pkg.attr("__all__");
  all.append(name);
  return sub;
}

void at_exit() {
  maranthex_py::stop_log_bridge();
  {
    nb::gil_scoped_release release;
    qz_core::utils::runtime::shutdown();
  }
}

}  // namespace

NB_MODULE(maranthex, m) {
  m.doc() = "maranthex: the main module exported to Python.";
  // Objects kept for the life of the process (log bridge, runtime contexts) are not leaks.
  nb::set_leak_warnings(false);
  maranthex_py::install_log_bridge();
  m.attr("__all__") = nb::list();
  add_submodule(m, "models", maranthex_py::build_models);
  add_submodule(m, "trader", maranthex_py::build_trader);
  add_submodule(m, "runtime", maranthex_py::build_runtime);

  nb::object modules = nb::module_::import_("sys").attr("modules");
  if (!nb::isinstance<nb::dict>(modules)) throw nb::type_error("sys.modules cannot be converted to a dictionary");
  for (const char* name : {"models", "trader", "runtime"})
    modules[(std::string("maranthex.") + name).c_str()] = m.attr(name);

  // Hooks for tests and tools: emit a record from native code, wait for queued records.
  m.def("_log", [](std::string target, int level, std::string message) {
    auto lvl = static_cast<qz_core::utils::log::Level>(level);
    if (qz_core::utils::log::enabled(target, lvl)) qz_core::utils::log::emit(lvl, target, std::move(message));
  });
  m.def("_log_from_thread", [](std::string target, int level, std::string message) {
    nb::gil_scoped_release release;
    std::thread([&] {
      auto lvl = static_cast<qz_core::utils::log::Level>(level);
      if (qz_core::utils::log::enabled(target, lvl)) qz_core::utils::log::emit(lvl, target, std::move(message));
    }).join();
  });
  m.def("_flush_logs", &maranthex_py::flush_log_bridge);
  // The cut-off of on_candle_closed / on_datasource_interval calls, in seconds (60 by default).
  m.def("_set_handler_timeout", &maranthex_py::set_handler_cutoff_seconds, nb::arg("seconds"));
  nb::module_::import_("atexit").attr("register")(nb::cpp_function(&at_exit));
}
