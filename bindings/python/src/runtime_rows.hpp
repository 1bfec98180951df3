// The handlers' data maps as Python sees them: row dicts made once per row and shared while
// unchanged, read through a `Rows` sequence that notes which rows reached Python, and the dict
// of a call (see runtime_rows.cpp).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include <nanobind/nanobind.h>

#include "maranthex/src/datasource/rows.hpp"
#include "maranthex/src/runtime/handler.hpp"

namespace maranthex_py::rows_py {

namespace nb = nanobind;
namespace datasource = maranthex::datasource;
namespace runtime = maranthex::runtime;
using datasource::rows::Schema;

// A new dict of the row's columns; `values` receives its values in column order (borrowed: the
// dict holds them).
nb::object make_row(const datasource::rows::Row& row, std::vector<PyObject*>& values);

// The Python rows of one ring buffer, each made once, in a ring of their own (the oldest at
// `head` once it has turned) with the dict version each had when it was made and the shape of
// its row, and the values it held then (in column order: while its version is unchanged, the
// dict holds exactly these); which rows have reached Python since they were last found as made
// and held by the ring alone (`lent`, and their slots in `lent_slots`); the `Rows` and dict
// handed out last; and the `Rows` of earlier calls that somebody kept, with the rows they read
// that have left the ring. Touched with the GIL held.
struct Mirror {
  std::uint64_t version = 0;
  std::vector<PyObject*> ring;
  std::vector<std::uint64_t> versions;
  std::vector<std::vector<PyObject*>> values;
  std::vector<std::shared_ptr<const Schema>> shapes;  // held, so a schema's address names it
  std::vector<std::uint8_t> lent;
  std::vector<std::uint32_t> lent_slots;
  std::size_t head = 0;
  PyObject* rows = nullptr;  // reads this ring while nobody but the runtime holds it
  PyObject* map = nullptr;
  std::uint64_t map_version = 0;
  PyObject* key = nullptr;
  // Rows are numbered as they enter the ring: `first` is the number of its oldest.
  std::uint64_t first = 0;
  // The `Rows` handed out by earlier calls and held by somebody, still reading the rows of their
  // own call, oldest first (borrowed: each leaves the list as it goes or takes a list of its own).
  std::vector<PyObject*> kept;
  // The rows that left the ring while a kept `Rows` may read them, numbered from `retired_first`.
  std::deque<PyObject*> retired;
  std::uint64_t retired_first = 0;
  Mirror() = default;
  Mirror(const Mirror&) = delete;
  Mirror& operator=(const Mirror&) = delete;
  ~Mirror();
};

// The class of the rows of a data map, `maranthex.runtime.Rows` (made at the first call).
nb::object rows_type();

// The data map {key: rows of the buffer, oldest first} of one call.
nb::object data_map(const runtime::handler::DataMap& data, Mirror& mirror, nb::handle key);

}  // namespace maranthex_py::rows_py
