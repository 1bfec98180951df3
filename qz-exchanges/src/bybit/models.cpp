#include "qz-exchanges/src/bybit/models.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace qz_exchanges::bybit::models {

namespace {
std::string dbl(double d) { return json::number::debug(d); }
}  // namespace

std::string GetLinearLeverageFilter::debug() const {
  return fmt::format("GetLinearLeverageFilter {{ min_leverage: {}, max_leverage: {}, leverage_step: {} }}",
                     dbl(min_leverage), dbl(max_leverage), dbl(leverage_step));
}

std::string GetLinearLotSizeFilter::debug() const {
  return fmt::format(
      "GetLinearLotSizeFilter {{ max_order_qty: {}, min_order_qty: {}, qty_step: {}, post_only_max_order_qty: {} }}",
      dbl(max_order_qty), dbl(min_order_qty), dbl(qty_step), dbl(post_only_max_order_qty));
}

std::string GetFuturesSymbolData::debug() const {
  namespace d = json::debug;
  return fmt::format(
      "GetFuturesSymbolData {{ symbol: {}, contract_type: {}, status: {}, base_coin: {}, quote_coin: {}, "
      "launch_time: {}, delivery_time: {}, delivery_fee_rate: {}, price_scale: {}, leverage_filter: {}, "
      "price_filter: {}, lot_size_filter: {}, unified_margin_trade: {}, funding_interval: {}, settle_coin: {} }}",
      d::str(symbol), d::str(contract_type), d::str(status), d::str(base_coin), d::str(quote_coin), launch_time,
      dbl(delivery_time), d::str(delivery_fee_rate), dbl(price_scale), leverage_filter.debug(), price_filter.debug(),
      lot_size_filter.debug(), unified_margin_trade, funding_interval, d::str(settle_coin));
}

std::string GetSpotLotSizeFilter::debug() const {
  return fmt::format(
      "GetSpotLotSizeFilter {{ base_precision: {}, quote_precision: {}, min_order_qty: {}, max_order_qty: {}, "
      "min_order_amt: {}, max_order_amt: {} }}",
      dbl(base_precision), dbl(quote_precision), dbl(min_order_qty), dbl(max_order_qty), dbl(min_order_amt),
      dbl(max_order_amt));
}

template <RecordName Name>
std::string PriceRangeFilter<Name>::debug() const {
  return fmt::format("{} {{ min_price: {}, max_price: {}, tick_size: {} }}", Name.view(), dbl(min_price),
                     dbl(max_price), dbl(tick_size));
}
template std::string GetLinearPriceFilter::debug() const;
template std::string GetOptionPriceFilter::debug() const;

template <RecordName Name>
std::string LotSizeFilter<Name>::debug() const {
  return fmt::format("{} {{ max_order_qty: {}, min_order_qty: {}, qty_step: {} }}", Name.view(), dbl(max_order_qty),
                     dbl(min_order_qty), dbl(qty_step));
}
template std::string GetOptionLotSizeFilter::debug() const;
template std::string LotSizeFilter<"GetLinearLotSizeFilter">::debug() const;

std::string GetSpotPriceFilter::debug() const {
  return fmt::format("GetSpotPriceFilter {{ tick_size: {} }}", dbl(tick_size));
}

std::string GetSpotSymbolData::debug() const {
  namespace d = json::debug;
  return fmt::format(
      "GetSpotSymbolData {{ symbol: {}, base_coin: {}, quote_coin: {}, innovation: {}, status: {}, "
      "lot_size_filter: {}, price_filter: {} }}",
      d::str(symbol), d::str(base_coin), d::str(quote_coin), d::str(innovation), d::str(status),
      lot_size_filter.debug(), price_filter.debug());
}

std::string GetOptionSymbolData::debug() const {
  namespace d = json::debug;
  return fmt::format(
      "GetOptionSymbolData {{ symbol: {}, options_type: {}, status: {}, base_coin: {}, quote_coin: {}, "
      "launch_time: {}, delivery_time: {}, delivery_fee_rate: {}, price_filter: {}, lot_size_filter: {}, "
      "settle_coin: {} }}",
      d::str(symbol), d::str(options_type), d::str(status), d::str(base_coin), d::str(quote_coin), launch_time,
      dbl(delivery_time), d::str(delivery_fee_rate), price_filter.debug(), lot_size_filter.debug(),
      d::str(settle_coin));
}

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

std::vector<BatchEntryStatus> batch_entry_statuses(const std::map<std::string, json::Value>& ret_ext_info) {
  std::vector<BatchEntryStatus> out;
  auto it = ret_ext_info.find("list");
  if (it == ret_ext_info.end() || !it->second.is_array()) return out;
  for (const auto& e : it->second.as_array()) {
    BatchEntryStatus s;
    if (e.is_object()) {
      if (const auto* c = e.find("code"); c && c->is_number()) s.code = c->to_i64().value_or(-1);
      if (const auto* m = e.find("msg"); m && m->is_string()) s.msg = m->as_string();
    }
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace qz_exchanges::bybit::models

namespace qz_core::utils::json {

Result<bm::Level> Codec<bm::Level>::read(const Value& v) {
  if (!v.is_array()) return invalid_type(v, "tuple struct Level");
  const auto& a = v.as_array();
  if (a.size() < 2) return invalid_length(a.size(), "tuple struct Level with 2 elements");
  if (a.size() > 2) return invalid_length(a.size(), "2 elements in sequence");
  auto p = bc::DeStrF64::read(a[0]);
  if (!p) return std::unexpected(p.error());
  auto s = bc::DeStrF64::read(a[1]);
  if (!s) return std::unexpected(s.error());
  return bm::Level{*p, *s};
}

Value Codec<bm::Level>::write(const bm::Level& l) {
  Array a;
  a.emplace_back(number::plain(l.price));
  a.emplace_back(number::plain(l.size));
  return Value(std::move(a));
}

namespace detail {
Value with_first_spellings(const Value& v,
                           std::initializer_list<std::pair<std::string_view, std::string_view>> renames) {
  if (!v.is_object()) return v;
  Object o = v.as_object();
  for (auto& [key, val] : o)
    for (const auto& [second, first] : renames)
      if (key == second) {
        key = std::string(first);
        break;
      }
  return Value(std::move(o));
}
}  // namespace detail

Result<bm::Position> Codec<bm::Position>::read(const Value& v) {
  auto r = Codec<bm::PositionFields>::read(detail::with_first_spellings(
      v, {{"positionIdx", "positionIndex"},
          {"positionIM", "positionIm"},
          {"positionMM", "positionMm"},
          {"liqPrice", "liquidationPrice"},
          {"bustPrice", "bankruptcyPrice"}}));
  if (!r) return std::unexpected(r.error());
  return bm::Position{std::move(*r)};
}

Result<bm::PositionInfo> Codec<bm::PositionInfo>::read(const Value& v) {
  auto r = Codec<bm::PositionInfoFields>::read(detail::with_first_spellings(
      v, {{"positionIdx", "positionIndex"},
          {"avgPrice", "averageEntryPrice"},
          {"positionIM", "positionIm"},
          {"positionMM", "positionMm"},
          {"liqPrice", "liquidationPrice"},
          {"bustPrice", "bankruptcyPrice"}}));
  if (!r) return std::unexpected(r.error());
  return bm::PositionInfo{std::move(*r)};
}

}  // namespace qz_core::utils::json
