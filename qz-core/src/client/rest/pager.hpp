// The cursor pager of the connector kit: one walk over a venue's paged listing (open orders,
// positions, instrument lists).
//
//   pager::FetchPage<Row> fetch = [&](std::optional<std::string> cursor) -> awaitable<Expected<Page<Row>>> {
//     ... one request with the cursor (none for the first page) ...
//     co_return pager::Page<Row>{std::move(rows), next_cursor};
//   };
//   const pager::Listing listing{.too_long = "Open orders exceed"};   // a named local: no braced
//   auto rows = co_await pager::collect(std::move(fetch), listing);  // temporary in co_await
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "qz-core/src/utils/error.hpp"

namespace qz_core::client::rest::pager {

// A listing that needs more pages than this fails instead of being cut.
inline constexpr std::size_t kMaxPages = 100;

// One page as the venue gave it.
template <class Row>
struct Page {
  std::vector<Row> rows;
  // The cursor of the next page ("" when the venue gives none).
  std::string next_cursor;
  // The page ends the listing whatever its cursor says (a venue that goes on only after a
  // full page).
  bool last = false;
};

struct Listing {
  // The start of the error of a listing longer than the cap, followed by " <cap> pages;
  // refusing a partial list": "Open orders exceed".
  std::string_view too_long;
  std::size_t max_pages = kMaxPages;
};

template <class Row>
using FetchPage = std::function<boost::asio::awaitable<utils::Expected<Page<Row>>>(std::optional<std::string> cursor)>;
// The identity of a row ("" for a row without one).
template <class Row>
using RowKey = std::function<std::string(const Row&)>;

// "<too_long> <cap> pages; refusing a partial list"
std::string too_many_pages(const Listing& listing);

// Fetches the first page (no cursor), then the page of each next cursor, until a page is the
// last, has no cursor, or repeats a cursor already followed; returns the rows of all pages in
// order. With `key`, a row whose identity came on an earlier page is dropped (an entry that
// moved between pages while they were read is returned once). The first failure ends the walk.
template <class Row>
boost::asio::awaitable<utils::Expected<std::vector<Row>>> collect(FetchPage<Row> fetch, Listing listing,
                                                                  RowKey<Row> key = {}) {
  std::vector<Row> rows;
  std::set<std::string> cursors;
  std::set<std::string> keys;
  std::optional<std::string> cursor;
  for (std::size_t page = 0;; ++page) {
    if (page >= listing.max_pages) co_return utils::make_error(too_many_pages(listing));
    auto task = fetch(cursor);
    auto got = co_await std::move(task);
    if (!got) co_return std::unexpected(std::move(got.error()));
    for (auto& row : got->rows) {
      if (key) {
        std::string id = key(row);
        if (!id.empty() && !keys.insert(std::move(id)).second) continue;
      }
      rows.push_back(std::move(row));
    }
    if (got->last || got->next_cursor.empty() || !cursors.insert(got->next_cursor).second) break;
    cursor = std::move(got->next_cursor);
  }
  co_return rows;
}

}  // namespace qz_core::client::rest::pager
