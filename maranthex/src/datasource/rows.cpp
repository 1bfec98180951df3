#include "maranthex/src/datasource/rows.hpp"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "qz-core/src/utils/json.hpp"

namespace maranthex::datasource::rows {

namespace {

constexpr std::string_view kFloatEmpty = "cannot parse float from empty string";
constexpr std::string_view kFloatInvalid = "invalid float literal";
constexpr std::string_view kIntEmpty = "cannot parse integer from empty string";
constexpr std::string_view kIntInvalid = "invalid digit found in string";
constexpr std::string_view kIntTooLarge = "number too large to fit in target type";
constexpr std::string_view kIntTooSmall = "number too small to fit in target type";

// Plain decimals ("46319.0", "-0.25", "2300413.7295") of at most 15 digits are exact as a
// float integer and a power of ten: one division gives the correctly rounded value, the
// same as the full parser gives.
bool read_plain_decimal(std::string_view t, double& out) {
  static constexpr double kExact10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13,
                                        1e14, 1e15};
  std::size_t i = 0;
  const bool negative = !t.empty() && t[0] == '-';
  if (negative) ++i;
  std::uint64_t mantissa = 0;
  int digits = 0, fraction = -1;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (c >= '0' && c <= '9') {
      mantissa = mantissa * 10 + static_cast<std::uint64_t>(c - '0');
      if (++digits > 15) return false;
      if (fraction >= 0) ++fraction;
    } else if (c == '.' && fraction < 0) {
      fraction = 0;
    } else {
      return false;
    }
  }
  if (digits == 0 || fraction == 0) return false;  // "", "-", "5." and "." go the long way
  const double v = static_cast<double>(mantissa) / kExact10[fraction < 0 ? 0 : fraction];
  out = negative ? -v : v;
  return true;
}

Reading read_f64(std::string_view text, double& out) {
  if (text.empty()) return Reading::Empty;
  if (text.front() != '+' && read_plain_decimal(text, out)) return Reading::Ok;
  std::string_view t = text;
  if (t.front() == '+') t.remove_prefix(1);
  double v = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  if (r.ec == std::errc::result_out_of_range) {
    // Out-of-range magnitudes read as infinity or zero, as the standard float parser does.
    if (auto d = qz_core::utils::json::number::parse_decimal(text)) {
      out = *d;
      return Reading::Ok;
    }
  }
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return Reading::Invalid;
  out = v;
  return Reading::Ok;
}

Reading read_i64(std::string_view text, std::int64_t& out) {
  if (text.empty()) return Reading::Empty;
  std::string_view t = text;
  if (t.front() == '+') t.remove_prefix(1);
  std::int64_t v = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  if (r.ec == std::errc::result_out_of_range) return text.front() == '-' ? Reading::TooSmall : Reading::TooLarge;
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return Reading::Invalid;
  out = v;
  return Reading::Ok;
}

// Digits only, at most 2^64 - 1.
bool read_order(std::string_view s, std::uint64_t& out) {
  if (s.empty() || s.size() > 20) return false;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    auto d = static_cast<std::uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  out = v;
  return true;
}

}  // namespace

Expected<double> parse_f64(std::string_view text) {
  double v = 0;
  auto r = read_f64(text, v);
  if (r != Reading::Ok) return qz_core::utils::make_error(std::string(reading_text(r, false)));
  return v;
}

Expected<std::int64_t> parse_i64(std::string_view text) {
  std::int64_t v = 0;
  auto r = read_i64(text, v);
  if (r != Reading::Ok) return qz_core::utils::make_error(std::string(reading_text(r, true)));
  return v;
}

std::string_view reading_text(Reading r, bool integer) {
  switch (r) {
    case Reading::Empty:
      return integer ? kIntEmpty : kFloatEmpty;
    case Reading::Invalid:
      return integer ? kIntInvalid : kFloatInvalid;
    case Reading::TooLarge:
      return kIntTooLarge;
    case Reading::TooSmall:
      return kIntTooSmall;
    case Reading::Ok:
    case Reading::Missing:
      break;
  }
  return {};
}

