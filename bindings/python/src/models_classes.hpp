// Registration functions of the maranthex.models classes, one per group; build_models calls
// them in the module's registration order.
#pragma once

#include "bindings/python/src/models_common.hpp"
#include "maranthex/src/models/records.hpp"
#include "maranthex/src/models/runtime_config.hpp"

namespace maranthex_py::models_py {

// A final record class on the module.
template <class C>
nb::class_<C> record(nb::module_& m, const char* name) {
  return nb::class_<C>(m, name, nb::is_final());
}

// JSON __repr__ through the record's `RecordInfo`; a failure raises Exception
// "Failed to serialize <Name> into JSON: ...".
template <qz_core::utils::json::DeclaredRecord C>
void json_repr(nb::class_<C>& cls) {
  cls.def("__repr__", [](const C& self) {
    auto r = maranthex::models::to_json(self);
    if (!r)
      raise(PyExc_Exception, "Failed to serialize " + std::string(qz_core::utils::json::RecordInfo<C>::type_name) +
                                 " into JSON: " + r.error());
    return *r;
  });
}

// The twelve enumerations, in the registration order.
void add_enums(nb::module_& m);

void add_exchange_config(nb::module_& m);
void add_order_book_subscription_params(nb::module_& m);
void add_symbol(nb::module_& m);
void add_candle(nb::module_& m);
void add_trade(nb::module_& m);
void add_order_response(nb::module_& m);
void add_order_update(nb::module_& m);
void add_position(nb::module_& m);
void add_position_data(nb::module_& m);
void add_exchange_position(nb::module_& m);
void add_balance(nb::module_& m);
void add_order(nb::module_& m);
void add_level(nb::module_& m);
void add_local_order_book_update(nb::module_& m);
void add_order_size(nb::module_& m);
void add_runtime_config(nb::module_& m);
void add_stop_params(nb::module_& m);
void add_order_params(nb::module_& m);
void add_opened_trade(nb::module_& m);
void add_float_with_time(nb::module_& m);
void add_performance(nb::module_& m);

// Created on the module, then removed from it: reachable only through handed-out values.
void add_active_order_classes(nb::module_& m);

}  // namespace maranthex_py::models_py
