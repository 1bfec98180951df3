/*
 * Turns text frames from Gate.io's private position channels into typed pushes, and their rows
 * into unified positions. A frame first passes read_push, which filters by channel, reads the
 * envelope and lets only updates through. Each row then goes to the into_unified overload of its
 * type, which copies it into the matching REST record and lets the REST conversion do the work.
 * The time of the change is put on the result afterwards. Nothing is kept between calls.
 */
#include "qz-exchanges/src/gateio/ws/records.hpp"

#include <algorithm>
#include <utility>

#include "qz-core/src/utils/time.hpp"
#include "qz-exchanges/src/gateio/option/records.hpp"

namespace qz_exchanges::gateio::ws::records {

namespace {

// The time of a pushed change: its milliseconds, else its seconds (nothing without either).
std::optional<qz_core::utils::time::DateTime> change_time(const std::optional<std::uint64_t>& ms,
                                                          const std::optional<std::uint64_t>& s) {
  // The cap of 2^62 keeps an oversized unsigned value from turning negative in the signed cast.
  constexpr std::uint64_t kLatest = std::uint64_t{1} << 62;
  namespace t = qz_core::utils::time;
  if (ms) return t::get_datetime_from_millis(static_cast<std::int64_t>(std::min(*ms, kLatest)));
  // The cap is divided before the multiplication so that the product cannot overflow: 1588212926 s
  // becomes 1588212926000 ms.
  if (s) return t::get_datetime_from_millis(static_cast<std::int64_t>(std::min(*s, kLatest / 1000) * 1000));
  return std::nullopt;
}

}  // namespace

template <class Row>
std::optional<Push<Row>> read_push(std::string_view text, std::string_view channel, std::string* unreadable) {
  auto doc = json::parse(text);
  if (!doc) {
    if (unreadable) *unreadable = doc.error().display();
    return std::nullopt;
  }
  if (!doc->is_object()) return std::nullopt;
  const auto* ch = doc->find("channel");
  const auto* event = doc->find("event");
  // A frame of another channel is no error, so `unreadable` stays untouched.
  if (!ch || !ch->is_string() || ch->as_string() != channel) return std::nullopt;
  // The event is checked only after this read, so a frame of the channel with another event still
  // reports its read error.
  auto push = json::Codec<Push<Row>>::read(*doc);
  if (!push) {
    if (unreadable) *unreadable = push.error().display();
    return std::nullopt;
  }
  if (!event || !event->is_string() || event->as_string() != "update") return std::nullopt;
  return std::move(*push);
}

template <class Row>
std::string debug(const Push<Row>& push) {
  return json::debug::record(push);
}

// The template bodies live in this source file, so a new row type needs its own instantiations
// here or its callers will not link.
template std::optional<FuturesPush> read_push(std::string_view, std::string_view, std::string*);
template std::optional<OptionPush> read_push(std::string_view, std::string_view, std::string*);
template std::string debug(const FuturesPush&);
template std::string debug(const OptionPush&);

Expected<ent::UnifiedPosition> into_unified(const PositionPush& row, const ent::SymbolInfoMap& symbols,
                                            ent::Exchange exchange) {
  gateio::records::Position p;
  p.contract = row.contract;
  p.size = row.size;
  p.mode = row.mode;
  p.entry_price = row.entry_price;
  p.leverage = row.leverage;
  p.lever = row.lever;
  p.liq_price = row.liq_price;
  p.margin = row.margin;
  p.realised_pnl = row.realised_pnl;
  p.unrealised_pnl = row.unrealised_pnl;
  auto out = gateio::records::into_unified(p, symbols, exchange);
  // A failed conversion passes through unchanged; only a position that exists receives the time.
  if (out) out->updated_time = change_time(row.time_ms, row.time);
  return out;
}

Expected<ent::UnifiedPosition> into_unified(const OptionPositionPush& row, const ent::SymbolInfoMap& symbols,
                                            ent::Exchange exchange) {
  option::records::Position p;
  p.contract = row.contract;
  p.size = row.size;
  p.entry_price = row.entry_price;
  p.realised_pnl = row.realised_pnl;
  p.unrealised_pnl = row.unrealised_pnl;
  auto out = option::records::into_unified(p, symbols, exchange);
  if (out) out->updated_time = change_time(row.time_ms, row.time);
  return out;
}

}  // namespace qz_exchanges::gateio::ws::records
