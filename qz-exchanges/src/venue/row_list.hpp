// An instrument list that is a bare array of rows, cached as that array: what a venue whose
// listing reply needs no envelope fetches, stores and makes unified (`venue::load<RowList<Row>>`).
#pragma once

#include <utility>
#include <vector>

#include "qz-core/src/utils/json.hpp"

namespace qz_exchanges::venue {

template <class Row>
struct RowList {
  std::vector<Row> rows;
};

}  // namespace qz_exchanges::venue

// The cached form of a row list: the rows themselves.
template <class Row>
struct qz_core::utils::json::Codec<qz_exchanges::venue::RowList<Row>> {
  using L = qz_exchanges::venue::RowList<Row>;
  static Result<L> read(const Value& v) {
    auto rows = Codec<std::vector<Row>>::read(v);
    if (!rows) return std::unexpected(std::move(rows.error()));
    return L{std::move(*rows)};
  }
  static Value write(const L& l) { return Codec<std::vector<Row>>::write(l.rows); }
};
