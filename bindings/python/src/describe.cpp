#include "bindings/python/src/describe.hpp"

#include <string>
#include <vector>

#include <nanobind/stl/string.h>

namespace nb = nanobind;

namespace maranthex_py {
namespace {

struct Description {
  nb::object cls;
  std::string name;  // empty: the class itself
  std::string signature;
  std::string doc;
  bool is_static = false;
};

std::vector<Description>& recorded() {
  static std::vector<Description> list;
  return list;
}

// Runs with the descriptions, the annotation namespace and the module names; every described
// callable keeps calling the binding it replaces.
constexpr const char* kApply = R"PY(
import inspect

def signature(text, namespace):
    scope = dict(namespace)
    exec("def described" + text + ": pass", scope)
    return inspect.signature(scope["described"])

def wrap(impl, sig, name, qualname, module, doc):
    def described(*args, **kwargs):
        return impl(*args, **kwargs)
    described.__name__ = name
    described.__qualname__ = qualname
    described.__module__ = module
    described.__doc__ = doc
    described.__signature__ = sig
    return described

def apply(entries, namespace, module_of):
    for cls, name, text, doc, is_static in entries:
        module = module_of(cls)
        if not name:
            cls.__doc__ = doc
            impl = cls.__dict__.get("__init__")
            if impl is None:
                def impl(*args, name=cls.__name__, **kwargs):
                    raise TypeError(name + ": no constructor defined")
            if text:
                init_doc = "Creates a " + cls.__name__ + " from its fields; see help(" + cls.__name__ + ")."
            else:
                text = "(self, /, *args, **kwargs)"
                init_doc = "No constructor: " + cls.__name__ + " values come from the system."
            if "->" not in text:
                text += " -> None"
            sig = signature(text, namespace)
            cls.__init__ = wrap(impl, sig, "__init__", cls.__name__ + ".__init__", module, init_doc)
            params = list(sig.parameters.values())[1:]
            cls.__signature__ = sig.replace(parameters=params, return_annotation=inspect.Signature.empty)
        elif is_static:
            impl = getattr(cls, name)
            setattr(cls, name, staticmethod(wrap(impl, signature(text, namespace), name,
                                                 cls.__name__ + "." + name, module, doc)))
        else:
            impl = cls.__dict__[name]
            setattr(cls, name, wrap(impl, signature(text, namespace), name, cls.__name__ + "." + name, module, doc))
)PY";

}  // namespace

void describe_class(nb::handle cls, const char* doc, const char* init_signature) {
  recorded().push_back({nb::borrow(cls), "", init_signature ? init_signature : "", doc, false});
}

void describe_method(nb::handle cls, const char* name, const char* signature, const char* doc, bool is_static) {
  recorded().push_back({nb::borrow(cls), name, signature, doc, is_static});
}

void apply_descriptions(nb::dict modules) {
  nb::dict scope;
  scope["__builtins__"] = nb::module_::import_("builtins");
  nb::exec(kApply, scope);

  // Annotations are read with the classes of every submodule in scope.
  nb::dict names;
  names["datetime"] = nb::module_::import_("datetime");
  names["Any"] = nb::module_::import_("typing").attr("Any");
  names["Awaitable"] = nb::module_::import_("collections.abc").attr("Awaitable");
  for (auto [full_name, module] : modules)
    for (nb::handle name : nb::list(module.attr("__all__"))) names[name] = module.attr(name);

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
  recorded().clear();
}

}  // namespace maranthex_py
