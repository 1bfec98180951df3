#include "qz-exchanges/src/bybit/codecs.hpp"

#include <charconv>

#include "qz-core/src/utils/deserializer.hpp"

namespace qz_exchanges::bybit::codecs {

namespace ds = qz_core::utils::deserializer;

json::Result<double> parse_f64_text(std::string_view text) { return ds::parse_f64(text); }
json::Result<std::uint64_t> parse_u64_text(std::string_view text) { return ds::parse_u64(text); }

json::Result<double> StringOrFloat::read(const json::Value& v) { return ds::string_or_float::deserialize(v); }
json::Value StringOrFloat::write(double d) { return json::Value(json::number::plain(d)); }

json::Result<std::optional<double>> StringOrFloatOpt::read(const json::Value& v) {
  return ds::string_or_float_opt::deserialize(v);
}
json::Value StringOrFloatOpt::write(const std::optional<double>& d) {
  return d ? json::Value(json::number::plain(*d)) : json::Value();
}

json::Result<std::uint64_t> StringOrU64::read(const json::Value& v) { return ds::string_or_u64::deserialize(v); }
json::Value StringOrU64::write(std::uint64_t u) { return json::Value(std::to_string(u)); }

json::Result<std::optional<std::int64_t>> OptSequence::read(const json::Value& v) {
  if (v.is_number()) return v.to_i64();
  if (!v.is_string()) return std::optional<std::int64_t>();
  const std::string& text = v.as_string();
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(n);
}
json::Value OptSequence::write(const std::optional<std::int64_t>& s) { return s ? json::Value(*s) : json::Value(); }

json::Result<double> DeStrF64::read(const json::Value& v) { return ds::DeStr<double>::read(v); }
json::Value DeStrF64::write(double d) { return json::Value(json::number::plain(d)); }

json::Result<std::uint64_t> DeStrU64::read(const json::Value& v) { return ds::DeStr<std::uint64_t>::read(v); }
json::Value DeStrU64::write(std::uint64_t u) { return json::Value(std::to_string(u)); }

json::Result<std::string> TextOrNull::read(const json::Value& v) {
  if (v.is_null()) return std::string();
  return json::read<std::string>(v);
}

json::Result<std::optional<double>> DeStrBlankF64::read(const json::Value& v) {
  if (v.is_null()) return std::optional<double>();
  return ds::DeStrAcceptBlank<double>::read(v);
}
json::Value DeStrBlankF64::write(const std::optional<double>& d) {
  return json::Value(d ? json::number::plain(*d) : std::string());
}

json::Result<std::optional<std::uint64_t>> DeStrBlankU64::read(const json::Value& v) {
  return ds::DeStrAcceptBlank<std::uint64_t>::read(v);
}
json::Value DeStrBlankU64::write(const std::optional<std::uint64_t>& d) {
  return json::Value(d ? std::to_string(*d) : std::string());
}

}  // namespace qz_exchanges::bybit::codecs
