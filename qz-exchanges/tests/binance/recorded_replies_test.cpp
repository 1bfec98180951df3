// Every Binance sample in tests/data/binance (copied as sent from the venue's replies and
// pushes, or from its documentation) through the reader and conversion the clients use, or the
// reason the system does not read it. A sample added to the folder without a row here fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "qz-core/src/utils/json.hpp"
#include "qz-exchanges/tests/recorded_samples.hpp"
#include "qz-exchanges/src/binance/error.hpp"
#include "qz-exchanges/src/binance/inverse/records.hpp"
#include "qz-exchanges/src/binance/linear/records.hpp"
#include "qz-exchanges/src/binance/records.hpp"
#include "qz-exchanges/src/binance/option/records.hpp"
#include "qz-exchanges/src/binance/ws/records.hpp"
#include "qz-exchanges/src/binance/spot/records.hpp"
#include "qz-exchanges/src/binance/spotmargin/records.hpp"
#include "qz-exchanges/tests/binance/samples.hpp"

namespace {

namespace json = qz_core::utils::json;
namespace ent = qz_core::domain::exchanges::entities;
namespace bm = qz_exchanges::binance::records;
namespace spot = qz_exchanges::binance::spot::records;
namespace margin = qz_exchanges::binance::spotmargin::records;
namespace usdm = qz_exchanges::binance::linear::records;
namespace coinm = qz_exchanges::binance::inverse::records;
namespace opt = qz_exchanges::binance::option::records;
namespace optws = qz_exchanges::binance::ws::records;
using Kind = qz_core::domain::exchanges::common::ExchangeErrorType::Kind;

using recorded_samples::Check;
using recorded_samples::Row;

// An empty string means the sample passed, and any other text is the failure shown for it; the
// checks below keep the same convention. The record itself is dropped, so this proves that the
// text reads as T, not that its values are right.
template <class T>
std::string reads(const std::string& text) {
  auto r = json::from_str<T>(text);
  return r ? std::string() : r.error().display();
}

// A list of outside rows: every row reads (none is left out).
template <class Row>
std::string all_rows(const std::string& text) {
  // The text is parsed once and its rows are then read one at a time, so the first bad row ends
  // the check with its own error. An empty list passes, since no row fails.
  auto doc = json::parse(text);
  if (!doc) return doc.error().display();
  if (!doc->is_array()) return "not a list";
  for (const auto& row : doc->as_array())
    if (auto r = json::read<Row>(row); !r) return r.error().display();
  return "";
}

// A JSON list (what a reply the system does not read is).
std::string a_list(const std::string& text) {
  // Text that is no JSON and JSON of another shape give the same answer. The && keeps is_array
  // from being asked of a failed parse; the elements are not looked at.
  auto doc = json::parse(text);
  return doc && doc->is_array() ? std::string() : std::string("not a list");
}

// An exchange information reply that reads and converts into symbol information.
template <class Info>
std::string symbols(const std::string& text) {
  auto info = json::from_str<Info>(text);
  if (!info) return info.error().display();
  // The lambda is called at once and picks the conversion by record type at compile time. The
  // branches not taken are discarded, so their calls need not compile for Info and the return type
  // comes from the taken branch alone. A type that is none of the three named ones goes to the
  // options conversion, so a further market needs its own branch above the else.
  auto unified = [&] {
    if constexpr (std::is_same_v<Info, spot::SymbolInfoResult>) return spot::into_unified(*info);
    else if constexpr (std::is_same_v<Info, usdm::SymbolInfoResult>) return usdm::into_unified(*info);
    else if constexpr (std::is_same_v<Info, coinm::SymbolInfoResult>) return coinm::into_unified(*info);
    else return opt::into_unified(*info);
  }();
  if (!unified) return unified.error().display();
  // A conversion can succeed and still yield no symbols, which the error test above would let
  // through, so an empty map counts as a failure too.
  return unified->empty() ? "no symbol converts" : "";
}

// An order reply that reads and converts into a unified order.
template <class R>
std::string order(const std::string& text) {
  auto r = json::from_str<R>(text);
  if (!r) return r.error().display();
  // The requires expression asks whether spot::into_unified takes this record as its single
  // argument. Where it does, the conversion runs and its result is thrown away, which shows that
  // it completes, not what it yields. Where it does not, the check ends with the successful read.
  if constexpr (requires { spot::into_unified(std::move(*r)); }) (void)spot::into_unified(std::move(*r));
  return "";
}

// An error body: the kind and code the Binance table gives it.
Check refusal(Kind kind, std::int64_t code) {
  // The kind and code are captured by value because the returned check is kept in the table and
  // runs after this call has ended.
  return [kind, code](const std::string& text) -> std::string {
    auto e = qz_exchanges::binance::error::check_body(text);
    if (!e) return "not an error";
    // Both parts must agree. The -2015 sample wants Kind::Authentication together with -2015; the
    // right code under another kind still fails, and the text then shows what the body was mapped
    // to.
    if (e->error_type.kind != kind || e->code != code) return "mapped to " + e->display();
    return "";
  };
}

// An options account push as the stream receives it: the frame, or its "data" member on a
// combined stream ({"stream": .., "data": ..}).
std::string option_push(const std::string& text) {
  auto doc = json::parse(text);
  if (!doc) return doc.error().display();
  // The pointer leads into doc or to doc itself, without a copy, so doc has to outlive the read
  // below. A frame without a "data" member is read whole.
  const json::Value* push = doc->is_object() && doc->find("data") ? doc->find("data") : &*doc;
  auto r = json::read<optws::AccountUpdate>(*push);
  return r ? std::string() : r.error().display();
}

// The user-data stream's key reply: a "listenKey" text of letters and digits.
std::string listen_key(const std::string& text) {
  auto doc = json::parse(text);
  // The order matters: each test makes the next one valid, from a parsed text to an object, to a
  // member that exists, to a member that is a string.
  if (!doc || !doc->is_object() || !doc->find("listenKey") || !doc->find("listenKey")->is_string()) return "no key";
  // isalnum is defined for unsigned char values and EOF, so the cast below is needed where char is
  // signed and a byte lies above 127.
  for (char c : doc->find("listenKey")->as_string())
    if (!std::isalnum(static_cast<unsigned char>(c))) return "a key with other characters";
  return "";
}

// A push of the user-data stream, told by its event name "e".
Check event(const char* name) {
  // The lambda keeps the pointer, not a copy of the name, so the argument must live as long as the
  // table; the rows below pass string literals, which do.
  return [name](const std::string& text) -> std::string {
    auto doc = json::parse(text);
    if (!doc || !doc->is_object() || !doc->find("e")) return "no event";
    return doc->find("e")->as_string() == name ? "" : "another event";
  };
}

const std::map<std::string, Row>& samples() {
  // Built on the first call and kept for the rest of the run, so the returned reference stays
  // valid. Keys are paths relative to the sample folder. A row holds a check and, where the system
  // does not read the sample, the reason in words. A map holds a key once, so a path listed twice
  // would leave one of its rows without effect.
  static const std::map<std::string, Row> table = {
      // COIN-M futures.
      {"coinm/account.json", {reads<coinm::GetBalanceResult>}},
      {"coinm/batchOrders_create_mixed_error.json", {reads<std::vector<bm::BatchEntry<coinm::CreateOrderResult>>>}},
      {"coinm/depth.json", {reads<bm::OrderBookSnapshot>}},
      {"coinm/exchangeInfo.json", {symbols<coinm::SymbolInfoResult>}},
      {"coinm/listenKey.json", {listen_key}},
      {"coinm/openOrders.json", {all_rows<coinm::GetOrderResult>}},
      {"coinm/order_cancel.json", {order<coinm::CancelOrderResult>}},
      {"coinm/order_create.json", {order<coinm::CreateOrderResult>}},
      {"coinm/positionRisk.json", {all_rows<bm::PositionRisk>}},
      {"coinm/premiumIndex.json", {all_rows<coinm::FundingRateData>}},
      // Error bodies.
      {"errors/invalid_key_-2015.json", {refusal(Kind::Authentication, -2015)}},
      {"errors/recv_window_-1021.json", {refusal(Kind::Unknown, -1021)}},
      // Spot margin.
      {"margin/account.json", {reads<margin::MarginAccountInfo>}},
      {"margin/allAssets.json", {all_rows<margin::MarginAssetInfo>}},
      {"margin/next_hourly_interest_rate.json", {all_rows<margin::HourlyInterestRate>}},
      {"margin/openOrders.json", {all_rows<margin::GetOrderResult>}},
      {"margin/order_create.json", {order<margin::CreateOrderResult>}},
      // Options.
      {"options/batchOrders.json", {reads<std::vector<bm::BatchEntry<opt::CreateOrderResult>>>}},
      {"options/exchangeInfo.json", {symbols<opt::SymbolInfoResult>}},
      {"options/listenKey.json", {listen_key}},
      {"options/marginAccount.json",
       {[](const std::string& text) { return reads<usdm::GetBalanceResult>(text).empty() ? "reads" : ""; },
        "the options client reads its balances from /eapi/v2/account; this reply of /eapi/v1/marginAccount has "
        "another shape (\"asset\", \"greek\")"}},
      {"options/order_cancel.vendordoc.json", {order<opt::CancelOrderResult>}},
      {"options/order_query.json", {order<opt::GetOrderResult>}},
      {"options/position.json", {all_rows<opt::PositionRisk>}},
      {"options/ws_ACCOUNT_UPDATE.json", {option_push}},
      // Another event of the options stream; it reads as the account push (which makes the stream
      // read the positions again).
      {"options/ws_BALANCE_POSITION_UPDATE.json", {option_push}},
      {"options/ws_listenKeyExpired.json",
       {event("listenKeyExpired"), "the user-data stream replaces the key when it expires"}},
      // Spot.
      {"spot/account_response.json",
       {[](const std::string& text) {
          // The result is turned round here: reading is the failure. If BalanceResultResponse came
          // to accept the account reply, this row would fail and its stated reason would have to
          // be looked at again.
          return json::from_str<spot::BalanceResultResponse>(text) ? std::string("reads") : std::string();
        },
        "spot balances come from /sapi/v1/capital/config/getall, not from the account reply"}},
      {"spot/cancel_open_orders_response.json",
       {a_list, "the cancellation of all open orders is told by the reply's status, its body unread"}},
      {"spot/cancel_order_response.json", {order<spot::CancelOrderResult>}},
      {"spot/capital_config_getall.json", {all_rows<spot::GetBalanceResult>}},
      {"spot/depth_response.json", {reads<bm::OrderBookSnapshot>}},
      {"spot/exchange_info.json", {symbols<spot::SymbolInfoResult>}},
      {"spot/exchange_info_small.json",
       {[](const std::string& text) {
          auto info = json::from_str<spot::SymbolInfoResult>(text);
          if (!info) return info.error().display();
          auto unified = spot::into_unified(*info);
          // The exact message is compared, so a conversion that fails for another cause and one
          // that succeeds both come out as "converts". The test of !unified stands first because
          // error() belongs to a failed result.
          return !unified && unified.error().display() == "Unable to find 'minQty' in SymbolFilters"
                     ? std::string()
                     : std::string("converts");
        },
        "a documentation example: it reads, but its one symbol lists no filters, and a symbol without LOT_SIZE "
        "fails the instrument list"}},
      {"spot/new_order_full_response.json", {order<spot::CreateOrderResult>}},
      {"spot/open_orders_response.json", {all_rows<spot::GetOrderResult>}},
      {"spot/order_response.json", {order<spot::GetOrderResult>}},
      // USD-M futures.
      {"usdm/account_info_v2.json", {reads<usdm::GetBalanceResult>}},
      {"usdm/account_v2.json", {reads<usdm::GetBalanceResult>}},
      {"usdm/balance.json",
       {a_list, "USD-M balances come from the account reply (/fapi/v2/account), not this list"}},
      {"usdm/batchOrders_create_mixed_error.json", {reads<std::vector<bm::BatchEntry<usdm::CreateOrderResult>>>}},
      {"usdm/batchOrders_modify_mixed_error.json", {reads<std::vector<bm::BatchEntry<usdm::ReplaceOrderResult>>>}},
      {"usdm/depth.json", {reads<bm::OrderBookSnapshot>}},
      {"usdm/exchange_info.json", {symbols<usdm::SymbolInfoResult>}},
      {"usdm/listenKey.json", {listen_key}},
      {"usdm/order_cancel.json", {order<usdm::CancelOrderResult>}},
      {"usdm/order_modify.json", {order<usdm::ReplaceOrderResult>}},
      {"usdm/order_response.json", {order<usdm::CreateOrderResult>}},
      {"usdm/position_risk.json", {all_rows<bm::PositionRisk>}},
      {"usdm/position_risk_hedge.json", {all_rows<bm::PositionRisk>}},
      {"usdm/position_risk_one_way.json", {all_rows<bm::PositionRisk>}},
      {"usdm/premium_index.json", {reads<usdm::FundingRateData>}},
      // Futures user-data pushes.
      {"user_data/account_update.json", {reads<bm::AccountUpdateEvent>}},
      {"user_data/account_update_bnfcr.json", {reads<bm::AccountUpdateEvent>}},
      {"user_data/listen_key_expired.json",
       {event("listenKeyExpired"), "the user-data stream replaces the key when it expires"}},
      {"user_data/order_update_calculated.json",
       {event("ORDER_TRADE_UPDATE"), "the system has no Binance order stream (orders are listed over REST)"}},
      {"user_data/order_update_new.json",
       {event("ORDER_TRADE_UPDATE"), "the system has no Binance order stream (orders are listed over REST)"}},
      {"user_data/order_update_trade.json",
       {event("ORDER_TRADE_UPDATE"), "the system has no Binance order stream (orders are listed over REST)"}},
      {"user_data/order_update_trade_partial.json",
       {event("ORDER_TRADE_UPDATE"), "the system has no Binance order stream (orders are listed over REST)"}},
  };
  return table;
}

TEST(BinanceRecordedReplies, EverySampleReadsOrIsRefusedForAStatedReason) {
  // One test covers the folder and the table together, so a new sample needs a row in samples(),
  // not a test of its own.
  recorded_samples::expect_every_sample_has_its_row(
      std::filesystem::path(QZ_SOURCE_DIR) / "qz-exchanges/tests/data/binance", samples());
}

}  // namespace
