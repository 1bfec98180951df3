// OKX's private "positions" channel: the push records as OKX sends them, their unified
// conversion, and the frames of the private stream with the checks of OKX's replies.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qz-core/src/utils/json.hpp"
#include "qz-core/testkit/log_capture.hpp"
#include "qz-exchanges/src/okx/ws/message_builder.hpp"
#include "qz-exchanges/src/okx/ws/positions.hpp"
#include "qz-exchanges/src/okx/ws/records.hpp"
#include "qz-exchanges/tests/okx/fake_okx.hpp"

namespace {

namespace json = qz_core::utils::json;
namespace ent = qz_core::domain::exchanges::entities;
namespace wm = qz_exchanges::okx::ws::records;
namespace positions = qz_exchanges::okx::ws::positions;
using qz_core::client::ws::messages::ReplyVerdict;
using qz_core::client::ws::messages::SubscriptionMessage;
using qz_core::client::ws::transport::Frame;
using qz_exchanges::okx::API;
using qz_exchanges::okx::ws::message_builder::MessageBuilderOkx;
using SwapPush = wm::PrivateWsResponse<wm::Position>;
using OptionPush = wm::PrivateWsResponse<wm::OptionPosition>;

// The recorded push's row with members replaced (a null value removes the member).
json::Value recorded_row() {
  // The file is parsed once, on the first call, and the row is copied out of the temporary
  // document. Callers get a copy of their own, so they can change it freely.
  static const json::Value row =
      json::parse(okx_test::data_file("ws_positions_push.json"))->find("data")->as_array()[0];
  return row;
}
// Builds a variant of the recorded row. Each named member is first erased and then, unless its new
// value is null, appended at the end, so no key is left twice by a change. Since null means
// removal, this helper cannot produce a member whose value is JSON null.
json::Value row_with(std::initializer_list<std::pair<std::string, json::Value>> changes) {
  json::Value r = recorded_row();
  auto& members = r.as_object();
  for (const auto& [key, value] : changes) {
    std::erase_if(members, [&](const auto& m) { return m.first == key; });
    if (!value.is_null()) members.emplace_back(key, value);
  }
  return r;
}
// Reads a single row without the envelope, so the error of a bad row reaches the test and the row
// is not just dropped from a list.
template <class Row>
json::Result<Row> read_row(const json::Value& v) {
  return json::Codec<Row>::read(v);
}

TEST(OkxWsRecords, TheRecordedPushReadsWithItsCamelCaseAlgos) {
  auto push = json::from_str<SwapPush>(okx_test::data_file("ws_positions_push.json"));
  ASSERT_TRUE(push) << push.error().display();
  EXPECT_EQ(push->arg.topic, "positions");
  EXPECT_EQ(push->arg.market, "FUTURES");
  // The argument names a type of instrument but no single instrument, so the symbol is absent.
  EXPECT_EQ(push->arg.symbol, std::nullopt);
  ASSERT_EQ(push->data.size(), 1u);
  const auto& row = push->data[0];
  EXPECT_EQ(row.inst_id, "ETH-USD-210430");
  EXPECT_EQ(row.pos_qty, 1.0);
  EXPECT_EQ(row.avg_price, 2566.31);
  EXPECT_EQ(row.upl, -0.0000009932766034);
  // Two kinds of missing number are told apart: a blank text gives a field whose inner value is
  // empty, while a member that was not sent leaves the optional field itself empty, as with
  // base_bal below.
  EXPECT_EQ(row.imr.value, std::nullopt);  // ""
  EXPECT_EQ(row.liq_price.value, 2352.8496681818233);
  // Ids and times arrive as quoted texts and are read as unsigned integers.
  EXPECT_EQ(row.trade_id, 109844u);
  EXPECT_EQ(row.u_time, 1619507761462u);
  EXPECT_EQ(row.base_bal, std::nullopt);  // not sent
  EXPECT_EQ(row.usd_price, std::nullopt);
  EXPECT_EQ(row.mgn_ratio, "11.731726509588816");
  ASSERT_TRUE(row.close_order_algo);
  // Checked before the two elements are indexed.
  ASSERT_EQ(row.close_order_algo->size(), 2u);
  EXPECT_EQ((*row.close_order_algo)[0], (wm::CloseOrderAlgo{"123", "123", "mark", "123", "mark", "0.6"}));
  EXPECT_EQ((*row.close_order_algo)[1].close_fraction, "0.4");
  // The debug text shows every field under OKX's key.
  const auto text = wm::debug(*push);
  EXPECT_TRUE(
      text.starts_with("PrivateWsResponse { arg: PrivateResponseArg { channel: \"positions\", instType: "
                       "Some(\"FUTURES\"), instId: None, uid: \"\" }, data: [Position { posSide: \"long\""))
      << text;
  EXPECT_NE(text.find("closeOrderAlgo: Some([CloseOrderAlgo { algoId: Some(\"123\")"), std::string::npos) << text;
}

// Runs each changed row through both record types, since the swap and option forms share most
// rules but differ on blank leverage.
TEST(OkxWsRecords, PositionRowsReadByOkxKeysAndKinds) {
  // The largest value is 18446744073709551615; the case named as too large is exactly one more.
  const auto u64_max = std::to_string(std::numeric_limits<std::uint64_t>::max());
  struct Case {
    const char* what;
    json::Value row;
    std::string swap_error;    // empty: the swap row reads
    std::string option_error;  // empty: the option row reads
  };
  // An empty pair of braces is a null value and removes the member. The first case therefore swaps
  // pos for posQty and reads, while the second keeps pos and adds posQty, which counts as a
  // duplicate. Blank leverage fails a swap row but not an option row. A blank is the empty text
  // only: a single space in imr is an error.
  const std::vector<Case> cases = {
      {"second spellings", row_with({{"pos", {}}, {"posQty", "1"}, {"avgPx", {}}, {"avgPrice", "2566.31"}}), "", ""},
      {"both spellings", row_with({{"posQty", "1"}}), "duplicate field `posQty`", "duplicate field `posQty`"},
      {"option sensitivities", row_with({{"deltaBS", {}}, {"deltaBs", "0.5"}}), "", ""},
      {"blank leverage", row_with({{"lever", ""}}), "in field `lever`", ""},
      {"blank liquidation price", row_with({{"liqPx", ""}}), "", ""},
      {"number as a JSON number", row_with({{"avgPx", 1.5}}), "expected a string", "expected a string"},
      {"blank ratio", row_with({{"uplRatio", ""}}), "", ""},
      // A row needs only what identifies it and what its conversion reads.
      {"ratio missing", row_with({{"uplRatio", {}}}), "", ""},
      {"instrument missing", row_with({{"instId", {}}}), "missing field `instId`", "missing field `instId`"},
      {"update time missing", row_with({{"uTime", {}}}), "missing field `uTime`", "missing field `uTime`"},
      // A one-way position has no closable size of its own: OKX sends "".
      {"blank closable position", row_with({{"availPos", ""}}), "", ""},
      {"blank entry price, profit and value", row_with({{"avgPx", ""}, {"upl", ""}, {"notionalUsd", ""}}), "", ""},
      {"blank mark and index prices", row_with({{"markPx", ""}, {"idxPx", ""}, {"last", ""}, {"mmr", ""}}), "", ""},
      // An older push (2022) lacks these fields; no conversion reads them.
      {"an older field set",
       row_with({{"baseBorrowed", {}}, {"baseInterest", {}}, {"quoteBorrowed", {}}, {"quoteInterest", {}},
                 {"idxPx", {}}, {"bizRefId", {}}, {"bizRefType", {}}, {"spotInUseAmt", {}}, {"spotInUseCcy", {}},
                 {"uplRatioLastPx", {}}, {"pendingCloseOrdLiabVal", {}}, {"availPos", {}}, {"imr", {}}}),
       "", ""},
      {"blank with a space", row_with({{"imr", " "}}), "in field `imr`", "in field `imr`"},
      {"largest trade id", row_with({{"tradeId", json::Value(u64_max)}}), "", ""},
      {"trade id too large", row_with({{"tradeId", "18446744073709551616"}}), "tradeId", "tradeId"},
      {"time as a number", row_with({{"cTime", 1619507758793}}), "expected a string", "expected a string"},
      {"blank usd price", row_with({{"usdPx", json::Value("")}}), "", ""},
      {"snake-case keys", row_with({{"posSide", {}}, {"pos_side", "long"}}), "missing field `posSide`",
       "missing field `posSide`"},
      {"algo with a number", row_with({{"closeOrderAlgo", json::parse(R"([{"algoId":1}])").value()}}),
       "expected a string", "expected a string"},
      {"algo in snake case and an empty one",
       row_with({{"closeOrderAlgo", json::parse(R"([{"algo_id":"7","close_fraction":""},{}])").value()}}), "", ""},
  };
  for (const auto& c : cases) {
    auto swap = read_row<wm::Position>(c.row);
    auto option = read_row<wm::OptionPosition>(c.row);
    // The expected error is searched for inside the displayed one, so it can be just the name of
    // the field at fault.
    auto check = [&](const auto& read, const std::string& error, const char* family) {
      if (error.empty()) {
        EXPECT_TRUE(read) << c.what << " (" << family << "): " << read.error().display();
      } else {
        // A failed ASSERT returns from this lambda only, so the other family and the remaining
        // cases are still checked.
        ASSERT_FALSE(read) << c.what << " (" << family << ")";
        EXPECT_NE(read.error().display().find(error), std::string::npos)
            << c.what << " (" << family << "): " << read.error().display();
      }
    };
    check(swap, c.swap_error, "swap");
    check(option, c.option_error, "option");
  }
  // Relies on the case with the two algos being the last in the table; a case added after it would
  // be read here in its place.
  auto algos = read_row<wm::Position>(cases.back().row);
  // Tests the read and then the presence of the list, in that order, before the lines below
  // dereference both.
  ASSERT_TRUE(algos && algos->close_order_algo);
  EXPECT_EQ((*algos->close_order_algo)[0].algo_id, "7");
  EXPECT_EQ((*algos->close_order_algo)[0].close_fraction, "");
  // An empty object reads as an algo with no field set, equal to a default one.
  EXPECT_EQ((*algos->close_order_algo)[1], wm::CloseOrderAlgo{});
  // For an option, blank leverage and a blank liquidation price leave the inner values empty. The
  // conversion later decides which numbers stand for them.
  auto blank = read_row<wm::OptionPosition>(row_with({{"lever", ""}, {"liqPx", ""}}));
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->lever.value, std::nullopt);
  EXPECT_EQ(blank->liq_price.value, std::nullopt);
  // The id has to survive exactly. A reader going through a double would lose it, since a double
  // cannot hold this value.
  EXPECT_EQ(read_row<wm::Position>(row_with({{"tradeId", json::Value(u64_max)}}))->trade_id,
            std::numeric_limits<std::uint64_t>::max());
}

