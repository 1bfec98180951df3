/*
 * Pins down how loosely typed JSON fields, where a number or bool may arrive as a string, become
 * C++ values, and which message a refusal carries. The cases go through val() to get a parsed JSON
 * value and, when a failure is expected, through err() to get comparable text. Readers with
 * similar names differ in what they count as absent and in whether a bare number is accepted, so
 * the same inputs recur with different results. The last test puts several of these readers into
 * one record and reads it by two routes.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "qz-core/src/utils/deserializer.hpp"

namespace json = qz_core::utils::json;
namespace de = qz_core::utils::deserializer;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The text has to be valid JSON, as the result is taken without a check. A JSON string therefore
// carries its own quotes inside the raw literal: R"("3")" is a string, "3" a number.
json::Value val(const char* text) { return json::parse(text).value(); }

// A success gives "<ok>", which matches none of the expected messages, so an input wrongly
// accepted fails the comparison instead of reading an error that is not there.
template <class R>
std::string err(const R& r) {
  return r ? std::string("<ok>") : r.error().message;
}

struct VenueOrder {
  double price = 0;
  std::optional<double> avg_price;
  std::uint64_t order_id = 0;
  std::optional<std::uint64_t> seq;
  bool reduce_only = false;
  std::optional<std::string> note;
};

}  // namespace

// Stands outside the unnamed namespace because a specialization has to be declared in a namespace
// that encloses its template. It also has to come before the first read of a VenueOrder.
template <>
struct json::RecordInfo<VenueOrder> {
  static constexpr std::string_view type_name = "VenueOrder";
  // Ties a JSON key to a member and to the reader that converts it; the key is the venue's
  // spelling (avgPrice), not the member's (avg_price).
  static constexpr auto fields = std::make_tuple(
      field<de::StringOrFloat>("price", &VenueOrder::price), field<de::StringOrFloatOpt>("avgPrice", &VenueOrder::avg_price),
      field<de::DeStr<std::uint64_t>>("orderId", &VenueOrder::order_id),
      field<de::StringOrU64Opt>("seq", &VenueOrder::seq), field<de::StringOrBool>("reduceOnly", &VenueOrder::reduce_only),
      field<de::DeStrAcceptBlank<std::string>>("note", &VenueOrder::note));
};

TEST(Deserializer, StringOrFloat) {
  // Commas in strings are dropped wherever they stand, so "1,2,3" is 123. Out of range is no
  // error: 1e400 becomes infinity and "1e-400" zero. 9007199254740993 is 2^53 + 1, halfway between
  // two doubles, and rounds to the even one, ending in 992.
  const std::pair<const char*, double> ok[] = {
      {R"("1,234.5")", 1234.5}, {R"("1,2,3")", 123},   {R"("INF")", kInf},     {R"("inf")", kInf},
      {R"("Infinity")", kInf},  {R"("+INF")", kInf},   {R"("-INF")", -kInf},   {R"("+1")", 1},
      {R"(".5")", 0.5},         {R"("5.")", 5},        {R"("1e3")", 1000},     {R"("1e400")", kInf},
      {R"("1e-400")", 0.0},     {"3", 3.0},            {"-7", -7.0},           {"1e400", kInf},
      // 17-digit literals are read correctly rounded.
      {"0.30000000000000004", 0.30000000000000004},     {R"("0.30000000000000004")", 0.30000000000000004},
      {"4239.5929400000005", 4239.5929400000005},       {R"("9007199254740993")", 9007199254740992.0},
      {"18446744073709551615", 18446744073709551615.0}, {"123456789012345678901234567890", 1.2345678901234568e29},
  };
  for (auto [text, expected] : ok) {
    auto r = de::string_or_float::deserialize(val(text));
    ASSERT_TRUE(r) << text << ": " << err(r);
    EXPECT_EQ(*r, expected) << text;
  }
  // Zero and minus zero compare equal, so the table above could not show a lost sign. NaN is kept
  // out of it too, as it equals nothing, itself included.
  auto nz = de::string_or_float::deserialize(val(R"("-0")"));
  EXPECT_TRUE(nz && *nz == 0.0 && std::signbit(*nz));
  auto nz_num = de::string_or_float::deserialize(val("-0"));
  EXPECT_TRUE(nz_num && std::signbit(*nz_num));
  EXPECT_TRUE(std::isnan(*de::string_or_float::deserialize(val(R"("NaN")"))));
  EXPECT_TRUE(std::signbit(*de::string_or_float::deserialize(val(R"("-nan")"))));

  // A string of the wrong form is a parse failure; "," is one as well, since nothing is left once
  // the comma is dropped. Blanks around the number are not trimmed.
  for (const char* bad : {R"("")", R"(",")", R"(" 1")", R"("1 ")", R"("1e")", R"("0x10")", R"("UNKNOWN")", R"(".")",
                          R"("+-1")", R"("1_000")"})
    EXPECT_EQ(err(de::string_or_float::deserialize(val(bad))), "error while parsing a float") << bad;
  // Neither a string nor a number, so the value fails on its type before any parsing, with a
  // message of its own.
  for (const char* bad : {"true", "null", "[1]", R"({"a":1})"})
    EXPECT_EQ(err(de::string_or_float::deserialize(val(bad))),
              "data did not match any variant of untagged enum StringOrFloat")
        << bad;
}

// Order ids beyond 2^53 keep every digit; a blank optional number is absent while a text
// without a number in it fails.
TEST(Deserializer, IdTextMaybeAndNumberTextOpt) {
  // Bare integers are taken up to 18446744073709551615, the largest unsigned 64-bit value; one
  // more is refused below. An empty string stays an empty id rather than failing.
  const std::pair<const char*, const char*> ids[] = {
      {R"("125213058731346056")", "125213058731346056"}, {"23456789012345678", "23456789012345678"},
      {"18446744073709551615", "18446744073709551615"}, {R"("")", ""}, {"-7", "-7"}};
  for (auto [text, id] : ids) EXPECT_EQ(de::IdText::read(val(text)).value(), id) << text;
  // Searching backwards from position 0 finds the prefix at the very start or not at all, so the
  // rest of the message is left open.
  for (const char* bad : {"1.5", "1e3", "true", "null", "[1]", "18446744073709551616"})
    EXPECT_EQ(err(de::IdText::read(val(bad))).rfind("invalid type: ", 0), 0u) << bad;
  EXPECT_EQ(json::serialize(de::IdText::write("42")), R"("42")");

  using OptInt = de::Maybe<de::StringOrI64>;
  // Maybe handles null itself and leaves the rest to the inner reader, whose error comes through
  // unchanged.
  EXPECT_EQ(OptInt::read(val("null")).value(), std::nullopt);
  EXPECT_EQ(OptInt::read(val(R"("4")")).value(), 4);
  EXPECT_EQ(err(OptInt::read(val(R"("x")"))), "invalid digit found in string");
  EXPECT_EQ(json::serialize(OptInt::write(std::nullopt)), "null");

  for (const char* absent : {R"("")", "null"}) EXPECT_EQ(de::NumberTextOpt::read(val(absent)).value(), std::nullopt);
  EXPECT_EQ(de::NumberTextOpt::read(val(R"("1,500.5")")).value(), 1500.5);
  EXPECT_EQ(de::NumberTextOpt::read(val("0.25")).value(), 0.25);
  // "," and "UNKNOWN" fail here, whereas string_or_float_opt in the next test reads both as
  // absent.
  for (const char* bad : {R"(",")", R"("-")", R"("UNKNOWN")", R"(" ")"})
    EXPECT_EQ(err(de::NumberTextOpt::read(val(bad))), "error while parsing a float") << bad;
  EXPECT_EQ(err(de::NumberTextOpt::read(val("false"))), "data did not match any variant of untagged enum StringOrFloat");
  EXPECT_EQ(json::serialize(de::NumberTextOpt::write(0.1)), R"("0.1")");
}

TEST(Deserializer, StringOrFloatOpt) {
  for (const char* absent : {R"("")", R"(",")", R"("UNKNOWN")", "null"}) {
    auto r = de::string_or_float_opt::deserialize(val(absent));
    ASSERT_TRUE(r) << absent;
    EXPECT_FALSE(*r) << absent;
  }
  EXPECT_EQ(de::string_or_float_opt::deserialize(val("2.5")).value(), 2.5);
  EXPECT_EQ(de::string_or_float_opt::deserialize(val(R"("2.5")")).value(), 2.5);
  EXPECT_EQ(de::string_or_float_opt::deserialize(val(R"("INF")")).value(), kInf);
  // The marker for a missing value is matched by case: "UNKNOWN" is absent, "unknown" is a bad
  // number.
  for (const char* bad : {R"("unknown")", R"("N/A")", R"("-")"})
    EXPECT_EQ(err(de::string_or_float_opt::deserialize(val(bad))), "error while parsing a float");
  EXPECT_EQ(err(de::string_or_float_opt::deserialize(val("false"))),
            "data did not match any variant of untagged enum StringOrFloatOpt");

  // The writer's plain texts read back unchanged.
  const std::pair<std::optional<double>, const char*> written[] = {
      {5.0, R"("5")"},       {0.1, R"("0.1")"}, {-0.0, R"("-0")"},   {kInf, R"("inf")"},
      {-kInf, R"("-inf")"}, {1e-7, R"("0.0000001")"}, {1e21, R"("1000000000000000000000")"},
      {std::nullopt, "null"}};
  // Numbers are written as strings in plain digits, without an exponent: 1e-7 gives "0.0000001".
  // The sign is compared apart from the value for the sake of -0.0.
  for (auto [value, text] : written) {
    auto v = de::string_or_float_opt::serialize(value);
    EXPECT_EQ(json::serialize(v), text);
    auto back = de::string_or_float_opt::deserialize(v).value();
    // Has to stop the test on a mismatch, as *back is read below whenever the original had a
    // value.
    ASSERT_EQ(back.has_value(), value.has_value());
    if (value) {
      EXPECT_EQ(*back, *value);
      EXPECT_EQ(std::signbit(*back), std::signbit(*value));
    }
  }
  auto nan = de::string_or_float_opt::serialize(std::nan(""));
  EXPECT_EQ(json::serialize(nan), R"("NaN")");
  EXPECT_TRUE(std::isnan(*de::string_or_float_opt::deserialize(nan).value()));
}

TEST(Deserializer, Integers) {
  constexpr auto i64max = std::numeric_limits<std::int64_t>::max();
  // "INF" stands for the largest value of the type. The spelling is exact: "inf" and "-INF" are
  // listed among the errors below.
  EXPECT_EQ(de::string_or_i64::deserialize(val(R"("INF")")).value(), i64max);
  EXPECT_EQ(de::string_or_i64::deserialize(val(R"("-42")")).value(), -42);
  EXPECT_EQ(de::string_or_i64::deserialize(val("-42")).value(), -42);
  EXPECT_EQ(de::string_or_i64::deserialize(val(R"("+42")")).value(), 42);
  EXPECT_EQ(de::string_or_i64::deserialize(val(R"("007")")).value(), 7);
  EXPECT_EQ(de::string_or_i64::deserialize(val(R"("-9223372036854775808")")).value(), std::numeric_limits<std::int64_t>::min());
  // The same overflow reads differently by form: 9223372036854775808 in quotes is too large, while
  // the bare number matches no variant. A bare -0 is refused too, although string_or_float takes
  // it and keeps its sign.
  const std::pair<const char*, const char*> i64_errors[] = {
      {R"("-INF")", "invalid digit found in string"},
      {R"("inf")", "invalid digit found in string"},
      {R"("1,000")", "invalid digit found in string"},
      {R"("1.0")", "invalid digit found in string"},
      {R"(" 1")", "invalid digit found in string"},
      {R"("-")", "invalid digit found in string"},
      {R"("")", "cannot parse integer from empty string"},
      {R"("9223372036854775808")", "number too large to fit in target type"},
      {R"("-9223372036854775809")", "number too small to fit in target type"},
      {"9223372036854775808", "data did not match any variant of untagged enum StringOrI64"},
      {"1.0", "data did not match any variant of untagged enum StringOrI64"},
      {"1e3", "data did not match any variant of untagged enum StringOrI64"},
      {"-0", "data did not match any variant of untagged enum StringOrI64"},
  };
  for (auto [text, msg] : i64_errors) EXPECT_EQ(err(de::string_or_i64::deserialize(val(text))), msg) << text;

  constexpr auto u64max = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(de::string_or_u64::deserialize(val(R"("INF")")).value(), u64max);
  EXPECT_EQ(de::string_or_u64::deserialize(val("18446744073709551615")).value(), u64max);
  // A minus sign is an invalid digit in an unsigned text, not a number too small, as it would be
  // for the signed reader's underflow.
  const std::pair<const char*, const char*> u64_errors[] = {
      {R"("-1")", "invalid digit found in string"},
      {R"("18446744073709551616")", "number too large to fit in target type"},
      {"-1", "data did not match any variant of untagged enum StringOrU64"},
      {"18446744073709551616", "data did not match any variant of untagged enum StringOrU64"},
      {"null", "data did not match any variant of untagged enum StringOrU64"},
  };
  for (auto [text, msg] : u64_errors) EXPECT_EQ(err(de::string_or_u64::deserialize(val(text))), msg) << text;

  // The plain integer reader reports an empty string as an error; the optional one takes it as
  // absent. Other bad text still fails, so a garbled number does not pass for a missing one.
  for (const char* absent : {R"("")", R"("UNKNOWN")", "null"}) EXPECT_FALSE(de::string_or_u64_opt::deserialize(val(absent)).value());
  EXPECT_EQ(de::string_or_u64_opt::deserialize(val(R"("INF")")).value(), u64max);
  EXPECT_EQ(de::string_or_u64_opt::deserialize(val(R"("7")")).value(), 7u);
  EXPECT_EQ(de::string_or_u64_opt::deserialize(val("7")).value(), 7u);
  EXPECT_EQ(err(de::string_or_u64_opt::deserialize(val(R"("abc")"))), "invalid digit found in string");
  EXPECT_EQ(err(de::string_or_u64_opt::deserialize(val(R"("1.5")"))), "invalid digit found in string");
  for (const char* bad : {"-7", "7.5"})
    EXPECT_EQ(err(de::string_or_u64_opt::deserialize(val(bad))),
              "data did not match any variant of untagged enum StringOrU64Opt");
}

TEST(Deserializer, BoolsAndDeStr) {
  EXPECT_TRUE(de::string_or_bool::deserialize(val(R"("true")")).value());
  EXPECT_FALSE(de::string_or_bool::deserialize(val("false")).value());
  for (const char* bad : {R"("True")", R"("1")", R"("")"})
    EXPECT_EQ(err(de::string_or_bool::deserialize(val(bad))), "provided string was not `true` or `false`");
  // Numbers are not taken as bools, not even 1 and 0. Only the refusal is checked, not its
  // wording.
  for (const char* bad : {"1", "0", "null"}) EXPECT_FALSE(de::string_or_bool::deserialize(val(bad)));

  // de_str wants a JSON string and parses it as it stands. None of the leniency above applies:
  // "1,5" keeps its comma and fails, "INF" is no integer, and a bare 1.5 has the wrong type.
  EXPECT_EQ(de::de_str<double>(val(R"("1.5")")).value(), 1.5);
  EXPECT_EQ(err(de::de_str<double>(val(R"("")"))), "cannot parse float from empty string");
  EXPECT_EQ(err(de::de_str<double>(val(R"("1,5")"))), "invalid float literal");
  EXPECT_EQ(err(de::de_str<double>(val("1.5"))), "invalid type: floating point `1.5`, expected a string");
  EXPECT_EQ(err(de::de_str<std::uint64_t>(val(R"("INF")"))), "invalid digit found in string");
  EXPECT_TRUE(de::de_str<bool>(val(R"("true")")).value());
  EXPECT_EQ(err(de::de_str<bool>(val(R"("yes")"))), "provided string was not `true` or `false`");

  // Blank means the empty string alone: null is still a type error, and a text with spaces around
  // it comes back untrimmed.
  EXPECT_FALSE(de::de_str_accept_blank<double>(val(R"("")")).value());
  EXPECT_EQ(err(de::de_str_accept_blank<double>(val("null"))), "invalid type: null, expected a string");
  EXPECT_EQ(de::de_str_accept_blank<std::uint64_t>(val(R"("0")")).value(), 0u);
  EXPECT_EQ(de::de_str_accept_blank<std::string>(val(R"("  a b ")")).value(), "  a b ");
}

TEST(Deserializer, RecordFromTextAndFromParsedValueAgree) {
  // The checks after the loop pick records by index (0, 2 and 3), so a new one belongs at the end.
  const char* texts[] = {
      R"({"price":"1,500.25","avgPrice":"","orderId":"42","seq":"INF","reduceOnly":"true","note":""})",
      R"({"price":1.5,"avgPrice":null,"orderId":"7","seq":null,"reduceOnly":false,"note":"x"})",
      R"({"price":"abc","orderId":"1","reduceOnly":true})",
      R"({"price":1,"orderId":1,"reduceOnly":true})",
      R"({"price":1,"orderId":"1","reduceOnly":1})",
  };
  for (const char* text : texts) {
    auto direct = json::from_str<VenueOrder>(text);
    // Goes through a parsed json::Value, while the line above reads the text directly; both have
    // to accept the same records and refuse with the same message.
    auto via_value = json::read<VenueOrder>(json::parse(text).value());
    ASSERT_EQ(direct.has_value(), via_value.has_value()) << text;
    if (!direct) {
      EXPECT_EQ(direct.error().message, via_value.error().message);
    }
  }
  // The first record brings the special cases together: a comma in the price, blanks for avgPrice
  // and note, and "INF" for seq.
  auto o = json::from_str<VenueOrder>(texts[0]).value();
  EXPECT_EQ(o.price, 1500.25);
  EXPECT_FALSE(o.avg_price);
  EXPECT_EQ(o.order_id, 42u);
  EXPECT_EQ(o.seq, std::numeric_limits<std::uint64_t>::max());
  EXPECT_TRUE(o.reduce_only);
  EXPECT_FALSE(o.note);
  EXPECT_EQ(json::from_str<VenueOrder>(texts[2]).error().message, "error while parsing a float");
  // The price of 1 passes as a bare number, but orderId uses DeStr, which insists on a string, so
  // the same 1 is refused there.
  EXPECT_EQ(json::from_str<VenueOrder>(texts[3]).error().message, "invalid type: integer `1`, expected a string");
}
