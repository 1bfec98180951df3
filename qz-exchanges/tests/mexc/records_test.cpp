// The MEXC records read from the recorded replies and documentation samples, their
// conversions, the order bodies, and the error tables.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "qz-core/testkit/testkit.hpp"
#include "qz-exchanges/src/mexc/error.hpp"
#include "qz-exchanges/src/mexc/hosts.hpp"
#include "qz-exchanges/src/mexc/inverse/ws/public_/client.hpp"
#include "qz-exchanges/src/mexc/orders.hpp"
#include "qz-exchanges/src/mexc/records.hpp"
#include "qz-exchanges/src/mexc/spot/orders.hpp"
#include "qz-exchanges/src/mexc/spot/records.hpp"
#include "qz-exchanges/tests/mexc/fake_mexc.hpp"

namespace mexc_records_test {

using namespace mexc_test;

namespace ent = qz_core::domain::exchanges::entities;
namespace mxr = qz_exchanges::mexc::records;
namespace mxs = qz_exchanges::mexc::spot::records;
namespace orders = qz_exchanges::mexc::orders;
using Kind = qz_core::domain::exchanges::common::ExchangeErrorType::Kind;

// The two futures markets share one contract list and one row type, so the descriptor passed along
// decides which market's rules a row or an order gets. owns, into_unified and contract_order all
// take it.
const mxr::Contracts kLinear{ent::Exchange::MexcLinear, false};
const mxr::Contracts kInverse{ent::Exchange::MexcInverse, true};

// Gives the first row of the documented list, BTC_USDT, as the base that other tests copy and
// change. ASSERT macros need a void function, so a failed read is recorded with EXPECT and an
// empty row is returned.
mxr::SymbolInfoResult btc_contract() {
  auto list = json::from_str<mxr::ContractList>(data_file("contract_detail.docexample.json"));
  EXPECT_TRUE(list) << (list ? "" : list.error().display());
  return list ? list->data.front() : mxr::SymbolInfoResult{};
}

// Reads the list in two forms, the documentation's whole reply and the recorded rows wrapped in an
// envelope, then writes one back out and compares.
TEST(MexcRecords, ContractListsOfBothRecordedShapesReadAndRoundTrip) {
  auto doc = json::from_str<mxr::ContractList>(data_file("contract_detail.docexample.json"));
  auto recorded = json::from_str<mxr::ContractList>(recorded_contract_list());
  ASSERT_TRUE(doc && recorded);
  ASSERT_EQ(recorded->data.size(), 3u);
  // The size check above must stay an ASSERT, since this index is read without another check.
  const auto& trx = recorded->data[2];
  EXPECT_EQ(trx.symbol, "TRX_USDT");
  EXPECT_EQ(trx.contract_size, 10);
  // Exact equality holds only if the decimal text is read to the nearest double, the same one the
  // literal gives.
  EXPECT_EQ(trx.price_unit, 0.00001);
  EXPECT_EQ(trx.api_allowed, false);
  // The cached text reads back to the same list.
  auto cached = json::from_str<mxr::ContractList>(json::to_string(*recorded));
  ASSERT_TRUE(cached);
  // Compares whole records, so a field that the writer drops or the reader changes shows up here
  // even if no line names it.
  EXPECT_EQ(*cached, *recorded);
}

// The one contract list holds both futures markets; a row belongs to the market its settle
// coin names.
TEST(MexcRecords, EachContractBelongsToTheMarketOfItsSettleCoin) {
  auto list = json::from_str<mxr::ContractList>(two_market_contract_list());
  ASSERT_TRUE(list) << list.error().display();
  struct Case {
    std::string symbol, quote;
    std::optional<std::string> settle;
    bool linear;
  };
  // The settle coin decides when there is one. Without it the quote decides: ETH_USD goes to the
  // inverse market, ETH_USDT to the linear one.
  const Case cases[] = {
      {"BTC_USDT", "USDT", "USDT", true},  // settled in its quote
      {"BTC_USDC", "USDC", "USDC", true},
      {"BTC_USD", "USD", "BTC", false},  // settled in its base coin
      {"ETH_USD", "USD", std::nullopt, false},  // no settle coin: quoted in USD
      {"ETH_USDT", "USDT", std::nullopt, true},
  };
  for (const auto& c : cases) {
    // A copy for each case, so that no change leaks into the next one and the list is still whole
    // for the checks after the loop.
    auto row = list->data.front();
    row.symbol = c.symbol;
    row.quote_asset = c.quote;
    row.settle_coin = c.settle;
    // Both markets are asked about the same row: exactly one may own it, or a contract would be
    // listed twice or not at all.
    EXPECT_EQ(mxr::owns(kLinear, row), c.linear) << c.symbol;
    EXPECT_EQ(mxr::owns(kInverse, row), !c.linear) << c.symbol;
  }
  // The coin-settled row of the fake's list is the inverse market's; a cached list keeps it.
  ASSERT_EQ(list->data.size(), 3u);
  // The fake inserts its coin-settled row behind the first one, hence index 1.
  EXPECT_EQ(list->data[1].symbol, "BTC_USD");
  EXPECT_TRUE(mxr::owns(kInverse, list->data[1]));
  auto cached = json::from_str<mxr::ContractList>(json::to_string(*list));
  ASSERT_TRUE(cached);
  // The settle coin is compared itself. A BTC_USD row that had lost it would still be taken for
  // inverse by its USD quote, so asking owns would not reveal the loss.
  EXPECT_EQ(cached->data[1].settle_coin, "BTC");
}

// Checks the endpoint table for each interface, then builds a stream client from one of its rows
// without connecting it.
TEST(MexcHosts, RestAndStreamRowsAndTheDataOnlyStreamClient) {
  namespace mexc = qz_exchanges::mexc;
  using mexc::API;
  using mexc::EndpointKind;
  const auto main = ent::Environment::Mainnet;
  EXPECT_EQ(mexc::base_url(API::LinearContract, main, EndpointKind::Rest).value(), "api.mexc.com");
  EXPECT_EQ(mexc::base_url(API::InverseContract, main, EndpointKind::Rest).value(), "api.mexc.com");
  EXPECT_EQ(mexc::base_url(API::Spot, main, EndpointKind::Rest).value(), "api.mexc.com");
  for (auto kind : {EndpointKind::WebsocketPublic, EndpointKind::WebsocketPrivate}) {
    EXPECT_EQ(mexc::base_url(API::LinearContract, main, kind).value(), "api.mexc.com/ws");
    EXPECT_EQ(mexc::base_url(API::InverseContract, main, kind).value(), "api.mexc.com/ws");
    EXPECT_EQ(mexc::base_url(API::Spot, main, kind).value(), "wbs-api.mexc.com/ws");
    // Demo has no endpoint, and the lookup must say so with an error and not fall back to a
    // mainnet address.
    EXPECT_FALSE(mexc::base_url(API::Spot, ent::Environment::Demo, kind));
  }
  // Linear and inverse read the same contract list, so they share one cache entry. Different keys
  // would store the same reply twice.
  EXPECT_EQ(mexc::get_cache_key(API::LinearContract, main, EndpointKind::Rest, "symbol_info").value(),
            mexc::get_cache_key(API::InverseContract, main, EndpointKind::Rest, "symbol_info").value());

  using Stream = qz_exchanges::mexc::inverse::ws::public_::client::Client;
  // The lookup's result goes in unopened, error or not, so the caller needs no check of its own
  // before building the client.
  auto stream =
      Stream::at("mexc-inverse_contract", mexc::base_url(API::InverseContract, main, EndpointKind::WebsocketPublic));
  ASSERT_TRUE(stream) << stream.error().display();
  EXPECT_EQ(stream->client_id(), "mexc-inverse_contract");
  // The table holds host and path only; the scheme is added when the client is built.
  EXPECT_EQ(stream->endpoint(), "wss://api.mexc.com/ws");
  EXPECT_EQ(stream->debug(), R"(Client { endpoint: "wss://api.mexc.com/ws" })");
  auto demo =
      Stream::at("x", mexc::base_url(API::InverseContract, ent::Environment::Demo, EndpointKind::WebsocketPublic));
  // Same call with a failed lookup: the result is an error that names the unsupported environment,
  // not a client without an address.
  ASSERT_FALSE(demo);
  EXPECT_EQ(demo.error().display(), "not implemented: Demo environment is not supported on MEXC");
}

TEST(MexcRecords, AContractWithoutAPositiveSizeIsAnErrorNotACount) {
  auto row = btc_contract();
  // Each value gets past a simpler check: infinity is greater than 0, and NaN compares false with
  // everything, so a test for "size <= 0" alone would let both through.
  for (double size : {std::numeric_limits<double>::infinity(), std::nan(""), 0.0, -1.0}) {
    row.contract_size = size;
    auto info = mxr::into_unified(row, kLinear);
    ASSERT_FALSE(info);
    EXPECT_TRUE(info.error().display().starts_with("The contract size of BTC_USDT is not a positive number"));
  }
}

// A position row is the leg its positionType names, also once its holdVol is 0: a closed short
// leaves the long as it is. Its quantity is the contracts times their size as decimals (3 of
// 0.0001 are 0.0003, not the 0.00030000000000000003 of a product of doubles).
TEST(MexcRecords, AClosedPositionIsTheLegItsTypeNames) {
  const auto contract = btc_contract();
  const auto info = mxr::into_unified(contract, kLinear);
  ASSERT_TRUE(info) << info.error().display();
  struct Case {
    int type;
    double hold_vol;
    ent::PositionSide side;
    double quantity;
  } cases[] = {
      {1, 3, ent::PositionSide::HedgeLong, 0.0003},
      {2, 7, ent::PositionSide::HedgeShort, 0.0007},
      {1, 0, ent::PositionSide::HedgeLong, 0.0},
      {2, 0, ent::PositionSide::HedgeShort, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.hold_vol));
    // std::to_string writes a double with six decimals, so 3 contracts arrive as 3.000000 and the
    // reader must accept a whole count in that form.
    auto row = json::from_str<mxr::PositionRisk>(
        R"({"positionId":1,"symbol":"BTC_USDT","positionType":)" + std::to_string(c.type) +
        R"(,"openType":2,"state":3,"holdVol":)" + std::to_string(c.hold_vol) +
        R"(,"holdAvgPrice":100,"realised":0,"leverage":5})");
    ASSERT_TRUE(row) << row.error().display();
    // The contract row goes in beside the unified info because the quantity is worked out from its
    // size: 7 contracts of 0.0001 make 0.0007.
    auto p = mxr::into_unified(*row, *info, contract, kLinear);
    ASSERT_TRUE(p) << p.error().display();
    EXPECT_EQ(p->position_side, c.side);
    // Compared exactly on purpose: a tolerance would hide the binary rounding error that the
    // decimal product avoids.
    EXPECT_EQ(p->quantity, c.quantity);
  }
}

TEST(MexcRecords, PositionSidesReadFromTheirExactTexts) {
  // The texts are case-sensitive. A side may also come as an object whose single key is the
  // variant name with a null value; numbers and the empty text are refused.
  struct Case {
    const char* json;
    std::optional<mxr::EventPositionSide> side;  // none: refused
  } cases[] = {
      {R"("BOTH")", mxr::EventPositionSide::Both},
      {R"("LONG")", mxr::EventPositionSide::Long},
      {R"("SHORT")", mxr::EventPositionSide::Short},
      {R"({"SHORT": null})", mxr::EventPositionSide::Short},
      {R"("long")", std::nullopt},
      {R"("")", std::nullopt},
      {"1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto side = json::from_str<mxr::EventPositionSide>(c.json);
    if (c.side) {
      ASSERT_TRUE(side) << side.error().display();
      EXPECT_EQ(*side, *c.side);
    } else {
      EXPECT_FALSE(side);
    }
  }
  auto unknown = json::from_str<mxr::EventPositionSide>(R"("long")");
  ASSERT_FALSE(unknown);
  // Looks for the part that names the bad text and the accepted ones, so the error may carry
  // further context around it.
  EXPECT_NE(unknown.error().display().find("unknown variant `long`, expected one of `BOTH`, `LONG`, `SHORT`"),
            std::string::npos)
      << unknown.error().display();
}

// Order ids are kept as text. They exceed 2^53, beyond which a double can no longer hold every
// whole number.
TEST(MexcRecords, OrderIdsKeepEveryDigit) {
  auto bare = json::from_str<mxr::Response<mxr::CreateOrderResult>>(data_file("contract_order_submit.vendordoc.json"));
  auto object =
      json::from_str<mxr::Response<mxr::CreateOrderResult>>(data_file("contract_order_create.docexample.json"));
  ASSERT_TRUE(bare && object);
  EXPECT_EQ(bare->data.order_id, "102057569836905984");
  EXPECT_EQ(object->data.order_id, "739113577038255616");
  EXPECT_EQ(object->data.ts, 1761888808839u);
  auto cancel = json::from_str<mxr::Response<std::vector<mxr::CancelOrderResult>>>(
      data_file("contract_order_cancel.vendordoc.json"));
  ASSERT_TRUE(cancel);
  // Read through a double this id would end in 952, because doubles of this size lie 16 apart, and
  // a later cancel would name another order.
  EXPECT_EQ(cancel->data[0].order_id, "101716841474621953");
  // The refusal belongs to this one id, so it sits in the entry and not in the envelope. The
  // contract error table maps 2040 to OrderNotFound.
  EXPECT_EQ(cancel->data[0].error_code, 2040);
  // The value would be the whole number 1500, but an id must be plain digits, since its text is
  // sent back as it stands.
  EXPECT_FALSE(json::from_str<mxr::CreateOrderResult>("1.5e3"));
}

TEST(MexcRecords, SpotSamplesReadInTheirRealShapes) {
  // A symbol as the documentation shows it: no market-order bounds, no full name.
  auto doc_symbol = json::from_str<mxs::SymbolData>(data_file("spot_v3_exchange_info_symbol.vendordoc.json"));
  ASSERT_TRUE(doc_symbol) << doc_symbol.error().display();
  auto info = mxs::into_unified(*doc_symbol);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->min_amount, 5);          // the limit-order bound where no market bound is listed
  EXPECT_EQ(info->quantity_precision, 4);  // baseSizePrecision 0.0001
  // A step of 0: the base asset's precision.
  auto doc_info = json::from_str<mxs::SymbolInfoResult>(data_file("spot_v3_exchange_info.docexample.json"));
  ASSERT_TRUE(doc_info);
  auto brock = mxs::into_unified(doc_info->symbols.at(0));
  ASSERT_TRUE(brock);
  EXPECT_EQ(brock->quantity_precision, 2);
  EXPECT_EQ(brock->max_amount, 100000);
  // Changes a copy, with a step that has no count of decimals. A step of 0 is valid here, unlike a
  // contract size of 0, because the asset's precision stands in for it.
  auto broken = doc_info->symbols.at(0);
  broken.base_size_precision = std::numeric_limits<double>::infinity();
  ASSERT_FALSE(mxs::into_unified(broken));
  EXPECT_EQ(mxs::into_unified(broken).error().display(),
            "The quantity step of BROCKUSDT is not a number of zero or more: inf");

  for (const char* file : {"spot_v3_place_order.vendordoc.json", "spot_v3_place_order_ioc.recorded.json",
                           "spot_v3_place_order_fok.recorded.json"}) {
    auto placed = json::from_str<mxs::CreateOrderResult>(data_file(file));
    ASSERT_TRUE(placed) << file << ": " << placed.error().display();
    // The request is left at its defaults, so the order id checked below can only come from the
    // reply.
    auto unified = mxs::into_unified(*placed, ent::OrderRequest{});
    ASSERT_TRUE(unified) << file;
    EXPECT_EQ(unified->exchange_order_id.value, placed->order_id);
  }
  auto fok = *json::from_str<mxs::CreateOrderResult>(data_file("spot_v3_place_order_fok.recorded.json"));
  auto fok_order = mxs::into_unified(fok, ent::OrderRequest{});
  // A fill-or-kill order is unified as two facts: a limit order, with FOK as its time in force.
  EXPECT_EQ(fok_order->time_in_force, ent::TimeInForce::FOK);
  EXPECT_EQ(fok_order->order_type->kind, ent::OrderType::Kind::Limit);

  auto open = json::from_str<std::vector<mxs::GetOrderResult>>(data_file("spot_v3_open_orders.vendordoc.json"));
  ASSERT_TRUE(open);
  auto row = mxs::into_unified(open->front());
  ASSERT_TRUE(row);
  EXPECT_EQ(row->exchange_order_id.value, "1");
  EXPECT_EQ(row->client_order_id.value, "myOrder1");
  EXPECT_EQ(row->time_in_force, ent::TimeInForce::GTC);
  // Cancelling all orders answers with a list of the same record that a single cancellation
  // returns, so both go through one reader.
  auto cancelled =
      json::from_str<std::vector<mxs::CancelOrderResult>>(data_file("spot_v3_cancel_open_orders.vendordoc.json"));
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->size(), 2u);
}

