#include "maranthex/src/datasource/rows.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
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

// Eight ASCII digits in a word, the first in its lowest byte (as they lie in memory), and their
// value; `false` when a byte is not a digit. The digits are combined in pairs, then fours, in
// three multiplications instead of eight dependent steps.
bool eight_digits(std::uint64_t w, std::uint64_t& out) {
  const std::uint64_t d = w - 0x3030303030303030ull;
  // A byte below '0' wraps into its top bit, and one above '9' reaches it once 0x76 is added.
  if ((d | (d + 0x7676767676767676ull)) & 0x8080808080808080ull) return false;
  const std::uint64_t pairs = d * 10 + (d >> 8);  // bytes 0, 2, 4, 6: the four two-digit values
  out = ((pairs & 0x000000FF000000FFull) * (100 + (1000000ull << 32)) +
         ((pairs >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32))) >>
        32;
  return true;
}

// A run of 1 to 16 ASCII digits and its value; `false` when one is not a digit.
bool read_digits(const char* p, std::size_t n, std::uint64_t& out) {
  if (n < 8) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const auto d = static_cast<unsigned char>(p[i] - '0');
      if (d > 9) return false;
      v = v * 10 + d;
    }
    out = v;
    return n > 0;
  }
  std::uint64_t last = 0, low = 0;
  std::memcpy(&last, p + n - 8, 8);
  if (!eight_digits(last, low)) return false;
  const std::size_t m = n - 8;  // the digits before the last eight
  if (m == 0) {
    out = low;
    return true;
  }
  std::uint64_t first = 0, high = 0;
  std::memcpy(&first, p, 8);
  // The first m digits behind 8 - m '0's (the bytes past them shifted out).
  if (m < 8) first = first << (8 * (8 - m)) | 0x3030303030303030ull >> (8 * m);
  if (!eight_digits(first, high)) return false;
  out = high * 100000000ull + low;
  return true;
}

