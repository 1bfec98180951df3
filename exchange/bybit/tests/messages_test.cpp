// Decoding of private-stream frames: operation replies, order and execution pushes, the
// records' field forms, and the recorded venue frames.
#include <cmath>

#include <gtest/gtest.h>

#include "exchange/bybit/tests/support.hpp"
#include "exchange/bybit/src/ws/models/private_.hpp"

namespace bybit_test {
namespace {

namespace pm = bybit::ws::models::private_;
namespace wm = bybit::ws::models;

// Flattens a decoding result to one line, so that a table can hold errors, operations and pushes
// alike. The error is tested first because the message may be read only on success. What is not an
// operation is taken as a response, and what is not an order push as an execution push.
std::string decoded_text(const std::string& frame) {
  auto m = pm::decode_text(frame);
  if (!m) return "error: " + m.error().message;
  if (auto* op = m->operation()) return op->debug();
  const auto* r = m->response();
  if (auto* o = std::get_if<pm::Response::Order>(&r->value))
    return "orders " + std::to_string(o->data.size()) + " skipped " + std::to_string(o->skipped.size());
  auto& e = std::get<pm::Response::Execution>(r->value);
  return "executions " + std::to_string(e.data.size()) + " skipped " + std::to_string(e.skipped.size());
}

// Carries the "error: " prefix that decoded_text adds. Tests that compare error().message directly
// need pm::kUnmatched, which has no prefix.
const std::string kUnmatched = "error: " + std::string(pm::kUnmatched);

TEST(PrivateMessages, FramesDecodeByOpThenTopic) {
  const std::string order = json::serialize(first_record("ws_account_order.json"));
  struct Case {
    std::string frame;
    std::string expected;
  };
  // An operation needs all its keys with the right JSON types: "success":"true" is text and fails,
  // and so does a repeated "op". The auth frame without conn_id is no operation, yet its topic and
  // envelope are complete, so it decodes as an empty order push. Topic case is not folded in
  // general: "Order" is taken, "ORDER" is not. Whitespace after the closing brace is allowed.
  const std::vector<Case> cases = {
      {R"({"op":"auth","success":true,"ret_msg":"","conn_id":"c1"})",
       R"(Authentication { success: true, ret_msg: "", conn_id: "c1" })"},
      {R"({"req_id":"","op":"pong","args":["1675418560633"],"conn_id":"c2","extra":[1,{}]})",
       R"(Heartbeat { args: ["1675418560633"], conn_id: "c2" })"},
      {R"({"op":"subscribe","success":false,"ret_msg":"Invalid topic","conn_id":"c3"})",
       R"(Subscription { success: false, ret_msg: "Invalid topic", conn_id: "c3" })"},
      {R"({"op":"unsubscribe","success":true,"ret_msg":"a\"b\\c","conn_id":"c4"})",
       R"(Unsubscription { success: true, ret_msg: "a\"b\\c", conn_id: "c4" })"},
      // The login reply in the camelCase key style.
      {R"({"op":"auth","success":false,"retCode":10003,"retMsg":"Invalid apikey","connId":"c5"})",
       R"(Authentication { success: false, ret_msg: "Invalid apikey", conn_id: "c5" })"},
      // An operation wins over a topic; an incomplete operation is still tried as a push.
      {R"({"op":"subscribe","success":true,"ret_msg":"","conn_id":"c6","topic":"order"})",
       R"(Subscription { success: true, ret_msg: "", conn_id: "c6" })"},
      {R"({"op":"auth","success":true,"ret_msg":"","topic":"order","id":"x","creationTime":1,"data":[]})",
       "orders 0 skipped 0"},
      {R"({"op":"pong","conn_id":"c7"})", kUnmatched},
      {R"({"op":"ping","args":[],"conn_id":"c"})", kUnmatched},
      {R"({"op":"Auth","success":true,"ret_msg":"","conn_id":"c"})", kUnmatched},
      {R"({"op":"auth","success":"true","ret_msg":"","conn_id":"c"})", kUnmatched},
      {R"({"op":"auth","op":"auth","success":true,"ret_msg":"","conn_id":"c"})", kUnmatched},
      // Topics: the accepted texts, exactly.
      {push("order", {}), "orders 0 skipped 0"},
      {push("order.linear", {parse(order)}), "orders 1 skipped 0"},
      {push("Order", {}), "orders 0 skipped 0"},
      {push("order.option", {}), "orders 0 skipped 0"},
      {push("execution.inverse", {}), "executions 0 skipped 0"},
      {push("Execution", {}), "executions 0 skipped 0"},
      {push("ORDER", {}), kUnmatched},
      {push("order.fast", {}), kUnmatched},
      {push("execution.fast", {}), kUnmatched},
      {push("position", {}), kUnmatched},
      {push("wallet", {}), kUnmatched},
      // The envelope: creationTime is a JSON integer, data a list.
      {R"({"topic":"order","id":"x","creationTime":"1","data":[]})", kUnmatched},
      {R"({"topic":"order","id":"x","creationTime":-1,"data":[]})", kUnmatched},
      {R"({"topic":"order","id":"x","creationTime":1.5,"data":[]})", kUnmatched},
      {R"({"topic":"order","creationTime":1,"data":[]})", kUnmatched},
      {R"({"topic":"order","id":"x","creationTime":1,"data":{}})", kUnmatched},
      {R"({"topic":"order","topic":"order","id":"x","creationTime":1,"data":[]})", kUnmatched},
      {R"([1,2])", kUnmatched},
      {"{\"op\":\"auth\",\"success\":true,\"ret_msg\":\"\",\"conn_id\":\"c\"}\r\n \t",
       R"(Authentication { success: true, ret_msg: "", conn_id: "c" })"},
  };
  // The frame is printed on failure, as the loop gives no other hint of which case broke.
  for (const auto& c : cases) EXPECT_EQ(decoded_text(c.frame), c.expected) << c.frame;
}

