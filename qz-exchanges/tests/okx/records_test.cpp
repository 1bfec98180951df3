/*
 * Feeds replies saved in data files, and short hand-written JSON texts, to the OKX record types
 * and checks what comes out. Whole files go through one helper that reads them into the reply
 * envelope, while rule tables pair a text with the error it must give, a null error meaning that
 * it reads. Further tests edit a parsed reply in memory before reading it, which shows when a
 * broken row is dropped and when it fails the whole list. The last test writes an instrument list
 * back to text and reads it again, as a cached copy would be.
 */
#include <gtest/gtest.h>

#include "qz-core/testkit/log_capture.hpp"
#include "qz-exchanges/src/okx/records.hpp"
#include "qz-exchanges/tests/okx/fake_okx.hpp"

namespace {

namespace okm = qz_exchanges::okx::records;
namespace json = qz_core::utils::json;
using okx_test::data_file;

// Reads a named data file into the envelope for T. A failed read is recorded as a test failure but
// does not stop the caller, which gets an empty envelope; callers therefore check the size with
// ASSERT_EQ before indexing, or use at(), which throws on an empty list.
template <class T>
okm::Response<T> read_file(const std::string& name) {
  auto r = json::from_str<okm::Response<T>>(data_file(name));
  EXPECT_TRUE(r) << name << ": " << (r ? "" : r.error().message);
  return r ? std::move(*r) : okm::Response<T>{};
}

TEST(OkxRecords, RecordedRepliesRead) {
  auto instruments = read_file<okm::SymbolInfoResult>("instruments_swap.json");
  // Must be an ASSERT: the lines below index elements 0 and 2, which do not exist if the read
  // failed and gave back an empty list.
  ASSERT_EQ(instruments.result.size(), 3u);
  const auto& btc = instruments.result[2];
  EXPECT_EQ(btc.instrument_id, "BTC-USDT-SWAP");
  EXPECT_EQ(btc.contract_value, 0.01);
  EXPECT_EQ(btc.contract_multiplier, 1.0);
  EXPECT_EQ(btc.min_size, 0.01);
  EXPECT_EQ(btc.max_market_size, 12000);
  // This limit is kept as text, so its trailing zeros survive and the comparison is character by
  // character, unlike the numeric limits above.
  EXPECT_EQ(btc.max_twap_size, "100000000.0000000000000000");
  EXPECT_EQ(instruments.result[0].contract_type, "inverse");

  auto orders = read_file<okm::GetOrderResult>("orders_pending.json");
  ASSERT_EQ(orders.result.size(), 1u);
  EXPECT_EQ(orders.result[0].order_id, "645348448086081536");
  EXPECT_EQ(orders.result[0].price, 0.2);
  EXPECT_EQ(orders.result[0].side, qz_core::domain::exchanges::entities::OrderSide::Buy);
  EXPECT_EQ(orders.result[0].reduce_only, false);
  EXPECT_EQ(read_file<okm::GetOrderResult>("orders_pending_2.json").result.at(0).size, 0.1);
  EXPECT_TRUE(read_file<okm::GetOrderResult>("orders_pending_empty.json").result.empty());

  auto balance = read_file<okm::GetBalanceResult>("account_balance.json");
  ASSERT_EQ(balance.result.size(), 1u);
  ASSERT_EQ(balance.result[0].details.size(), 1u);
  // EXPECT_EQ on doubles is exact. It holds when the reader rounds the decimal text to the same
  // nearest double as the compiler does for the literal.
  EXPECT_EQ(balance.result[0].details[0].cash_balance, 94.42612990333333);
  // A blank liability stays an empty text in the record and does not make the row unreadable.
  EXPECT_EQ(balance.result[0].details[0].liability, "");

  EXPECT_EQ(read_file<okm::FundingRateData>("public_funding_rate.json").result.at(0).funding_time, 1703088000000u);
  EXPECT_EQ(read_file<okm::MarkPriceData>("public_mark_price.json").result.at(0).mark_price, 84660.1);
  // Plain auto copies the element out of the temporary envelope. A reference would dangle once
  // this statement ends.
  auto book = read_file<okm::OrderBookSnapShotData>("market_books.json").result.at(0);
  EXPECT_EQ(book.asks.at(0), (okm::Level{41006.8, 0.60038921, 0, 1}));
  EXPECT_EQ(book.bids.size(), 3u);

  auto placed = read_file<okm::CreateOrderResult>("trade_order_place.json").result.at(0);
  EXPECT_EQ(placed.s_code, "0");
  EXPECT_EQ(placed.s_msg, "Order placed");
  EXPECT_EQ(read_file<okm::CreateBatchOrderResult>("trade_batch_orders.json").result.size(), 2u);
  EXPECT_EQ(read_file<okm::CancelOrderResult>("trade_cancel_order.json").result.at(0).code, "0");
  EXPECT_EQ(read_file<okm::CancelBatchOrderResult>("trade_cancel_batch_orders.json").result.size(), 2u);
  EXPECT_EQ(read_file<okm::CancelBatchOrderResult>("trade_cancel_batch_orders_code0.json").result.at(0).order_id,
            "434674657910992896");
  EXPECT_EQ(read_file<okm::CreateOrderResult>("trade_order_place_2.json").result.at(0).order_id, "312269865356374016");
  EXPECT_EQ(read_file<okm::ReplaceOrderResult>("trade_amend_order.json").result.at(0).request_id, "b12344");
  EXPECT_EQ(read_file<okm::ReplaceBatchOrderResult>("trade_amend_batch_orders.json").result.size(), 2u);
  // A refusal by the exchange is still a successful read: the outer code arrives as the number 1
  // and the reason sits in the element, as the text 51000. Telling success from refusal is left to
  // whoever holds the record.
  auto refused = read_file<okm::CancelOrderResult>("error_code1_sCode51000_ordId.json");
  EXPECT_EQ(refused.ret_code, 1);
  EXPECT_EQ(refused.result.at(0).code, "51000");

  // Spot and option instruments: spot leaves the contract numbers empty, options the currencies.
  auto spot = read_file<okm::SymbolInfoResult>("instruments_spot.json");
  ASSERT_EQ(spot.result.size(), 5u);
  EXPECT_EQ(spot.result[0].instrument_id, "BTC-USD");
  // These fields are optional, so EXPECT_FALSE checks that no number is present, which is
  // different from a number that is 0.
  EXPECT_FALSE(spot.result[0].contract_value);
  EXPECT_FALSE(spot.result[0].contract_multiplier);
  EXPECT_EQ(spot.result[0].lot_size, 0.00000001);
  EXPECT_EQ(spot.result[0].max_market_size, 1000000);
  auto preopen = read_file<okm::SymbolInfoResult>("instruments_spot_2.json");
  ASSERT_EQ(preopen.result.size(), 5u);
  // The fifth row has neither a tick size nor a minimum size, and the list still holds all five
  // rows.
  EXPECT_FALSE(preopen.result[4].tick_size);
  EXPECT_FALSE(preopen.result[4].min_size);
  auto options = read_file<okm::SymbolInfoResult>("instruments_option_btc-usd.json");
  ASSERT_EQ(options.result.size(), 4u);
  EXPECT_EQ(options.result[0].strike_price, "92000");
  EXPECT_EQ(options.result[0].expiry_time, "1734422400000");
  EXPECT_EQ(options.result[0].contract_multiplier, 0.01);
  EXPECT_EQ(options.result[0].underlying, "BTC-USD");
  EXPECT_EQ(read_file<okm::OrderBookSnapShotData>("market_books_spot.json").result.at(0).asks.at(0).price, 67973.4);

  auto quota = read_file<okm::BorrowInfo>("public_interest_rate_loan_quota.json").result.at(0);
  ASSERT_EQ(quota.basic.size(), 2u);
  // Quota and rate of a basic entry are compared as numbers, whereas the coefficient and discount
  // of a level entry stay texts, the blank discount included.
  EXPECT_EQ(quota.basic[1], (okm::BasicInfo{"BTC", 10, 0.00019992}));
  EXPECT_EQ(quota.vip.at(1), (okm::InterestInfo{"VIP2", "7", ""}));
  EXPECT_EQ(quota.regular.size(), 2u);
}

// Covers both spellings of the level keys, the number forms that are accepted and the names that
// errors use.
TEST(OkxRecords, LoanQuotaRules) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: reads
  };
  // The first row gives quota as a bare 10 and rate as the text 0.1, and both read. The second
  // uses loan_quota_coef where the later ones use loanQuotaCoef. Errors name a field by the
  // record's own name, so a missing irDiscount is reported as ir_discount. Keys are
  // case-sensitive: Ccy does not stand in for ccy.
  const Case cases[] = {
      {R"({"basic":[{"ccy":"BTC","quota":10,"rate":"0.1"}],"vip":[],"regular":[]})", nullptr},
      {R"({"basic":[],"vip":[{"level":"1","loan_quota_coef":"2","ir_discount":""}],"regular":[]})", nullptr},
      {R"({"basic":[],"regular":[]})", "missing field `vip`"},
      {R"({"basic":[],"vip":[{"level":"1","loanQuotaCoef":"2"}],"regular":[]})", "missing field `ir_discount`"},
      {R"({"basic":[],"vip":[{"level":1,"loanQuotaCoef":"2","irDiscount":""}],"regular":[]})",
       "invalid type: integer `1`, expected a string"},
      {R"({"basic":[{"ccy":"BTC","quota":"lots","rate":"0.1"}],"vip":[],"regular":[]})", "error while parsing a float"},
      {R"({"basic":[{"Ccy":"BTC","quota":"1","rate":"0.1"}],"vip":[],"regular":[]})", "missing field `ccy`"},
  };
  for (const auto& c : cases) {
    auto r = json::from_str<okm::BorrowInfo>(c.text);
    if (!c.error) {
      EXPECT_TRUE(r) << c.text << ": " << r.error().message;
    } else {
      // Stops the test if the text was read after all, because the next line calls error(), which
      // may only be used on a failed result.
      ASSERT_FALSE(r) << c.text;
      // Searches for the expected words inside the message, so a message may say more, such as
      // where the error occurred.
      EXPECT_NE(r.error().message.find(c.error), std::string::npos) << c.text << ": " << r.error().message;
    }
  }
}

