// What every Gate.io market client's construction and list reads share: the instrument list
// downloaded on every construction (orders are checked against it) through `venue::load` with
// the FreshList policy (its unified map from the shared cache while the cached map holds every
// listed symbol), the market's own records of a whole-list download (`native`), and the
// conversion of a list of outside rows where one row that does not convert is left out with a
// WARN.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "qz-core/src/utils/log.hpp"
#include "qz-exchanges/src/client/config.hpp"
#include "qz-exchanges/src/gateio/market.hpp"
#include "qz-exchanges/src/venue/confirm.hpp"
#include "qz-exchanges/src/venue/convert.hpp"

namespace qz_exchanges::gateio::listing {

using market::Environment;
using market::Exchange;

// How a market reads its instrument list: the path of the GET and one query per part of the
// list (the options' underlyings; one empty query for a whole list), the parse-error prefix, the
// conversion of a row into unified symbol information, the row's key (its name on Gate.io) and
// whether the unified map is kept under that key (options) or under BASE_QUOTE.
template <class Row>
struct Source {
  std::string path;
  std::vector<kit::Query> parts{kit::Query{}};
  std::string_view parse_prefix;
  Expected<ent::UnifiedSymbolInfo> (*convert)(const Row&, Exchange);
  std::string (*key)(const Row&);
  bool unified_by_key = false;
};

template <class Row>
struct Listing {
  std::unordered_map<std::string, Row> rows;  // by key
  ent::SymbolInfoMap unified;                 // by BASE_QUOTE
  // Each part whose request failed while another part listed rows ("underlying=ETH_USDT"), and why.
  std::vector<std::pair<std::string, qz_core::utils::Error>> left_out;
};

// Adds the unified record of `row` to `unified` (under `key`, or under BASE_QUOTE, as the source
// says); false, with a WARN, when the row does not convert.
template <class Row>
bool add_unified(ent::SymbolInfoMap& unified, const std::string& key, const Row& row, const Source<Row>& source,
                 const market::Market& m) {
  auto converted = source.convert(row, m.exchange);
  if (!converted) {
    QZ_WARN(m.log_target, "The instrument {} is left out: {}", key, converted.error().display());
    return false;
  }
  unified.insert_or_assign(source.unified_by_key ? key : converted->symbol.symbol("_"), std::move(*converted));
  return true;
}

// One download: the rows that convert (a row that does not read or convert is left out with a
// WARN) and their unified map. A part whose request fails is left out (`Listing::left_out`, told
// by the construction and `refresh`; a list read again for the client's listing fails on it) while
// another part lists rows; when every part fails, the first failure is the result.
template <class Row>
awaitable<Expected<Listing<Row>>> fetch(const market::Connection& connection, Source<Row> source) {
  Listing<Row> out;
  bool listed = false;
  for (auto& query : source.parts) {
    std::string part;
    for (const auto& [k, v] : query) part += (part.empty() ? "" : "&") + k + "=" + v;
    kit::Call call{.method = qz_core::client::rest::common::HTTPMethod::GET,
                   .path = source.path,
                   .query = std::move(query),
                   .description = "Get Exchange Info",
                   .operation = "get_symbol_info"};
    auto reply = co_await kit::send(connection.endpoint, std::move(call));
    auto rows = reply ? kit::read_rows<Row>(*reply, source.parse_prefix) : Expected<std::vector<Row>>(std::unexpected(reply.error()));
    if (!rows) {
      out.left_out.emplace_back(std::move(part), std::move(rows.error()));
      continue;
    }
    listed = true;
    for (auto& row : *rows) {
      auto key = source.key(row);
      if (add_unified(out.unified, key, row, source, connection.market))
        out.rows.insert_or_assign(std::move(key), std::move(row));
    }
  }
  if (!listed && !out.left_out.empty()) co_return std::unexpected(std::move(out.left_out.front().second));
  co_return out;
}

// Tells of each part a download left out, a WARN each: the list goes on without its instruments.
template <class Row>
void tell_left_out(const Listing<Row>& listing, std::string_view log_target) {
  for (const auto& [part, why] : listing.left_out)
    QZ_WARN(log_target, "The instrument list [{}] is left out: {}", part, why.display());
}

// A download for `refresh`: its unified map, each part left out told.
template <class Row>
awaitable<Expected<ent::SymbolInfoMap>> refreshed(venue::Reread<Listing<Row>> reread, std::string log_target) {
  auto reading = reread();
  auto fresh = co_await std::move(reading);
  if (!fresh) co_return std::unexpected(std::move(fresh.error()));
  tell_left_out(fresh->list, log_target);
  co_return std::move(fresh->unified);
}

// A download for the client's listing, which it replaces: the whole list, or the failure of the
// first part it could not read (a list without that part would drop the part's instruments, listed
// all along, from every later call).
template <class Row>
awaitable<Expected<venue::Fresh<Listing<Row>>>> whole(venue::Reread<Listing<Row>> reread) {
  auto reading = reread();
  auto fresh = co_await std::move(reading);
  if (fresh && !fresh->list.left_out.empty())
    co_return std::unexpected(std::move(fresh->list.left_out.front().second));
  co_return fresh;
}

// The market's own records of one download of the whole list, whatever the parts (the options'
// every underlying): every row that reads, by key (a later row of a key replaces the earlier);
// a row that does not read is left out with a WARN. Nothing is converted or cached.
template <class Row>
awaitable<Expected<std::unordered_map<std::string, Row>>> native(const market::Connection& connection,
                                                                 const Source<Row>& source) {
  kit::Call call{.method = qz_core::client::rest::common::HTTPMethod::GET,
                 .path = source.path,
                 .description = "Get Exchange Info",
                 .operation = "get_symbol_info"};
  auto reply = co_await kit::send(connection.endpoint, std::move(call));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  auto rows = kit::read_rows<Row>(*reply, source.parse_prefix);
  if (!rows) co_return std::unexpected(std::move(rows.error()));
  std::unordered_map<std::string, Row> out;
  for (auto& row : *rows) {
    auto key = source.key(row);
    out.insert_or_assign(std::move(key), std::move(row));
  }
  co_return out;
}

// The unified map of a market's own records (a record that does not convert is left out with a
// WARN).
template <class Row>
ent::SymbolInfoMap unify(const std::unordered_map<std::string, Row>& rows, const Source<Row>& source,
                         const market::Market& m) {
  ent::SymbolInfoMap out;
  for (const auto& [key, row] : rows) add_unified(out, key, row, source, m);
  return out;
}

// The unified map a download made (fetch converted every row).
template <class Row>
Expected<ent::SymbolInfoMap> unified_of(const Listing<Row>& listing, const market::Market&) {
  return listing.unified;
}

// The market's construction on `venue::load` with a fresh download each time (`fetch`: the
// market's `listing::fetch` of its source): Demo refused first, the unified map from the cache
// while it holds every listed symbol, else the download's, stored; `refresh` (and the record's
// listing, read again for a symbol it lacks, as a whole) downloads, converts and stores again.
template <class Row>
awaitable<Expected<market::Record<Row>>> build(const market::Market& m,
                                               qz_exchanges::client::config::RestConfigCachedWithAPI config,
                                               Environment environment,
                                               venue::FetchList<market::Market, Listing<Row>> fetch) {
  auto loading = venue::load<Listing<Row>, venue::CachePolicy::FreshList>(market::kGateio, m, std::move(config),
                                                                          environment, fetch, &unified_of<Row>);
  auto loaded = co_await std::move(loading);
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  tell_left_out(loaded->list, m.log_target);
  auto reread = std::move(loaded->reread);
  loaded->refresh = [reread, target = std::string(m.log_target)] { return refreshed<Row>(reread, target); };
  loaded->reread = [reread] { return whole<Row>(reread); };
  co_return venue::record_with<Row>(std::move(*loaded), [](Listing<Row>& listing) { return std::move(listing.rows); });
}

// The unified records of a list of outside rows (open orders, positions): a row that does not
// convert is left out with a WARN naming the operation and the row (`name`), none of `withheld`
// (the reply's or the client's credentials) shown.
template <class U, class Row, class Convert, class Name>
std::vector<U> convert_rows(std::vector<Row> rows, std::string_view log_target, std::string_view operation,
                            const qz_core::utils::withheld::Withheld& withheld, Convert convert, Name name) {
  return qz_exchanges::venue::convert_rows<U>(
      std::move(rows), std::move(name), std::move(convert),
      [&](const std::string& named, const qz_core::utils::Error& e) {
        QZ_WARN(log_target, "[{}] {} is left out: {}", operation, withheld.shown(named), withheld.shown(e.display()));
      });
}

// The open orders of a listing's rows, converted against the unified map by their records'
// `order_of`; a row that does not convert ("the order <id>") is left out with a WARN.
template <class Row>
std::vector<ent::UnifiedOrder<Row>> open_orders_of(std::vector<Row> rows, std::string_view log_target,
                                                   const qz_core::utils::withheld::Withheld& withheld,
                                                   const ent::SymbolInfoMap& symbols, Exchange exchange) {
  return convert_rows<ent::UnifiedOrder<Row>>(
      std::move(rows), log_target, "get_open_orders", withheld,
      [&](const Row& row) { return order_of(row, symbols, exchange); },
      [](const Row& row) {
        if constexpr (std::is_arithmetic_v<decltype(row.id)>) return "the order " + std::to_string(row.id);
        else return "the order " + row.id;
      });
}

// The instrument a reply row names (none where it names none): a futures or options order's or
// position's contract, a spot order's pair.
template <class Row>
const std::string* instrument_named(const Row& row) {
  if constexpr (requires { row.currency_pair; }) return &row.currency_pair;
  else if constexpr (std::is_same_v<decltype(row.contract), std::string>) return &row.contract;
  else return row.contract ? &*row.contract : nullptr;
}

// The unified map the rows of a reply convert against: the client's listing, read again where a
// row names an instrument it lacks (a read that fails fails the call: venue::Named::Reply).
template <class Row>
boost::asio::awaitable<Expected<venue::SymbolListing::Symbols>> symbols_for(const venue::SymbolListing& listing,
                                                                           const std::vector<Row>& rows,
                                                                           std::string_view operation) {
  return listing.symbols_for(listing.lacking_named(rows, &instrument_named<Row>), operation);
}

// The unified order of the reply to a request that went out and changed an order (a placement,
// an amendment, a cancellation): converted (`convert(symbols)`) with the client's listing, read
// again where the reply names an instrument it lacks (one listed since). The venue has acted by
// then: a reply that still does not convert is an unknown outcome ("naming the contract <name>,
// which the venue does not list", "..., which the instrument list lacks and could not be read
// again (<why>)", "with a reply that does not convert (<why>)"; a spot reply names "the pair"),
// never a plain failure.
template <class Row, class Convert>
boost::asio::awaitable<Expected<ent::UnifiedOrder<Row>>> acted_on(const kit::RestResponse& sent, const Row& reply,
                                                                 const venue::SymbolListing& listing,
                                                                 std::string_view operation, Convert convert) {
  const std::string* named = instrument_named(reply);
  const std::string what = requires { reply.currency_pair; } ? "the pair " : "the contract ";
  std::vector<std::string> lacking;
  if (named) lacking = listing.lacking({*named});
  auto finding = listing.symbols_for(std::move(lacking), operation, venue::Named::Raw);
  auto symbols = co_await std::move(finding);
  if (!symbols)
    co_return std::unexpected(venue::unconfirmed(sent, operation,
                                                 "naming " + what + *named +
                                                     ", which the instrument list lacks and could not be read again (" +
                                                     symbols.error().display() + ")"));
  Expected<ent::UnifiedOrder<Row>> converted = convert(**symbols);
  if (converted) co_return converted;
  if (named && !(*symbols)->contains(*named))
    co_return std::unexpected(
        venue::unconfirmed(sent, operation, "naming " + what + *named + ", which the venue does not list"));
  co_return std::unexpected(venue::unconfirmed(
      sent, operation, "with a reply that does not convert (" + converted.error().display() + ")"));
}

// The open orders of a listing's reply (market::open_orders): each row read, then converted
// (`open_orders_of`) with the listing read again where a row names an instrument it lacks; a row
// that does not read, or does not convert (an instrument the venue still does not list), is left
// out with a WARN.
template <class Row>
boost::asio::awaitable<Expected<std::vector<ent::UnifiedOrder<Row>>>> open_order_rows(
    kit::RestResponse reply, std::string_view parse_prefix, std::string_view log_target,
    const venue::SymbolListing& listing, Exchange exchange) {
  auto rows = kit::read_rows<Row>(reply, parse_prefix);
  if (!rows) co_return std::unexpected(std::move(rows.error()));
  auto finding = symbols_for(listing, *rows, "get_open_orders");
  auto symbols = co_await std::move(finding);
  if (!symbols) co_return std::unexpected(std::move(symbols.error()));
  co_return open_orders_of(std::move(*rows), log_target, reply.withheld, **symbols, exchange);
}

}  // namespace qz_exchanges::gateio::listing
