#include "bindings/python/src/modules.hpp"

namespace maranthex_py {

void build_trader(nanobind::module_& /*m*/) {}

}  // namespace maranthex_py
