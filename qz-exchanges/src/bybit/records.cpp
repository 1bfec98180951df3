/*
 * Gives the venue's records their debug texts and reads some replies and rows by hand. The debug
 * methods chain fields through FieldsDebug, and nested records are inserted as their own finished
 * texts. Two lenient readers pull order ids and batch statuses from replies, leaving defaults
 * where a field is missing or of another type. The JSON codecs at the end are strict by contrast:
 * they return an error for a malformed order book level, and position rows get their keys renamed
 * before their field codec reads them.
 */
#include "qz-exchanges/src/bybit/records.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace qz_exchanges::bybit::records {

namespace {

// The debug text of a record: "Name { field: value, ... }" with numbers in their debug form
// and texts quoted.
class FieldsDebug {
 public:
  // Opens the brace at once, and done closes it, so a text is complete only after done.
  explicit FieldsDebug(std::string_view name) : out_(std::string(name) + " { ") {}
  FieldsDebug& num(std::string_view field, double v) { return put(field, json::number::debug(v)); }
  FieldsDebug& text(std::string_view field, std::string_view v) { return put(field, json::debug::str(v)); }
  template <class T>
  FieldsDebug& raw(std::string_view field, const T& v) {
    // Adds no quotes, which suits integers, booleans and the debug texts of nested records; a
    // plain string belongs in text.
    return put(field, fmt::format("{}", v));
  }
  // Returns a new string by value, so a chain begun on a temporary builder may end here without
  // leaving a dangling reference.
  std::string done() { return out_ + " }"; }

 private:
  FieldsDebug& put(std::string_view field, const std::string& v) {
    // The separator goes before each field but the first: raw fields a = 1 and b = 2 on a builder
    // named X give "X { a: 1, b: 2 }".
    if (!first_) out_ += ", ";
    first_ = false;
    out_.append(field).append(": ").append(v);
    return *this;
  }
  std::string out_;
  bool first_ = true;
};

// The lot fields of the linear and option lot filters.
FieldsDebug& lot_fields(FieldsDebug& d, const auto& lot) {
  // The order of the calls is the order in the text, so maximum comes before minimum here.
  return d.num("max_order_qty", lot.max_order_qty).num("min_order_qty", lot.min_order_qty).num("qty_step", lot.qty_step);
}

// The fields the futures and option instrument rows share, after their second field.
FieldsDebug& listing_fields(FieldsDebug& d, const auto& row) {
  return d.text("status", row.status)
      .text("base_coin", row.base_coin)
      .text("quote_coin", row.quote_coin)
      .raw("launch_time", row.launch_time)
      .num("delivery_time", row.delivery_time)
      .text("delivery_fee_rate", row.delivery_fee_rate);
}

}  // namespace

std::string GetLinearLeverageFilter::debug() const {
  return FieldsDebug("GetLinearLeverageFilter")
      .num("min_leverage", min_leverage)
      .num("max_leverage", max_leverage)
      .num("leverage_step", leverage_step)
      .done();
}

std::string GetLinearLotSizeFilter::debug() const {
  // The builder needs a name because lot_fields takes a non-const reference, which can't bind to a
  // fresh temporary.
  FieldsDebug d("GetLinearLotSizeFilter");
  lot_fields(d, *this);
  return d.num("post_only_max_order_qty", post_only_max_order_qty).done();
}

std::string GetFuturesSymbolData::debug() const {
  FieldsDebug d("GetFuturesSymbolData");
  // These two fields must be written before listing_fields, which appends the shared ones right
  // after them.
  d.text("symbol", symbol).text("contract_type", contract_type);
  return listing_fields(d, *this)
      .num("price_scale", price_scale)
      .raw("leverage_filter", leverage_filter.debug())
      .raw("price_filter", price_filter.debug())
      .raw("lot_size_filter", lot_size_filter.debug())
      .raw("unified_margin_trade", unified_margin_trade)
      .raw("funding_interval", funding_interval)
      .text("settle_coin", settle_coin)
      .done();
}

std::string GetSpotLotSizeFilter::debug() const {
  return FieldsDebug("GetSpotLotSizeFilter")
      .num("base_precision", base_precision)
      .num("quote_precision", quote_precision)
      .num("min_order_qty", min_order_qty)
      .num("max_order_qty", max_order_qty)
      .num("min_order_amt", min_order_amt)
      .num("max_order_amt", max_order_amt)
      .done();
}

template <RecordName Name>
std::string PriceRangeFilter<Name>::debug() const {
  // The record's name comes from the template argument, so one body serves both price filters.
  return FieldsDebug(Name.view()).num("min_price", min_price).num("max_price", max_price).num("tick_size", tick_size).done();
}
// The template's body is in this source file, so each filter used elsewhere needs its explicit
// instantiation here, or its debug won't link.
template std::string GetLinearPriceFilter::debug() const;
template std::string GetOptionPriceFilter::debug() const;

std::string GetOptionLotSizeFilter::debug() const {
  FieldsDebug d("GetOptionLotSizeFilter");
  return lot_fields(d, *this).done();
}

std::string GetSpotPriceFilter::debug() const { return FieldsDebug("GetSpotPriceFilter").num("tick_size", tick_size).done(); }

std::string GetSpotSymbolData::debug() const {
  return FieldsDebug("GetSpotSymbolData")
      .text("symbol", symbol)
      .text("base_coin", base_coin)
      .text("quote_coin", quote_coin)
      .text("innovation", innovation)
      .text("status", status)
      .raw("lot_size_filter", lot_size_filter.debug())
      .raw("price_filter", price_filter.debug())
      .done();
}