// Invalid JSON must be reported with its position, apart from valid JSON that fits no known
// message.
TEST(PrivateMessages, MalformedJsonNamesLineAndColumn) {
  struct Case {
    std::string frame;
    // An empty start matches any message, so those cases check the position alone and leave the
    // parser's wording free.
    std::string starts;
    std::string ends;
  };
  const std::vector<Case> cases = {
      {"{\"op\":\"auth\"}x", "trailing characters", " at line 1 column 14"},
      {"{\"op\":\n  ", "", " at line 2 column 3"},
      {"", "", " at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto m = pm::decode_text(c.frame);
    // Must stop the test on success, because error() is read right after.
    ASSERT_FALSE(m) << c.frame;
    EXPECT_TRUE(m.error().message.starts_with(c.starts)) << m.error().message;
    EXPECT_TRUE(m.error().message.ends_with(c.ends)) << m.error().message;
    // Keeps the two failures distinguishable: a syntax error must not be reported as an unmatched
    // frame.
    EXPECT_NE(m.error().message, pm::kUnmatched);
  }
}

TEST(PrivateMessages, BinaryFramesDecodeAsText) {
  auto m = pm::decode_bytes(sample("ws_auth_success.json"));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->operation()->debug(), R"(Authentication { success: true, ret_msg: "", conn_id: "cejreaspqfm9se7usbrg-2xh" })");
  // The byte 0xff cannot occur in UTF-8, so the frame is refused although its JSON structure is
  // complete.
  EXPECT_FALSE(pm::decode_bytes(std::string("{\"op\":\"\xff\"}")));
}

