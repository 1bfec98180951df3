// Rows of the historical-data service, kept compact.
//
// A row is a map from column name to text. Downloads hold hundreds of thousands of them, so
// they are not kept as maps: the texts of a page's rows lie back to back in one `Block` (about
// 62 bytes for a candle of six columns: its texts, where it begins and where each of its
// columns ends), and the sorted column names of rows of one shape are shared (`Schema`). The
// columns that the replay and the simulated trader read ("start", "high", "low", "close",
// "volume", "open") are read from their texts when a block's rows are first asked for one. A `Row` is a small shared handle to one
// row of a block; it is immutable, so rows can be handed around (ring buffers, the trader, the
// handlers' data maps) without copies.
//
//   rows::Builder b;
//   b.add({{"start", "60000"}, {"close", "1.5"}, {"volume", "2"}});
//   std::vector<rows::Row> page = b.finish();     // one block, one handle per row
//   page[0].at("close");                          // "1.5"
//   page[0].number(rows::Column::Close);          // 1.5
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qz-core/src/utils/error.hpp"

namespace maranthex::datasource::rows {

using qz_core::utils::Expected;
// A row as a plain map (the live stream's rows, tests, conversions).
using RowMap = std::map<std::string, std::string>;

// The columns parsed for a block's rows.
enum class Column : std::uint8_t { Start, High, Low, Close, Volume, Open };
inline constexpr std::size_t kParsedColumns = 6;
// Their names, in the order of `Column`.
inline constexpr std::array<std::string_view, kParsedColumns> kParsedNames = {"start", "high", "low", "close",
                                                                              "volume", "open"};

// How the text of a parsed column read.
enum class Reading : std::uint8_t { Ok, Missing, Empty, Invalid, TooLarge, TooSmall };

// Why a row cannot be a candle that traded, the first found in this order: a price or the
// volume missing or not a finite number, a price at or below zero, the high below the low, the
// open or close outside low..high, a negative volume (`Sound`: none of them).
enum class CandleFault : std::uint8_t { Sound, Unreadable, NotPositive, HighBelowLow, OutsideRange, NegativeVolume };

// A decimal floating-point text ("+" allowed in front; magnitudes beyond the range read as
// infinity or zero). Errors: "cannot parse float from empty string", "invalid float literal".
Expected<double> parse_f64(std::string_view text);
// A signed 64-bit decimal integer ("+" allowed in front). Errors: "cannot parse integer from
// empty string", "invalid digit found in string", "number too large to fit in target type",
// "number too small to fit in target type".
Expected<std::int64_t> parse_i64(std::string_view text);
// The error text of a reading that is not Ok (nothing for Ok and Missing); `integer` selects
// the integer parser's texts.
std::string_view reading_text(Reading r, bool integer);

// The sorted, distinct column names of rows of one shape, with the position of each parsed
// column among them (-1 when absent).
struct Schema {
  std::vector<std::string> names;
  std::array<std::int16_t, kParsedColumns> parsed{};
};

class Row;
struct BlockStart;

// The rows of one page. Built by a `Builder`; kept alive by the rows that refer to it.
class Block {
 public:
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  ~Block();
  std::size_t size() const { return begins_.size() - 1; }

 private:
  friend class Row;
  friend class Builder;
  Block() = default;

  // The parsed columns of one row.
  struct Parsed {
    std::array<double, kParsedColumns - 1> value{};  // high, low, close, volume, open
    std::int64_t start = 0;                           // "start" as a signed integer
    std::array<Reading, kParsedColumns> reading{};
    CandleFault candle = CandleFault::Sound;  // judged with the values, as the replay checks every candle
  };
  // The parsed columns of every row, read from their texts when a row is first asked for one (a
  // block's rows are replayed together, each candle checked on all of them; the blocks waiting
  // for their turn keep only texts).
  const Parsed& parsed(std::uint32_t row) const {
    const Parsed* p = parsed_.load(std::memory_order_acquire);
    return (p ? p : parse_all())[row];
  }
  const Parsed* parse_all() const;
  // Where the columns of a row begin and end (a row of `columns` columns starting at `first_end`
  // in `ends_`).
  std::string_view text(std::uint32_t row, std::size_t first_end, std::size_t columns, std::size_t i) const {
    const std::uint32_t begin = begins_[row];
    const std::uint32_t from = i == 0 ? begin : begin + end_at(first_end + i - 1);
    const std::uint32_t to = i + 1 == columns ? begins_[row + 1] : begin + end_at(first_end + i);
    return std::string_view(text_.data() + from, to - from);
  }

  // The end of the k-th column end kept in `ends_`, relative to the begin of its row.
  std::uint32_t end_at(std::size_t k) const {
    switch (width_) {
      case 1:
        return ends_[k];
      case 2:
        return static_cast<std::uint32_t>(ends_[2 * k]) | static_cast<std::uint32_t>(ends_[2 * k + 1]) << 8;
      default: {
        std::uint32_t v = 0;
        for (std::size_t b = 0; b < 4; ++b) v |= static_cast<std::uint32_t>(ends_[4 * k + b]) << (8 * b);
        return v;
      }
    }
  }

