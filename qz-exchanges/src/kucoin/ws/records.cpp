/*
 * Turns KuCoin position JSON, pushed or read over REST, into records and those into unified
 * positions. Two field tables tell the JSON codec which names and number forms fill each struct. A
 * pushed frame passes through the topic and shape checks of read_push before it is decoded, while
 * a REST reply is only unwrapped to its raw rows by position_values. Records from either source
 * can then go through into_unified, which needs the instrument map of the row's market. Nothing
 * here holds state between calls, and failures come back as values: an empty optional for a frame,
 * an error for a reply or a conversion.
 */
#include "qz-exchanges/src/kucoin/ws/records.hpp"

#include <algorithm>
#include <cmath>

#include "qz-core/src/utils/time.hpp"

// Each field is listed under its snake_case name, with also() adding KuCoin's camelCase spelling
// where the two differ. The ReqNum fields are the plain doubles that into_unified reads directly;
// making one optional here would let a partial event, such as a mark-price change, pass as a
// position with zeros in it. The specialization has to stay above the first use of the codec for
// this type.
template <>
struct qz_core::utils::json::RecordInfo<qz_exchanges::kucoin::ws::records::PositionData> {
  using R = qz_exchanges::kucoin::ws::records::PositionData;
  using Num = qz_exchanges::kucoin::records::StringOrFloatOpt;
  using ReqNum = qz_exchanges::kucoin::records::StringOrFloat;
  using U64 = qz_exchanges::kucoin::records::StringOrU64Opt;
  using Text = qz_exchanges::kucoin::records::LooseText;
  static constexpr std::string_view type_name = "PositionData";
  static constexpr auto fields = std::make_tuple(
      field("symbol", &R::symbol), field("auto_deposit", &R::auto_deposit).also("autoDeposit"),
      field<Num>("maint_margin_req", &R::maint_margin_req).also("maintMarginReq"),
      field<Num>("risk_limit", &R::risk_limit).also("riskLimit"),
      field<Num>("real_leverage", &R::real_leverage).also("realLeverage"),
      field("cross_mode", &R::cross_mode).also("crossMode"),
      field<Num>("delev_percentage", &R::delev_percentage).also("delevPercentage"),
      field<U64>("opening_timestamp", &R::opening_timestamp).also("openingTimestamp"),
      field<U64>("current_timestamp", &R::current_timestamp).also("currentTimestamp"),
      field<ReqNum>("current_qty", &R::current_qty).also("currentQty"),
      field<ReqNum>("current_cost", &R::current_cost).also("currentCost"),
      field<Num>("current_comm", &R::current_comm).also("currentComm"),
      field<Num>("unrealised_cost", &R::unrealised_cost).also("unrealisedCost"),
      field<Num>("realised_gross_cost", &R::realised_gross_cost).also("realisedGrossCost"),
      field<Num>("realised_cost", &R::realised_cost).also("realisedCost"),
      field("is_open", &R::is_open).also("isOpen"), field<Num>("mark_price", &R::mark_price).also("markPrice"),
      field<Num>("mark_value", &R::mark_value).also("markValue"), field<Num>("pos_cost", &R::pos_cost).also("posCost"),
      field<Num>("pos_cross", &R::pos_cross).also("posCross"), field<Num>("pos_init", &R::pos_init).also("posInit"),
      field<Num>("pos_comm", &R::pos_comm).also("posComm"), field<Num>("pos_loss", &R::pos_loss).also("posLoss"),
      field<ReqNum>("pos_margin", &R::pos_margin).also("posMargin"),
      field<Num>("pos_maint", &R::pos_maint).also("posMaint"),
      field<Num>("maint_margin", &R::maint_margin).also("maintMargin"),
      field<Num>("realised_gross_pnl", &R::realised_gross_pnl).also("realisedGrossPnl"),
      field<Num>("realised_pnl", &R::realised_pnl).also("realisedPnl"),
      field<ReqNum>("unrealised_pnl", &R::unrealised_pnl).also("unrealisedPnl"),
      field<Num>("unrealised_pnl_pcnt", &R::unrealised_pnl_pcnt).also("unrealisedPnlPcnt"),
      field<Num>("unrealised_roe_pcnt", &R::unrealised_roe_pcnt).also("unrealisedRoePcnt"),
      field<ReqNum>("avg_entry_price", &R::avg_entry_price).also("avgEntryPrice"),
      field<ReqNum>("liquidation_price", &R::liquidation_price).also("liquidationPrice"),
      field<Num>("bankrupt_price", &R::bankrupt_price).also("bankruptPrice"),
      field<Text>("settle_currency", &R::settle_currency).also("settleCurrency"),
      field<Text>("change_reason", &R::change_reason).also("changeReason"),
      field<Num>("maintain_margin", &R::maintain_margin).also("maintainMargin"), field<Num>("leverage", &R::leverage),
      field<Text>("margin_mode", &R::margin_mode).also("marginMode"),
      field<Text>("position_side", &R::position_side).also("positionSide"));
};

// "data" is a list in this record although the venue sends a single object, so a frame fits this
// table only after read_push has wrapped that object.
template <>
struct qz_core::utils::json::RecordInfo<qz_exchanges::kucoin::ws::records::PositionPush> {
  using R = qz_exchanges::kucoin::ws::records::PositionPush;
  using Text = qz_exchanges::kucoin::records::LooseText;
  static constexpr std::string_view type_name = "Response";
  static constexpr auto fields = std::make_tuple(
      field<Text>("type", &R::type), field("topic", &R::topic), field<Text>("subject", &R::subject),
      field<Text>("channel_type", &R::channel_type).also("channelType"),
      field<Text>("user_id", &R::user_id).also("userId"), field("data", &R::data));
};