TEST(PrivateMessages, RecordedVenueFrames) {
  struct Case {
    std::string file;
    std::string expected;
  };
  // "skipped 0" matters as much as the count: a record that fails to read would not fail its push,
  // it would only move from one number to the other.
  const std::vector<Case> cases = {
      {"ws_account_order.json", "orders 1 skipped 0"},
      {"ws_account_order_filled.json", "orders 1 skipped 0"},
      {"ws_account_order_stop_market.json", "orders 1 skipped 0"},
      {"ws_account_order_take_profit.json", "orders 1 skipped 0"},
      {"ws_account_execution.json", "executions 1 skipped 0"},
      {"ws_account_execution_adl.json", "executions 1 skipped 0"},
      {"ws_auth_success.json", R"(Authentication { success: true, ret_msg: "", conn_id: "cejreaspqfm9se7usbrg-2xh" })"},
      {"ws_auth_failure.json",
       R"(Authentication { success: false, ret_msg: "Invalid apikey", conn_id: "cejreaspqfm9se7usbrg-3ab" })"},
      {"ws_subscription_ack.json", R"(Subscription { success: true, ret_msg: "", conn_id: "cejreaspqfm9se7usbrg-2xh" })"},
      {"ws_subscription_failure.json",
       R"(Subscription { success: false, ret_msg: "Invalid topic: invalid.topic.BTCUSDT", conn_id: "cejreaspqfm9se7usbrg-2xh" })"},
      // Topics this stream does not follow.
      {"ws_account_execution_fast.json", kUnmatched},
      {"ws_account_position.json", kUnmatched},
      {"ws_order_response.json", kUnmatched},
  };
  for (const auto& c : cases) EXPECT_EQ(decoded_text(sample(c.file)), c.expected) << c.file;

  // m owns the decoded push; o and r below are references into it, so it has to stay alive until
  // the last check.
  auto m = pm::decode_text(sample("ws_account_order_filled.json"));
  const auto& o = std::get<pm::Response::Order>(m->response()->value);
  EXPECT_EQ(o.id, "5923240c6880ab-c59f-420b-9adb-3639adc9dd90");
  EXPECT_EQ(o.creation_time, 1672364262474u);
  const pm::Order& r = o.data.at(0);
  EXPECT_EQ(r.category, "linear");
  EXPECT_EQ(r.symbol, "BTCUSDT");
  EXPECT_EQ(r.order_id, "5cf98598-39a7-459e-97bf-76ca765ee020");
  EXPECT_EQ(r.order_link_id, "test-client-order-001");
  // Price is optional because the venue may send it blank, while qty is a plain number. Exact
  // comparison works here because the decimal text and the literal give the same double.
  EXPECT_EQ(r.price.opt(), std::optional<double>(30000.5));
  EXPECT_EQ(r.qty, 0.1);
  EXPECT_EQ(r.side, wm::OrderSide::Buy);
  EXPECT_EQ(r.order_status, wm::OrderStatus::Filled);
  EXPECT_EQ(r.avg_price.opt(), std::optional<double>(30000.5));
  EXPECT_EQ(r.cum_exec_qty, 0.1);
  EXPECT_EQ(r.cum_exec_fee.opt(), std::optional<double>(1.650028));
  EXPECT_EQ(r.time_in_force, wm::TimeInForce::GTC);
  EXPECT_EQ(r.order_type, wm::OrderType::Limit);
  // This field stays text, so a blank value is an empty string and not a missing one.
  EXPECT_EQ(r.order_iv, "");
  EXPECT_EQ(r.created_time, 1672364262444u);
  // updatedTime may be blank and is therefore optional; createdTime may not, and is compared
  // directly.
  EXPECT_EQ(r.updated_time.opt(), std::optional<std::uint64_t>(1672364262457u));
  // No value here differs from a blank one, which reads as an empty string.
  EXPECT_EQ(r.is_leverage, std::nullopt);
  EXPECT_FALSE(r.reduce_only);

  // The venue leaves the price of a market stop order blank.
  auto stop = pm::decode_text(sample("ws_account_order_stop_market.json"));
  const auto& s = std::get<pm::Response::Order>(stop->response()->value).data.at(0);
  // Blank text reads as no price rather than as zero, which would look like a real number to a
  // caller.
  EXPECT_FALSE(s.price.has_value());
  EXPECT_EQ(s.order_status, wm::OrderStatus::Untriggered);
  EXPECT_EQ(s.trigger_direction, 2);
}

// One change to a recorded order record, and whether the record still reads.
struct FieldCase {
  // The key as written in the JSON, such as "avgPrice", not the C++ member name.
  std::string key;
  std::optional<std::string> value;  // JSON text; none: the key removed
  // Tells only whether reading succeeds; the values obtained are checked separately in the tests.
  bool reads;
};

