#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "qz-core/src/utils/json.hpp"

namespace json = qz_core::utils::json;

namespace {

struct Inner {
  std::string name;
  std::optional<double> price;
  std::vector<std::int64_t> ids;
};

enum class Side { Buy, Sell };

struct Aliased {
  std::uint64_t order_id = 0;
  std::string note;
};

// A record with members of a base that is not at its start.
struct Header {
  std::string venue = "x";
};
struct Keyed {
  std::int64_t id = 0;
};
struct Derived : Header, Keyed {
  std::string tag;
  std::optional<double> qty;
  int internal = 7;
};

}  // namespace

template <>
struct json::RecordInfo<Derived> {
  static constexpr std::string_view type_name = "Derived";
  static constexpr auto fields =
      std::make_tuple(field("tag", &Derived::tag), field("id", &Derived::id), field("qty", &Derived::qty, Opt::SkipNone),
                      field("internal", &Derived::internal, Opt::Skip));
};

template <>
struct json::RecordInfo<Aliased> {
  static constexpr std::string_view type_name = "Aliased";
  static constexpr auto fields =
      std::make_tuple(field("order_id", &Aliased::order_id).also("orderId"), field("note", &Aliased::note));
};

template <>
struct json::EnumInfo<Side> {
  static constexpr std::string_view type_name = "Side";
  static constexpr std::array variants = {Variant<Side>{Side::Buy, "Buy", "buy", {"BUY"}},
                                          Variant<Side>{Side::Sell, "Sell", "sell", {"SELL"}}};
};

template <>
struct json::RecordInfo<Inner> {
  static constexpr std::string_view type_name = "Inner";
  static constexpr auto fields = std::make_tuple(field("name", &Inner::name), field("price", &Inner::price),
                                                 field("ids", &Inner::ids, Opt::Default));
};

TEST(Json, RecordDebugTexts) {
  EXPECT_EQ(json::debug::record(Inner{"a\"b", 1.0, {1, 2}}), R"(Inner { name: "a\"b", price: Some(1.0), ids: [1, 2] })");
  EXPECT_EQ(json::debug::record(Aliased{7, "x"}), R"(Aliased { order_id: 7, note: "x" })");
}

TEST(Json, NumbersKeepTheirText) {
  auto v = json::parse(R"({"a":0.30000000000000004,"b":18446744073709551615,"c":-0,"d":1e400,"e":12345678901234567890123})");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->find("a")->to_double(), 0.30000000000000004);
  EXPECT_EQ(v->find("b")->to_u64(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(v->find("c")->number_class(), json::NumberClass::Float);
  EXPECT_TRUE(std::signbit(v->find("c")->to_double()));
  EXPECT_TRUE(std::isinf(v->find("d")->to_double()));
  EXPECT_EQ(v->find("e")->number_class(), json::NumberClass::Float);
  EXPECT_EQ(json::serialize(*v), R"({"a":0.30000000000000004,"b":18446744073709551615,"c":-0,"d":1e400,"e":12345678901234567890123})");
}

TEST(Json, NumberTextForms) {
  struct Case {
    double d;
    const char *json, *plain, *debug, *python;
  };
  const Case cases[] = {
      {1.0, "1.0", "1", "1.0", "1.0"},
      {0.1, "0.1", "0.1", "0.1", "0.1"},
      {1e-7, "1e-7", "0.0000001", "1e-7", "1e-07"},
      {1e16, "1e16", "10000000000000000", "1e16", "1e+16"},
      {25000.0, "25000.0", "25000", "25000.0", "25000.0"},
      {0.001, "0.001", "0.001", "0.001", "0.001"},
      {100.0, "100.0", "100", "100.0", "100.0"},
      {-0.0, "-0.0", "-0", "-0.0", "-0.0"},
      {1e15, "1000000000000000.0", "1000000000000000", "1000000000000000.0", "1000000000000000.0"},
      {0.00001, "0.00001", "0.00001", "1e-5", "1e-05"},
      {4239.592940000001, "4239.592940000001", "4239.592940000001", "4239.592940000001", "4239.592940000001"},
      {std::numeric_limits<double>::infinity(), "inf", "inf", "inf", "inf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::number::json(c.d), c.json) << c.d;
    EXPECT_EQ(json::number::plain(c.d), c.plain) << c.d;
    EXPECT_EQ(json::number::debug(c.d), c.debug) << c.d;
    EXPECT_EQ(json::number::python(c.d), c.python) << c.d;
  }
  EXPECT_EQ(json::serialize(json::Value(std::nan(""))), "null");
}

TEST(Json, RecordsReadAndWrite) {
  auto r = json::from_str<Inner>(R"({"price":1.5,"name":"x","extra":[1,2]})");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->name, "x");
  EXPECT_EQ(r->price, 1.5);
  EXPECT_EQ(json::to_string(*r), R"({"name":"x","price":1.5,"ids":[]})");
  auto arr = json::from_str<Inner>(R"(["y",null,[3]])");
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->ids, std::vector<std::int64_t>{3});

  struct Case {
    const char* text;
    const char* error;
  };
  const Case errors[] = {
      {R"({"price":1})", "missing field `name`"},
      {R"({"name":"a","name":"b"})", "duplicate field `name`"},
      {R"({"name":5})", "invalid type: integer `5`, expected a string"},
      {R"({"name":"a","ids":[1.5]})", "invalid type: floating point `1.5`, expected i64"},
      {R"(["a"])", "invalid length 1, expected struct Inner with 3 elements"},
      {R"(["a",null,[],4])", "invalid length 4, expected 3 elements in sequence"},
      {R"("a")", "invalid type: string \"a\", expected struct Inner"},
  };
  for (const auto& c : errors) {
    auto e = json::from_str<Inner>(c.text);
    ASSERT_FALSE(e) << c.text;
    EXPECT_EQ(e.error().message, c.error);
  }
}

