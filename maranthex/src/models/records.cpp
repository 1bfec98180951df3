#include "maranthex/src/models/records.hpp"

namespace maranthex::models {

namespace json = qz_core::utils::json;

json::Value ser_f64_as_str::write(double d) { return json::Value(json::number::plain(d)); }

std::expected<void, std::string> ser_ts_nanoseconds_str::check(const DateTime& t) {
  if (auto text = nanoseconds_text(t); !text) return std::unexpected(text.error());
  return {};
}

json::Value ser_ts_nanoseconds_str::write(const DateTime& t) {
  // `check` has refused the times whose count has no text.
  return json::Value(nanoseconds_text(t).value_or(std::string()));
}

}  // namespace maranthex::models