// ---- Row ----------------------------------------------------------------------------------------

std::string_view Row::text(std::size_t i) const {
  const auto& e = entry();
  const std::uint32_t from = i == 0 ? e.begin : block_->ends_[e.ends + i - 1];
  const std::uint32_t to = block_->ends_[e.ends + i];
  return std::string_view(block_->text_).substr(from, to - from);
}

std::optional<std::string_view> Row::find(std::string_view name) const {
  if (!block_) return std::nullopt;
  const auto& names = schema().names;
  auto it = std::lower_bound(names.begin(), names.end(), name,
                             [](const std::string& a, std::string_view b) { return std::string_view(a) < b; });
  if (it == names.end() || *it != name) return std::nullopt;
  return text(static_cast<std::size_t>(it - names.begin()));
}

std::string Row::at(std::string_view name) const {
  auto t = find(name);
  if (!t) throw std::out_of_range("row has no column " + std::string(name));
  return std::string(*t);
}

RowMap Row::to_map() const {
  RowMap out;
  for (std::size_t i = 0; i < size(); ++i) out.emplace_hint(out.end(), std::string(name(i)), std::string(text(i)));
  return out;
}

std::optional<Expected<double>> Row::number(Column c) const {
  if (!block_) return std::nullopt;
  const Reading r = reading(c);
  if (r == Reading::Missing) return std::nullopt;
  if (r != Reading::Ok) return Expected<double>(qz_core::utils::make_error(std::string(reading_text(r, false))));
  return Expected<double>(value(c));
}

std::optional<Expected<std::int64_t>> Row::start() const {
  if (!block_) return std::nullopt;
  const Reading r = reading(Column::Start);
  if (r == Reading::Missing) return std::nullopt;
  if (r != Reading::Ok)
    return Expected<std::int64_t>(qz_core::utils::make_error(std::string(reading_text(r, true))));
  return Expected<std::int64_t>(parsed().start);
}

std::optional<std::uint64_t> Row::order_start() const {
  if (!block_ || !parsed().orderable) return std::nullopt;
  return parsed().order;
}

bool Row::operator==(const Row& o) const {
  if (size() != o.size()) return false;
  for (std::size_t i = 0; i < size(); ++i)
    if (name(i) != o.name(i) || text(i) != o.text(i)) return false;
  return true;
}

Row Row::from(const RowMap& map) {
  Builder b;
  b.add(map);
  return std::move(b.finish().front());
}

// ---- Builder ------------------------------------------------------------------------------------

struct Builder::State {
  std::unique_ptr<Block> block;
  // The shape of the row added last: its column names as given, and for each column of its
  // schema the position of the field that holds its text (the last of a repeated name).
  std::vector<std::string> last_keys;
  std::vector<std::uint32_t> last_pick;
  std::uint32_t last_schema = 0;
  bool have_last = false;
  // Schemas of this builder by their names; each block lists those its rows use.
  std::vector<std::shared_ptr<const Schema>> schemas;
  std::vector<std::int64_t> block_schema;  // per builder schema: its index in the block, or -1

  void fresh_block() {
    block.reset(new Block());
    block_schema.assign(schemas.size(), -1);
    have_last = false;
  }

  std::uint32_t schema_in_block(std::size_t builder_index) {
    if (block_schema.size() < schemas.size()) block_schema.resize(schemas.size(), -1);
    auto& slot = block_schema[builder_index];
    if (slot < 0) {
      slot = static_cast<std::int64_t>(block->schemas_.size());
      block->schemas_.push_back(schemas[builder_index]);
    }
    return static_cast<std::uint32_t>(slot);
  }

