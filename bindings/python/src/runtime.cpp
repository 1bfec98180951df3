#include "bindings/python/src/modules.hpp"

namespace maranthex_py {

void build_runtime(nanobind::module_& m) {}

}  // namespace maranthex_py
