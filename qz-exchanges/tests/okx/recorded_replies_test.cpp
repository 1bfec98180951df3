// Every OKX sample in tests/data/okx (copied as sent from the venue's replies and pushes, or
// from its documentation) through the reader and conversion the clients use, or the reason the
// system does not read it. A sample added to the folder without a row here fails the test.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "qz-core/src/client/ws/messages.hpp"
#include "qz-core/src/utils/json.hpp"
#include "qz-exchanges/tests/recorded_samples.hpp"
#include "qz-exchanges/src/okx/error.hpp"
#include "qz-exchanges/src/okx/ws/message_builder.hpp"
#include "qz-exchanges/src/okx/records.hpp"
#include "qz-exchanges/src/okx/ws/records.hpp"
#include "qz-exchanges/tests/okx/fake_okx.hpp"

namespace {

namespace json = qz_core::utils::json;
namespace ent = qz_core::domain::exchanges::entities;
namespace okm = qz_exchanges::okx::records;
namespace wm = qz_exchanges::okx::ws::records;
using Kind = qz_core::domain::exchanges::common::ExchangeErrorType::Kind;
using qz_core::client::ws::messages::ReplyVerdict;
using qz_core::client::ws::transport::Frame;

using recorded_samples::Check;
using recorded_samples::Row;

// T appears only in the return type, so it can't be deduced and each caller names it, as in
// read<okm::CreateOrderResult>(text). The result holds either the record or an error, so callers
// test it before they dereference it.
template <class T>
json::Result<T> read(const std::string& text) {
  return json::from_str<T>(text);
}
// Turns a read result into the string that a check returns: empty means the sample passed, and
// anything else is the failure message. The value that was read is thrown away, so this suits
// checks that only ask whether the text reads.
template <class T>
std::string error_of(const json::Result<T>& r) {
  return r ? std::string() : r.error().display();
}

// The OKX envelope with rows of T, every row read (none left out).
template <class T>
Check rows() {
  // The lambda captures nothing, because T is fixed when the template is instantiated. The text is
  // parsed once, and the same document is then read as typed records and counted raw, which makes
  // the two counts comparable.
  return [](const std::string& text) -> std::string {
    auto doc = json::parse(text);
    if (!doc) return doc.error().display();
    auto reply = json::read<okm::Response<T>>(*doc);
    if (!reply) return reply.error().display();
    // Compares the raw array with the typed rows, since a successful read alone would not show
    // that a row had been dropped. With 3 elements in "data" and 2 in result, the check fails; an
    // empty array passes as 0 against 0. When "data" is absent or is not an array, the count is
    // skipped and the read above decides alone.
    const auto* data = doc->find("data");
    if (data && data->is_array() && data->as_array().size() != reply->result.size()) return "a row was left out";
    return "";
  };
}

// The members of "data" each read as T (a push or an operation reply whose rows have the shape
// of a record the REST clients read).
template <class T>
Check data_rows() {
  // Goes around the Response envelope and reads the elements of "data" directly, so the other
  // top-level members of a push or an operation reply have no effect on the outcome.
  return [](const std::string& text) -> std::string {
    auto doc = json::parse(text);
    if (!doc) return doc.error().display();
    const auto* data = doc->find("data");
    // An empty array has to fail here, unlike in rows(): the loop below would run zero times and
    // the sample would pass without a single record having been read.
    if (!data || !data->is_array() || data->as_array().empty()) return "no rows";
    // Stops at the first row that does not read and returns that row's error, so later rows go
    // unreported until it is dealt with.
    for (const auto& row : data->as_array())
      if (auto r = json::read<T>(row); !r) return r.error().display();
    return "";
  };
}

// An error body: the kind and code the OKX table gives it.
Check refusal(Kind kind, std::optional<std::int64_t> code) {
  // Kind and code are captured by value because the returned function is stored in the table and
  // runs long after this call has ended.
  return [kind, code](const std::string& text) -> std::string {
    auto e = qz_exchanges::okx::error::check_body(text);
    if (!e) return "not an error";
    // Both parts must match. With refusal(Kind::RateLimit, 50011), a body mapped to RateLimit
    // under another code fails, and so does code 50011 mapped to another kind. The message shows
    // the mapping that was actually found.
    if (e->error_type.kind != kind || e->code != code) return "mapped to " + e->display();
    return "";
  };
}

// A frame of the private stream: the login or subscription verdict it gets.
qz_exchanges::okx::ws::message_builder::MessageBuilderOkx verdict_builder() {
  // A new builder is made for each call, so no state can pass from one sample to the next.
  return {"key", "secret", "phrase", "wss://ws.okx.com:8443/ws/v5/private", qz_exchanges::okx::API::LinearContract};
}
Check login(ReplyVerdict verdict) {
  return [verdict](const std::string& text) -> std::string {
    return verdict_builder().login_verdict(Frame::text(text)) == verdict ? "" : "another login verdict";
  };
}
Check subscription(ReplyVerdict verdict) {
  return [verdict](const std::string& text) -> std::string {
    // The verdict is asked on behalf of this one subscription: channel "positions" with instType
    // SWAP. The expectations in the table depend on it, which is why replies about the orders,
    // instruments and status channels are listed as unrelated. Changing the channel or the
    // argument here means going through every subscription row again.
    const qz_core::client::ws::messages::SubscriptionMessage positions{"positions", {}, {{"instType", "SWAP"}}};
    return verdict_builder().subscription_verdict(positions, Frame::text(text), true) == verdict
               ? ""
               : "another subscription verdict";
  };
}

// Instruments of a kind: every row reads and the usable ones convert.
Check instruments(ent::Exchange kind) {
  // There are two separate ways to fail before the count is looked at: the envelope may not read,
  // or the conversion as a whole may return an error. The kind is passed on to the conversion, so
  // the table must pair each sample with its own market.
  return [kind](const std::string& text) -> std::string {
    auto reply = read<okm::Response<okm::SymbolInfoResult>>(text);
    if (!reply) return reply.error().display();
    auto unified = okm::into_unified(*reply, kind);
    if (!unified) return unified.error().display();
    // Only an empty outcome fails. If 5 rows read and 3 convert, the sample passes, because rows
    // that can't be used may be dropped; 0 converted fails.
    return unified->empty() ? "no instrument converts" : "";
  };
}

// Open orders: every row reads and converts.
std::string open_orders(const std::string& text) {
  auto reply = read<okm::Response<okm::GetOrderResult>>(text);
  if (!reply) return reply.error().display();
  // This overload returns the orders themselves and not a result with an error, so a shorter list
  // is the only sign that an order was dropped. An empty reply passes as 0 against 0, which
  // orders_pending_empty.json relies on.
  auto orders = okm::into_unified(*reply, ent::Exchange::OkxLinear, true);
  return orders.size() == reply->result.size() ? "" : "an order did not convert";
}

// The rows of a position push or of a REST position reply: each reads as the stream's record.
std::string position_rows(const std::string& text) {
  auto doc = json::parse(text);
  if (!doc) return doc.error().display();
  for (const auto& row : doc->find("data")->as_array()) {
    // Each row must read as both records, whatever instrument it describes, so a field made
    // mandatory in either one can fail all the position samples that use this check.
    if (auto r = json::read<wm::Position>(row); !r) return r.error().display();
    if (auto r = json::read<wm::OptionPosition>(row); !r) return r.error().display();
  }
  return "";
}

// Maps a sample's bare file name to its row: a check and, where the system does not use the sample
// as such, a sentence saying why. Keys must be unique, as a name listed twice would silently keep
// just one of its rows.
const std::map<std::string, Row>& samples() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const std::map<std::string, Row> table = {
      {"account_balance.json", {rows<okm::GetBalanceResult>()}},
      {"account_positions.json",
       {position_rows, "the OKX REST clients offer no open positions; the rows read as the position stream's record"}},
      {"account_positions_inverse_cross.json",
       {position_rows, "the OKX REST clients offer no open positions; the rows read as the position stream's record"}},
      {"account_positions_linear_swap.json",
       {position_rows, "the OKX REST clients offer no open positions; the rows read as the position stream's record"}},
      {"error_50011_too_many_requests.json", {refusal(Kind::RateLimit, 50011)}},
      {"error_50102_timestamp_expired.json", {refusal(Kind::Authentication, 50102)}},
      {"error_50102_timestamp_expired_demo.json", {refusal(Kind::Authentication, 50102)}},
      {"error_50111_invalid_access_key.json", {refusal(Kind::Authentication, 50111)}},
      {"error_50113_invalid_sign_2021_numeric.json", {refusal(Kind::Authentication, 50113)}},
      {"error_50119_api_key_doesnt_exist.json", {refusal(Kind::Authentication, 50119)}},
      {"error_51000_parameter_instId.json", {refusal(Kind::InvalidOrder, 51000)}},
      // Code 1 with per-order verdicts: no error of the call; the order reads and is refused.
      {"error_code1_sCode51000_ordId.json",
       {[](const std::string& text) -> std::string {
          // Comes first because the two levels of refusal must stay apart: the body must not count
          // as a failed call, and only then is the single order inside it expected to be refused.
          if (qz_exchanges::okx::error::check_body(text)) return "an error of the whole call";
          auto reply = read<okm::Response<okm::CreateOrderResult>>(text);
          if (!reply) return reply.error().display();
          auto order = okm::single_order(*reply, "place_order", ent::Exchange::OkxLinear);
          // The sense is reversed here: an order that comes back is the failure, and an error from
          // single_order is the pass.
          return order ? "accepted" : "";
        }}},
      {"error_sCode51000_algo_place.json",
       {[](const std::string& text) {
          // Also reversed: the sample passes when the read fails. Both branches are spelled as
          // std::string so that the lambda's deduced return type is a string and not a pointer to
          // characters.
          return read<okm::Response<okm::CreateOrderResult>>(text) ? std::string("reads as an order acknowledgement")
                                                                   : std::string();
        },
        "the system places no algo orders; the reply names no \"ordId\" and does not read as an order "
        "acknowledgement"}},
      {"instruments_option_btc-usd.json", {instruments(ent::Exchange::OkxOption)}},
      {"instruments_spot.json", {instruments(ent::Exchange::OkxSpot)}},
      {"instruments_spot_2.json", {instruments(ent::Exchange::OkxSpot)}},
      {"instruments_swap.json", {instruments(ent::Exchange::OkxLinear)}},
      {"market_books.json", {rows<okm::OrderBookSnapShotData>()}},
      {"market_books_spot.json", {rows<okm::OrderBookSnapShotData>()}},
      {"orders_pending.json", {open_orders}},
      {"orders_pending_2.json", {open_orders}},
      {"orders_pending_empty.json", {open_orders}},
      {"public_funding_rate.json", {rows<okm::FundingRateData>()}},
      {"public_interest_rate_loan_quota.json", {rows<okm::BorrowInfo>()}},
      {"public_mark_price.json", {rows<okm::MarkPriceData>()}},
      {"trade_amend_batch_orders.json", {rows<okm::ReplaceBatchOrderResult>()}},
      {"trade_amend_order.json", {rows<okm::ReplaceOrderResult>()}},
      {"trade_batch_orders.json", {rows<okm::CreateBatchOrderResult>()}},
      {"trade_cancel_batch_orders.json", {rows<okm::CancelBatchOrderResult>()}},
      {"trade_cancel_batch_orders_code0.json", {rows<okm::CancelBatchOrderResult>()}},
      {"trade_cancel_order.json", {rows<okm::CancelOrderResult>()}},
      {"trade_order_place.json", {rows<okm::CreateOrderResult>()}},
      {"trade_order_place_2.json", {rows<okm::CreateOrderResult>()}},
      {"trade_order_place_element.json",
       {[](const std::string& text) { return error_of(read<okm::CreateOrderResult>(text)); }}},
      // The private stream's frames.
      {"ws_channel_conn_count.json", {subscription(ReplyVerdict::unrelated())}},
      {"ws_error_60014_requests_too_frequent.json",
       {subscription(ReplyVerdict::refused("Requests too frequent (code 60014)"))}},
      {"ws_funding_rate_push.json",
       {data_rows<okm::FundingRateData>(),
        "the system reads funding rates over REST; the push's rows read as the REST funding-rate record"}},
      {"ws_login_reply.json", {login(ReplyVerdict::confirmed())}},
      {"ws_login_reply_success_2.json", {login(ReplyVerdict::confirmed())}},
      {"ws_notice_64008.json", {subscription(ReplyVerdict::unrelated())}},
      {"ws_op_amend_order_reply.json",
       {data_rows<okm::ReplaceOrderResult>(),
        "orders are amended over REST; the reply's rows read as the REST amendment acknowledgement"}},
      {"ws_op_cancel_order_reply.json",
       {data_rows<okm::CancelOrderResult>(),
        "orders are cancelled over REST; the reply's rows read as the REST cancellation acknowledgement"}},
      {"ws_op_order_reply_failure_51016.json",
       {data_rows<okm::CreateOrderResult>(),
        "orders are placed over REST; the reply's rows read as the REST placement acknowledgement"}},
      {"ws_op_order_reply_success.json",
       {data_rows<okm::CreateOrderResult>(),
        "orders are placed over REST; the reply's rows read as the REST placement acknowledgement"}},
      {"ws_orders_push.json",
       {data_rows<okm::GetOrderResult>(), "the system has no OKX order stream; the rows read as open orders"}},
      {"ws_orders_push_futures.json",
       {data_rows<okm::GetOrderResult>(), "the system has no OKX order stream; the rows read as open orders"}},
      {"ws_orders_push_option.json",
       {data_rows<okm::GetOrderResult>(), "the system has no OKX order stream; the rows read as open orders"}},
      {"ws_orders_push_spot.json",
       {data_rows<okm::GetOrderResult>(), "the system has no OKX order stream; the rows read as open orders"}},
      {"ws_orders_push_swap.json",
       {data_rows<okm::GetOrderResult>(), "the system has no OKX order stream; the rows read as open orders"}},
      {"ws_positions_push.json",
       {[](const std::string& text) {
          auto push = read<wm::PrivateWsResponse<wm::Position>>(text);
          if (!push) return push.error().display();
          // The expected count is fixed at one row, so a replacement sample with two positions
          // would fail here even if both were read.
          return push->data.size() == 1 ? std::string() : std::string("a row was left out");
        }}},
      {"ws_subscribe_error_60018.json",
       {subscription(ReplyVerdict::refused(
           "Wrong URL or channel:index-tickers, instId:NEAR-USDT-SWAP doesn't exist. Please use the correct URL, "
           "channel and parameters referring to API document. (code 60018)"))}},
      {"ws_subscribe_reply_instruments.json", {subscription(ReplyVerdict::unrelated())}},
      {"ws_subscribe_reply_orders.json", {subscription(ReplyVerdict::unrelated())}},
      {"ws_subscribe_reply_positions.json", {subscription(ReplyVerdict::unrelated())}},
      {"ws_subscribe_reply_status.json", {subscription(ReplyVerdict::unrelated())}},
  };
  return table;
}

TEST(OkxRecordedReplies, EverySampleReadsOrIsRefusedForAStatedReason) {
  // The folder is located from QZ_SOURCE_DIR and not from the directory the test is started in.
  recorded_samples::expect_every_sample_has_its_row(
      std::filesystem::path(QZ_SOURCE_DIR) / "qz-exchanges/tests/data/okx", samples());
}

}  // namespace