TEST(OkxWsRecords, AnEnvelopeNeedsItsArgumentAndKeepsTheRowsThatRead) {
  // Must be in place before the push is read, so that the warning for the dropped row is caught.
  qz_core::testkit::LogCapture logs;
  const std::string good = json::serialize(recorded_row());
  const std::string bad = json::serialize(row_with({{"instId", {}}}));
  // The rows are good, bad, good. The bad one lacks its instrument, so two of three remain, and
  // placing it in the middle shows that reading goes on after it.
  auto push = json::from_str<SwapPush>(R"({"arg":{"channel":"positions","instType":"SWAP","uid":"1"},"data":[)" + good +
                                       "," + bad + "," + good + "]}");
  ASSERT_TRUE(push) << push.error().display();
  EXPECT_EQ(push->data.size(), 2u);
  // One dropped row gives one warning, logged by the JSON reader itself.
  EXPECT_EQ(logs.messages("qz_core::utils::json", qz_core::utils::log::Level::Warn).size(), 1u);

  // Faults in the envelope fail the whole push, unlike faults in a row. Both arg and data are
  // required, and the argument's channel goes by OKX's key, so topic is not accepted. The last
  // text is an acknowledgement of a subscription, which must not pass for a push.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {R"({"arg":{"channel":"positions","uid":5},"data":[]})", "expected a string"},
      {R"({"arg":{"topic":"positions","uid":"1"},"data":[]})", "missing field `channel`"},
      {R"({"data":[]})", "missing field `arg`"},
      {R"({"arg":{"channel":"positions","uid":"1"}})", "missing field `data`"},
      {R"({"arg":{"channel":"positions","uid":"1"},"data":[],"data":[]})", "duplicate field `data`"},
      {R"({"arg":["positions",null],"data":[]})", "struct PrivateResponseArg with 4 elements"},
      {R"({"event":"subscribe","arg":{"channel":"positions","instType":"SWAP"},"connId":"a"})", "missing field"},
  };
  for (const auto& [text, error] : refused) {
    auto r = json::from_str<OptionPush>(text);
    ASSERT_FALSE(r) << text;
    EXPECT_NE(r.error().display().find(error), std::string::npos) << text << ": " << r.error().display();
  }
  // The array form needs every place filled: four elements for the argument, with null where an
  // optional one is absent, followed by the list of rows.
  auto array_form = json::from_str<OptionPush>(R"([["positions",null,null,"1"],[]])");
  ASSERT_TRUE(array_form) << array_form.error().display();
  EXPECT_EQ(array_form->arg, (wm::PrivateResponseArg{"positions", std::nullopt, std::nullopt, "1"}));
}

