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
// own: "posSide", "pos" or "posQty", "avgPx" or "avgPrice", ... Numbers come as texts; a
// blank-allowed number reads "" as absent but its key is still required. Texts the system never
// computes with stay texts. Where OKX leaves fields out ("baseBal", "quoteBal", "usdPx" are
// absent from its documented pushes) they are optional, and "liqPx" is blank-allowed in both
// families (a cross position without a liquidation price sends ""). The rows of a push are read
// one by one: an unreadable row is left out with a WARN, the others are delivered.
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
  double avail_pos = 0.0;
  double avg_price = 0.0;
  double upl = 0.0;
  BlankNumber upl_ratio;
  BlankNumber upl_ratio_last_px;
  std::string inst_id;
  Lever lever{};
  std::string pending_close_ord_liab_val;
  BlankNumber liq_price;
  double mark_price = 0.0;
  double index_price = 0.0;
  BlankNumber imr;
  BlankNumber margin;
  std::string mgn_ratio;
  double mmr = 0.0;
  std::optional<std::string> liab;
  std::optional<std::string> liab_ccy;
  std::string interest;
  std::uint64_t trade_id = 0;
  double notional_usd = 0.0;
  std::optional<std::string> opt_val;
  std::uint64_t adl = 0;
  std::string biz_ref_id;
  std::string biz_ref_type;
  std::string ccy;
  double last = 0.0;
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
  std::uint64_t c_time = 0;
  std::uint64_t u_time = 0;
  std::uint64_t p_time = 0;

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
//   (an option's: the closable position "availPos", never negative);
// - side: "long" hedge long, "short" hedge short, "net" one-way short below zero and one-way long
//   otherwise; any other text is closed for a zero position and an error otherwise ("invalid
//   position side: <text>"); margin: "isolated" or "cross", else "invalid trade mode: <text>";
// - initial margin "imr" (blank: 0 for swaps; quantity x entry price / leverage for options);
//   leverage "lever" (an option's blank: 1); liquidation price "liqPx" (blank: 0); value
//   "notionalUsd"; entry price "avgPx"; unrealised profit "upl"; updated "uTime" (ms);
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
  using Count = qz_core::utils::deserializer::DeStr<std::uint64_t>;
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
  static constexpr std::string_view type_name = "Position";
  static constexpr auto fields = std::make_tuple(
      field("posSide", &R::pos_side), field("instType", &R::inst_type), field("mgnMode", &R::mgn_mode),
      field<Number>("posQty", &R::pos_qty).also("pos"), field("baseBal", &R::base_bal),
      field("quoteBal", &R::quote_bal), field("baseBorrowed", &R::base_borrowed),
      field("baseInterest", &R::base_interest), field("quoteBorrowed", &R::quote_borrowed),
      field("quoteInterest", &R::quote_interest), field("posCcy", &R::pos_ccy),
      field<Number>("availPos", &R::avail_pos), field<Number>("avgPrice", &R::avg_price).also("avgPx"),
      field<Number>("upl", &R::upl), field<Blank>("uplRatio", &R::upl_ratio),
      field<Blank>("uplRatioLastPx", &R::upl_ratio_last_px), field("instId", &R::inst_id),
      field<Lever>("lever", &R::lever), field("pendingCloseOrdLiabVal", &R::pending_close_ord_liab_val),
      field<Blank>("liqPrice", &R::liq_price).also("liqPx"), field<Number>("markPrice", &R::mark_price).also("markPx"),
      field<Number>("indexPrice", &R::index_price).also("idxPx"), field<Blank>("imr", &R::imr),
      field<Blank>("margin", &R::margin), field("mgnRatio", &R::mgn_ratio), field<Number>("mmr", &R::mmr),
      field("liab", &R::liab), field("liabCcy", &R::liab_ccy), field("interest", &R::interest),
      field<Count>("tradeId", &R::trade_id), field<Number>("notionalUsd", &R::notional_usd),
      field("optVal", &R::opt_val), field<Count>("adl", &R::adl), field("bizRefId", &R::biz_ref_id),
      field("bizRefType", &R::biz_ref_type), field("ccy", &R::ccy), field<Number>("last", &R::last),
      field<OptionalBlank>("usdPrice", &R::usd_price).also("usdPx"), field("deltaBs", &R::delta_bs).also("deltaBS"),
      field("deltaPa", &R::delta_pa).also("deltaPA"), field("gammaBs", &R::gamma_bs).also("gammaBS"),
      field("gammaPa", &R::gamma_pa).also("gammaPA"), field("thetaBs", &R::theta_bs).also("thetaBS"),
      field("thetaPa", &R::theta_pa).also("thetaPA"), field("vegaBs", &R::vega_bs).also("vegaBS"),
      field("vegaPa", &R::vega_pa).also("vegaPA"), field("spotInUseAmt", &R::spot_in_use_amt),
      field("spotInUseCcy", &R::spot_in_use_ccy), field("closeOrderAlgo", &R::close_order_algo),
      field<Count>("cTime", &R::c_time), field<Count>("uTime", &R::u_time), field<Count>("pTime", &R::p_time));
};

template <class Row>
struct RecordInfo<qz_exchanges::okx::ws::records::PrivateWsResponse<Row>> {
  using R = qz_exchanges::okx::ws::records::PrivateWsResponse<Row>;
  static constexpr std::string_view type_name = "PrivateWsResponse";
  static constexpr auto fields =
      std::make_tuple(field("arg", &R::arg), field<SkipUnreadableRows<Row>>("data", &R::data));
};

}  // namespace qz_core::utils::json
