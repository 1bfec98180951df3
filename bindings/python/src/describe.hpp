// What Python's introspection shows of the module's classes and methods: docstrings and typed
// keyword signatures, for help(), inspect.signature, editors and the type stubs.
//
// A signature is a Python parameter list with annotations and, for methods, the result:
//   "(self, exchange: Exchange, limit: float | None = None) -> Awaitable[OrderResponse]"
// Annotations may name the classes of maranthex.models, maranthex.runtime and maranthex.trader,
// `datetime` and typing's `Any` and `Awaitable`. Descriptions are recorded while the submodules
// are built and applied once all of them exist (`apply_descriptions`): each described method
// becomes a plain Python function with that signature and docstring that hands its arguments
// unchanged to the binding (which converts and checks them as before).
#pragma once

#include <nanobind/nanobind.h>

namespace maranthex_py {

// The class's docstring; with `init_signature` ("(self, base: str, quote: str)") its
// constructor shows that signature. A class without a constructor shows "(*args, **kwargs)"
// and says that it cannot be constructed.
void describe_class(nanobind::handle cls, const char* doc, const char* init_signature = nullptr);

// A method of `cls` (a static method without `self` when `is_static`).
void describe_method(nanobind::handle cls, const char* name, const char* signature, const char* doc,
                     bool is_static = false);

// Applies the recorded descriptions; the package initialiser calls it once, after building the
// submodules. `modules` maps each submodule's full name to the submodule.
void apply_descriptions(nanobind::dict modules);

}  // namespace maranthex_py