// The documented cancellation reply in each state MEXC gives an order: cancelled, also a partly
// filled order whose rest is cancelled; filled; any other leaves the outcome open.
TEST(MexcRecords, ASpotCancellationsStateIsReadFromItsStatus) {
  const auto documented = *json::parse(data_file("spot_v3_cancel_order.vendordoc.json"));
  using State = ent::CancelState::Kind;
  const std::pair<const char*, State> cases[] = {{"CANCELED", State::Cancelled},
                                                 {"PARTIALLY_CANCELED", State::Cancelled},
                                                 {"FILLED", State::Filled},
                                                 {"NEW", State::Other},
                                                 {"PARTIALLY_FILLED", State::Other}};
  for (const auto& [status, state] : cases) {
    auto reply = documented;
    reply["status"] = json::Value(status);
    auto read = json::from_str<mxs::CancelOrderResult>(json::serialize(reply));
    ASSERT_TRUE(read) << status;
    EXPECT_EQ(mxs::cancel_state(*read).kind, state) << status;
    // The venue's own word is kept beside the state, so an outcome of Other still tells which
    // status was seen, as in status "NEW".
    EXPECT_EQ(mxs::cancel_state(*read).status, std::string("status \"") + status + "\"");
  }
}

TEST(MexcRecords, ContractVolumesCountContractsOfTheContractsUnit) {
  const auto btc = btc_contract();  // 0.0001 BTC a contract, 1 to 1000000 contracts
  struct Case {
    const mxr::Contracts* market;
    double quantity;
    bool reduce_only;
    ent::OrderSide side;
    std::string vol;
    int side_code;
  };
  // A linear quantity is in the base coin and is divided by the contract size, an inverse one
  // already counts contracts; both round down. So 0.00349 / 0.0001 = 34.9 gives 34, and 3.7 gives
  // 3. The side code joins direction and reduce_only: buy is 1, or 2 when reducing; sell is 3, or
  // 4 when reducing.
  const Case cases[] = {
      {&kLinear, 0.003, false, ent::OrderSide::Buy, "30", 1},  // 0.003 / 0.0001 in binary is 29.999...
      {&kLinear, 0.00349, true, ent::OrderSide::Buy, "34", 2},
      {&kInverse, 3.7, false, ent::OrderSide::Sell, "3", 3},
      {&kInverse, 5, true, ent::OrderSide::Sell, "5", 4},
  };
  for (const auto& c : cases) {
    ent::OrderRequest o;
    o.currency_pair = ent::CurrencyPair("BTC", "USDT");
    o.order_type = ent::OrderType::limit();
    o.side = c.side;
    o.reduce_only = c.reduce_only;
    o.quantity = c.quantity;
    o.price = 100;
    auto p = orders::contract_order(btc, o, *c.market);
    ASSERT_TRUE(p) << p.error().display();
    // Compares the number's text, so a volume written as 30.0 would fail although its value is the
    // same.
    EXPECT_EQ(p->body.find("vol")->number_text(), c.vol) << c.quantity;
    EXPECT_EQ(p->body.find("side")->number_text(), std::to_string(c.side_code));
  }
  ent::OrderRequest fok;
  fok.currency_pair = ent::CurrencyPair("BTC", "USDT");
  fok.order_type = ent::OrderType::limit();
  fok.time_in_force = ent::TimeInForce::FOK;
  fok.quantity = 1;
  fok.price = 10;
  // The time in force travels in the order's type field: a limit order with FOK is sent as type 4.
  EXPECT_EQ(orders::contract_order(btc, fok, kInverse)->body.find("type")->number_text(), "4");
  // The body carries ids as bare JSON numbers, so one with a letter in it is refused before
  // anything is built. The next check shows the valid form: no quotes, every digit kept.
  EXPECT_FALSE(orders::cancel_ids(ent::ExchangeOrderId("12a")));
  EXPECT_EQ(json::serialize(*orders::cancel_ids(ent::ExchangeOrderId("101716841474621953"))), "[101716841474621953]");
}