// Plain decimals ("46319.0", "-0.25", "2300413.7295") of at most 15 digits are exact as a
// float integer and a power of ten: one division gives the correctly rounded value, the
// same as the full parser gives.
bool read_plain_decimal(std::string_view t, double& out) {
  static constexpr double kExact10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13,
                                        1e14, 1e15};
  const char* p = t.data();
  const char* const end = p + t.size();
  const bool negative = p != end && *p == '-';
  if (negative) ++p;
  // At most 15 digits in all, so the mantissa cannot overflow before the count is checked.
  if (end - p > 16) return false;
  std::uint64_t mantissa = 0;
  const char* const whole = p;
  for (; p != end && static_cast<unsigned char>(*p - '0') < 10; ++p) mantissa = mantissa * 10 + (*p - '0');
  std::ptrdiff_t digits = p - whole, fraction = 0;
  if (p != end) {
    if (*p != '.') return false;
    const char* const part = ++p;
    for (; p != end && static_cast<unsigned char>(*p - '0') < 10; ++p) mantissa = mantissa * 10 + (*p - '0');
    if (p != end) return false;
    fraction = p - part;
    if (fraction == 0) return false;  // "5." and "." go the long way
    digits += fraction;
  }
  if (digits == 0 || digits > 15) return false;  // "" and "-" go the long way too
  const double v = static_cast<double>(mantissa) / kExact10[fraction];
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
  // Digits with an optional "-", at most 18 of them: no overflow.
  if (text.size() <= 18) {
    const bool negative = text.front() == '-';
    const std::size_t i = negative ? 1 : 0;
    std::uint64_t v = 0;
    bool plain = false;
    if (text.size() - i <= 16) {
      plain = read_digits(text.data() + i, text.size() - i, v);
    } else {
      plain = true;
      for (std::size_t k = i; k < text.size() && plain; ++k) {
        const auto d = static_cast<unsigned char>(text[k] - '0');
        plain = d < 10;
        v = v * 10 + d;
      }
    }
    if (plain) {
      const auto s = static_cast<std::int64_t>(v);
      out = negative ? -s : s;
      return Reading::Ok;
    }
  }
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
  if (s.size() <= 16) {
    if (!read_digits(s.data(), s.size(), v)) return false;
  } else if (s.size() < 20) {  // at most 19 digits: no overflow
    for (char c : s) {
      const auto d = static_cast<unsigned char>(c - '0');
      if (d > 9) return false;
      v = v * 10 + d;
    }
  } else {
    for (char c : s) {
      if (c < '0' || c > '9') return false;
      auto d = static_cast<std::uint64_t>(c - '0');
      if (v > (UINT64_MAX - d) / 10) return false;
      v = v * 10 + d;
    }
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

// ---- Block --------------------------------------------------------------------------------------

Block::~Block() { delete[] parsed_.load(std::memory_order_acquire); }

namespace {

// The first fault of a candle (see `CandleFault`) of the parsed columns.
CandleFault candle_fault_of(const std::array<double, kParsedColumns - 1>& value,
                            const std::array<Reading, kParsedColumns>& reading) {
  for (std::size_t c = 1; c < kParsedColumns; ++c)  // every column but the start
    if (reading[c] != Reading::Ok || !std::isfinite(value[c - 1])) return CandleFault::Unreadable;
  const double high = value[0], low = value[1], close = value[2], volume = value[3], open = value[4];
  if (!(open > 0) || !(high > 0) || !(low > 0) || !(close > 0)) return CandleFault::NotPositive;
  if (high < low) return CandleFault::HighBelowLow;
  if (open < low || open > high || close < low || close > high) return CandleFault::OutsideRange;
  if (volume < 0) return CandleFault::NegativeVolume;
  return CandleFault::Sound;
}

}  // namespace

const Block::Parsed* Block::parse_all() const {
  const std::size_t n = size();
  std::unique_ptr<Parsed[]> fresh(new Parsed[n]);
  for (std::uint32_t r = 0; r < n; ++r) {
    const Schema& schema = *schemas_[row_schema_.empty() ? 0 : row_schema_[r]];
    const std::size_t columns = schema.names.size();
    const std::size_t first_end = row_ends_.empty() ? r * (columns - 1) : row_ends_[r];
    Parsed& p = fresh[r];
    for (std::size_t c = 0; c < kParsedColumns; ++c) {
      const auto at = schema.parsed[c];
      if (at < 0) {
        p.reading[c] = Reading::Missing;
        continue;
      }
      const std::string_view t = text(r, first_end, columns, static_cast<std::size_t>(at));
      if (c == 0)
        p.reading[c] = read_i64(t, p.start);
      else
        p.reading[c] = read_f64(t, p.value[c - 1]);
    }
    p.candle = candle_fault_of(p.value, p.reading);
  }
  const Parsed* expected = nullptr;
  if (parsed_.compare_exchange_strong(expected, fresh.get(), std::memory_order_acq_rel, std::memory_order_acquire))
    return fresh.release();
  return expected;  // another thread was first: its copy stays
}

// ---- Row ----------------------------------------------------------------------------------------

std::string_view Row::text(std::size_t i) const {
  const Block& b = *block_;
  const std::size_t columns = schema().names.size();
  const std::size_t first_end = b.row_ends_.empty() ? index_ * (columns - 1) : b.row_ends_[index_];
  return b.text(index_, first_end, columns, i);
}

void Row::texts(std::string_view* out) const {
  if (!block_) return;
  const Block& b = *block_;
  const std::size_t columns = schema().names.size();
  if (columns == 0) return;
  const std::size_t first_end = b.row_ends_.empty() ? index_ * (columns - 1) : b.row_ends_[index_];
  const std::uint32_t begin = b.begins_[index_];
  std::uint32_t from = begin;
  for (std::size_t i = 0; i + 1 < columns; ++i) {
    const std::uint32_t to = begin + b.end_at(first_end + i);
    out[i] = std::string_view(b.text_.data() + from, to - from);
    from = to;
  }
  out[columns - 1] = std::string_view(b.text_.data() + from, b.begins_[index_ + 1] - from);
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

Reading Row::reading(Column c) const {
  if (!block_) return Reading::Missing;
  return block_->parsed(index_).reading[static_cast<std::size_t>(c)];
}

double Row::value(Column c) const {
  if (!block_ || c == Column::Start) return 0;
  return block_->parsed(index_).value[static_cast<std::size_t>(c) - 1];
}

std::optional<Expected<double>> Row::number(Column c) const {
  if (!block_) return std::nullopt;
  double v = 0;
  const auto& p = block_->parsed(index_);
  const Reading r = p.reading[static_cast<std::size_t>(c)];
  if (r == Reading::Ok) v = p.value[static_cast<std::size_t>(c) - 1];
  if (r == Reading::Missing) return std::nullopt;
  if (r != Reading::Ok) return Expected<double>(qz_core::utils::make_error(std::string(reading_text(r, false))));
  return Expected<double>(v);
}

std::optional<Expected<std::int64_t>> Row::start() const {
  if (!block_) return std::nullopt;
  const auto& p = block_->parsed(index_);
  const Reading r = p.reading[0];
  if (r == Reading::Missing) return std::nullopt;
  if (r != Reading::Ok) return Expected<std::int64_t>(qz_core::utils::make_error(std::string(reading_text(r, true))));
  return Expected<std::int64_t>(p.start);
}

std::optional<std::uint64_t> Row::order_start() const {
  // Read from the text: the merge orders every row of a download, and only the rows replayed
  // next need their columns parsed.
  if (!block_) return std::nullopt;
  const auto at = schema().parsed[0];
  std::uint64_t v = 0;
  if (at < 0 || !read_order(text(static_cast<std::size_t>(at)), v)) return std::nullopt;
  return v;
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

  // Makes the column ends of the block `width` bytes wide.
  void widen(std::uint8_t width) {
    Block& b = *block;
    const std::size_t n = b.ends_.size() / b.width_;
    std::vector<std::uint8_t> wide(n * width);
    for (std::size_t k = 0; k < n; ++k) {
      const std::uint32_t v = b.end_at(k);
      for (std::size_t i = 0; i < width; ++i) wide[k * width + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    b.ends_ = std::move(wide);
    b.width_ = width;
  }
};

Builder::Builder() : s_(std::make_unique<State>()) { s_->fresh_block(); }
Builder::~Builder() = default;

void Builder::add(std::span<const Field> fields) {
  State& s = *s_;
  s.shape(fields);
  Block& b = *s.block;
  const std::uint32_t schema = s.schema_in_block(s.last_schema);
  const std::size_t rows = b.size();
  if (schema != 0 && b.row_schema_.empty()) {
    // The first row of another shape: from here on every row names its schema and its ends.
    const std::size_t last = b.schemas_[0]->names.empty() ? 0 : b.schemas_[0]->names.size() - 1;
    b.row_schema_.assign(rows, 0);
    b.row_ends_.resize(rows);
    for (std::size_t i = 0; i < rows; ++i) b.row_ends_[i] = static_cast<std::uint32_t>(i * last);
  }
  if (!b.row_schema_.empty()) {
    b.row_schema_.push_back(schema);
    b.row_ends_.push_back(static_cast<std::uint32_t>(b.ends_.size() / b.width_));
  }
  std::size_t length = 0;
  for (std::uint32_t f : s.last_pick) length += fields[f].second.size();
  if (length > 0xffff) {
    if (b.width_ < 4) s.widen(4);
  } else if (length > 0xff && b.width_ < 2) {
    s.widen(2);
  }
  const std::size_t begin = b.text_.size();
  const std::size_t columns = s.last_pick.size();
  for (std::size_t i = 0; i < columns; ++i) {
    b.text_.append(fields[s.last_pick[i]].second);
    if (i + 1 == columns) break;
    const auto end = static_cast<std::uint32_t>(b.text_.size() - begin);
    for (std::size_t k = 0; k < b.width_; ++k) b.ends_.push_back(static_cast<std::uint8_t>(end >> (8 * k)));
  }
  b.begins_.push_back(static_cast<std::uint32_t>(b.text_.size()));
}

void Builder::add(const RowMap& map) {
  std::vector<Field> fields;
  fields.reserve(map.size());
  for (const auto& [k, v] : map) fields.emplace_back(k, v);
  add(std::span<const Field>(fields));
}

std::size_t Builder::pending() const { return s_->block->size(); }

void Builder::reserve_text(std::size_t bytes) { s_->block->text_.reserve(s_->block->text_.size() + bytes); }

std::vector<Row> Builder::finish() {
  State& s = *s_;
  std::vector<Row> out;
  // A block lives as long as any of its rows: it keeps no spare room.
  Block& b = *s.block;
  b.text_.shrink_to_fit();
  b.begins_.shrink_to_fit();
  b.ends_.shrink_to_fit();
  b.row_schema_.shrink_to_fit();
  b.row_ends_.shrink_to_fit();
  const Block* block = s.block.release();
  const auto n = static_cast<std::uint32_t>(block->size());
  out.reserve(n);
  if (n == 0) {
    delete block;
  } else {
    // The handles own the block from here on.
    for (std::uint32_t i = 0; i < n; ++i) out.push_back(Row(block, i));
  }
  s.fresh_block();
  return out;
}

std::vector<BlockStart> block_starts(std::span<const Row> rows, std::span<const std::uint32_t> lanes) {
  std::vector<BlockStart> out;
  // Per lane: the block of its last row, and the position in `out` of the start of that block.
  struct Lane {
    const Block* block = nullptr;
    std::size_t start = kNoBlock;
  };
  std::vector<Lane> lane_state(1);
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const Block* b = rows[k].block_;
    if (!b) continue;
    const std::uint32_t l = lanes.empty() ? 0 : lanes[k];
    if (l >= lane_state.size()) lane_state.resize(std::size_t{l} + 1);
    Lane& lane = lane_state[l];
    if (b == lane.block) continue;
    if (lane.start != kNoBlock) out[lane.start].next_in_lane = out.size();
    lane.block = b;
    lane.start = out.size();
    out.push_back(BlockStart{k, rows[k]});
  }
  return out;
}

void in_start_order(std::vector<Row>& rows) {
  std::uint64_t previous = 0;
  bool sorted = true;
  for (const auto& r : rows) {
    auto s = r.order_start();
    if (!s) return;
    if (*s < previous) sorted = false;
    previous = *s;
  }
  if (sorted) return;
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Row& a, const Row& b) { return *a.order_start() < *b.order_start(); });
}

}  // namespace maranthex::datasource::rows
