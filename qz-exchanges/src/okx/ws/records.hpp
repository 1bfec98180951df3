// The records of OKX's private "positions" channel and their conversion into unified positions.
//
//   {"arg":{"channel":"positions","instType":"SWAP","uid":"77982378738415879"},
//    "data":[{"posSide":"net","instType":"SWAP","mgnMode":"cross","pos":"-3","instId":"BTC-USDT-SWAP",...}]}
//
// One declaration serves both families of the channel: the swaps (linear and inverse) and the
// options (`PositionOf<Family::Option>`). They differ in one field: an option's "lever" may be
// the empty text (leverage 1), a swap's may not.
//
// Reading follows the JSON layer's rules (unknown keys skipped, a key and its second spelling
// given together are a duplicate, a record may come as the array of its values). Keys are OKX's
// own: "posSide", "pos" or "posQty", "avgPx" or "avgPrice", ... Numbers come as texts. A row
// needs only what identifies it and what its conversion reads ("instId", "instType", "posSide",
// "mgnMode", "pos", "lever", "avgPx", "upl", "notionalUsd", "uTime"); every other key may be
// missing, as in OKX's older pushes. OKX sends "" for numbers it has no value for ("availPos"
// of a one-way position, "avgPx" of a flat one, "liqPx" of a cross one): a blank number reads as
// absent. Texts the system never computes with stay texts. The rows of a push are read one by
// one: an unreadable row is left out with a WARN, the others are delivered.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "qz-core/src/domain/exchanges/entities/market.hpp"
#include "qz-core/src/domain/exchanges/entities/mod.hpp"
#include "qz-core/src/domain/exchanges/entities/position.hpp"
#include "qz-core/src/utils/deserializer.hpp"
#include "qz-core/src/utils/error.hpp"
#include "qz-core/src/utils/json.hpp"

namespace qz_exchanges::okx::ws::records {

namespace json = qz_core::utils::json;
namespace ent = qz_core::domain::exchanges::entities;
using qz_core::utils::Expected;

// An optional number whose key must be present: "" reads as absent (null and numbers fail).
struct BlankNumber {
  std::optional<double> value;
  bool operator==(const BlankNumber&) const = default;
  std::string debug() const { return json::debug::value(value); }
};
struct BlankNumberCodec {
  static json::Result<BlankNumber> read(const json::Value& v);
  static json::Value write(const BlankNumber& b);
};

// The channel argument a push carries.
struct PrivateResponseArg {
  std::string topic;                  // "channel"
  std::optional<std::string> market;  // "instType"
  std::optional<std::string> symbol;  // "instId"
  std::string uid;                    // "" when not sent
  bool operator==(const PrivateResponseArg&) const = default;
};

// A close-order algo of a position: six texts, kept as received. Read under OKX's camel-case
// keys ("algoId", "slTriggerPx", ...) or the snake-case names; any other key is skipped.
struct CloseOrderAlgo {
  std::optional<std::string> algo_id;
  std::optional<std::string> sl_trigger_px;
  std::optional<std::string> sl_trigger_px_type;
  std::optional<std::string> tp_trigger_px;
  std::optional<std::string> tp_trigger_px_type;
  std::optional<std::string> close_fraction;
  bool operator==(const CloseOrderAlgo&) const = default;
};

enum class Family : std::uint8_t { Swap, Option };

template <Family F>
struct PositionOf {
  // A swap's leverage is a number; an option's may be blank.
  using Lever = std::conditional_t<F == Family::Swap, double, BlankNumber>;

  std::string pos_side;
  std::string inst_type;
  std::string mgn_mode;
  double pos_qty = 0.0;
  std::optional<std::string> base_bal;
  std::optional<std::string> quote_bal;
  std::string base_borrowed;
  std::string base_interest;
  std::string quote_borrowed;
  std::string quote_interest;
  std::optional<std::string> pos_ccy;
  BlankNumber avail_pos;  // "" in one-way mode
  std::optional<double> avg_price;
  std::optional<double> upl;
  BlankNumber upl_ratio;
  BlankNumber upl_ratio_last_px;
  std::string inst_id;
  Lever lever{};
  std::string pending_close_ord_liab_val;
  BlankNumber liq_price;
  std::optional<double> mark_price;
  std::optional<double> index_price;
  BlankNumber imr;
  BlankNumber margin;
  std::string mgn_ratio;
  std::optional<double> mmr;
  std::optional<std::string> liab;
  std::optional<std::string> liab_ccy;
  std::string interest;
  std::optional<std::uint64_t> trade_id;
  std::optional<double> notional_usd;
  std::optional<std::string> opt_val;
  std::optional<std::uint64_t> adl;
  std::string biz_ref_id;
  std::string biz_ref_type;
  std::string ccy;
  std::optional<double> last;
  std::optional<BlankNumber> usd_price;
  std::optional<std::string> delta_bs;
  std::optional<std::string> delta_pa;
  std::optional<std::string> gamma_bs;
  std::optional<std::string> gamma_pa;
  std::optional<std::string> theta_bs;
  std::optional<std::string> theta_pa;
  std::optional<std::string> vega_bs;
  std::optional<std::string> vega_pa;
  std::string spot_in_use_amt;
  std::string spot_in_use_ccy;
  std::optional<std::vector<CloseOrderAlgo>> close_order_algo;
  std::optional<std::uint64_t> c_time;
  std::uint64_t u_time = 0;
  std::optional<std::uint64_t> p_time;

