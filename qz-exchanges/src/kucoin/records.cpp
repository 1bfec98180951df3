/*
 * Converts KuCoin's loosely typed replies into unified values: book levels into a snapshot, and
 * optional text and time-in-force fields into optionals in which null and blank both mean absent.
 */
#include "qz-exchanges/src/kucoin/records.hpp"

#include <chrono>

#include "qz-core/src/utils/time.hpp"

namespace qz_exchanges::kucoin::records {

// Levels keep the order they came in, with prices unchanged and only sizes scaled: 500 lots at a
// unit of 0.001 become 0.5.
ent::UnifiedOrderBook book_of(const std::vector<Level>& bids, const std::vector<Level>& asks,
                              std::optional<std::uint64_t> sequence, ent::CurrencyPair pair, ent::Exchange exchange,
                              double unit) {
  const auto levels = [&](const std::vector<Level>& side) {
    std::vector<ent::market::Level> out;
    out.reserve(side.size());
    for (const auto& l : side) out.push_back({l.price, l.size * unit, ent::market::LevelAction::Update});
    return out;
  };
  ent::UnifiedOrderBook out;
  out.update_id = sequence;
  out.symbol = std::move(pair);
  out.bids = levels(bids);
  out.asks = levels(asks);
  // The time is the local clock at conversion, not a venue time, so use the sequence in update_id
  // to order snapshots.
  out.timestamp = qz_core::utils::time::DateTime(
      std::chrono::nanoseconds(static_cast<std::int64_t>(qz_core::utils::time::get_current_nanoseconds())));
  out.data_type = ent::market::OrderBookDataType::Snapshot;
  out.exchange = exchange;
  return out;
}

// A false or a 0 is a present value here, not an absent one. Arrays and objects are refused as a
// type error.
json::Result<std::optional<std::string>> LooseText::read(const json::Value& v) {
  if (v.is_null()) return std::optional<std::string>{};
  if (v.is_string()) {
    if (v.as_string().empty()) return std::optional<std::string>{};
    return std::optional<std::string>(v.as_string());
  }
  if (v.is_number()) return std::optional<std::string>(v.number_text());
  if (v.is_bool()) return std::optional<std::string>(v.as_bool() ? "true" : "false");
  return json::invalid_type(v, "a string");
}

json::Result<std::optional<ent::TimeInForce>> LooseTimeInForce::read(const json::Value& v) {
  // Blank is tested before the lookup, so that a missing value stays distinct from an unknown one.
  if (v.is_null() || (v.is_string() && v.as_string().empty())) return std::optional<ent::TimeInForce>{};
  auto known = ent::order::TimeInForceOrUnknown::read(v);
  return std::optional<ent::TimeInForce>(*known);
}

json::Value LooseTimeInForce::write(const std::optional<ent::TimeInForce>& t) {
  return t ? json::Codec<ent::TimeInForce>::write(*t) : json::Value();
}

}  // namespace qz_exchanges::kucoin::records