  mutable std::atomic<std::uint32_t> refs_{0};
  std::string text_;
  // Where each row's texts begin in `text_`, and after the last row where its texts end: row i
  // spans [begins_[i], begins_[i + 1]).
  std::vector<std::uint32_t> begins_{0};
  // Where each column of a row ends but its last (which ends where the row does), relative to
  // the row's begin, in `width_` bytes (1, 2 or 4: as wide as the longest row needs).
  std::vector<std::uint8_t> ends_;
  std::uint8_t width_ = 1;
  // The schemas of the rows. While every row has the first one (as the rows of a page do),
  // the two lists below stay empty: row i's column ends are then the (i x (columns - 1))-th on.
  std::vector<std::shared_ptr<const Schema>> schemas_;
  std::vector<std::uint32_t> row_schema_;  // per row: its schema
  std::vector<std::uint32_t> row_ends_;    // per row: the index of its first column end
  // Made once, by whichever thread asks first; kept until the block goes.
  mutable std::atomic<const Parsed*> parsed_{nullptr};
};

// One row: a shared, read-only handle (16 bytes) into its block.
class Row {
 public:
  Row() = default;
  Row(const Row& o) noexcept : block_(o.block_), index_(o.index_) { retain(); }
  Row(Row&& o) noexcept : block_(std::exchange(o.block_, nullptr)), index_(o.index_) {}
  Row& operator=(const Row& o) noexcept {
    if (this != &o) {
      o.retain();
      release();
      block_ = o.block_;
      index_ = o.index_;
    }
    return *this;
  }
  Row& operator=(Row&& o) noexcept {
    if (this != &o) {
      release();
      block_ = std::exchange(o.block_, nullptr);
      index_ = o.index_;
    }
    return *this;
  }
  ~Row() { release(); }

  // A row of its own block made from a map.
  static Row from(const RowMap& map);

  // An empty handle refers to no row (no columns).
  bool empty_handle() const { return block_ == nullptr; }

  // Number of columns.
  std::size_t size() const { return block_ ? schema().names.size() : 0; }
  const Schema& schema() const { return *shared_schema(); }
  const std::shared_ptr<const Schema>& shared_schema() const {
    return block_->schemas_[block_->row_schema_.empty() ? 0 : block_->row_schema_[index_]];
  }
  // The i-th column, by name order.
  std::string_view name(std::size_t i) const { return schema().names[i]; }
  std::string_view text(std::size_t i) const;
  // The texts of all columns, by name order, into `out` (room for `size()` of them).
  void texts(std::string_view* out) const;
  std::optional<std::string_view> find(std::string_view name) const;
  bool contains(std::string_view name) const { return find(name).has_value(); }
  // The text of a column; throws std::out_of_range for a column the row lacks.
  std::string at(std::string_view name) const;
  RowMap to_map() const;

  // How a parsed column reads, and its value when it reads Ok.
  Reading reading(Column c) const;
  // High, low, close, volume and open (0 unless the column reads Ok).
  double value(Column c) const;
  // A floating-point column, or its parser's error; nothing when the row lacks the column.
  std::optional<Expected<double>> number(Column c) const;
  // "start" as a signed integer, or its parser's error; nothing when the row lacks it.
  std::optional<Expected<std::int64_t>> start() const;
  // "start" as an unsigned decimal integer (digits only, at most 2^64 - 1).
  std::optional<std::uint64_t> order_start() const;
  // The row as a candle: why it cannot have traded, or `Sound`.
  CandleFault candle_fault() const { return block_ ? block_->parsed(index_).candle : CandleFault::Unreadable; }
  // Reads the parsed columns of every row of its block now, unless they are read already (on any
  // thread: a thread ahead of the one that replays the rows spares it the parsing).
  void parse_block() const {
    if (block_) (void)block_->parsed(0);
  }

  // Equal columns with equal texts.
  bool operator==(const Row& o) const;

 private:
  friend class Builder;
  friend std::vector<BlockStart> block_starts(std::span<const Row> rows, std::span<const std::uint32_t> lanes);
  Row(const Block* b, std::uint32_t i) : block_(b), index_(i) { retain(); }
  void retain() const {
    if (block_) block_->refs_.fetch_add(1, std::memory_order_relaxed);
  }
  void release() {
    if (block_ && block_->refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete block_;
    block_ = nullptr;
  }

  const Block* block_ = nullptr;
  std::uint32_t index_ = 0;
};

// Builds blocks: rows are added one by one, `finish` closes the block and hands out its rows.
// Rows of the same shape (the same column names in the same order) share one schema across
// the blocks of one builder.
class Builder {
 public:
  using Field = std::pair<std::string_view, std::string_view>;

  Builder();
  ~Builder();
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  // Adds a row given its columns in any order; a column named twice keeps its last text.
  void add(std::span<const Field> fields);
  void add(std::initializer_list<Field> fields) { add(std::span<const Field>(fields.begin(), fields.size())); }
  void add(const RowMap& map);
  std::size_t pending() const;
  // Room for this many more bytes of texts in the block being built.
  void reserve_text(std::size_t bytes);
  // The rows added since the last `finish`, in order, as one block.
  std::vector<Row> finish();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// Where a list of rows enters each of its blocks, in list order: its position and first row
// there, and the next block entered in the same lane (`kNoBlock`: none). A list that
// interleaves several sequences of blocks (the topics of a replay list, each row's lane given)
// enters a block when a lane's row lies in another block than the lane's row before it, so
// every block of every lane counts once however many lanes interleave; without lanes the list
// is one lane.
inline constexpr std::size_t kNoBlock = static_cast<std::size_t>(-1);
struct BlockStart {
  std::size_t at = 0;
  Row row;
  std::size_t next_in_lane = kNoBlock;
};
std::vector<BlockStart> block_starts(std::span<const Row> rows, std::span<const std::uint32_t> lanes = {});

// Sorts rows by their start (stable) unless they already run in order; a row without a readable
// start leaves them as they are, for the replay to refuse.
void in_start_order(std::vector<Row>& rows);

}  // namespace maranthex::datasource::rows