  bool operator==(const PositionOf&) const = default;
};

using Position = PositionOf<Family::Swap>;
using OptionPosition = PositionOf<Family::Option>;

// One push: its argument and its rows (an unreadable row is left out with a WARN).
template <class Row>
struct PrivateWsResponse {
  PrivateResponseArg arg;
  std::vector<Row> data;
  bool operator==(const PrivateWsResponse&) const = default;
};

// A position as a unified position, with the client's instruments by instrument id:
// - the instrument must be in the map ("Cannot find symbol info for <instId> in exchange <kind>");
// - quantity: the position ("pos") in units of the instrument's quantity precision, its sign kept
//   (an option's: the closable position "availPos", never negative; the position when OKX
//   leaves it blank);
// - side: "long" hedge long, "short" hedge short, "net" one-way short below zero and one-way long
//   otherwise; any other text is closed for a zero position and an error otherwise ("invalid
//   position side: <text>"); margin: "isolated" or "cross", else "invalid trade mode: <text>";
// - initial margin "imr" (blank: 0 for swaps; quantity x entry price / leverage for options);
//   leverage "lever" (an option's blank: 1); liquidation price "liqPx" (blank: 0); value
//   "notionalUsd", entry price "avgPx" and unrealised profit "upl" (blank: 0); updated "uTime" (ms);
// - an option's pair: the instrument's base and "<quote>-<yymmdd>-<strike>-<C|P>".
Expected<ent::UnifiedPosition> into_unified(const Position& row, ent::Exchange exchange, const ent::SymbolInfoMap& map);
Expected<ent::UnifiedPosition> into_unified(const OptionPosition& row, ent::Exchange exchange,
                                            const ent::SymbolInfoMap& map);

// Every row of a push, in order; the first one that does not convert ends it with its error.
template <class Row>
Expected<std::vector<ent::UnifiedPosition>> into_unified(const std::vector<Row>& rows, ent::Exchange exchange,
                                                         const ent::SymbolInfoMap& map) {
  std::vector<ent::UnifiedPosition> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    auto p = into_unified(row, exchange, map);
    if (!p) return std::unexpected(std::move(p.error()));
    out.push_back(std::move(*p));
  }
  return out;
}

// The debug texts of the records ("PrivateWsResponse { arg: PrivateResponseArg { topic: ... } }").
std::string debug(const PrivateResponseArg& arg);
std::string debug(const CloseOrderAlgo& algo);
std::string debug(const Position& row);
std::string debug(const OptionPosition& row);
template <class Row>
std::string debug(const PrivateWsResponse<Row>& push) {
  std::string out = "PrivateWsResponse { arg: " + debug(push.arg) + ", data: [";
  for (std::size_t i = 0; i < push.data.size(); ++i) out += (i ? ", " : "") + debug(push.data[i]);
  return out + "] }";
}

}  // namespace qz_exchanges::okx::ws::records

