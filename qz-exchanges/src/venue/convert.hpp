// The unified records of a list of outside rows (open orders, positions), one row at a time, so
// that one row that does not convert never costs the whole list.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "qz-core/src/utils/error.hpp"
#include "qz-core/src/utils/log.hpp"
#include "qz-core/src/utils/withheld.hpp"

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

// The same over rows that name their symbol (`row.symbol`): a row whose conversion fails is
// left out with a WARN "Skipping the <what> of <symbol>: <error>" under `log_target`, which
// shows none of `withheld` (the reply's or the client's credentials) that the row quotes.
template <class Row, class Convert>
auto convert_symbol_rows(std::vector<Row> rows, Convert convert, std::string_view what, std::string_view log_target,
                         const qz_core::utils::withheld::Withheld& withheld) {
  using Out = typename std::invoke_result_t<Convert, Row&&>::value_type;
  return convert_rows<Out>(
      std::move(rows), [](const Row& row) { return row.symbol; }, std::move(convert),
      [&](const std::string& symbol, const qz_core::utils::Error& e) {
        QZ_WARN(log_target, "Skipping the {} of {}: {}", what, withheld.shown(symbol), withheld.shown(e.display()));
      });
}

// The same over rows that carry an id (`row.id`), each converted from a const row: a row that
// does not convert is left out with a WARN "Skipping the <what> <id>: <error>" (`withheld` as
// above).
template <class Row, class Convert>
auto convert_id_rows(std::vector<Row> rows, Convert convert, std::string_view what, std::string_view log_target,
                     const qz_core::utils::withheld::Withheld& withheld) {
  using Out = typename std::invoke_result_t<Convert, const Row&>::value_type;
  return convert_rows<Out>(
      std::move(rows), [](const Row& row) { return row.id; }, [&](Row&& row) { return convert(std::as_const(row)); },
      [&](const std::string& id, const qz_core::utils::Error& e) {
        QZ_WARN(log_target, "Skipping the {} {}: {}", what, withheld.shown(id), withheld.shown(e.display()));
      });
}

}  // namespace qz_exchanges::venue
