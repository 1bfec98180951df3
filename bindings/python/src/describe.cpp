/*
 * Gathers docstrings and signature texts in a shared list while classes are being bound, then
 * rewrites those classes in one pass through an embedded Python script. describe_class and
 * describe_method only append to the list, so a mistake in a signature text shows up when
 * apply_descriptions runs, not when it is recorded. That function builds the namespace in which
 * annotations are evaluated, passes the list to the script as tuples and empties it. The script
 * puts a Python function that forwards its arguments in the place of each binding.
 */
#include "bindings/python/src/describe.hpp"

#include <string>
#include <vector>

#include <nanobind/stl/string.h>

namespace nb = nanobind;

namespace maranthex_py {
namespace {

// Holds a strong reference to the class and its own copies of the texts, so the pointers given by
// the caller need not outlive the recording call. Both recording functions fill it by position, so
// the field order matters to them.
struct Description {
  nb::object cls;
  std::string name;  // empty: the class itself
  // Pasted after "def described" and executed, so it has to be a valid Python parameter list.
  // Empty on a class entry means no constructor, and the script then substitutes a catch-all
  // signature.
  std::string signature;
  std::string doc;
  bool is_static = false;
};

// Created on first use, so recording does not depend on static initialisation order. The vector is
// destroyed at process exit, when the interpreter may be gone; emptying it after use leaves no
// Python references to drop then.
std::vector<Description>& recorded() {
  static std::vector<Description> list;
  return list;
}

// Runs with the descriptions, the annotation namespace and the module names; every described
// callable keeps calling the binding it replaces.
constexpr const char* kApply = R"PY(
import inspect
import os
import types
import typing

def for_stubs(tp):
    # nanobind's stub generator writes `X | None` as types.UnionType[...]; it reads typing.Union.
    if isinstance(tp, types.UnionType):
        return typing.Union[tuple(for_stubs(a) for a in tp.__args__)]
    origin, args = typing.get_origin(tp), typing.get_args(tp)
    if origin is not None and args and hasattr(tp, "__origin__"):
        return tp.__origin__[tuple(for_stubs(a) for a in args)]
    return tp

def signature(text, namespace):
    scope = dict(namespace)
    exec("def described" + text + ": pass", scope)
    sig = inspect.signature(scope["described"])
    if os.environ.get("NB_STUBGEN"):
        params = [p.replace(annotation=for_stubs(p.annotation)) for p in sig.parameters.values()]
        sig = sig.replace(parameters=params, return_annotation=for_stubs(sig.return_annotation))
    return sig

def wrap(impl, sig, name, qualname, module, doc):
    def described(*args, **kwargs):
        return impl(*args, **kwargs)
    described.__name__ = name
    described.__qualname__ = qualname
    described.__module__ = module
    described.__doc__ = doc
    described.__signature__ = sig
    return described

class ConstructorSignature:
    # inspect.signature(cls) of a described class: its constructor's parameters. Python reads a
    # class's own __signature__ first; without it, older 3.11 releases (Debian 12's 3.11.2) look
    # at the class's own __new__, which nanobind defines in C, and find no signature. Given on the
    # class itself only: a subclass (with an __init__ of its own) and an instance go Python's way.
    def __init__(self, cls, sig):
        self.cls = cls
        params = list(sig.parameters.values())[1:]  # without self
        self.sig = sig.replace(parameters=params, return_annotation=inspect.Signature.empty)