// Pins down the outer object: code or ret_code, msg or ret_msg, and data or result name the same
// three fields.
TEST(OkxRecords, EnvelopeRules) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: reads
  };
  // Two spellings of one field in the same object count as a duplicate, even when their values
  // agree. The message may be absent or null but not a number, while the list must be there and
  // must not be null. The code reads from a text or from an integer. An array is accepted in place
  // of the object if it has exactly three elements, in the order code, message, list.
  const Case cases[] = {
      {R"({"code":"0","msg":"","data":[]})", nullptr},
      {R"({"code":0,"data":[]})", nullptr},
      {R"({"ret_code":"0","ret_msg":null,"result":[]})", nullptr},
      {R"(["0","",[]])", nullptr},
      {R"({"Code":"0","data":[]})", "missing field `ret_code`"},
      {R"({"msg":""})", "missing field `ret_code`"},
      {R"({"code":"0","msg":""})", "missing field `result`"},
      {R"({"code":"0","data":[],"result":[]})", "duplicate field `result`"},
      {R"({"code":"0","ret_code":"0","data":[]})", "duplicate field `ret_code`"},
      {R"({"code":"0","msg":5,"data":[]})", "invalid type: integer `5`, expected a string"},
      {R"({"code":"0","data":null})", "invalid type: null, expected a sequence"},
      {R"(["0",""])", "invalid length 2, expected struct Response with 3 elements"},
      {R"("x")", "invalid type: string \"x\", expected struct Response"},
  };
  for (const auto& c : cases) {
    // The row type plays no part here, since no case holds a list with an element in it.
    auto r = json::from_str<okm::Response<okm::MarkPriceData>>(c.text);
    if (!c.error) {
      EXPECT_TRUE(r) << c.text << ": " << r.error().message;
    } else {
      ASSERT_FALSE(r) << c.text;
      // Compares the whole message, so a change of wording in the reader shows up here.
      EXPECT_EQ(r.error().message, c.error) << c.text;
    }
  }
  // Text left over after a complete object makes the read fail.
  EXPECT_FALSE(json::from_str<okm::Response<okm::MarkPriceData>>(R"({"code":"0","data":[]} x)"));
}

