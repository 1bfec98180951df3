// Compact rows: texts and shapes as a map would hold them, the columns parsed once, and the
// reply reader that builds them (its quick path must read exactly what the general one reads).
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <limits>
#include <random>
#include <thread>

#include "maranthex/src/datasource/client.hpp"
#include "maranthex/src/datasource/rows.hpp"

namespace {

using namespace maranthex::datasource;
using rows::Column;
using rows::Reading;
using rows::Row;
using rows::RowMap;

// Positions follow name order, not the order of adding: the third row is given b, a, b, so name(0)
// is "a" and text(1) is "z", the later of the two texts for "b".
TEST(Rows, HoldTheColumnsOfAMapInNameOrderWithTheLastTextOfARepeatedName) {
  rows::Builder b;
  b.add({{"start", "1"}, {"open", "2"}, {"close", "3"}});
  b.add({{"start", "4"}, {"open", "5"}, {"close", "6"}});  // the same shape
  b.add({{"b", "x"}, {"a", "y"}, {"b", "z"}});             // another, with "b" twice
  b.add({});
  auto rs = b.finish();
  ASSERT_EQ(rs.size(), 4u);
  EXPECT_EQ(rs[0].to_map(), (RowMap{{"close", "3"}, {"open", "2"}, {"start", "1"}}));
  EXPECT_EQ(rs[1].to_map(), (RowMap{{"close", "6"}, {"open", "5"}, {"start", "4"}}));
  // Compares addresses, not contents: rows with the same column names must point at one schema
  // object.
  EXPECT_EQ(&rs[0].schema(), &rs[1].schema());
  EXPECT_EQ(rs[2].to_map(), (RowMap{{"a", "y"}, {"b", "z"}}));
  EXPECT_EQ(rs[2].name(0), "a");
  EXPECT_EQ(rs[2].text(1), "z");
  EXPECT_EQ(rs[3].size(), 0u);
  EXPECT_EQ(rs[0].at("open"), "2");
  EXPECT_THROW((void)rs[0].at("high"), std::out_of_range);
  EXPECT_FALSE(rs[0].contains("high"));
  EXPECT_EQ(rs[0], Row::from({{"start", "1"}, {"open", "2"}, {"close", "3"}}));
  EXPECT_FALSE(rs[0] == rs[1]);
  // finish() hands over what was added and leaves the builder empty, which is what lets the block
  // test below call it again and again on one builder.
  EXPECT_TRUE(b.finish().empty());
}

// Rows of any length share a block with short ones: each keeps its texts whole.
TEST(Rows, KeepTextsOfAnyLength) {
  // A length of 300 does not fit in eight bits and 70000 does not fit in sixteen, so a length kept
  // in too narrow a field would show up here as a cut text.
  const std::string medium(300, 'm'), large(70000, 'l');
  // Four of the five rows share the columns close, start and tag, and the one holding just "only"
  // sits between them. The last row has empty texts after the large ones, so a wrong offset or a
  // leftover length would not go unnoticed.
  std::vector<RowMap> given = {{{"start", "1"}, {"close", "2"}, {"tag", "a"}},
                               {{"start", "3"}, {"close", medium}, {"tag", "b"}},
                               {{"start", "4"}, {"close", "5"}, {"tag", large}},
                               {{"only", large}},
                               {{"start", "6"}, {"close", ""}, {"tag", ""}}};
  rows::Builder b;
  for (const auto& m : given) b.add(m);
  auto rs = b.finish();
  ASSERT_EQ(rs.size(), given.size());
  for (std::size_t i = 0; i < given.size(); ++i) {
    EXPECT_EQ(rs[i].to_map(), given[i]) << i;
    // texts() writes one view per column into the caller's array, so the array must have size()
    // entries before the call.
    std::vector<std::string_view> texts(rs[i].size());
    rs[i].texts(texts.data());
    for (std::size_t c = 0; c < texts.size(); ++c) EXPECT_EQ(texts[c], rs[i].text(c)) << i << " " << c;
  }
  // number() answers in two layers: the outer optional says whether the row has the column, the
  // inner result holds the value or the parse error. Row 1 has a close of 300 letters, so the
  // outer layer is filled and the inner one is an error.
  EXPECT_EQ(rs[1].number(Column::Close)->error().display(), "invalid float literal");
  EXPECT_EQ(**rs[2].number(Column::Close), 5.0);
  // A column that is present with no text reads as Empty, which is a different answer from
  // Missing.
  EXPECT_EQ(rs[4].reading(Column::Close), Reading::Empty);
}

TEST(Rows, OutliveTheirBuilderAndShareTheirBlock) {
  std::vector<Row> kept;
  {
    // The builder and the finished list both die at the end of this scope, so the rows in kept
    // have to keep the texts alive by themselves, whether they were copied from the list or taken
    // through a move.
    rows::Builder b;
    for (int i = 0; i < 3; ++i) b.add({{"start", std::to_string(i)}});
    auto rs = b.finish();
    kept.push_back(rs[2]);
    Row moved = std::move(rs[0]);
    kept.push_back(moved);
  }
  EXPECT_EQ(kept[0].at("start"), "2");
  EXPECT_EQ(kept[1].at("start"), "0");
  // Starts as an empty handle and is then assigned. Once kept is cleared this is the last row left
  // of its block, and its text must still be readable.
  Row copy;
  copy = kept[0];
  kept.clear();
  EXPECT_EQ(copy.at("start"), "2");
  EXPECT_TRUE(Row().empty_handle());
  EXPECT_EQ(Row().size(), 0u);
}

// The replay has the blocks of its list parsed ahead on another thread, each once, in the order
// the list reaches them, whatever the rows of other topics between them: a topic's next block is
// named with each block it enters, however many topics interleave.
TEST(Rows, BlockStartsNameEachBlockOnceWhereItsLaneFirstReachesIt) {
  rows::Builder b;
  // Each call closes one block of n rows. The starts are the tag followed by the row's number, as
  // text: block("2", 2) gives starts 20 and 21 with closes 0.5 and 1.5.
  auto block = [&](const std::string& tag, int n) {
    for (int i = 0; i < n; ++i) b.add({{"start", tag + std::to_string(i)}, {"close", std::to_string(i) + ".5"}});
    return b.finish();
  };
  // Twelve topics of two blocks of two rows each, one row of every topic per moment, as a
  // merged replay list of twelve pairs lays them out.
  constexpr std::uint32_t kTopics = 12;
  std::vector<std::vector<Row>> first, second;
  for (std::uint32_t t = 0; t < kTopics; ++t) first.push_back(block("1" + std::to_string(t), 2));
  for (std::uint32_t t = 0; t < kTopics; ++t) second.push_back(block("2" + std::to_string(t), 2));
  std::vector<Row> list;
  std::vector<std::uint32_t> lanes;
  // Row i of topic t in block set s lands at (2s + i) * 12 + t in the list, so topic 3 has its
  // first block at 3 and 15 and its second at 27 and 39.
  for (const auto* blocks : {&first, &second})
    for (std::size_t i = 0; i < 2; ++i)
      for (std::uint32_t t = 0; t < kTopics; ++t) {
        list.push_back((*blocks)[t][i]);
        // lanes runs parallel to list: entry k names the topic of row k, so both must grow
        // together.
        lanes.push_back(t);
      }
  const auto starts = rows::block_starts(list, lanes);
  // Forty-eight rows yield 24 entries, one per block. A block's second row adds none, even though
  // eleven rows of other topics lie between it and the first.
  ASSERT_EQ(starts.size(), 2 * kTopics);
  for (std::uint32_t t = 0; t < kTopics; ++t) {
    EXPECT_EQ(starts[t].at, t);
    EXPECT_EQ(starts[t].row, first[t][0]);
    // next_in_lane is an index into starts, whereas at is an index into the list. For topic 3 the
    // first entry is starts[3], its next_in_lane is 15, and starts[15] has at equal to 27.
    EXPECT_EQ(starts[t].next_in_lane, kTopics + t);
    EXPECT_EQ(starts[kTopics + t].at, 2 * kTopics + t);
    EXPECT_EQ(starts[kTopics + t].row, second[t][0]);
    EXPECT_EQ(starts[kTopics + t].next_in_lane, rows::kNoBlock);
  }

  // Without lanes the list is one sequence of blocks; empty handles are no block.
  auto a = block("1", 3), c = block("2", 2);
  // The empty handles take up positions without starting a block: a begins at 1 and c at 5, and
  // the empty row in the middle of a does not make a[2] count as a new block.
  const std::vector<Row> one = {Row(), a[0], a[1], Row(), a[2], c[0], c[1]};
  const auto in_one = rows::block_starts(one);
  ASSERT_EQ(in_one.size(), 2u);
  EXPECT_EQ(in_one[0].at, 1u);
  EXPECT_EQ(in_one[0].next_in_lane, 1u);
  EXPECT_EQ(in_one[1].at, 5u);
  EXPECT_EQ(in_one[1].row, c[0]);
  EXPECT_EQ(in_one[1].next_in_lane, rows::kNoBlock);
  // The lambda holds its own copy of the row, and join() comes before any read of the block here.
  // Parsing goes through c[0] while the checks read c[1], another row of the same block.
  std::thread([row = in_one[1].row] { row.parse_block(); }).join();
  EXPECT_EQ(**c[1].number(Column::Close), 1.5);
  EXPECT_EQ(**c[1].start(), 21);
  EXPECT_TRUE(rows::block_starts({}).empty());
}

TEST(Rows, ParsedColumnsCarryTheParsersReadingsAndTexts) {
  // value set means a successful reading, error set means a failed one, and neither set means the
  // row lacks the column. The loop below tests them in that order.
  struct Case {
    RowMap row;
    Column column;
    std::optional<double> value;  // Ok
    const char* error;            // the error text otherwise (nullptr: the column is missing)
  };
  // A leading plus is accepted, and a number too large for a double reads as infinity instead of
  // an error; the candle check further down is what turns such a value away.
  const Case cases[] = {
      {{{"close", "37000.5"}}, Column::Close, 37000.5, nullptr},
      {{{"close", "+2"}}, Column::Close, 2.0, nullptr},
      {{{"volume", "1e400"}}, Column::Volume, std::numeric_limits<double>::infinity(), nullptr},
      {{{"high", ""}}, Column::High, std::nullopt, "cannot parse float from empty string"},
      {{{"low", "1,5"}}, Column::Low, std::nullopt, "invalid float literal"},
      {{{"open", "1"}}, Column::Low, std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    auto n = Row::from(c.row).number(c.column);
    if (c.value) {
      ASSERT_TRUE(n && *n) << c.row.begin()->second;
      EXPECT_EQ(**n, *c.value);
    } else if (c.error) {
      ASSERT_TRUE(n && !*n) << c.row.begin()->second;
      EXPECT_EQ(n->error().display(), c.error);
    } else {
      EXPECT_FALSE(n.has_value());
    }
  }
  struct Start {
    const char* text;
    std::optional<std::int64_t> signed_value;
    const char* error;
    std::optional<std::uint64_t> order;
  };
  // start() reads a signed 64-bit number, while order_start() takes bare digits as an unsigned
  // one. So "-1" and "+7" have a start but no order, and 18446744073709551615, the largest
  // unsigned value, has an order but no start.
  const Start starts[] = {
      {"1700000000000", 1700000000000, nullptr, 1700000000000u},
      {"-1", -1, nullptr, std::nullopt},
      {"+7", 7, nullptr, std::nullopt},
      {"18446744073709551615", std::nullopt, "number too large to fit in target type", 18446744073709551615u},
      {"-99999999999999999999", std::nullopt, "number too small to fit in target type", std::nullopt},
      {"12a", std::nullopt, "invalid digit found in string", std::nullopt},
      {"", std::nullopt, "cannot parse integer from empty string", std::nullopt},
  };
  for (const auto& c : starts) {
    Row r = Row::from({{"start", c.text}});
    auto s = r.start();
    // The column exists in every case here, even for the empty text, so the outer optional must be
    // filled and only the inner result varies.
    ASSERT_TRUE(s.has_value()) << c.text;
    if (c.signed_value) {
      ASSERT_TRUE(*s) << c.text;
      EXPECT_EQ(**s, *c.signed_value);
    } else {
      ASSERT_FALSE(*s) << c.text;
      EXPECT_EQ(s->error().display(), c.error);
    }
    EXPECT_EQ(r.order_start(), c.order) << c.text;
  }
  EXPECT_FALSE(Row::from({{"close", "1"}}).start().has_value());
  EXPECT_EQ(Row::from({{"close", "1"}}).reading(Column::Start), Reading::Missing);
}

TEST(Rows, ACandleIsJudgedByItsPricesAndVolumeWithItsFirstFault) {
  using rows::CandleFault;
  const RowMap sound = {{"start", "60000"}, {"open", "10"}, {"high", "12"}, {"low", "9"}, {"close", "11"},
                        {"volume", "5"}};
  // Lays the changes over the sound candle, then removes the dropped column if one is named, so
  // each case differs from a valid row only in what it spells out.
  auto with = [&](RowMap changes, const char* dropped = nullptr) {
    RowMap r = sound;
    for (auto& [k, v] : changes) r[k] = v;
    if (dropped) r.erase(dropped);
    return Row::from(r);
  };
  struct Case {
    const char* what;
    Row row;
    CandleFault fault;
  };
  // Rows with two faults fix the order of the checks: unreadable, not positive, high below low,
  // outside the range, negative volume. With high 8, low 9 and open 8.5, the open is outside too,
  // but HighBelowLow is reported. The bounds are inclusive: open 9 on low 9, close 12 on high 12
  // and volume 0 are sound.
  const Case cases[] = {
      {"sound", with({}), CandleFault::Sound},
      {"at its edges", with({{"open", "9"}, {"close", "12"}, {"volume", "0"}}), CandleFault::Sound},
      {"a flat candle", with({{"open", "9"}, {"high", "9"}, {"close", "9"}}), CandleFault::Sound},
      {"no volume", with({}, "volume"), CandleFault::Unreadable},
      {"a word", with({{"close", "abc"}}), CandleFault::Unreadable},
      {"infinite", with({{"high", "inf"}}), CandleFault::Unreadable},
      {"beyond the range", with({{"volume", "1e400"}}), CandleFault::Unreadable},
      {"not a number", with({{"low", "nan"}}), CandleFault::Unreadable},
      {"unreadable before not positive", with({{"open", "0"}, {"volume", "x"}}), CandleFault::Unreadable},
      {"a zero price", with({{"low", "0"}}), CandleFault::NotPositive},
      {"a negative open", with({{"open", "-1"}}), CandleFault::NotPositive},
      {"not positive before high below low", with({{"high", "-1"}}), CandleFault::NotPositive},
      {"high below low", with({{"high", "8"}, {"open", "8.5"}, {"close", "8.5"}}), CandleFault::HighBelowLow},
      {"open above high", with({{"open", "13"}}), CandleFault::OutsideRange},
      {"close below low", with({{"close", "8"}}), CandleFault::OutsideRange},
      {"outside before a negative volume", with({{"close", "8"}, {"volume", "-1"}}), CandleFault::OutsideRange},
      {"a negative volume", with({{"volume", "-0.5"}}), CandleFault::NegativeVolume},
  };
  for (const auto& c : cases) EXPECT_EQ(c.row.candle_fault(), c.fault) << c.what;
  // An empty handle has no columns to judge and must answer Unreadable.
  EXPECT_EQ(Row().candle_fault(), CandleFault::Unreadable);
}

// Decimal texts read exactly as the standard parser reads them, whatever their digits.
TEST(Rows, DecimalTextsReadAsTheStandardParserReadsThem) {
  // 9007199254740993 is 2^53 + 1, which a double cannot hold exactly, so it tests the rounding.
  // The two long decimals have 15 and 16 digits, and the lone "-" and "." must be refused.
  std::vector<std::string> texts = {
      "46319.0",          "-0.25", ".5", "5.", "00012.50", "-0.0", "0", "1234567890.12345", "1234567890.123456", "0.1",
      "9007199254740993", "1e5",   "-",  "."};
  // The seed is fixed, so every run checks the same texts and a failure can be repeated.
  std::mt19937_64 rng(99);
  for (int i = 0; i < 20000; ++i) {
    std::string t = (rng() % 4 == 0) ? "-" : "";
    const int whole = static_cast<int>(rng() % 12), frac = static_cast<int>(rng() % 10);
    for (int d = 0; d < whole; ++d) t += static_cast<char>('0' + rng() % 10);
    // With no fraction digits the point is still added half of the time, giving forms such as
    // "12." and, when there are no whole digits either, a bare ".".
    if (frac > 0 || rng() % 2) t += '.';
    for (int d = 0; d < frac; ++d) t += static_cast<char>('0' + rng() % 10);
    // The empty check must come first, as the index is taken modulo the size. '/' and ':' are the
    // characters just before '0' and just after '9', where a digit test with a wrong bound would
    // slip.
    if (!t.empty() && rng() % 8 == 0) t[rng() % t.size()] = "/:. "[rng() % 4];  // a stray character
    texts.push_back(t);
  }
  for (const auto& t : texts) {
    double want = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), want);
    // from_chars stops at the first character it cannot use and still reports success, so "1:5"
    // would pass as 1 unless the end pointer is checked as well.
    const bool valid = r.ec == std::errc() && r.ptr == t.data() + t.size();
    auto got = Row::from({{"close", t}}).number(Column::Close);
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(got->has_value(), valid) << t;
    if (valid) {
      // Compares bits because == treats -0.0 and 0.0 as equal and would miss a lost sign.
      EXPECT_EQ(std::bit_cast<std::uint64_t>(**got), std::bit_cast<std::uint64_t>(want)) << t;
    }
  }
}

