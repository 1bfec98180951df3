// A hook for the exit tests (test build of the module only): `_check_exit_order()` makes
// OpenSSL's own cleanup at process exit check that the shared pool was shut down before it
// (no pool thread left to touch OpenSSL); otherwise the process ends with status 3 and a line on
// stderr. A clean order writes "clean exit" on stderr.
#include <cstdio>
#include <stdexcept>
#include <unistd.h>

#include <nanobind/nanobind.h>
#include <openssl/crypto.h>

#include "bindings/python/src/modules.hpp"
#include "qz-core/src/utils/runtime.hpp"

namespace nb = nanobind;

namespace {

void check_at_openssl_cleanup() {
  if (!qz_core::utils::runtime::is_shut_down()) {
    std::fputs("the shared pool still runs at OpenSSL's cleanup\n", stderr);
    _exit(3);
  }
  std::fputs("clean exit\n", stderr);
}

void add_hooks(nb::module_& m) {
  m.def("_check_exit_order", [] {
    if (OPENSSL_atexit(&check_at_openssl_cleanup) != 1) throw std::runtime_error("OPENSSL_atexit failed");
  });
}

const bool registered = maranthex_py::add_module_extension(&add_hooks);

}  // namespace
