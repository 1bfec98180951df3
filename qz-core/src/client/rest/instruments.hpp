// The instrument list of a market client: read from the shared cache, or fetched from the
// venue and stored there.
//
//   auto list = co_await instruments::load<InstrumentList>(cache, key, fetch, log_target);
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "qz-core/src/cache/cache.hpp"
#include "qz-core/src/utils/error.hpp"
#include "qz-core/src/utils/json.hpp"
#include "qz-core/src/utils/log.hpp"

namespace qz_core::client::rest::instruments {

template <class List>
using FetchList = std::function<boost::asio::awaitable<utils::Expected<List>>()>;

// The list cached under `key`, read as List through its JSON codec. On a miss — no entry, or
// an entry that does not read (WARN under `log_target`) — the list is fetched and stored as
// its JSON text, replacing the unreadable one. A missing cache is an error; so are a failed
// fetch and a failed store.
template <class List>
boost::asio::awaitable<utils::Expected<List>> load(const cache::SharedTextCache& cache, const std::string& key,
                                                   FetchList<List> fetch, std::string_view log_target) {
  if (!cache) co_return utils::make_error("No symbol-information cache was given");
  if (auto cached = cache->get(key)) {
    auto read = utils::json::from_str<List>(*cached);
    if (read) co_return std::move(*read);
    QZ_WARN(log_target, "Cached symbol info under {} does not read ({}); fetching it again", key, read.error().display());
  }
  auto task = fetch();
  auto fetched = co_await std::move(task);
  if (!fetched) co_return std::unexpected(std::move(fetched.error()));
  auto stored = cache->insert(key, utils::json::to_string(*fetched));
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  co_return std::move(*fetched);
}

// The rows of an instrument list by their `symbol` text; a later row with the same symbol
// replaces an earlier one.
template <class Row>
std::unordered_map<std::string, Row> by_symbol(std::vector<Row>&& rows) {
  std::unordered_map<std::string, Row> out;
  out.reserve(rows.size());
  for (auto& row : rows) {
    auto symbol = row.symbol;
    out.insert_or_assign(std::move(symbol), std::move(row));
  }
  return out;
}

}  // namespace qz_core::client::rest::instruments