  // Works out the shape of `fields` (schema and pick), reusing the last one when the names match.
  void shape(std::span<const Field> fields) {
    if (have_last && last_keys.size() == fields.size()) {
      bool same = true;
      for (std::size_t i = 0; i < fields.size() && same; ++i) same = last_keys[i] == fields[i].first;
      if (same) return;
    }
    std::vector<std::uint32_t> order(fields.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    // By name; a repeated name keeps the field given last.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return fields[a].first < fields[b].first; });
    std::vector<std::uint32_t> pick;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (i + 1 < order.size() && fields[order[i + 1]].first == fields[order[i]].first) continue;
      pick.push_back(order[i]);
      names.emplace_back(fields[order[i]].first);
    }
    std::size_t found = schemas.size();
    for (std::size_t i = 0; i < schemas.size(); ++i)
      if (schemas[i]->names == names) {
        found = i;
        break;
      }
    if (found == schemas.size()) {
      auto s = std::make_shared<Schema>();
      s->names = std::move(names);
      for (std::size_t c = 0; c < kParsedColumns; ++c) {
        auto it = std::find(s->names.begin(), s->names.end(), kParsedNames[c]);
        s->parsed[c] = it == s->names.end() ? -1 : static_cast<std::int16_t>(it - s->names.begin());
      }
      schemas.push_back(std::move(s));
    }
    last_keys.clear();
    for (const auto& f : fields) last_keys.emplace_back(f.first);
    last_pick = std::move(pick);
    last_schema = static_cast<std::uint32_t>(found);
    have_last = true;
  }
};

Builder::Builder() : s_(std::make_unique<State>()) { s_->fresh_block(); }
Builder::~Builder() = default;

void Builder::add(std::span<const Field> fields) {
  State& s = *s_;
  s.shape(fields);
  Block& b = *s.block;
  const Schema& schema = *s.schemas[s.last_schema];
  Block::Entry e;
  e.begin = static_cast<std::uint32_t>(b.text_.size());
  e.ends = static_cast<std::uint32_t>(b.ends_.size());
  e.schema = s.schema_in_block(s.last_schema);
  for (std::uint32_t f : s.last_pick) {
    b.text_.append(fields[f].second);
    b.ends_.push_back(static_cast<std::uint32_t>(b.text_.size()));
  }
  Block::Parsed p;
  for (std::size_t c = 0; c < kParsedColumns; ++c) {
    const auto at = schema.parsed[c];
    if (at < 0) {
      p.reading[c] = Reading::Missing;
      continue;
    }
    const std::string_view text = fields[s.last_pick[static_cast<std::size_t>(at)]].second;
    if (c == static_cast<std::size_t>(Column::Start)) {
      p.reading[c] = read_i64(text, p.start);
      p.orderable = read_order(text, p.order);
    } else {
      p.reading[c] = read_f64(text, p.value[c - 1]);
    }
  }
  b.entries_.push_back(e);
  b.parsed_.push_back(p);
}

void Builder::add(const RowMap& map) {
  std::vector<Field> fields;
  fields.reserve(map.size());
  for (const auto& [k, v] : map) fields.emplace_back(k, v);
  add(std::span<const Field>(fields));
}

std::size_t Builder::pending() const { return s_->block->entries_.size(); }

void Builder::reserve_text(std::size_t bytes) { s_->block->text_.reserve(s_->block->text_.size() + bytes); }

std::vector<Row> Builder::finish() {
  State& s = *s_;
  std::vector<Row> out;
  // A block lives as long as any of its rows: it keeps no spare room.
  s.block->text_.shrink_to_fit();
  s.block->ends_.shrink_to_fit();
  s.block->entries_.shrink_to_fit();
  s.block->parsed_.shrink_to_fit();
  const Block* b = s.block.release();
  const auto n = static_cast<std::uint32_t>(b->entries_.size());
  out.reserve(n);
  if (n == 0) {
    delete b;
  } else {
    // The handles own the block from here on.
    for (std::uint32_t i = 0; i < n; ++i) out.push_back(Row(b, i));
  }
  s.fresh_block();
  return out;
}

}  // namespace maranthex::datasource::rows