namespace qz_exchanges::kucoin::ws::records {

// Returns nothing both for unrelated frames and for position frames that fail to decode; the
// reason is dropped, so a caller cannot tell the two apart.
std::optional<PositionPush> read_push(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  const auto* topic = doc->find("topic");
  // The prefix covers the all-contracts topic and the per-symbol form alike. Funding and
  // mark-price events share the channel, so passing this test does not yet make a frame a
  // position; the decoding below decides that.
  if (!topic || !topic->is_string() || !topic->as_string().starts_with("/contract/position")) return std::nullopt;
  auto* data = doc->find("data");
  // Only an object is accepted, since the next step wraps it: {"symbol": ..} becomes [{"symbol":
  // ..}]. The value is moved out into a local first, because its slot in the document is then
  // overwritten with the array that holds it.
  if (!data || !data->is_object()) return std::nullopt;
  // The envelope carries one record; it is read as a list of that one row.
  json::Value row = std::move(*data);
  *data = json::Value(json::Array{std::move(row)});
  auto push = json::Codec<PositionPush>::read(*doc);
  if (!push) return std::nullopt;
  return std::move(*push);
}

// Decodes in two steps, first the envelope with its payload left as raw JSON, then that payload as
// an array. The rows stay undecoded, and an error of either step goes to the caller unchanged.
json::Result<json::Array> position_values(std::string_view reply_body) {
  auto envelope = json::from_str<kucoin::records::Response<json::Value>>(reply_body);
  if (!envelope) return std::unexpected(std::move(envelope.error()));
  return json::Codec<json::Array>::read(envelope->result);
}

std::string debug(const PositionPush& push) { return json::debug::record(push); }

// The checks run in a fixed order (symbol, leverage, margin mode, side) and the first to fail
// decides the error, so no partly filled position is ever returned.
Expected<ent::UnifiedPosition> into_unified(const PositionData& row, ent::Exchange exchange, orders::Sizing sizing,
                                            const ent::SymbolInfoMap& symbols) {
  auto it = symbols.find(row.symbol);
  if (it == symbols.end()) return qz_core::utils::make_error("Symbol " + row.symbol + " not found");
  // Presence decides, not the value: with realLeverage 4.8 and leverage 5 the result is 4.8, and a
  // realLeverage of 0 would also win.
  const auto leverage = row.real_leverage ? row.real_leverage : row.leverage;
  if (!leverage) return qz_core::utils::make_error("The position of " + row.symbol + " gives no leverage");
  ent::position::PositionMargin margin;
  if (row.margin_mode) {
    // The match is exact: "CROSS" gives Cross, and any other text gives Isolated. crossMode is not
    // consulted once marginMode is present.
    margin = *row.margin_mode == "CROSS" ? ent::position::PositionMargin::Cross : ent::position::PositionMargin::Isolated;
  } else if (row.cross_mode) {
    margin = *row.cross_mode ? ent::position::PositionMargin::Cross : ent::position::PositionMargin::Isolated;
  } else {
    return qz_core::utils::make_error("The position of " + row.symbol + " gives no margin mode");
  }
  // A hedge leg is named by its positionSide (LONG or SHORT) whatever its size, also once closed;
  // a one-way row (BOTH, or none) is long or short by the sign of its size, closed at 0. The
  // quantity is the size without its sign (KuCoin's short sizes are negative; the side says short).
  using Side = ent::position::PositionSide;
  // value_or returns a temporary string here; binding it to a const reference keeps it alive until
  // the function ends.
  const std::string& leg = row.position_side.value_or("");
  Side side;
  if (leg == "LONG") side = Side::HedgeLong;
  else if (leg == "SHORT") side = Side::HedgeShort;
  else if (leg == "BOTH" || leg.empty())
    side = row.current_qty > 0 ? Side::OneWayLong : row.current_qty < 0 ? Side::OneWayShort : Side::Closed;
  else
    return qz_core::utils::make_error("The position of " + row.symbol + " has an unknown positionSide " +
                                      json::debug::str(leg));
  // An instrument without a multiplier counts as 1.0.
  const double multiplier = it->second.quanto_multiplier.value_or(1.0);
  ent::UnifiedPosition out;
  // The row's own symbol serves only as the lookup key; the name handed out is the one stored in
  // the instrument entry.
  out.symbol = it->second.symbol;
  // For example, -3 lots with a multiplier of 0.001 under linear sizing give 0.003, and the side
  // set above is what still says short.
  out.quantity = std::fabs(orders::quantity_of_lots(row.current_qty, multiplier, sizing));
  // Copied with whatever sign the venue gave it, unlike the quantity.
  out.value = row.current_cost;
  out.entry_price = row.avg_entry_price;
  out.unrealized_pnl = row.unrealised_pnl;
  out.liquidation_price = row.liquidation_price;
  out.position_side = side;
  out.margin = margin;
  out.initial_margin = row.pos_margin;
  out.leverage = *leverage;
  out.exchange = exchange;
  // Without an opening time, updated_time keeps its default. The cap at 2^62 keeps the cast to a
  // signed integer in range; a value of 2^63 or more would otherwise turn negative.
  if (row.opening_timestamp)
    out.updated_time = qz_core::utils::time::get_datetime_from_millis(static_cast<std::int64_t>(
        std::min<std::uint64_t>(*row.opening_timestamp, std::uint64_t{1} << 62)));
  return out;
}

}  // namespace qz_exchanges::kucoin::ws::records