TEST(OkxRecords, FieldRules) {
  struct Case {
    const char* what;
    // Each read runs while the table is being built. Reducing the results to success or error lets
    // three different record types share one table.
    json::Result<bool> read;
    const char* error;  // nullptr: reads
  };
  auto ack = [](const char* t) {
    auto r = json::from_str<okm::CreateOrderResult>(t);
    return r ? json::Result<bool>(true) : std::unexpected(r.error());
  };
  auto cancel = [](const char* t) {
    auto r = json::from_str<okm::CancelOrderResult>(t);
    return r ? json::Result<bool>(true) : std::unexpected(r.error());
  };
  // Reads the first recorded open order after laying the patch over it. A key the row already has
  // gets the new value in place, and a new key is appended. So a patch of px replaces the price,
  // but order_id is not a key of the row and lands beside ordId, which is how the duplicate case
  // comes about.
  auto order = [](std::string_view patch) {
    auto v = *json::parse(data_file("orders_pending.json"));
    // A copy of the row, parsed afresh for each call, so one case cannot affect the next.
    auto row = v.find("data")->as_array()[0];
    auto extra = *json::parse(patch);
    for (auto& [k, val] : extra.as_object()) {
      bool replaced = false;
      for (auto& [rk, rv] : row.as_object())
        if (rk == k) {
          rv = val;
          replaced = true;
        }
      if (!replaced) row.as_object().emplace_back(k, val);
    }
    auto r = json::read<okm::GetOrderResult>(row);
    return r ? json::Result<bool>(true) : std::unexpected(r.error());
  };
  // The same bad text has different effects by field: abc in px still reads, abc in sz fails the
  // row. For the side, an unfamiliar Buy reads but an empty text does not.
  const Case cases[] = {
      {"ack without tag and status", ack(R"({"ordId":"1","clOrdId":""})"), nullptr},
      {"ack without clOrdId", ack(R"({"ordId":"1"})"), "missing field `order_link_id`"},
      {"ack ordId twice", ack(R"({"ordId":"1","order_id":"2","clOrdId":""})"), "duplicate field `order_id`"},
      {"ack numeric ordId", ack(R"({"ordId":1,"clOrdId":""})"), "invalid type: integer `1`, expected a string"},
      {"cancel without sMsg", cancel(R"({"ordId":"1","clOrdId":"","sCode":"0"})"), "missing field `msg`"},
      // A cancellation's element is read under OKX's keys only: the own names are written, never read.
      {"cancel under the own names", cancel(R"({"order_id":"1","order_link_id":"","code":"0","msg":""})"),
       "missing field `order_id`"},
      {"cancel order_id without ordId", cancel(R"({"order_id":"1","clOrdId":"","sCode":"0","sMsg":""})"),
       "missing field `order_id`"},
      {"cancel code beside sCode", cancel(R"({"ordId":"1","clOrdId":"","sCode":"51400","sMsg":"","code":"0"})"),
       nullptr},
      // A market order has no price: read without one.
      {"order px empty", order(R"({"px":""})"), nullptr},
      // Only the order's id, instrument, side and size must read; the rest reads as unknown.
      {"order px not a number", order(R"({"px":"abc"})"), nullptr},
      {"order px with comma", order(R"({"px":"1,000.5"})"), nullptr},
      {"order reduceOnly true", order(R"({"reduceOnly":true})"), nullptr},
      {"order reduceOnly TRUE", order(R"({"reduceOnly":"TRUE"})"), nullptr},
      {"order side Buy", order(R"({"side":"Buy"})"), nullptr},
      {"order lever number", order(R"({"lever":3})"), nullptr},
      {"order ordType null", order(R"({"ordType":null})"), nullptr},
      {"order sz not a number", order(R"({"sz":"abc"})"), "error while parsing a float"},
      {"order side empty", order(R"({"side":""})"), "expected a value identifying the row"},
      {"order instId null", order(R"({"instId":null})"), "expected a value identifying the row"},
      {"order ordId twice", order(R"({"order_id":"9"})"), "duplicate field `order_id`"},
  };
  // An element's "code" is no key of OKX's: its sCode stands.
  EXPECT_EQ(json::from_str<okm::CancelOrderResult>(R"({"ordId":"1","clOrdId":"","sCode":"51400","sMsg":"","code":"0"})")
                ->code,
            "51400");
  for (const auto& c : cases) {
    if (!c.error) {
      EXPECT_TRUE(c.read) << c.what << ": " << c.read.error().message;
    } else {
      ASSERT_FALSE(c.read) << c.what;
      EXPECT_NE(c.read.error().message.find(c.error), std::string::npos) << c.what << ": " << c.read.error().message;
    }
  }
  // A level is four number texts.
  EXPECT_EQ(json::from_str<okm::Level>(R"(["0.5","12","0","3"])").value(), (okm::Level{0.5, 12, 0, 3}));
  // A bare number is refused even though the same value as text was read just above.
  EXPECT_FALSE(json::from_str<okm::Level>(R"([0.5,"12","0","3"])"));
  // The third element must be a whole number: 0 reads, 0.5 does not.
  EXPECT_FALSE(json::from_str<okm::Level>(R"(["0.5","12","0.5","3"])"));
  EXPECT_EQ(json::from_str<okm::Level>(R"(["0.5","12","0"])").error().message,
            "invalid length 3, expected tuple struct Level with 4 elements");
}