// Integer texts (a start time) read as the standard parser reads them, whatever their length,
// digits and stray characters; the merge's ordering reads digits alone.
TEST(Rows, IntegerTextsReadAsTheStandardParserReadsThem) {
  // Around the digits: the characters next to '0' and '9', a letter, a byte beyond ASCII.
  const char strays[] = {'/', ':', 'a', ' ', '.', static_cast<char>(0xB0)};
  std::mt19937_64 rng(7);
  // The limits of the signed range and one past its top, numbers of 16 and 17 digits, and a
  // 20-character text whose leading zeros make it long though its value is small.
  std::vector<std::string> texts = {"0", "-0", "9999999999999999", "10000000000000000", "-9223372036854775808",
                                    "9223372036854775807", "9223372036854775808", "00000001700000000000"};
  for (int i = 0; i < 20000; ++i) {
    std::string t = rng() % 5 == 0 ? "-" : "";
    // Up to 20 digits: the largest signed value has 19 and the largest unsigned one 20, so random
    // texts also overflow one or both types.
    const int n = static_cast<int>(rng() % 21);
    for (int d = 0; d < n; ++d) t += static_cast<char>('0' + rng() % 10);
    if (!t.empty() && rng() % 3 == 0) t[rng() % t.size()] = strays[rng() % std::size(strays)];
    texts.push_back(t);
  }
  for (const auto& t : texts) {
    std::int64_t want = 0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), want);
    const bool valid = r.ec == std::errc() && r.ptr == t.data() + t.size();
    std::uint64_t order = 0;
    const auto o = std::from_chars(t.data(), t.data() + t.size(), order);
    // For an unsigned target from_chars accepts no minus sign, so "-0" is a valid start of 0 and
    // yet has no order.
    const bool ordered = o.ec == std::errc() && o.ptr == t.data() + t.size();
    Row row = Row::from({{"start", t}});
    auto got = row.start();
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(got->has_value(), valid) << t;
    if (valid) {
      EXPECT_EQ(**got, want) << t;
    }
    EXPECT_EQ(row.order_start(), ordered ? std::optional<std::uint64_t>(order) : std::nullopt) << t;
  }
}

