// The position pushes of Gate.io's private streams (futures.positions of both settles,
// options.positions) and their conversion into unified positions.
//
//   {"time": 1588212926, "time_ms": 1588212926123, "channel": "futures.positions",
//    "event": "update", "result": [{"contract": "BTC_USDT", "size": "3", "mode": "single", ...}]}
//
// The envelope is one record for the three streams (`Push<Row>`): "channel" and "event"
// identify it, the rows come under "result" (or "data"; absent or null: no rows), and a row that
// does not read is left out with a WARN. The futures row is records::PositionPush (both
// settles), the options row `OptionPositionPush`; numbers read as numbers or texts (Gate.io sends
// sizes as texts).
//
// A pushed row converts exactly as the same position read over REST does (records::Position,
// option::records::Position): the stream and the positions read after a reconnection give the
// same unified records. The push adds the time of the change (time_ms, else time).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qz-core/src/domain/exchanges/entities/market.hpp"
#include "qz-core/src/domain/exchanges/entities/position.hpp"
#include "qz-exchanges/src/gateio/records.hpp"

namespace qz_exchanges::gateio::ws::records {

namespace ent = qz_core::domain::exchanges::entities;
namespace json = qz_core::utils::json;
using gateio::records::PositionPush;
using qz_core::utils::Expected;

// One position of options.positions.
struct OptionPositionPush {
  std::string contract;  // BTC_USDT-20211130-65000-C
  double size = 0;       // signed contracts
  std::optional<double> entry_price;
  std::optional<double> realised_pnl;
  std::optional<double> unrealised_pnl;
  std::optional<std::uint64_t> time;
  std::optional<std::uint64_t> time_ms;
  std::optional<std::string> user;
  bool operator==(const OptionPositionPush&) const = default;
};

// A push of a private channel.
template <class Row>
struct Push {
  std::optional<std::uint64_t> time;     // seconds
  std::optional<std::uint64_t> time_ms;  // milliseconds
  std::string channel;                   // "futures.positions"
  std::string event;                     // "update"
  std::optional<std::vector<Row>> data;  // "result" (or "data")
  bool operator==(const Push&) const = default;
};
using FuturesPush = Push<PositionPush>;
using OptionPush = Push<OptionPositionPush>;

// A text frame read as a push of `channel` ("update" events only); nothing for any other frame
// (subscription replies, pongs, other channels) or for one that does not read. When given,
// `unreadable` receives the reader's error text of a frame that is no JSON, or a frame of
// `channel` that does not read as a push (empty otherwise).
template <class Row>
std::optional<Push<Row>> read_push(std::string_view text, std::string_view channel,
                                   std::string* unreadable = nullptr);

// "Response { time: Some(..), time_ms: Some(..), channel: \"futures.positions\", ... }"
template <class Row>
std::string debug(const Push<Row>& push);

// The unified position of a futures row (USDT- or BTC-settled): as records::Position converts
// (quantity |size| x the contract's multiplier, side from the mode, margin type from the
// leverage), with the time of the change.
Expected<ent::UnifiedPosition> into_unified(const PositionPush& row, const ent::SymbolInfoMap& symbols,
                                            ent::Exchange exchange);
// The unified position of an options row (the unified map is keyed by contract name): as
// option::records::Position converts, with the time of the change.
Expected<ent::UnifiedPosition> into_unified(const OptionPositionPush& row, const ent::SymbolInfoMap& symbols,
                                            ent::Exchange exchange);

}  // namespace qz_exchanges::gateio::ws::records

namespace qz_core::utils::json {

namespace gws = qz_exchanges::gateio::ws::records;

template <>
struct RecordInfo<gws::OptionPositionPush> {
  using R = gws::OptionPositionPush;
  using Num = qz_exchanges::gateio::records::Number;
  using OptNum = qz_exchanges::gateio::records::OptNumber;
  using OptCount = qz_exchanges::gateio::records::OptCount;
  static constexpr std::string_view type_name = "Position";
  static constexpr auto fields = std::make_tuple(
      field("contract", &R::contract), field<Num>("size", &R::size), field<OptNum>("entry_price", &R::entry_price),
      field<OptNum>("realised_pnl", &R::realised_pnl), field<OptNum>("unrealised_pnl", &R::unrealised_pnl),
      field<OptCount>("time", &R::time), field<OptCount>("time_ms", &R::time_ms),
      field<deserializer::OptIdText>("user", &R::user));
};

// The rows of a push: absent or null is none; a row that does not read is left out with a WARN.
template <class Row>
struct GateIoPushRows {
  static Result<std::optional<std::vector<Row>>> read(const Value& v) {
    if (v.is_null()) return std::optional<std::vector<Row>>{};
    auto rows = SkipUnreadableRows<Row>::read(v);
    if (!rows) return std::unexpected(std::move(rows.error()));
    return std::optional<std::vector<Row>>(std::move(*rows));
  }
  static Value write(const std::optional<std::vector<Row>>& rows) {
    return rows ? Codec<std::vector<Row>>::write(*rows) : Value();
  }
};

template <class Row>
struct RecordInfo<gws::Push<Row>> {
  using R = gws::Push<Row>;
  using OptCount = qz_exchanges::gateio::records::OptCount;
  static constexpr std::string_view type_name = "Response";
  static constexpr auto fields = std::make_tuple(
      field<OptCount>("time", &R::time), field<OptCount>("time_ms", &R::time_ms).also("timeMs"),
      field("channel", &R::channel), field("event", &R::event),
      field<GateIoPushRows<Row>>("data", &R::data).also("result"));
};

}  // namespace qz_core::utils::json