TEST(OkxRecords, AnUnreadableRowIsSkippedNotTheList) {
  // Has to exist before the read below, because a dropped row leaves its reason in the log and not
  // in the result.
  qz_core::testkit::LogCapture logs;
  // One open order lacks its id: that order is left out, the others stay.
  auto v = *json::parse(data_file("orders_pending.json"));
  auto& rows = v.find("data")->as_array();
  // The row is copied before anything is removed from it. The list grows from one row to three,
  // with ids 2 and 3 given to the copies, and only then does row 0 lose its ordId. Removing the id
  // first would leave the copies without the member that the next lines write to.
  rows.push_back(rows[0]);
  (*rows[1].find("ordId")) = "2";
  rows.push_back(rows[1]);  // a row without the fields no conversion reads still reads
  (*rows[2].find("ordId")) = "3";
  std::erase_if(rows[2].as_object(), [](const auto& m) {
    return m.first == "cTime" || m.first == "reduceOnly" || m.first == "cancelSource" ||
           m.first == "cancelSourceReason" || m.first == "quickMgnType";
  });
  std::erase_if(rows[0].as_object(), [](const auto& m) { return m.first == "ordId"; });
  auto orders = json::read<okm::Response<okm::GetOrderResult>>(v);
  ASSERT_TRUE(orders) << orders.error().message;
  // Three rows went in and the one without an id was dropped; the other two keep their order.
  ASSERT_EQ(orders->result.size(), 2u);
  EXPECT_EQ(orders->result[0].order_id, "2");
  EXPECT_EQ(orders->result[1].order_id, "3");
  EXPECT_FALSE(orders->result[1].reduce_only);
  EXPECT_NE(logs.all_text().find("missing field `order_id`"), std::string::npos) << logs.all_text();

  // The same in a balance: one currency row.
  auto b = *json::parse(data_file("account_balance.json"));
  auto& details = b.find("data")->as_array()[0].find("details")->as_array();
  // Two currency rows go in, the second with a blank cash balance, and one is left. Here a blank
  // number is enough to drop the row.
  details.push_back(details[0]);
  (*details[1].find("cashBal")) = "";
  auto balance = json::read<okm::Response<okm::GetBalanceResult>>(b);
  ASSERT_TRUE(balance) << balance.error().message;
  EXPECT_EQ(balance->result.at(0).details.size(), 1u);

  // The instrument list is read whole: a broken row fails it.
  auto i = *json::parse(data_file("instruments_swap.json"));
  // Only the first of the three instruments is damaged, yet the read gives an error and no partial
  // list.
  std::erase_if(i.find("data")->as_array()[0].as_object(), [](const auto& m) { return m.first == "instId"; });
  auto instruments = json::read<okm::Response<okm::SymbolInfoResult>>(i);
  ASSERT_FALSE(instruments);
  EXPECT_EQ(instruments.error().message, "missing field `instrument_id`");
}