// Record cannot be deduced from the arguments, so callers name it. Each case changes one key of
// the untouched base, so cases do not build on one another and their order is free.
template <class Record>
void check_fields(const json::Value& base, const std::vector<FieldCase>& cases) {
  for (const auto& c : cases) {
    std::optional<json::Value> v;
    // Parsing the case's text lets it choose the JSON type: "2.5" alone is a number, while the
    // same text with inner quotes is a string. With no text, v stays empty and the key is removed.
    if (c.value) v = parse(*c.value);
    auto r = json::read<Record>(with(base, c.key, v));
    // The reader's message is added only when the read failed, since error() may not be read on
    // success.
    EXPECT_EQ(r.has_value(), c.reads) << c.key << " = " << c.value.value_or("<absent>")
                                      << (r ? std::string() : ": " + r.error().message);
  }
}

TEST(PrivateMessages, OrderFieldForms) {
  const json::Value base = first_record("ws_account_order.json");
  // Prices and times must be JSON strings. Blank is accepted for price, avgPrice and updatedTime,
  // but null, a missing key or a space is not. createdTime is an unsigned 64-bit number:
  // 18446744073709551616 is 2^64, one past the largest. positionIdx is a JSON integer that fits
  // one byte, so 256 fails. An enum may also be an object with exactly one key whose value is null
  // or {}. Names are case-sensitive, and unknown keys are ignored.
  check_fields<pm::Order>(
      base, {
                {"price", R"("2.5")", true},        {"price", "2.5", false},
                {"price", R"("")", true},           {"price", "null", false},
                {"price", std::nullopt, false},
                {"price", R"("NaN")", true},        {"price", R"("inf")", true},
                {"price", R"(" 2.5")", false},      {"price", R"("1,000")", false},
                {"avgPrice", R"("")", true},        {"avgPrice", "null", false},
                {"avgPrice", std::nullopt, false},  {"avgPrice", R"(" ")", false},
                {"createdTime", R"("1700000000000")", true}, {"createdTime", R"("-1")", false},
                {"createdTime", R"("1.0")", false}, {"createdTime", R"(" 1")", false},
                {"createdTime", R"("+17")", true},  {"createdTime", R"("18446744073709551616")", false},
                {"createdTime", "1700000000000", false},
                {"updatedTime", R"("")", true},     {"updatedTime", std::nullopt, false},
                {"isLeverage", std::nullopt, true}, {"isLeverage", "null", true},
                {"isLeverage", R"("")", true},      {"isLeverage", "1", false},
                {"symbol", std::nullopt, false},    {"symbol", "5", false},
                {"symbol", "null", false},          {"orderIv", R"("")", true},
                {"positionIdx", "2", true},         {"positionIdx", R"("2")", false},
                {"positionIdx", "256", false},      {"positionIdx", "-1", false},
                {"positionIdx", "1.0", false},      {"reduceOnly", R"("true")", false},
                {"side", R"("buy")", false},        {"side", R"({"Buy":null})", true},
                {"side", R"({"Buy":{}})", true},    {"side", R"({"Buy":1})", false},
                {"side", R"({})", false},           {"side", R"({"Buy":null,"Sell":null})", false},
                {"side", "0", false},               {"orderType", R"("UNKNOWN")", true},
                {"orderType", R"("market")", false}, {"orderType", R"("MARKET")", false},
                {"stopOrderType", R"("Anything")", true},
                {"orderStatus", R"("PartiallyFilledCanceled")", true},
                {"orderStatus", R"("PartiallyFilledCancelled")", true},
                {"orderStatus", R"("New")", true},  {"orderStatus", R"("Canceled")", false},
                {"timeInForce", R"("PostOnly")", true}, {"timeInForce", R"("GoodTillCancel")", false},
                {"someNewKey", R"({"nested":[1,2]})", true},
            });

  // Values of the forms that read.
  auto r = json::read<pm::Order>(with(with(base, "avgPrice", json::Value("")), "orderStatus",
                                      json::Value("PartiallyFilledCanceled")));
  // Stops here on failure, since r is dereferenced below.
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->avg_price.has_value());
  // Both spellings end in one enum value, so code that compares statuses needs to test only one.
  EXPECT_EQ(r->order_status, wm::OrderStatus::PartiallyFilledCancelled);
  // NaN is unequal even to itself, so an equality check could never pass.
  EXPECT_TRUE(std::isnan(*json::read<pm::Order>(with(base, "price", json::Value("NaN")))->price));
  // Order keeps this field as text: blank stays an empty string, separate from a missing key.
  EXPECT_EQ(json::read<pm::Order>(with(base, "isLeverage", json::Value("")))->is_leverage, std::string());

  // The same key twice, even with equal values.
  auto twice = base;
  // The object is a sequence of pairs, so appending really leaves two "symbol" members instead of
  // replacing the first.
  twice.as_object().emplace_back("symbol", json::Value("BTCUSDT"));
  EXPECT_FALSE(json::read<pm::Order>(twice));
}