// check_contract_body returns a refusal or nothing. Nothing also covers text that is no envelope,
// such as an array or broken JSON, so an empty result does not prove that the reply is well
// formed.
TEST(MexcErrors, ContractEnvelopesAndSpotCodes) {
  using qz_exchanges::mexc::error::check_contract_body;
  EXPECT_FALSE(check_contract_body(data_file("contract_order_cancel_all.docexample.json")));
  EXPECT_FALSE(check_contract_body(data_file("contract_open_positions.vendordoc.json")));
  EXPECT_FALSE(check_contract_body("[1,2]"));
  EXPECT_FALSE(check_contract_body("not json"));
  auto refused = check_contract_body(data_file("contract_error_envelope.vendordoc.json"));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->code, 500);
  EXPECT_EQ(refused->message, "System internal error!");
  // A success flag of true does not settle it: a refusing code beside it still makes the reply a
  // refusal.
  auto coded = check_contract_body(R"({"success":true,"code":2041,"message":"order state cannot be cancelled"})");
  ASSERT_TRUE(coded);
  EXPECT_EQ(coded->error_type.kind, Kind::OrderCompleted);

  struct Case {
    std::int64_t code;
    Kind contract;
    Kind spot;
  };
  // The two interfaces number their errors separately, so a code must be looked up in the table of
  // the one that answered: 2040 is a missing order for contracts and unknown for spot. 602 means
  // the same in both.
  const Case cases[] = {
      {602, Kind::Authentication, Kind::Authentication}, {2040, Kind::OrderNotFound, Kind::Unknown},
      {2018, Kind::InsufficientFunds, Kind::Unknown},    {2011, Kind::InvalidOrder, Kind::Unknown},
      {10101, Kind::Unknown, Kind::InsufficientFunds},   {700001, Kind::Unknown, Kind::Authentication},
      {-2011, Kind::Unknown, Kind::OrderNotFound}};
  for (const auto& c : cases) {
    EXPECT_EQ(qz_exchanges::mexc::error::contract_kind(c.code), c.contract) << c.code;
    EXPECT_EQ(qz_exchanges::mexc::error::spot_kind(c.code), c.spot) << c.code;
  }
}

}  // namespace mexc_records_test
