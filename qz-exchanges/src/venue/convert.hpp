// The unified records of a list of outside rows (open orders, positions), one row at a time, so
// that one row that does not convert never costs the whole list.
#pragma once

#include <utility>
#include <vector>

namespace qz_exchanges::venue {

// The converted rows, in reply order. Each row is named first (`name(row)`: the conversion may
// take the row), then converted (`convert(Row&&)` gives an `Expected<Out>`); a row that does not
// convert is left out, and `left_out(name, error)` reports it (the venue's WARN).
template <class Out, class Row, class Name, class Convert, class LeftOut>
std::vector<Out> convert_rows(std::vector<Row> rows, Name&& name, Convert&& convert, LeftOut&& left_out) {
  std::vector<Out> out;
  out.reserve(rows.size());
  for (auto& row : rows) {
    auto named = name(std::as_const(row));
    auto converted = convert(std::move(row));
    if (converted) out.push_back(std::move(*converted));
    else left_out(named, converted.error());
  }
  return out;
}

}  // namespace qz_exchanges::venue