// The quick reading of a reply gives what the general reading gives, for replies of the common
// form and for the ones it leaves to the general reader (escapes, other texts, blanks).
TEST(Rows, RepliesReadTheSameWhicheverReaderTakesThem) {
  using Expect = std::map<std::string, std::vector<RowMap>>;
  struct Case {
    const char* body;
    Expect rows;
  };
  const Case cases[] = {
      {R"({"t":[{"start":"1","close":"2"},{"start":"3","close":"4"}],"u":[]})",
       {{"t", {{{"close", "2"}, {"start", "1"}}, {{"close", "4"}, {"start", "3"}}}}, {"u", {}}}},
      {" {\n\t\"t\" : [ { \"a\" : \"1\" } , {} ] }\r\n", {{"t", {{{"a", "1"}}, {}}}}},
      {R"({"t":[{"a":"1","a":"2"}],"t":[{"b":"3"}]})", {{"t", {{{"b", "3"}}}}}},
      {R"({"t":[{"a":"\u0041\"\\"}]})", {{"t", {{{"a", "A\"\\"}}}}}},
      {"{\"t\":[{\"a\":\"caf\xC3\xA9\"}]}", {{"t", {{{"a", "caf\xC3\xA9"}}}}}},
      {R"({"_error":[{"a":"1"}]})", {{"_error", {{{"a", "1"}}}}}},
      // Long texts, read eight bytes at a time up to what ends them.
      {R"({"topic-of-some-length":[{"start":"1640991660000","volume":"2300413.7295"}]})",
       {{"topic-of-some-length", {{{"start", "1640991660000"}, {"volume", "2300413.7295"}}}}}},
      {R"({"t":[{"a":"0123456789abcdef\"ghij","b":"0123456789\\abcdefghij"}]})",
       {{"t", {{{"a", "0123456789abcdef\"ghij"}, {"b", "0123456789\\abcdefghij"}}}}}},
      {"{\"t\":[{\"a\":\"0123456789abcdef caf\xC3\xA9 0123456789\"}]}",
       {{"t", {{{"a", "0123456789abcdef caf\xC3\xA9 0123456789"}}}}}},
      {"{}", {}},
  };
  for (const auto& c : cases) {
    auto r = client::read_reply(c.body);
    ASSERT_TRUE(r.has_value()) << c.body << ": " << r.error().display();
    Expect got;
    for (const auto& [topic, list] : *r) {
      // Looking up the topic before the inner loop creates its entry even when the list is empty,
      // so "u" with no rows still appears in the comparison.
      auto& out = got[topic];
      for (const auto& row : list) out.push_back(row.to_map());
    }
    EXPECT_EQ(got, c.rows) << c.body;
  }
  // What neither reader takes fails with the general reader's error.
  for (const char* bad : {R"({"t":[{"a":"1"}]} x)", R"({"t":[{"a":1}]})", R"({"t":[{"a":"1"},]})", R"({"t":{}})",
                          "{\"t\":[{\"a\":\"\x01\"}]}", "{\"t\":[{\"a\":\"\xFF\"}]}", "[]", "",
                          "{\"t\":[{\"a\":\"0123456789abcdef\x1f" "0123456789\"}]}"}) {
    auto r = client::read_reply(bad);
    EXPECT_FALSE(r.has_value()) << bad;
  }
  // The second body puts a good list and a blank ahead of the same fault, so the error text must
  // not depend on how much was read before it.
  EXPECT_EQ(client::read_reply(R"({"t":[{"a":1}]})").error().display(),
            client::read_reply(R"({"t":[{"a":"1"}], "t":[{"a":1}]})").error().display());
}

}  // namespace
