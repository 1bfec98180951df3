#include "exchange/bybit/src/ws/models/mod.hpp"

namespace bybit::ws::models::detail {

namespace json = qz_core::utils::json;

json::Result<std::string_view> variant_spelling(const json::Value& v) {
  if (v.is_string()) return std::string_view(v.as_string());
  if (v.is_object()) {
    const auto& members = v.as_object();
    if (members.size() != 1) return json::invalid_value("map", "map with a single key");
    const auto& inner = members[0].second;
    if (!inner.is_null() && !(inner.is_object() && inner.size() == 0)) return json::invalid_type(inner, "unit variant");
    return std::string_view(members[0].first);
  }
  return json::invalid_type(v, "string or map");
}

}  // namespace bybit::ws::models::detail
