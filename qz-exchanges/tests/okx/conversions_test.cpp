/*
 * Checks how OKX reply records turn into the unified instruments, quotas, orders, balances,
 * funding rates and books. Most tests follow one path: reply text, recorded or written inline, is
 * parsed into a typed `Response`, some rows are altered in memory to reach an edge case, and
 * `into_unified` or an acknowledgement reader is run on the result. Expected doubles are compared
 * exactly, so several are written as the same product or quotient the conversion should compute.
 * Bad instrument rows are expected to be dropped with a log line, while a bad funding rate, book
 * or single order must come back as an error.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qz-core/testkit/log_capture.hpp"
#include "qz-exchanges/src/okx/records.hpp"
#include "qz-exchanges/tests/okx/fake_okx.hpp"

namespace {

namespace okm = qz_exchanges::okx::records;
namespace ent = qz_core::domain::exchanges::entities;
namespace json = qz_core::utils::json;
using ent::Exchange;
using Kind = qz_core::domain::exchanges::common::ExchangeErrorType::Kind;
using okx_test::data_file;

// A reply record as an order response carries it: its JSON value with members in key order.
template <class T>
std::string orig_text(const T& record) {
  // Sorting the keys makes the text independent of the order in which `write` emits members, so
  // the tests can compare whole strings.
  return json::serialize(json::sort_keys(json::write(record)));
}

// The text must be a whole reply envelope with `code`, `msg` and `data`, not a bare record; the
// rows of `data` end up in `result`. The outcome of the parse is unwrapped unchecked, so this
// suits only text that is expected to parse.
template <class T>
okm::Response<T> read_text(const std::string& text) {
  return json::from_str<okm::Response<T>>(text).value();
}

// Builds a swap row in which some values are decoys. Base `B` and quote `Q` must not show up in a
// converted swap, whose pair comes from the settle and contract value currencies, and the limit
// size of 1e9 must lose to the market size. The contract multiplier of 1 leaves the contract value
// as the whole multiplier. The lot size stays unset, which a swap tolerates and a spot row does
// not.
okm::SymbolInfoResult swap_row(std::string id, double ct_val, double tick, double min_sz, double max_mkt) {
  okm::SymbolInfoResult r;
  r.instrument_id = std::move(id);
  r.settle_currency = "BTC";
  r.contract_value_currency = "USD";
  r.base_currency = "B";
  r.quote_currency = "Q";
  r.contract_value = ct_val;
  r.contract_multiplier = 1;
  r.tick_size = tick;
  r.min_size = min_sz;
  r.max_limit_size = 1e9;
  r.max_market_size = max_mkt;
  return r;
}

TEST(OkxConversions, InstrumentsPerKind) {
  okm::Response<okm::SymbolInfoResult> reply;
  reply.result.push_back(swap_row("X-SWAP", 100, 0.1, 1, 6000));
  struct Case {
    Exchange kind;
    const char* base;
    const char* quote;
    double max_qty;
    double min_qty;
  };
  // One row, read two ways. Inverse contracts are worth 100 USD each, so sizes are divided: 6000 /
  // 100 = 60 at most and 1 / 100 = 0.01 at least, with the settle currency as base. Linear
  // contracts hold 100 units of the base, so sizes are multiplied: 6000 * 100 = 600000 and 1 * 100
  // = 100, with the settle currency as quote.
  const Case cases[] = {
      {Exchange::OkxInverse, "BTC", "USD", 60, 0.01},
      {Exchange::OkxLinear, "USD", "BTC", 600000, 100},
  };
  for (const auto& c : cases) {
    auto map = okm::into_unified(reply, c.kind).value();
    const auto& info = map.at("X-SWAP");
    EXPECT_EQ(info.symbol, ent::CurrencyPair(c.base, c.quote));
    // A multiplier of 100 has no decimals, hence precision 0; the tick of 0.1 has one, hence price
    // precision 1 below.
    EXPECT_EQ(info.quantity_precision, 0);
    EXPECT_EQ(info.price_precision, 1);
    EXPECT_EQ(info.tick_size, 0.1);
    EXPECT_EQ(info.max_qty, c.max_qty);
    EXPECT_EQ(info.min_qty, c.min_qty);
    // The amount limit stays in contracts, so it is 6000 for both kinds, unlike the quantity
    // limits above.
    EXPECT_EQ(info.max_amount, 6000);
    EXPECT_EQ(info.min_amount, 1.0);
    EXPECT_EQ(info.quanto_multiplier, 100);
    EXPECT_FALSE(info.option_info);
    EXPECT_EQ(info.exchange, c.kind);
  }
  // An unsupported exchange is an error only once there is a row to convert: the empty reply on
  // the next statement yields an empty map for the same kind.
  EXPECT_EQ(okm::into_unified(reply, Exchange::BybitLinear).error().display(), "Unsupported exchange: BybitLinear");
  EXPECT_TRUE(okm::into_unified(okm::Response<okm::SymbolInfoResult>{}, Exchange::BybitLinear).value().empty());

  // The recorded linear swap: BTC-USDT-SWAP, contract value 0.01.
  auto recorded =
      okm::into_unified(read_text<okm::SymbolInfoResult>(data_file("instruments_swap.json")), Exchange::OkxLinear)
          .value();
  const auto& btc = recorded.at("BTC-USDT-SWAP");
  EXPECT_EQ(btc.symbol, ent::CurrencyPair("BTC", "USDT"));
  EXPECT_EQ(btc.quantity_precision, 2);
  // Written as a product because the comparison is exact: 12000 contracts of 0.01 each.
  EXPECT_EQ(btc.max_qty, 12000 * 0.01);
}

TEST(OkxConversions, ANonFiniteInstrumentIsLeftOut) {
  // Must exist before the conversion runs, since the checks at the end look for lines logged
  // during it.
  qz_core::testkit::LogCapture logs;
  okm::Response<okm::SymbolInfoResult> reply;
  // The two bad rows fail on different fields, an infinite contract value and a NaN tick size.
  // Neither may fail the whole reply: the good rows after them still have to reach the map.
  reply.result.push_back(swap_row("INF-SWAP", std::numeric_limits<double>::infinity(), 0.1, 1, 10));
  reply.result.push_back(swap_row("NAN-SWAP", 1, std::nan(""), 1, 10));
  reply.result.push_back(swap_row("OK-SWAP", 1, 0.5, 1, 10));
  reply.result.push_back(swap_row("OK-SWAP", 10, 0.5, 1, 10));  // a later duplicate wins
  auto map = okm::into_unified(reply, Exchange::OkxInverse).value();
  ASSERT_EQ(map.size(), 1u);
  // The multiplier tells the two `OK-SWAP` rows apart: 1 from the earlier, 10 from the later.
  EXPECT_EQ(map.at("OK-SWAP").quanto_multiplier, 10);
  EXPECT_TRUE(logs.contains("Left out instrument INF-SWAP"));
  EXPECT_TRUE(logs.contains("Left out instrument NAN-SWAP"));
}

TEST(OkxConversions, SpotAndOptionInstruments) {
  // Spot: lot and tick sizes give the precisions; the limits are the minimum and the maximum
  // market size (else the maximum limit size); no contract numbers.
  auto spot = read_text<okm::SymbolInfoResult>(data_file("instruments_spot.json"));
  // Takes the market size away from one row so that the fallback to the limit size is exercised;
  // the `ETH-USD` check at the end of the loop covers it.
  spot.result[1].max_market_size.reset();
  for (auto kind : {Exchange::OkxSpot, Exchange::OkxSpotMargin}) {
    auto map = okm::into_unified(spot, kind).value();
    ASSERT_EQ(map.size(), 5u);
    const auto& btc = map.at("BTC-USD");
    EXPECT_EQ(btc.symbol, ent::CurrencyPair("BTC", "USD"));
    EXPECT_EQ(btc.quantity_precision, 8);  // lot 0.00000001
    EXPECT_EQ(btc.price_precision, 1);     // tick 0.1
    EXPECT_EQ(btc.min_qty, 0.00001);
    EXPECT_EQ(btc.max_qty, 1000000);
    EXPECT_EQ(btc.max_amount, 1000000);
    EXPECT_EQ(btc.min_amount, 1.0);
    EXPECT_FALSE(btc.quanto_multiplier);
    EXPECT_FALSE(btc.option_info);
    EXPECT_EQ(btc.exchange, kind);
    EXPECT_EQ(map.at("ETH-USD").max_qty, 999999999999);
  }

  // Options: the pair of the underlying, the option info, limits in contracts times the multiplier.
  auto options = read_text<okm::SymbolInfoResult>(data_file("instruments_option_btc-usd.json"));
  auto map = okm::into_unified(options, Exchange::OkxOption).value();
  ASSERT_EQ(map.size(), 4u);
  const auto& call = map.at("BTC-USD-241217-92000-C");
  EXPECT_EQ(call.symbol, ent::CurrencyPair("BTC", "USD"));
  ASSERT_TRUE(call.option_info);
  EXPECT_EQ(call.option_info->option_type, ent::OptionType::Call);
  EXPECT_EQ(call.option_info->price, 92000);
  EXPECT_EQ(call.option_info->settle_coin, "BTC");
  // This is 08:00 UTC on the day named by the `241217` part of the instrument id.
  EXPECT_EQ(qz_core::utils::time::to_millis(call.option_info->delivery_time), 1734422400000);
  EXPECT_EQ(map.at("BTC-USD-241217-92000-P").option_info->option_type, ent::OptionType::Put);
  EXPECT_EQ(call.quantity_precision, 2);  // multiplier 0.01
  EXPECT_EQ(call.price_precision, 4);
  EXPECT_EQ(call.min_qty, 0.01);
  // 5000 contracts times the multiplier 0.01 gives 50, while `max_amount` below keeps the 5000
  // contracts.
  EXPECT_EQ(call.max_qty, 50);
  EXPECT_EQ(call.max_amount, 5000);
  EXPECT_EQ(call.quanto_multiplier, 0.01);
}

TEST(OkxConversions, InstrumentsThatCannotBeTradedAreLeftOut) {
  qz_core::testkit::LogCapture logs;
  const auto options = read_text<okm::SymbolInfoResult>(data_file("instruments_option_btc-usd.json"));
  const auto spot = read_text<okm::SymbolInfoResult>(data_file("instruments_spot.json"));
  const auto swaps = read_text<okm::SymbolInfoResult>(data_file("instruments_swap.json"));
  // Each case damages one field of an otherwise good row, so the reason found can only come from
  // that field. `why` is matched as a part of the error text, not as the whole of it.
  struct Case {
    Exchange kind;
    void (*spoil)(okm::SymbolInfoResult&);
    const char* why;
  };
  // The expiry 9223372036854775807 is the largest signed 64-bit value: it is a well-formed
  // integer, yet must be refused as a time, just like the word `soon`. The last three rows show
  // which sizes are required by kind: lot and minimum size for spot and margin, maximum market
  // size for a linear swap, although spot can do without that one.
  const Case cases[] = {
      {Exchange::OkxOption, [](okm::SymbolInfoResult& r) { r.underlying = "BTCUSD"; }, "Invalid symbol: BTCUSD"},
      {Exchange::OkxOption, [](okm::SymbolInfoResult& r) { r.expiry_time = "soon"; },
       "expiry \"soon\" is not a time in milliseconds"},
      {Exchange::OkxOption, [](okm::SymbolInfoResult& r) { r.expiry_time = "9223372036854775807"; },
       "is not a time in milliseconds"},
      {Exchange::OkxOption, [](okm::SymbolInfoResult& r) { r.strike_price = ""; }, "strike \"\" is not a number"},
      {Exchange::OkxOption,
       [](okm::SymbolInfoResult& r) { r.contract_multiplier = std::numeric_limits<double>::infinity(); },
       "the contract multiplier inf is not a finite number"},
      {Exchange::OkxOption, [](okm::SymbolInfoResult& r) { r.tick_size = std::nan(""); },
       "the tick size NaN is not a finite number"},
      {Exchange::OkxSpot, [](okm::SymbolInfoResult& r) { r.lot_size.reset(); }, "the lot size is missing"},
      {Exchange::OkxSpotMargin, [](okm::SymbolInfoResult& r) { r.min_size.reset(); }, "the minimum size is missing"},
      {Exchange::OkxLinear, [](okm::SymbolInfoResult& r) { r.max_market_size.reset(); },
       "the maximum market size is missing"},
  };
  for (const auto& c : cases) {
    // Copies the recorded reply anew for each case, so damage from one case does not carry over to
    // the next. Both spot kinds fall through to the spot list.
    auto reply = c.kind == Exchange::OkxOption ? options : c.kind == Exchange::OkxLinear ? swaps : spot;
    c.spoil(reply.result[0]);
    const auto id = reply.result[0].instrument_id;
    auto map = okm::into_unified(reply, c.kind).value();
    EXPECT_EQ(map.count(id), 0u) << c.why;
    // Exactly one row is gone, so the damaged row did not take its neighbours with it.
    EXPECT_EQ(map.size(), reply.result.size() - 1) << c.why;
    // `usable`, `unified_row` and `into_unified` must agree on a row: the first says no, the
    // second gives the reason, and the third skips it and logs its id.
    EXPECT_FALSE(okm::usable(reply.result[0], c.kind));
    EXPECT_NE(okm::unified_row(reply.result[0], c.kind).error().display().find(c.why), std::string::npos)
        << okm::unified_row(reply.result[0], c.kind).error().display();
    EXPECT_TRUE(logs.contains("Left out instrument " + id)) << c.why;
  }
  // The recorded spot list with an instrument not yet listed (its sizes are empty texts).
  auto preopen = read_text<okm::SymbolInfoResult>(data_file("instruments_spot_2.json"));
  auto map = okm::into_unified(preopen, Exchange::OkxSpot).value();
  EXPECT_EQ(map.size(), 4u);
  EXPECT_EQ(map.count("NIGHT-USD"), 0u);
}

TEST(OkxConversions, LoanQuota) {
  auto reply = read_text<okm::BorrowInfo>(data_file("public_interest_rate_loan_quota.json"));
  auto info = reply.result.at(0);
  // The added rows give a coin with no quota and a second row for a coin already listed, so that
  // both matching and borrowability are covered.
  info.basic.push_back({"ETH", 0, 0.0024});
  info.basic.push_back({"BTC", 2, 0.0048});
  // Each reply row is paired with every equal entry asked for. The first BTC row matches two
  // entries, the ETH row one and the second BTC row two, which makes five; `btc` and `DOGE` match
  // nothing and add nothing.
  auto out = okm::into_unified(info, {"BTC", "btc", "ETH", "DOGE", "BTC"}, Exchange::OkxSpotMargin);
  // Rows in reply order, asked assets in the order asked; an exact match only.
  ASSERT_EQ(out.size(), 5u);
  // The reply's rate is per day, so the hourly rate is that rate divided by 24.
  EXPECT_EQ(out[0], (ent::UnifiedSpotMarginInfo{"BTC", 10, 0, 0, 0, 0.00019992 / 24, true, Exchange::OkxSpotMargin}));
  EXPECT_EQ(out[1].coin, "BTC");
  EXPECT_EQ(out[2].coin, "ETH");
  // A quota of 0 makes the coin not borrowable, but its row is still returned.
  EXPECT_FALSE(out[2].is_borrowable);
  EXPECT_EQ(out[3].max_borrowable, 2);
  EXPECT_EQ(out[4].hourly_interest_rate, 0.0048 / 24);
  // An empty list of assets means none, not all.
  EXPECT_TRUE(okm::into_unified(info, {}, Exchange::OkxSpotMargin).empty());
}

TEST(OkxConversions, OpenOrders) {
  auto reply = read_text<okm::GetOrderResult>(data_file("orders_pending.json"));
  // The same order twice, with one order id: both copies must be listed, as the conversion does
  // not merge by id.
  reply.result.push_back(reply.result[0]);
  // Letter case does not matter, and a text without an entry of its own, such as
  // `optimal_limit_ioc` or the empty one, falls back to a limit order that is good till cancelled.
  // The `ioc` ending alone does not make it IOC.
  const std::pair<const char*, std::pair<ent::OrderType::Kind, ent::TimeInForce>> types[] = {
      {"LIMIT", {ent::OrderType::Kind::Limit, ent::TimeInForce::GTC}},
      {"market", {ent::OrderType::Kind::Market, ent::TimeInForce::GTC}},
      {"Post_Only", {ent::OrderType::Kind::LimitMaker, ent::TimeInForce::PostOnly}},
      {"fok", {ent::OrderType::Kind::Limit, ent::TimeInForce::FOK}},
      {"ioc", {ent::OrderType::Kind::Limit, ent::TimeInForce::IOC}},
      {"optimal_limit_ioc", {ent::OrderType::Kind::Limit, ent::TimeInForce::GTC}},
      {"", {ent::OrderType::Kind::Limit, ent::TimeInForce::GTC}},
  };
  for (const auto& [text, expected] : types) {
    auto [type, tif] = okm::order_type_of(text);
    EXPECT_EQ(type.kind, expected.first) << text;
    EXPECT_EQ(tif, expected.second) << text;
  }
  reply.result[1].reduce_only = true;
  // The last argument decides whether the reduce-only flag is passed on. With true, both orders
  // carry their own value; with false, the second order's flag does not come through even though
  // it is set in the reply.
  auto linear = okm::into_unified(reply, Exchange::OkxLinear, true);
  ASSERT_EQ(linear.size(), 2u);
  EXPECT_EQ(linear[0].exchange_order_id.value, "645348448086081536");
  EXPECT_EQ(linear[0].client_order_id.value, "e847386590ce4dBC28d905b5946bad5a");
  EXPECT_EQ(linear[0].symbol, "ADA-USDT-SWAP");
  EXPECT_EQ(linear[0].order_type->kind, ent::OrderType::Kind::LimitMaker);
  EXPECT_EQ(linear[0].price, 0.2);
  EXPECT_EQ(linear[0].quantity, 50);
  EXPECT_EQ(linear[0].is_reduce_only, false);
  EXPECT_EQ(linear[1].is_reduce_only, true);
  auto inverse = okm::into_unified(reply, Exchange::OkxInverse, false);
  EXPECT_FALSE(inverse[1].is_reduce_only);
  EXPECT_EQ(inverse[1].exchange, Exchange::OkxInverse);

  // An order without a limit price (a market order) is listed without one, which the unified
  // open order shows as 0.
  reply.result[1].price.reset();
  auto spot = okm::into_unified(reply, Exchange::OkxSpot, false);
  EXPECT_FALSE(spot[1].price);
  // `EXPECT_FALSE` above tests that the price is absent, not that it is zero; the 0 appears only
  // in the step to `UnifiedGetOrder`.
  EXPECT_EQ(ent::UnifiedGetOrder::from(spot[1]).price, 0);
  EXPECT_EQ(ent::UnifiedGetOrder::from(spot[0]).price, 0.2);
}

TEST(OkxConversions, Balances) {
  auto reply = read_text<okm::GetBalanceResult>(data_file("account_balance.json"));
  reply.result.push_back(reply.result[0]);
  // The second account now has two details, a copy of USDT and a BTC entry with nothing in it.
  // With the one detail of the first account that makes three balances: accounts are flattened in
  // order, coins are not summed, and a zero balance is kept.
  reply.result[1].details.push_back(reply.result[1].details[0]);
  reply.result[1].details[1].currency = "BTC";
  reply.result[1].details[1].cash_balance = 0;
  auto balances = okm::into_unified(reply, Exchange::OkxInverse);
  ASSERT_EQ(balances.size(), 3u);
  EXPECT_EQ(balances[0], (ent::UnifiedBalance{Exchange::OkxInverse, "USDT", 94.42612990333333, 94.42612990333333,
                                              std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(balances[2].coin, "BTC");
  EXPECT_EQ(balances[2].wallet_balance, 0);
}

TEST(OkxConversions, FundingRateAndBook) {
  ent::SymbolInfoMap symbols;
  // The map is keyed by the instrument id, and its entry supplies the unified pair. The other
  // fields of the entry are left at their defaults because only the pair is checked here.
  symbols["BTC-USDT-SWAP"].symbol = ent::CurrencyPair("BTC", "USDT");
  auto funding = read_text<okm::FundingRateData>(data_file("public_funding_rate.json")).result.at(0);
  // The mark price is not part of the funding record, so the caller hands it in and it comes back
  // unchanged.
  auto rate = okm::into_unified(funding, symbols, 84660.1, Exchange::OkxLinear).value();
  EXPECT_EQ(rate.symbol, ent::CurrencyPair("BTC", "USDT"));
  EXPECT_EQ(rate.mark_price, 84660.1);
  EXPECT_FALSE(rate.index_price);
  EXPECT_EQ(rate.funding_rate, 0.0000792386885340);
  EXPECT_EQ(qz_core::utils::time::to_millis(rate.next_funding_time), 1703088000000);

  EXPECT_EQ(okm::into_unified(funding, {}, 1, Exchange::OkxLinear).error().display(),
            "cannot find symbol info for symbol: BTC-USDT-SWAP");
  // The known symbol map is passed again so that the lookup succeeds and the time is what fails.
  funding.funding_time = std::numeric_limits<std::uint64_t>::max();
  auto out_of_range = okm::into_unified(funding, symbols, 1, Exchange::OkxLinear);
  ASSERT_FALSE(out_of_range);
  EXPECT_NE(out_of_range.error().display().find("outside the calendar's range"), std::string::npos);

  auto book = read_text<okm::OrderBookSnapShotData>(data_file("market_books.json")).result.at(0);
  // A book with one empty side is still converted rather than refused.
  book.asks.clear();
  auto unified = okm::into_unified(book, ent::CurrencyPair("BTC", "USDT"), Exchange::OkxLinear).value();
  EXPECT_TRUE(unified.asks.empty());
  ASSERT_EQ(unified.bids.size(), 3u);
  EXPECT_EQ(unified.bids[0], (ent::Level{41006.7, 0.487921, ent::LevelAction::Update}));
  EXPECT_EQ(unified.symbol, ent::CurrencyPair("BTC", "USDT"));
  EXPECT_FALSE(unified.update_id);
  // Half of the unsigned maximum is 9223372036854775807, which fits a signed 64-bit integer. The
  // failure therefore has to come from the range of representable times, not from the sign.
  book.ts = std::numeric_limits<std::uint64_t>::max() / 2;
  EXPECT_FALSE(okm::into_unified(book, ent::CurrencyPair("BTC", "USDT"), Exchange::OkxLinear));
}

TEST(OkxConversions, AcknowledgementsAreReadPerElement) {
  // A single order: the first element decides; a refused one is its own error.
  auto placed = read_text<okm::CreateOrderResult>(data_file("trade_order_place.json"));
  auto order = okm::single_order(placed, "place_order", Exchange::OkxLinear).value();
  EXPECT_EQ(order.exchange_order_id.value, "2896576259728695296");
  EXPECT_EQ(order.client_order_id.value, "6b9ad766b55dBCDE63969a1144bfb943");

  auto refused = read_text<okm::CancelOrderResult>(data_file("error_code1_sCode51000_ordId.json"));
  auto e = okm::single_order(refused, "cancel_order", Exchange::OkxInverse);
  ASSERT_FALSE(e);
  // The pointer is checked with `ASSERT_TRUE`, which leaves the test on null, before the fields
  // are read.
  const auto* x = e.error().payload_as<qz_core::domain::exchanges::common::ExchangeError>();
  ASSERT_TRUE(x);
  // The element's own `sCode` 51000 decides kind, code and message, not the reply's outer code.
  EXPECT_EQ(x->error_type.kind, Kind::InvalidOrder);
  EXPECT_EQ(x->code, 51000);
  EXPECT_EQ(x->message, "Parameter ordId error");

  // An accepted element under a failure code (1, 2) leaves what the venue did open.
  for (const char* code : {"1", "2"}) {
    const std::string reply = R"({"code":")" + std::string(code) +
                              R"(","msg":"failed","data":[{"ordId":"1","clOrdId":"","sCode":"0","sMsg":""}]})";
    auto failed = okm::single_order(read_text<okm::CancelOrderResult>(reply), "cancel_order", Exchange::OkxLinear);
    ASSERT_FALSE(failed) << code;
    const auto* f = failed.error().payload_as<qz_core::domain::exchanges::common::ExchangeError>();
    ASSERT_TRUE(f);
    // The element says accepted while the reply says failed, so neither success nor a plain
    // refusal may be reported. A caller that took this for a refusal could repeat a request that
    // had already taken effect.
    EXPECT_EQ(f->error_type.kind, Kind::UnknownOutcome);
    EXPECT_EQ(f->message, "unknown outcome of cancel_order: the venue answered code " + std::string(code) +
                              " (failed) with the order's sCode 0; the order may have been cancelled: check open "
                              "orders");
  }

  // Even the success code 0 proves nothing without a record, so this is an unknown outcome too.
  // The wording follows the operation name: `place_order` gives "placed" where `cancel_order` gave
  // "cancelled".
  auto empty = okm::single_order(read_text<okm::CreateOrderResult>(R"({"code":"0","msg":"","data":[]})"),
                                 "place_order", Exchange::OkxLinear);
  ASSERT_FALSE(empty);
  const auto* ex = empty.error().payload_as<qz_core::domain::exchanges::common::ExchangeError>();
  ASSERT_TRUE(ex);
  EXPECT_EQ(ex->error_type.kind, Kind::UnknownOutcome);
  EXPECT_EQ(ex->message,
            "unknown outcome of place_order: the venue answered code 0 without a record of the order; the order may "
            "have been placed: check open orders");

  // `error_code` is empty when the element's code is not a number: `x` gives the kind `Unknown`
  // and no code, rather than a code of 0.
  struct Status {
    const char* code;
    Kind kind;
    std::optional<std::int64_t> error_code;
  };
  for (auto s : {Status{"51008", Kind::InsufficientFunds, 51008}, Status{"51000", Kind::InvalidOrder, 51000},
                 Status{"51603", Kind::OrderNotFound, 51603}, Status{"50011", Kind::RateLimit, 50011},
                 Status{"52916", Kind::InsufficientFunds, 52916}, Status{"x", Kind::Unknown, std::nullopt}}) {
    auto err = okm::ElementStatus{s.code, "why"}.error();
    EXPECT_EQ(err.error_type.kind, s.kind) << s.code;
    EXPECT_EQ(err.code, s.error_code) << s.code;
  }

  // A batch: every element comes back, refused ones with their verdict in `orig`.
  auto batch = read_text<okm::CreateBatchOrderResult>(
      R"({"code":"2","msg":"","data":[{"ordId":"1","clOrdId":"a","tag":"","sCode":"0","sMsg":""},)"
      R"({"ordId":"","clOrdId":"b","tag":"","sCode":"51008","sMsg":"Insufficient balance"}]})");
  // Unlike `single_order`, this returns no overall error: the outer code 2 is passed over and each
  // element is judged by its own `sCode`. Callers must look at `rejection`, since a refused
  // element is still in the list, here with an empty order id.
  auto orders = okm::batch_orders(batch, Exchange::OkxLinear);
  ASSERT_EQ(orders.size(), 2u);
  EXPECT_EQ(orders[0].exchange_order_id.value, "1");
  EXPECT_FALSE(orders[0].orig.rejection);
  EXPECT_EQ(orders[1].exchange_order_id.value, "");
  EXPECT_EQ(orders[1].orig.rejection, (qz_core::client::rest::batch::EntryRejection{51008, "Insufficient balance"}));
  // The text is written with the record's own names, so `clOrdId` is read but `order_link_id` is
  // written. `rejection` is set on this record yet has no key in the text.
  EXPECT_EQ(orig_text(orders[1].orig),
            R"({"order_id":"","order_link_id":"b","s_code":"51008","s_msg":"Insufficient balance","tag":""})");
}

TEST(OkxConversions, OrigKeepsOwnFieldNamesInKeyOrder) {
  auto cancel = read_text<okm::CancelBatchOrderResult>(data_file("trade_cancel_batch_orders.json"));
  // The cancel record writes its status as `code` and `msg`, whereas the amend record below uses
  // `s_code` and `s_msg`; the names are not shared between record types.
  EXPECT_EQ(orig_text(cancel.result[0]), R"({"code":"0","msg":"","order_id":"12345689","order_link_id":"oktswap6"})");
  auto amend = read_text<okm::ReplaceBatchOrderResult>(data_file("trade_amend_batch_orders.json"));
  EXPECT_EQ(orig_text(amend.result[1]),
            R"({"order_id":"12344","order_link_id":"oktswap7","request_id":"b12344","s_code":"0","s_msg":""})");
  // Absent optional members are written as null instead of being dropped, so the set of keys stays
  // the same whatever the venue sent. An empty `order_link_id` stays an empty text and does not
  // become null.
  okm::CreateOrderResult bare{"1", "", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(orig_text(bare), R"({"order_id":"1","order_link_id":"","s_code":null,"s_msg":null,"tag":null})");
}

}  // namespace