// An instrument of the conversion map.
ent::UnifiedSymbolInfo instrument(std::string base, std::string quote, std::uint8_t precision,
                                  std::optional<ent::UnifiedOptionInfo> option = std::nullopt) {
  // Fills only the pair, the precision and the option terms; everything else keeps its default.
  ent::UnifiedSymbolInfo info;
  info.symbol = ent::CurrencyPair(std::move(base), std::move(quote));
  info.quantity_precision = precision;
  info.option_info = std::move(option);
  return info;
}

// Checks the step from OKX's row to the unified position, which looks up the instrument by its OKX
// id for the pair and the precision.
TEST(OkxWsRecords, PositionsConvertWithTheClientsInstruments) {
  ent::UnifiedOptionInfo call;
  call.price = 70000;
  call.option_type = ent::OptionType::Call;
  call.delivery_time = *qz_core::utils::time::get_datetime_from_millis(1711699200000);  // 2024-03-29
  // The keys are OKX's instrument ids. An id that is not here, such as DOGE-USDT-SWAP, makes the
  // conversion fail.
  const ent::SymbolInfoMap map = {{"BTC-USDT-SWAP", instrument("BTC", "USDT", 2)},
                                  {"BTC-USD-240329-70000-C", instrument("BTC", "USD", 0, call)}};
  struct Case {
    const char* what;
    json::Value row;
    // The defaults leave the error cases with placeholder values that are never compared.
    double quantity = 0;
    ent::PositionSide side = ent::PositionSide::Closed;
    std::string error;
  };
  // Starts from the recorded row moved to BTC-USDT-SWAP. Changes are assigned by key, so a later
  // value overwrites what the row holds.
  auto swap_row = [](std::initializer_list<std::pair<std::string, json::Value>> changes) {
    json::Value r = row_with({{"instId", "BTC-USDT-SWAP"}, {"instType", "SWAP"}});
    for (const auto& [k, v] : changes) r[k] = v;
    return r;
  };
  // With precision 2, a net position of -3 becomes -0.03 and is a one-way short by its sign. A
  // hedge short of 7 becomes 0.07 and stays positive, because the leg gives the direction. An
  // empty side is accepted only in the case with size 0; with size 1 it is an error. When side and
  // margin mode are both wrong, the side is reported, as it is checked first.
  const std::vector<Case> cases = {
      {"one-way short", swap_row({{"posSide", "net"}, {"pos", "-3"}}), -0.03, ent::PositionSide::OneWayShort, ""},
      // A one-way position of 0 is closed, whichever side it had; a closed hedge leg names its leg.
      {"one-way flat", swap_row({{"posSide", "net"}, {"pos", "0"}}), 0.0, ent::PositionSide::Closed, ""},
      {"hedge leg closed", swap_row({{"posSide", "long"}, {"pos", "0"}}), 0.0, ent::PositionSide::HedgeLong, ""},
      {"hedge short", swap_row({{"posSide", "short"}, {"pos", "7"}}), 0.07, ent::PositionSide::HedgeShort, ""},
      {"closed", swap_row({{"posSide", ""}, {"pos", "0"}}), 0.0, ent::PositionSide::Closed, ""},
      {"one-way without a closable size", swap_row({{"posSide", "net"}, {"pos", "-3"}, {"availPos", ""}}), -0.03,
       ent::PositionSide::OneWayShort, ""},
      {"unknown side", swap_row({{"posSide", ""}, {"pos", "1"}}), 0, {}, "invalid position side: "},
      {"unknown margin", swap_row({{"mgnMode", "Cross"}}), 0, {}, "invalid trade mode: Cross"},
      {"side before margin", swap_row({{"posSide", "x"}, {"mgnMode", "y"}}), 0, {}, "invalid position side: x"},
      {"unknown instrument",
       swap_row({{"instId", "DOGE-USDT-SWAP"}}),
       0,
       {},
       "Cannot find symbol info for DOGE-USDT-SWAP in exchange okx_linear"},
  };
  for (const auto& c : cases) {
    auto row = read_row<wm::Position>(c.row);
    // The row itself has to read in every case, the error cases included: an unknown side or
    // margin mode is found by the conversion, not by the reader.
    ASSERT_TRUE(row) << c.what << ": " << row.error().display();
    auto p = wm::into_unified(*row, ent::Exchange::OkxLinear, map);
    if (!c.error.empty()) {
      ASSERT_FALSE(p) << c.what;
      EXPECT_EQ(p.error().display(), c.error) << c.what;
      // A refused conversion has no position, so the checks below do not apply.
      continue;
    }
    ASSERT_TRUE(p) << c.what << ": " << p.error().display();
    // The quantity is calculated from the size and need not be the exact double of the literal, so
    // a few units of rounding are allowed. The prices below are compared exactly.
    EXPECT_DOUBLE_EQ(p->quantity, c.quantity) << c.what;
    EXPECT_EQ(p->position_side, c.side) << c.what;
    EXPECT_EQ(p->symbol, ent::CurrencyPair("BTC", "USDT")) << c.what;
    EXPECT_EQ(p->initial_margin, 0.0) << c.what;  // "imr": ""
    EXPECT_EQ(p->margin, ent::PositionMargin::Isolated) << c.what;
    // From here on the values come from the recorded row, which the table leaves unchanged in
    // these fields.
    EXPECT_EQ(p->entry_price, 2566.31) << c.what;
    EXPECT_EQ(p->value, 2276.2546609009605) << c.what;
    EXPECT_EQ(p->leverage, 10.0) << c.what;
    EXPECT_EQ(p->liquidation_price, 2352.8496681818233) << c.what;
    EXPECT_EQ(p->exchange, ent::Exchange::OkxLinear) << c.what;
    EXPECT_EQ(p->cumulative_realized_pnl, std::nullopt) << c.what;
    EXPECT_EQ(qz_core::utils::time::to_millis(*p->updated_time), 1619507761462) << c.what;
  }

  // An option: the closable size, blank leverage and liquidation price, the margin from the
  // size, the pair from the instrument's option terms.
  auto option = read_row<wm::OptionPosition>(row_with({{"instId", "BTC-USD-240329-70000-C"},
                                                       {"instType", "OPTION"},
                                                       {"posSide", "net"},
                                                       {"pos", "-2"},
                                                       {"availPos", "-2"},
                                                       {"lever", ""},
                                                       {"liqPx", ""},
                                                       {"avgPx", "0.05"}}));
  ASSERT_TRUE(option) << option.error().display();
  auto p = wm::into_unified(*option, ent::Exchange::OkxOption, map);
  ASSERT_TRUE(p) << p.error().display();
  // An option's quantity carries no sign: a size of -2 gives 2.0, and the short direction shows
  // only in the side. A one-way swap keeps its minus sign instead.
  EXPECT_EQ(p->quantity, 2.0);
  EXPECT_EQ(p->position_side, ent::PositionSide::OneWayShort);
  // Blank leverage becomes 1, whereas a blank liquidation price becomes 0.
  EXPECT_EQ(p->leverage, 1.0);
  EXPECT_EQ(p->liquidation_price, 0.0);
  // The entry price 0.05 times the size 2 gives 0.1. The margin does not come from the row's own
  // imr, which is blank.
  EXPECT_DOUBLE_EQ(p->initial_margin, 0.1);
  // The second part of the pair joins the quote, the delivery date, the strike and the letter of
  // the option type, so options on the same pair with different terms stay distinct.
  EXPECT_EQ(p->symbol, ent::CurrencyPair("BTC", "USD-240329-70000-C"));
  // Without a closable size the option's size is its position.
  auto blank = read_row<wm::OptionPosition>(row_with({{"instId", "BTC-USD-240329-70000-C"},
                                                      {"instType", "OPTION"},
                                                      {"posSide", "net"},
                                                      {"pos", "-3"},
                                                      {"availPos", ""}}));
  ASSERT_TRUE(blank) << blank.error().display();
  // The blank closable size falls back to the position of -3, again without its sign.
  EXPECT_EQ(wm::into_unified(*blank, ent::Exchange::OkxOption, map)->quantity, 3.0);
  // A flat position's blank entry price, profit and value are 0.
  auto flat = wm::into_unified(
      *read_row<wm::Position>(swap_row({{"posSide", "net"}, {"pos", "0"}, {"avgPx", ""}, {"upl", ""}, {"notionalUsd", ""}})),
      ent::Exchange::OkxLinear, map);
  ASSERT_TRUE(flat) << flat.error().display();
  // These zeros stand for blanks, so a reader of the unified position cannot tell them from a
  // reported 0.
  EXPECT_EQ(flat->entry_price, 0.0);
  EXPECT_EQ(flat->value, 0.0);
  EXPECT_EQ(flat->unrealized_pnl, 0.0);

  // A push converts whole or not at all.
  auto rows = std::vector<wm::Position>{*read_row<wm::Position>(swap_row({})),
                                        *read_row<wm::Position>(swap_row({{"instId", "ETH-USDT-SWAP"}}))};
  // The first row would convert by itself, but the second names an instrument outside the map. The
  // caller gets that error and no list with the first position alone.
  auto all = wm::into_unified(rows, ent::Exchange::OkxLinear, map);
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().display(), "Cannot find symbol info for ETH-USDT-SWAP in exchange okx_linear");
}