std::string GetOptionSymbolData::debug() const {
  FieldsDebug d("GetOptionSymbolData");
  d.text("symbol", symbol).text("options_type", options_type);
  return listing_fields(d, *this)
      .raw("price_filter", price_filter.debug())
      .raw("lot_size_filter", lot_size_filter.debug())
      .text("settle_coin", settle_coin)
      .done();
}

// Empty only when the body is not a JSON object. A value does not prove that an id was found:
// {"result":{"orderId":"7","orderLinkId":5}} sets order_id to "7" and leaves order_link_id at its
// default, and {} leaves both at theirs.
std::optional<OrderIds<"CreateOrderResult">> accepted_order_ids(std::string_view body) {
  auto doc = json::parse(body);
  if (!doc || !doc->is_object()) return std::nullopt;
  OrderIds<"CreateOrderResult"> ids;
  if (const auto* result = doc->find("result"); result && result->is_object()) {
    if (const auto* id = result->find("orderId"); id && id->is_string()) ids.order_id = id->as_string();
    if (const auto* link = result->find("orderLinkId"); link && link->is_string()) ids.order_link_id = link->as_string();
  }
  return ids;
}

// Yields one status per list entry, in the list's order, so a caller can match them by position. A
// missing "list", or one that isn't an array, gives an empty vector.
std::vector<BatchEntryStatus> batch_entry_statuses(const std::map<std::string, json::Value>& ret_ext_info) {
  std::vector<BatchEntryStatus> out;
  auto it = ret_ext_info.find("list");
  if (it == ret_ext_info.end() || !it->second.is_array()) return out;
  for (const auto& e : it->second.as_array()) {
    BatchEntryStatus s;
    if (e.is_object()) {
      // A number that to_i64 can't give as an integer becomes -1, while a missing or non-numeric
      // code keeps the default of BatchEntryStatus.
      if (const auto* c = e.find("code"); c && c->is_number()) s.code = c->to_i64().value_or(-1);
      if (const auto* m = e.find("msg"); m && m->is_string()) s.msg = m->as_string();
    }
    // Done even for an entry that isn't an object; skipping it would shift every later status by
    // one.
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace qz_exchanges::bybit::records

namespace qz_core::utils::json {

Result<bm::Level> Codec<bm::Level>::read(const Value& v) {
  if (!v.is_array()) return invalid_type(v, "tuple struct Level");
  const auto& a = v.as_array();
  // Length is checked before any element is read, so a[0] and a[1] exist below. One element and
  // three elements are both refused, each with its own text.
  if (a.size() < 2) return invalid_length(a.size(), "tuple struct Level with 2 elements");
  if (a.size() > 2) return invalid_length(a.size(), "2 elements in sequence");
  auto p = bc::DeStrF64::read(a[0]);
  if (!p) return std::unexpected(p.error());
  auto s = bc::DeStrF64::read(a[1]);
  if (!s) return std::unexpected(s.error());
  return bm::Level{*p, *s};
}

// Writes price and then size, the order that read expects.
Value Codec<bm::Level>::write(const bm::Level& l) {
  Array a;
  a.emplace_back(number::plain(l.price));
  a.emplace_back(number::plain(l.size));
  return Value(std::move(a));
}

namespace detail {
// Returns a copy in which top-level keys in their second spelling carry the first, e.g. "avgPrice"
// becomes "averageEntryPrice". Values and other keys stay as they are, and nothing is merged if
// both spellings are present.
Value with_first_spellings(const Value& v, std::span<const std::pair<std::string_view, std::string_view>> renames) {
  // A value of another type passes unchanged, leaving the refusal to the codec that reads it next.
  if (!v.is_object()) return v;
  Object o = v.as_object();
  for (auto& [key, val] : o)
    for (const auto& [second, first] : renames)
      if (key == second) {
        key = std::string(first);
        // A key is renamed at most once; without the break, the new name would be compared with
        // the remaining pairs.
        break;
      }
  return Value(std::move(o));
}
}  // namespace detail

namespace {

// The second spellings of the position rows' keys (a row without the field ignores it).
constexpr std::pair<std::string_view, std::string_view> kPositionSpellings[] = {
    {"positionIdx", "positionIndex"}, {"avgPrice", "averageEntryPrice"}, {"positionIM", "positionIm"},
    {"positionMM", "positionMm"},     {"liqPrice", "liquidationPrice"},  {"bustPrice", "bankruptcyPrice"}};

template <class Row, class Fields>
Result<Row> read_position_row(const Value& v) {
  // Reads through the codec of Fields, not of Row: Codec<Row>::read is what calls this function,
  // so using it here would recurse without end.
  auto r = Codec<Fields>::read(detail::with_first_spellings(v, kPositionSpellings));
  if (!r) return std::unexpected(r.error());
  return Row{std::move(*r)};
}

}  // namespace

Result<bm::Position> Codec<bm::Position>::read(const Value& v) {
  return read_position_row<bm::Position, bm::PositionFields>(v);
}
// Shares the spelling table with Position; only the set of fields read differs.
Result<bm::PositionInfo> Codec<bm::PositionInfo>::read(const Value& v) {
  return read_position_row<bm::PositionInfo, bm::PositionInfoFields>(v);
}

}  // namespace qz_core::utils::json