TEST(Json, FieldsWithASecondKey) {
  auto venue = json::from_str<Aliased>(R"({"orderId":7,"note":"x"})");
  ASSERT_TRUE(venue);
  EXPECT_EQ(venue->order_id, 7u);
  // Written under the first key, which reads back.
  EXPECT_EQ(json::to_string(*venue), R"({"order_id":7,"note":"x"})");
  EXPECT_TRUE(json::from_str<Aliased>(json::to_string(*venue)));
  // Both keys in one object are one field given twice; errors name the first key.
  EXPECT_EQ(json::from_str<Aliased>(R"({"orderId":7,"order_id":7,"note":"x"})").error().message,
            "duplicate field `order_id`");
  EXPECT_EQ(json::from_str<Aliased>(R"({"note":"x"})").error().message, "missing field `order_id`");
}

TEST(Json, RecordsWithMembersOfABaseAndSkippedFields) {
  auto r = json::from_str<Derived>(R"({"id":5,"tag":"t","internal":1})");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->id, 5);
  EXPECT_EQ(r->tag, "t");
  EXPECT_EQ(r->venue, "x");
  EXPECT_FALSE(r->qty);
  EXPECT_EQ(r->internal, 7);
  EXPECT_EQ(json::to_string(*r), R"({"tag":"t","id":5})");
  auto arr = json::from_str<Derived>(R"(["u",6,2.5])");
  ASSERT_TRUE(arr) << arr.error().message;
  EXPECT_EQ(arr->id, 6);
  EXPECT_EQ(arr->qty, 2.5);
  EXPECT_EQ(json::to_string(*arr), R"({"tag":"u","id":6,"qty":2.5})");
  EXPECT_EQ(json::from_str<Derived>(R"({"tag":"t"})").error().message, "missing field `id`");
  EXPECT_EQ(json::from_str<Derived>(R"({"tag":"t","id":"5"})").error().display(),
            R"(invalid type: string "5", expected i64, in field `id` of Derived at id at line 1 column 17)");
}

TEST(Json, ReaderErrorsNameTheRecordTheFieldAndThePlace) {
  using Rows = std::vector<Inner>;
  using ByName = std::map<std::string, Inner>;
  struct Case {
    json::Error error;
    std::string record, field, path;
    std::size_t line, column;
  };
  const std::string rows_text = "[\n  {\"name\": \"x\"},\n  {\"name\": \"y\", \"ids\": [1, \"2\"]}\n]";
  const Case cases[] = {
      // the innermost record and field, the path from the root, the value's position
      {json::from_str<Rows>(rows_text).error(), "Inner", "ids", "[1].ids[1]", 3, 28},
      // a missing field: the record it is missing from
      {json::from_str<Rows>(R"([{"name": "x"}, {"price": 1}])").error(), "Inner", "name", "[1]", 1, 17},
      // a repeated field: its second spelling
      {json::from_str<ByName>(R"({"k": {"name": "a", "name": "b"}})").error(), "Inner", "name", "k.name", 1, 29},
      // the positional form of a record
      {json::from_str<Inner>(R"(["a", "p"])").error(), "Inner", "price", "[1]", 1, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.message);
    EXPECT_EQ(c.error.record, c.record);
    EXPECT_EQ(c.error.field, c.field);
    EXPECT_EQ(c.error.path_text(), c.path);
    EXPECT_EQ(c.error.line, c.line);
    EXPECT_EQ(c.error.column, c.column);
  }
  const auto& e = cases[0].error;
  EXPECT_EQ(e.message, "invalid type: string \"2\", expected i64");
  EXPECT_EQ(e.display(), "invalid type: string \"2\", expected i64, in field `ids` of Inner at [1].ids[1] at line 3 column 28");
  EXPECT_EQ(e.debug(),
            "Error(\"invalid type: string \\\"2\\\", expected i64, in field `ids` of Inner at [1].ids[1]\", line: 3, column: 28)");
  // Read from a value there is no text to point into.
  auto from_value = json::read<Rows>(*json::parse(rows_text)).error();
  EXPECT_EQ(from_value.line, 0u);
  EXPECT_EQ(from_value.path_text(), "[1].ids[1]");
  // Syntax errors carry their place too.
  auto bad = json::parse("{\n  \"a\": tru}");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().line, 2u);
  EXPECT_NE(bad.error().display().find("at line 2 column"), std::string::npos) << bad.error().display();
}

TEST(Json, Enumerations) {
  EXPECT_EQ(json::from_str<Side>(R"("SELL")"), Side::Sell);
  EXPECT_EQ(json::from_str<Side>(R"({"Buy":null})"), Side::Buy);
  EXPECT_EQ(json::from_str<Side>(R"("x")").error().message, "unknown variant `x`, expected `Buy` or `Sell`");
  EXPECT_EQ(json::to_string(Side::Buy), R"("buy")");
  EXPECT_EQ(json::from_str<std::uint8_t>("256").error().message, "invalid value: integer `256`, expected u8");
}

TEST(Json, StringsEscapeAndSort) {
  json::Value v = json::Value::object();
  v["b"] = "line\nbreak \"q\"";
  v["a"] = 1;
  EXPECT_EQ(json::serialize(v), R"({"b":"line\nbreak \"q\"","a":1})");
  EXPECT_EQ(json::serialize_sorted(v), R"({"a":1,"b":"line\nbreak \"q\""})");
  EXPECT_EQ(json::debug::str("a\"b\n"), R"("a\"b\n")");
  EXPECT_FALSE(json::parse("{\"a\":1} x"));
  EXPECT_FALSE(json::parse("[1,"));
}