// Each market sees the same five rows and keeps those that belong to it.
TEST(OkxWsRecords, EachMarketKeepsItsOwnRows) {
  struct Case {
    const positions::Market* market;
    std::vector<std::string> kept;
  };
  // The dated future BTC-USD-240329 is kept by none of the three markets. Linear takes the swaps
  // quoted in USDT and USDC, and inverse takes the one quoted in USD, so type alone does not
  // decide it.
  const std::vector<std::pair<std::string, std::string>> rows = {{"BTC-USDT-SWAP", "SWAP"},
                                                                 {"ETH-USDC-SWAP", "SWAP"},
                                                                 {"BTC-USD-SWAP", "SWAP"},
                                                                 {"BTC-USD-240329-70000-C", "OPTION"},
                                                                 {"BTC-USD-240329", "FUTURES"}};
  const std::vector<Case> cases = {{&positions::kLinear, {"BTC-USDT-SWAP", "ETH-USDC-SWAP"}},
                                   {&positions::kInverse, {"BTC-USD-SWAP"}},
                                   {&positions::kOption, {"BTC-USD-240329-70000-C"}}};
  for (const auto& c : cases) {
    std::vector<std::string> kept;
    for (const auto& [id, type] : rows) {
      auto row = row_with({{"instId", json::Value(id)}, {"instType", json::Value(type)}});
      // The market's family picks the record type, because the filter for options takes option
      // rows and the one for swaps takes swap rows.
      const bool keep =
          c.market->family == wm::Family::Swap
              ? positions::OkxPositions<wm::Family::Swap>(*c.market).keep(*read_row<wm::Position>(row))
              : positions::OkxPositions<wm::Family::Option>(*c.market).keep(*read_row<wm::OptionPosition>(row));
      if (keep) kept.push_back(id);
    }
    // Compares the ids in order, so an extra row fails the check as well as a lost one.
    EXPECT_EQ(kept, c.kept) << ent::exchange_name(c.market->exchange);
  }
}

