#include "qz-exchanges/src/kucoin/records.hpp"

namespace qz_exchanges::kucoin::records {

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
  if (v.is_null() || (v.is_string() && v.as_string().empty())) return std::optional<ent::TimeInForce>{};
  if (!v.is_string()) return json::invalid_type(v, "a string");
  auto known = json::Codec<ent::TimeInForce>::read(v);
  return std::optional<ent::TimeInForce>(known ? *known : ent::TimeInForce::UNKNOWN);
}

json::Value LooseTimeInForce::write(const std::optional<ent::TimeInForce>& t) {
  return t ? json::Codec<ent::TimeInForce>::write(*t) : json::Value();
}

}  // namespace qz_exchanges::kucoin::records
