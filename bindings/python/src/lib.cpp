// The package initialiser: logging bridge first, then the submodules models, trader, runtime
// and errors, entered into sys.modules under their full names.
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "bindings/python/src/describe.hpp"
#include "bindings/python/src/modules.hpp"
#include "qz-core/src/utils/runtime.hpp"

namespace nb = nanobind;

namespace {

// A submodule is made once per process, by the package or by its own initialiser (its
// classes are registered once); a second making is an ImportError.
void claim_submodule(const char* name) {
  static std::set<std::string, std::less<>> made;  // under the interpreter lock
  if (!made.insert(name).second)
    throw nb::import_error((std::string("the submodule ") + name + " can be made only once per process").c_str());
}

nb::module_ add_submodule(nb::module_& pkg, const char* name, void (*build)(nb::module_&)) {
  claim_submodule(name);
  const std::string full_name = std::string("maranthex.") + name;
  nb::module_ sub = nb::steal<nb::module_>(PyModule_New(full_name.c_str()));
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

// The module `sub`, made by the interpreter for a submodule's own initialiser, built alone. The
// errors it raises are the classes of an errors module of its own (the package, made later,
// raises those of its own errors submodule).
void build_alone(nb::module_ sub, const char* name, void (*build)(nb::module_&)) {
  claim_submodule(name);
  if (!maranthex_py::has_error_classes()) {
    nb::module_ errors = nb::steal<nb::module_>(PyModule_New("maranthex.errors"));
    if (!errors.is_valid()) throw nb::python_error();
    maranthex_py::build_errors(errors);
  }
  sub.attr("__doc__") = "";
  build(sub);
}

std::vector<maranthex_py::ModuleExtension>& extensions() {
  static std::vector<maranthex_py::ModuleExtension> list;
  return list;
}

void at_exit() {
  maranthex_py::stop_log_bridge();
  {
    nb::gil_scoped_release release;
    qz_core::utils::runtime::shutdown();
  }
}

}  // namespace

bool maranthex_py::add_module_extension(ModuleExtension f) {
  extensions().push_back(f);
  return true;
}

NB_MODULE(maranthex, m) {
  m.doc() = "maranthex: the main module exported to Python.";
  m.attr("__version__") = MARANTHEX_VERSION;  // the project's version (pyproject.toml)
  // Objects kept for the life of the process (log bridge, runtime contexts) are not leaks.
  nb::set_leak_warnings(false);
  maranthex_py::install_log_bridge();
  m.attr("__all__") = nb::list();
  add_submodule(m, "models", maranthex_py::build_models);
  add_submodule(m, "trader", maranthex_py::build_trader);
  add_submodule(m, "runtime", maranthex_py::build_runtime);
  add_submodule(m, "errors", maranthex_py::build_errors);

  // The submodules are importable under their full names, which their classes report as
  // their module (so that their values pickle).
  nb::object modules = nb::module_::import_("sys").attr("modules");
  if (!nb::isinstance<nb::dict>(modules)) throw nb::type_error("sys.modules cannot be converted to a dictionary");
  nb::dict described;
  for (const char* name : {"models", "trader", "runtime", "errors"}) {
    modules[(std::string("maranthex.") + name).c_str()] = m.attr(name);
    described[(std::string("maranthex.") + name).c_str()] = m.attr(name);
  }
  maranthex_py::apply_descriptions(described);

  nb::module_::import_("atexit").attr("register")(nb::cpp_function(&at_exit));
  maranthex_py::install_fork_hooks();
  for (auto f : extensions()) f(m);
}

// The submodules' own initialisers, exported beside the package's (PyInit_models,
// PyInit_trader, PyInit_runtime): each builds its one submodule alone, without the logging
// bridge and without entering it into sys.modules. Importing the package never calls them.
NB_MODULE(models, m) { build_alone(m, "models", maranthex_py::build_models); }
NB_MODULE(trader, m) { build_alone(m, "trader", maranthex_py::build_trader); }
NB_MODULE(runtime, m) { build_alone(m, "runtime", maranthex_py::build_runtime); }