// ---- Frames ----------------------------------------------------------------------------------

const SubscriptionMessage kSwapPositions{"positions", {}, {{"instType", "SWAP"}}};
// Differs from the swap subscription only in instType, so a reply can be matched to the right one
// only by looking past the channel name.
const SubscriptionMessage kOptionPositions{"positions", {}, {{"instType", "OPTION"}}};

// Gives every frame test the same key, secret and phrase, which the expected login text below
// depends on.
MessageBuilderOkx builder() {
  return MessageBuilderOkx("the-key", "the-secret", "the phrase", "wss://ws.okx.com:8443/ws/v5/private",
                           API::LinearContract);
}

TEST(OkxWsFrames, LoginSubscriptionAndHeartbeatFrames) {
  const auto b = builder();
  // The time is passed in as seconds, so the signature and the whole login text can be compared
  // exactly.
  const auto login = b.build_auth_at(1700000000);
  // The signed text is the timestamp, then GET, then /users/self/verify, with nothing between
  // them. The same timestamp must appear in the message, since the receiver needs it to recompute
  // the signature.
  EXPECT_EQ(login.payload, R"({"args":[{"apiKey":"the-key","passphrase":"the phrase","sign":")" +
                               qz_core::testkit::hmac_sha256_base64("the-secret", "1700000000GET/users/self/verify") +
                               R"(","timestamp":"1700000000"}],"op":"login"})");
  EXPECT_EQ(b.build_subscription(kSwapPositions).payload,
            R"({"args":[{"channel":"positions","instType":"SWAP"}],"op":"subscribe"})");
  EXPECT_EQ(b.build_unsubscription(kSwapPositions).payload,
            R"({"args":[{"channel":"positions","instType":"SWAP"}],"op":"unsubscribe"})");
  // Without parameters the argument holds the channel alone and no empty members.
  EXPECT_EQ(b.build_subscription({"account", {}, {}}).payload, R"({"args":[{"channel":"account"}],"op":"subscribe"})");
  // A parameter named channel takes the place of the topic, so x does not appear in the frame.
  EXPECT_EQ(b.build_subscription({"x", {}, {{"channel", "orders"}, {"instFamily", "BTC-USD"}}}).payload,
            R"({"args":[{"channel":"orders","instFamily":"BTC-USD"}],"op":"subscribe"})");
  EXPECT_EQ(b.build_heartbeat().payload, "ping");
  // The heartbeat is an ordinary text frame holding the bare word ping, not JSON and not a
  // WebSocket control frame.
  EXPECT_EQ(b.build_heartbeat().kind, Frame::Kind::Text);
  EXPECT_TRUE(b.expects_login_reply());
}