TEST(OkxRecords, CachedInstrumentListReadsBackEqual) {
  auto reply = read_file<okm::SymbolInfoResult>("instruments_swap.json");
  // Writing uses the record's own names and puts numbers in quotes, so the text differs from what
  // OKX sent even though it reads back to equal records.
  const auto text = json::to_string(reply);
  EXPECT_TRUE(text.starts_with(
      R"({"ret_code":"0","ret_msg":"","result":[{"instrument_type":"SWAP","instrument_id":"BTC-USD-SWAP")"))
      << text;
  EXPECT_NE(text.find(R"("contract_value":"100","contract_multiplier":"1")"), std::string::npos);
  EXPECT_EQ(text.find("instId"), std::string::npos);
  EXPECT_EQ(text.find("auctionEndTime"), std::string::npos);  // keys outside the record are not kept
  EXPECT_EQ(text.find(' '), std::string::npos);
  auto back = json::from_str<okm::Response<okm::SymbolInfoResult>>(text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->result, reply.result);
  // Writing the re-read list must give the same text again, so repeated saving and loading does
  // not drift.
  EXPECT_EQ(json::to_string(*back), text);

  okm::Response<okm::SymbolInfoResult> tiny;
  tiny.result.push_back(reply.result[0]);
  // A small step must be written out as 0.0000001 and not in exponent form such as 1e-07.
  tiny.result[0].tick_size = 1e-7;
  EXPECT_NE(json::to_string(tiny).find(R"("tick_size":"0.0000001")"), std::string::npos);

  // Numbers a product leaves empty are written as null and read back absent.
  for (const char* file : {"instruments_spot_2.json", "instruments_option_btc-usd.json"}) {
    // Compares against the list read from OKX's text, so an absent number that came back as 0
    // would fail the equality below.
    auto list = read_file<okm::SymbolInfoResult>(file);
    const auto written = json::to_string(list);
    auto again = json::from_str<okm::Response<okm::SymbolInfoResult>>(written);
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(again->result, list.result) << file;
  }
  EXPECT_NE(json::to_string(read_file<okm::SymbolInfoResult>("instruments_spot.json")).find(R"("contract_value":null)"),
            std::string::npos);
}

}  // namespace