namespace qz_core::utils::json {

template <>
struct RecordInfo<qz_exchanges::okx::ws::records::PrivateResponseArg> {
  using R = qz_exchanges::okx::ws::records::PrivateResponseArg;
  static constexpr std::string_view type_name = "PrivateResponseArg";
  static constexpr auto fields = std::make_tuple(field("channel", &R::topic), field("instType", &R::market),
                                                 field("instId", &R::symbol), field("uid", &R::uid, Opt::Default));
};

template <>
struct RecordInfo<qz_exchanges::okx::ws::records::CloseOrderAlgo> {
  using R = qz_exchanges::okx::ws::records::CloseOrderAlgo;
  static constexpr std::string_view type_name = "CloseOrderAlgo";
  static constexpr auto fields = std::make_tuple(
      field("algoId", &R::algo_id).also("algo_id"), field("slTriggerPx", &R::sl_trigger_px).also("sl_trigger_px"),
      field("slTriggerPxType", &R::sl_trigger_px_type).also("sl_trigger_px_type"),
      field("tpTriggerPx", &R::tp_trigger_px).also("tp_trigger_px"),
      field("tpTriggerPxType", &R::tp_trigger_px_type).also("tp_trigger_px_type"),
      field("closeFraction", &R::close_fraction).also("close_fraction"));
};

template <qz_exchanges::okx::ws::records::Family F>
struct RecordInfo<qz_exchanges::okx::ws::records::PositionOf<F>> {
  using R = qz_exchanges::okx::ws::records::PositionOf<F>;
  using Number = qz_core::utils::deserializer::DeStr<double>;
  using BlankAsAbsent = qz_core::utils::deserializer::DeStrAcceptBlank<double>;
  using Count = qz_core::utils::deserializer::DeStrAcceptBlank<std::uint64_t>;
  using Time = qz_core::utils::deserializer::DeStr<std::uint64_t>;
  using Blank = qz_exchanges::okx::ws::records::BlankNumberCodec;
  using Lever = std::conditional_t<F == qz_exchanges::okx::ws::records::Family::Swap, Number, Blank>;
  struct OptionalBlank {
    static Result<std::optional<qz_exchanges::okx::ws::records::BlankNumber>> read(const Value& v) {
      if (v.is_null()) return invalid_type(v, "a string");
      auto r = Blank::read(v);
      if (!r) return std::unexpected(r.error());
      return std::optional<qz_exchanges::okx::ws::records::BlankNumber>(*r);
    }
    static Value write(const std::optional<qz_exchanges::okx::ws::records::BlankNumber>& b) {
      return b ? Blank::write(*b) : Value();
    }
  };
  static constexpr Opt Absent = Opt::Default;  // a key the row may lack
  static constexpr std::string_view type_name = "Position";
  static constexpr auto fields = std::make_tuple(
      field("posSide", &R::pos_side), field("instType", &R::inst_type), field("mgnMode", &R::mgn_mode),
      field<Number>("posQty", &R::pos_qty).also("pos"), field("baseBal", &R::base_bal),
      field("quoteBal", &R::quote_bal), field("baseBorrowed", &R::base_borrowed, Absent),
      field("baseInterest", &R::base_interest, Absent), field("quoteBorrowed", &R::quote_borrowed, Absent),
      field("quoteInterest", &R::quote_interest, Absent), field("posCcy", &R::pos_ccy),
      field<Blank>("availPos", &R::avail_pos, Absent), field<BlankAsAbsent>("avgPrice", &R::avg_price).also("avgPx"),
      field<BlankAsAbsent>("upl", &R::upl), field<Blank>("uplRatio", &R::upl_ratio, Absent),
      field<Blank>("uplRatioLastPx", &R::upl_ratio_last_px, Absent), field("instId", &R::inst_id),
      field<Lever>("lever", &R::lever), field("pendingCloseOrdLiabVal", &R::pending_close_ord_liab_val, Absent),
      field<Blank>("liqPrice", &R::liq_price, Absent).also("liqPx"),
      field<BlankAsAbsent>("markPrice", &R::mark_price, Absent).also("markPx"),
      field<BlankAsAbsent>("indexPrice", &R::index_price, Absent).also("idxPx"), field<Blank>("imr", &R::imr, Absent),
      field<Blank>("margin", &R::margin, Absent), field("mgnRatio", &R::mgn_ratio, Absent),
      field<BlankAsAbsent>("mmr", &R::mmr, Absent), field("liab", &R::liab), field("liabCcy", &R::liab_ccy),
      field("interest", &R::interest, Absent), field<Count>("tradeId", &R::trade_id, Absent),
      field<BlankAsAbsent>("notionalUsd", &R::notional_usd), field("optVal", &R::opt_val),
      field<Count>("adl", &R::adl, Absent), field("bizRefId", &R::biz_ref_id, Absent),
      field("bizRefType", &R::biz_ref_type, Absent), field("ccy", &R::ccy, Absent),
      field<BlankAsAbsent>("last", &R::last, Absent), field<OptionalBlank>("usdPrice", &R::usd_price).also("usdPx"),
      field("deltaBs", &R::delta_bs).also("deltaBS"), field("deltaPa", &R::delta_pa).also("deltaPA"),
      field("gammaBs", &R::gamma_bs).also("gammaBS"), field("gammaPa", &R::gamma_pa).also("gammaPA"),
      field("thetaBs", &R::theta_bs).also("thetaBS"), field("thetaPa", &R::theta_pa).also("thetaPA"),
      field("vegaBs", &R::vega_bs).also("vegaBS"), field("vegaPa", &R::vega_pa).also("vegaPA"),
      field("spotInUseAmt", &R::spot_in_use_amt, Absent), field("spotInUseCcy", &R::spot_in_use_ccy, Absent),
      field("closeOrderAlgo", &R::close_order_algo), field<Count>("cTime", &R::c_time, Absent),
      field<Time>("uTime", &R::u_time), field<Count>("pTime", &R::p_time, Absent));
};

template <class Row>
struct RecordInfo<qz_exchanges::okx::ws::records::PrivateWsResponse<Row>> {
  using R = qz_exchanges::okx::ws::records::PrivateWsResponse<Row>;
  static constexpr std::string_view type_name = "PrivateWsResponse";
  static constexpr auto fields =
      std::make_tuple(field("arg", &R::arg), field<SkipUnreadableRows<Row>>("data", &R::data));
};

}  // namespace qz_core::utils::json