// Puts every frame to four questions: does it answer the login, the swap subscription, the option
// subscription, or the swap unsubscription?
TEST(OkxWsFrames, RepliesAnswerOnlyTheirOwnRequest) {
  const auto b = builder();
  auto file = [](const char* name) { return Frame::text(okx_test::data_file(name)); };
  const auto swap_ack =
      Frame::text(R"({"event":"subscribe","arg":{"channel":"positions","instType":"SWAP"},"connId":"a"})");
  const auto swap_unsub =
      Frame::text(R"({"event":"unsubscribe","arg":{"channel":"positions","instType":"SWAP"},"connId":"a"})");
  struct Case {
    const char* what;
    Frame reply;
    ReplyVerdict login, swap, option, swap_unsubscribe;
  };
  const auto ok = ReplyVerdict::confirmed();
  const auto no = ReplyVerdict::unrelated();
  // The refusal carries OKX's message with the code added in brackets at the end.
  const auto refused_60018 = ReplyVerdict::refused(
      "Wrong URL or channel:index-tickers, instId:NEAR-USDT-SWAP doesn't exist. Please use the correct URL, channel "
      "and "
      "parameters referring to API document. (code 60018)");
  const auto refused_login = ReplyVerdict::refused("Invalid sign (code 60007)");
  // An error event answers whichever request is being asked about, so all four columns are
  // refused. A failed login event refuses the login only. An acknowledgement must match both the
  // action and the instrument type: the swap one confirms neither the option subscription nor the
  // unsubscription. Notices, connection counts, pongs and pushes answer nothing, so a wait for a
  // reply can pass over them.
  const std::vector<Case> cases = {
      {"login reply", file("ws_login_reply.json"), ok, no, no, no},
      {"refused login", Frame::text(R"({"event":"login","code":"60009","msg":"Login failed.","connId":"a"})"),
       ReplyVerdict::refused("Login failed. (code 60009)"), no, no, no},
      {"error event", Frame::text(R"({"event":"error","code":"60007","msg":"Invalid sign","connId":"a"})"),
       refused_login, ReplyVerdict::refused("Invalid sign (code 60007)"),
       ReplyVerdict::refused("Invalid sign (code 60007)"), ReplyVerdict::refused("Invalid sign (code 60007)")},
      {"recorded channel error", file("ws_subscribe_error_60018.json"), ReplyVerdict::refused(refused_60018.message),
       refused_60018, refused_60018, refused_60018},
      {"swap acknowledgement", swap_ack, no, ok, no, no},
      {"another instrument type", file("ws_subscribe_reply_positions.json"), no, no, no, no},
      {"swap unsubscription", swap_unsub, no, no, no, ok},
      {"notice", file("ws_notice_64008.json"), no, no, no, no},
      {"connection count", file("ws_channel_conn_count.json"), no, no, no, no},
      {"pong", Frame::text("pong"), no, no, no, no},
      {"push", file("ws_positions_push.json"), no, no, no, no},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(b.login_verdict(c.reply), c.login) << c.what;
    // The last argument tells the direction of the request: true for subscribing, false for
    // unsubscribing. That is why the same swap subscription is asked about twice.
    EXPECT_EQ(b.subscription_verdict(kSwapPositions, c.reply, true), c.swap) << c.what;
    EXPECT_EQ(b.subscription_verdict(kOptionPositions, c.reply, true), c.option) << c.what;
    EXPECT_EQ(b.subscription_verdict(kSwapPositions, c.reply, false), c.swap_unsubscribe) << c.what;
  }
  // The yes-or-no form must agree with the verdicts above: the swap acknowledgement counts for the
  // swap subscription and not for the option one.
  EXPECT_TRUE(b.verify_subscription(kSwapPositions, swap_ack));
  EXPECT_FALSE(b.verify_subscription(kOptionPositions, swap_ack));
}

}  // namespace