    def __get__(self, obj, owner=None):
        return self.sig if obj is None and owner is self.cls else None

def apply(entries, namespace, module_of):
    for cls, name, text, doc, is_static in entries:
        module = module_of(cls)
        if not name:
            cls.__doc__ = doc
            impl = cls.__dict__.get("__init__")
            if impl is None:
                def impl(*args, name=cls.__name__, **kwargs):
                    raise TypeError(name + ": no constructor defined")
            if not text:
                text = "(self, /, *args: Any, **kwargs: Any)"
                init_doc = "Not constructible: see help(" + cls.__name__ + ") for where its values come from."
            else:
                init_doc = "Initialises the new object; see help(" + cls.__name__ + ") for the arguments."
            sig = signature(text, namespace)
            if os.environ.get("NB_STUBGEN"):
                # The stubs type the constructor as returning None (what strict type checkers ask).
                sig = sig.replace(return_annotation=None)
            cls.__init__ = wrap(impl, sig, "__init__", cls.__name__ + ".__init__", module, init_doc)
            if not os.environ.get("NB_STUBGEN"):
                cls.__signature__ = ConstructorSignature(cls, sig)
        elif is_static:
            impl = getattr(cls, name)
            setattr(cls, name, staticmethod(wrap(impl, signature(text, namespace), name,
                                                 cls.__name__ + "." + name, module, doc)))
        else:
            impl = cls.__dict__[name]
            setattr(cls, name, wrap(impl, signature(text, namespace), name, cls.__name__ + "." + name, module, doc))
)PY";

}  // namespace

// The empty name marks the entry as the class itself. A null `init_signature` is stored as an
// empty string, because a std::string cannot be built from null.
void describe_class(nb::handle cls, const char* doc, const char* init_signature) {
  recorded().push_back({nb::borrow(cls), "", init_signature ? init_signature : "", doc, false});
}

// `name` must not be empty, or the entry would be applied as a class description. An instance
// method has to sit in the class's own __dict__ when descriptions are applied, while a static one
// is looked up with getattr and may be inherited.
void describe_method(nb::handle cls, const char* name, const char* signature, const char* doc, bool is_static) {
  recorded().push_back({nb::borrow(cls), name, signature, doc, is_static});
}

void apply_descriptions(nb::dict modules) {
  nb::module_ builtins = nb::module_::import_("builtins");
  nb::dict scope;
  scope["__builtins__"] = builtins;
  builtins.attr("exec")(builtins.attr("compile")(nb::str(kApply), "<maranthex signatures>", "exec"), scope);

  // Annotations are read with the classes of every submodule in scope.
  nb::dict names;
  // This is the module, not the class in it, so an annotation spells datetime.datetime.
  names["datetime"] = nb::module_::import_("datetime");
  names["Any"] = nb::module_::import_("typing").attr("Any");
  // Number arguments take any real number (numpy's too): what has __float__, or __index__ for ints.
  names["SupportsFloat"] = nb::module_::import_("typing").attr("SupportsFloat");
  names["SupportsIndex"] = nb::module_::import_("typing").attr("SupportsIndex");
  names["Awaitable"] = nb::module_::import_("collections.abc").attr("Awaitable");
  // Runs after the fixed names are set, so a module's class of the same name replaces one of them;
  // between modules, the later one wins. Functions and other non-type values are skipped.
  for (auto [full_name, module] : modules)
    for (auto [name, value] : nb::borrow<nb::dict>(module.attr("__dict__")))
      if (PyType_Check(value.ptr())) names[name] = value;

  // Captures `modules` by value, which keeps the dict alive as long as the callable. The identity
  // test matters because two modules may hold different classes under one name; the first module
  // holding this very class gives the answer.
  nb::object module_of = nb::cpp_function([modules](nb::handle cls) -> std::string {
    nb::object name = cls.attr("__name__");
    for (auto [full_name, module] : modules)
      if (nb::hasattr(module, name) && module.attr(name).is(cls)) return nb::cast<std::string>(full_name);
    return "maranthex.models";  // the classes the models module hands out without listing them
  });

  nb::list entries;
  for (auto& d : recorded())
    entries.append(nb::make_tuple(d.cls, d.name, d.signature, d.doc, d.is_static));
  scope["apply"](entries, names, module_of);
  // Reached only if the script succeeded. It drops the class references and keeps a second call
  // from wrapping the same methods again.
  recorded().clear();
}

}  // namespace maranthex_py