// A record may also come as a JSON array, where position alone decides which field a value belongs
// to.
TEST(PrivateMessages, RecordsAsArrays) {
  const json::Value base = first_record("ws_account_order.json");
  // Builds the array form from an object record. find() is dereferenced, so each key other than
  // isLeverage must be present in the record. isLeverage gets a null in its slot, which keeps the
  // later values from shifting by one.
  auto as_array = [](const json::Value& record, const std::vector<std::string_view>& keys) {
    json::Array a;
    for (auto k : keys) a.push_back(k == "isLeverage" ? json::Value() : *record.find(k));
    return json::Value(std::move(a));
  };
  // The sequence is the reader's positional order, so it must follow the field order of Order.
  // Swapping two text keys could still read while filling the wrong fields.
  const std::vector<std::string_view> keys = {
      "category",     "orderId",     "orderLinkId",     "isLeverage",   "blockTradeId",  "symbol",
      "price",        "qty",         "side",            "positionIdx",  "orderStatus",   "cancelType",
      "rejectReason", "avgPrice",    "leavesQty",       "leavesValue",  "cumExecQty",    "cumExecValue",
      "cumExecFee",   "timeInForce", "orderType",       "stopOrderType", "orderIv",      "triggerPrice",
      "takeProfit",   "stopLoss",    "tpTriggerBy",     "slTriggerBy",  "triggerDirection", "triggerBy",
      "lastPriceOnCreated", "reduceOnly", "closeOnTrigger", "smpType",  "smpGroup",      "smpOrderId",
      "createdTime",  "updatedTime"};
  // Guards the list itself: a key lost or added here would otherwise show up as a puzzling read
  // failure.
  ASSERT_EQ(keys.size(), 38u);
  auto full = as_array(base, keys);
  auto r = json::read<pm::Order>(full);
  ASSERT_TRUE(r) << r.error().message;
  // "symbol" is the sixth key, after the null for isLeverage, so a shift in the early positions
  // would show here.
  EXPECT_EQ(r->symbol, "BTCUSDT");
  // 37 values are too few. An object may omit isLeverage, but an array has no names to tell which
  // value is missing.
  auto shorter = full;
  shorter.as_array().pop_back();
  EXPECT_FALSE(json::read<pm::Order>(shorter));
  // 39 values are refused too, whereas an unknown extra key in an object is ignored.
  auto longer = full;
  longer.push_back(json::Value(1));
  EXPECT_FALSE(json::read<pm::Order>(longer));
  // A bare string is neither of the two accepted shapes.
  EXPECT_FALSE(json::read<pm::Order>(json::Value("x")));
}

