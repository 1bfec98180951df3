// The package across a fork of the process (Python's multiprocessing forks by default on Linux).
//
// A fork copies only the forking thread: the shared pool's workers and the log bridge's
// delivery thread do not exist in the child, and a lock one of them held would stay held
// there. So, just before the fork, the parent parks the pool's workers and takes the bridge's
// queue lock; after it, the parent lets them go on, and the child gets a pool and a delivery
// thread of its own. What the parent made before the fork (a Runtime, a Trader, their contexts,
// connections and tasks) stays the parent's: the child makes its own (bridge::attach refuses a
// context of the parent).
#include <nanobind/nanobind.h>

#include "bindings/python/src/modules.hpp"
#include "qz-core/src/utils/runtime.hpp"

namespace maranthex_py {

namespace {

namespace nb = nanobind;
namespace rt = qz_core::utils::runtime;

// Python runs these holding the GIL, in the forking thread.
void before_fork() {
  rt::prepare_fork();
  log_bridge_prepare_fork();
}

void after_fork_in_parent() {
  log_bridge_after_fork(false);
  rt::after_fork_parent();
}

void after_fork_in_child() {
  rt::after_fork_child();
  log_bridge_after_fork(true);
}

}  // namespace

void install_fork_hooks() {
  nb::object os = nb::module_::import_("os");
  if (!nb::hasattr(os, "register_at_fork")) return;  // no fork on this platform
  os.attr("register_at_fork")(nb::arg("before") = nb::cpp_function(&before_fork),
                              nb::arg("after_in_parent") = nb::cpp_function(&after_fork_in_parent),
                              nb::arg("after_in_child") = nb::cpp_function(&after_fork_in_child));
}

}  // namespace maranthex_py