TEST(PrivateMessages, ExecutionFieldForms) {
  const json::Value base = first_record("ws_account_execution.json");
  // The rules differ from Order's. isLeverage must be present, though it may be blank, and its
  // text must be a number, so "true" fails. side and orderType are free text, so "buy" reads here
  // but not in an order. seq is an unsigned JSON integer, not text. Blank is accepted for
  // markPrice, indexPrice, underlyingPrice and closedSize, but not for leavesQty or execTime.
  check_fields<pm::Execution>(base, {
                                        {"isLeverage", std::nullopt, false},
                                        {"isLeverage", R"("")", true},
                                        {"isLeverage", R"("1")", true},
                                        {"isLeverage", R"("true")", false},
                                        {"side", R"("buy")", true},
                                        {"orderType", R"("whatever")", true},
                                        {"seq", "140612148849382", true},
                                        {"seq", R"("1")", false},
                                        {"seq", "1.5", false},
                                        {"seq", "-1", false},
                                        {"leavesQty", R"("")", false},
                                        {"markPrice", R"("")", true},
                                        {"indexPrice", R"("")", true},
                                        {"underlyingPrice", R"("")", true},
                                        {"closedSize", R"("")", true},
                                        {"execTime", R"("")", false},
                                        {"execTime", R"("1746270400353")", true},
                                        {"extraKey", "null", true},
                                    });
  auto r = json::read<pm::Execution>(with(base, "isLeverage", json::Value("1")));
  ASSERT_TRUE(r);
  // The text "1" becomes the number 1 here, while Order would keep it as a string.
  EXPECT_EQ(r->is_leverage.opt(), std::optional<std::uint64_t>(1));
  EXPECT_EQ(r->exec_time, 1746270400353u);
  // This value is beyond 32 bits, so the member must hold 64-bit numbers without truncation.
  EXPECT_EQ(r->seq, 140612148849382u);
  EXPECT_EQ(r->side, "Sell");
  EXPECT_FALSE(r->index_price.has_value());
  auto twice = base;
  // The second execId has another value; the record is refused rather than one of the two being
  // chosen.
  twice.as_object().emplace_back("execId", json::Value("again"));
  EXPECT_FALSE(json::read<pm::Execution>(twice));
}

// One bad record must cost neither its neighbours nor the whole push, and it must leave a trace
// that says what was dropped.
TEST(PrivateMessages, UnreadableRecordIsLeftOutOfItsPush) {
  const json::Value good = first_record("ws_account_order.json");
  auto second = with(good, "orderId", json::Value("second"));
  auto third = with(good, "orderId", json::Value("third"));
  // Only the middle record is spoiled: its price is a JSON number where a string is required. Good
  // records on both sides show that reading goes on after the failure.
  auto m = pm::decode_text(push("order.linear", {good, with(second, "price", json::Value(2.5)), third}));
  ASSERT_TRUE(m);
  const auto& o = std::get<pm::Response::Order>(m->response()->value);
  // Has to hold before data[1] is read below.
  ASSERT_EQ(o.data.size(), 2u);
  EXPECT_EQ(o.data[0].order_id, "abcdef123456");
  // The third record moves up to index 1: data is closed up in its original order, so an index
  // there need not match the position in the push.
  EXPECT_EQ(o.data[1].order_id, "third");
  ASSERT_EQ(o.skipped.size(), 1u);
  // The position counts from 1 over the list as received, so the record at index 1 is "record 2 of
  // 3".
  EXPECT_TRUE(o.skipped[0].starts_with("record 2 of 3: ")) << o.skipped[0];
  // The text names both the field and the record type, which lets a log line point at the field
  // whose form was not accepted.
  EXPECT_NE(o.skipped[0].find("in field `price` of Order"), std::string::npos) << o.skipped[0];
  // The response gives the same list without the caller having to pick the variant first.
  EXPECT_EQ(m->response()->skipped(), o.skipped);
}

// These are exact texts: lower case, with a dot before the category. The decoder also takes
// "Order" and "Execution" as topics of a push, but topic_text does not produce those forms.
TEST(PrivateMessages, TopicTexts) {
  EXPECT_EQ(pm::topic_text(pm::Topic::Order), "order");
  EXPECT_EQ(pm::topic_text(pm::Topic::OrderSpot), "order.spot");
  EXPECT_EQ(pm::topic_text(pm::Topic::OrderLinear), "order.linear");
  EXPECT_EQ(pm::topic_text(pm::Topic::OrderInverse), "order.inverse");
  EXPECT_EQ(pm::topic_text(pm::Topic::OrderOption), "order.option");
  EXPECT_EQ(pm::topic_text(pm::Topic::Execution), "execution");
  EXPECT_EQ(pm::topic_text(pm::Topic::ExecutionOption), "execution.option");
}

}  // namespace
}  // namespace bybit_test
