// Binance options records: the readers (strictness, both key spellings, the array form), the
// cache text of the exchange information, and the conversions the options user-data stream
// uses as well (symbols and positions).
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "qz-exchanges/src/binance/option/records.hpp"
#include "qz-exchanges/tests/binance/samples.hpp"

namespace {

namespace json = qz_core::utils::json;
namespace ent = qz_core::domain::exchanges::entities;
namespace bm = qz_exchanges::binance::records;
namespace opt = qz_exchanges::binance::option::records;
using binance_test::data_file;
using binance_test::edited;

using binance_test::read_error;
using binance_test::read_ok;

// A text that must fail to read, with a fragment of the error it must fail with. The fragment may
// stand anywhere in the message, so a row does not pin the full wording.
struct Case {
  std::string text;
  const char* error;
};

// T appears in no argument, so each call has to name the record type. A failed row prints its text
// and the loop goes on, so one run shows every broken row.
template <class T>
void expect_errors(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_NE(read_error<T>(c.text).find(c.error), std::string::npos) << c.text;
}

TEST(BinanceOptionRecords, ExchangeInformation) {
  // As recorded: without the ids and fee rates no conversion reads.
  const auto recorded = read_ok<opt::SymbolInfoResult>(data_file("options/exchangeInfo.json"));
  EXPECT_TRUE(opt::into_unified(recorded));
  const auto info = read_ok<opt::SymbolInfoResult>(binance_test::option_exchange_info());
  ASSERT_EQ(info.option_symbols.size(), 1u);
  // The expiry is in milliseconds: 1660521600000 is 2022-08-15 00:00 UTC, the day that "220815"
  // stands for in the symbol.
  EXPECT_EQ(info.option_symbols[0].expiry_date, 1660521600000u);
  EXPECT_EQ(info.option_symbols[0].strike_price, 50000);
  // The cache relies on a record surviving a write and a read unchanged. The fragment pins the
  // written form: camel-case keys, "filterType" first, and numbers as texts. The equality check
  // covers the rest.
  const std::string text = json::to_string(info);
  EXPECT_NE(text.find(R"("filters":[{"filterType":"PRICE_FILTER","minPrice":"0.02","maxPrice":"80000.01","tickSize":"0.01"})"),
            std::string::npos);
  EXPECT_EQ(read_ok<opt::SymbolInfoResult>(text), info);

  // Each call parses the sample afresh and edits its first option, so no edit carries over into
  // another case.
  auto with_option = [](const std::function<void(json::Value&)>& edit) {
    auto v = *json::parse(binance_test::option_exchange_info());
    edit(v["optionSymbols"].as_array()[0]);
    return json::serialize(v);
  };
  // A MIN_NOTIONAL filter is one of the seven kinds; any other kind fails the whole reply.
  auto notional = read_ok<opt::SymbolInfoResult>(with_option([](json::Value& s) {
    s["filters"].push_back(*json::parse(R"({"notional":"5","applyToMarket":true,"filterType":"MIN_NOTIONAL"})"));
  }));
  EXPECT_TRUE(std::holds_alternative<bm::FuturesMinNotional>(notional.option_symbols[0].filters.back()));
  // Apart from the filter kind, the rows cover spelling and type. "contract_id" is a second
  // spelling of a key the sample already gives, so it is a duplicate and not an unknown key. An id
  // as text, a boolean strike and a negative expiry are refused, not converted.
  expect_errors<opt::SymbolInfoResult>({
      {with_option([](json::Value& s) { s["filters"].push_back(*json::parse(R"({"filterType":"ICEBERG_PARTS","limit":10})")); }),
       "unknown variant `ICEBERG_PARTS`"},
      {with_option([](json::Value& s) { s["contract_id"] = json::Value(1); }), "duplicate field `contract_id`"},
      {with_option([](json::Value& s) { s["id"] = json::Value("3"); }), "invalid type"},
      {with_option([](json::Value& s) { s["strikePrice"] = json::Value(true); }), "StringOrFloat"},
      {with_option([](json::Value& s) { s["expiryDate"] = json::Value(-1); }), "invalid value"},
  });
  // "strikePrice" as a number or as a text with a thousands comma; an expiry beyond 64 bits.
  auto odd = read_ok<opt::SymbolInfoResult>(with_option([](json::Value& s) {
    s["strikePrice"] = json::Value("50,000");
    // NumberText takes the digits as written. This value is 2^64, one more than an unsigned 64-bit
    // integer can hold.
    s["expiryDate"] = json::Value(json::NumberText{"18446744073709551616"});
  }));
  EXPECT_EQ(odd.option_symbols[0].strike_price, 50000);
  // The cast has to come before the shift: shifting a plain int by 64 places is undefined.
  EXPECT_EQ(odd.option_symbols[0].expiry_date, opt::u128(1) << 64);
  // Reading accepts the huge expiry. The conversion is the step that refuses it, and its message
  // names the option.
  auto beyond = opt::into_unified(odd);
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().display(), "The expiry date of BTC-220815-50000-C is out of the date range");
}

TEST(BinanceOptionRecords, SymbolInformation) {
  auto info = read_ok<opt::SymbolInfoResult>(binance_test::option_exchange_info());
  auto& option = info.option_symbols[0];
  // A copy, so fields not set below, such as the strike price of 50000, stay those of the first
  // option. The push_back may move the elements, so the reference "option" must not be used after
  // it.
  auto put = option;
  put.symbol = "ETH-240329-3000.5-P-X";  // the fourth part keeps any further "-"
  put.side = "Put";
  put.quote_asset = "USDC";
  // Two LOT_SIZE filters with different bounds, to show which one counts: the results below are
  // those of the second.
  put.filters = {bm::PriceFilter{5, 1000, 5}, bm::LotSize{1, 10, 1}, bm::LotSize{0.1, 20, 0.1}};
  info.option_symbols.push_back(put);
  auto unified = opt::into_unified(info);
  ASSERT_TRUE(unified) << unified.error().display();
  // The base and the strike come from the symbol's text: the record's own strike_price is still
  // 50000, yet the result is 3000.5. The quote comes from quote_asset, as "USDC" is not in the
  // symbol.
  const auto& p = unified->at("ETH-240329-3000.5-P-X");
  EXPECT_EQ(p.symbol, ent::CurrencyPair("ETH", "USDC"));
  EXPECT_EQ(p.option_info->option_type, ent::market::OptionType::Put);
  EXPECT_EQ(p.option_info->price, 3000.5);
  // A price filter of 5 needs no decimals. The second lot's 0.1 needs one, where the first lot's 1
  // would have given 0.
  EXPECT_EQ(p.price_precision, 0);
  EXPECT_EQ(p.quantity_precision, 1);  // the later LOT_SIZE
  EXPECT_EQ(p.max_qty, 20);
  EXPECT_FALSE(p.quanto_multiplier);
  EXPECT_EQ(p.exchange, ent::Exchange::BinanceOption);

  // Each edit breaks the first option of a copy that still holds the valid put, so the rows also
  // show that one bad option fails the whole conversion.
  struct Failure {
    std::function<void(opt::SymbolData&)> edit;
    const char* error;
  };
  // The filter edits go by position: the sample has its price filter first and its lot size
  // second, and a reordered sample would break these rows. The first symbol has three parts where
  // four are needed; the one with "strike" has four, but its third is no number.
  const Failure failures[] = {
      {[](auto& s) { s.symbol = "BTC-220815-50000"; }, "Failed to extract option info from symbol BTC-220815-50000"},
      {[](auto& s) { s.filters.erase(s.filters.begin() + 1); }, "Unable to find 'minQty' in SymbolFilters"},
      {[](auto& s) { s.filters.erase(s.filters.begin()); }, "Unable to find 'minPrice' in SymbolFilters"},
      {[](auto& s) { s.symbol = "BTC-220815-strike-C"; }, "invalid float literal"},
      {[](auto& s) { s.filters[1] = bm::LotSize{std::nan(""), 10, 1}; }, "The minQty of LOT_SIZE is not a finite number: NaN"},
  };
  for (const auto& f : failures) {
    auto broken = info;
    f.edit(broken.option_symbols[0]);
    auto r = opt::into_unified(broken);
    ASSERT_FALSE(r) << f.error;
    EXPECT_EQ(r.error().display(), f.error);
  }
}

TEST(BinanceOptionRecords, OrderReplies) {
  // As recorded: without "fee" and "postOnly", which no conversion reads.
  EXPECT_EQ(read_ok<opt::CreateOrderResult>(data_file("options/order_query.json")).fee, "");
  const std::string text = binance_test::option_order_create();
  const auto created = read_ok<opt::CreateOrderResult>(text);
  // This id is odd and far above 2^53, so a detour through a double would round it. It must be
  // read as an integer.
  EXPECT_EQ(created.order_id, 4611875134427365377u);
  // Sorting the keys changes only their order, and the read below shows that the order of an
  // object's keys does not matter to the reader.
  const auto written = json::sort_keys(json::write(created));
  EXPECT_EQ(written.size(), 21u);
  EXPECT_EQ(json::serialize(*written.find("price")), R"("100")");
  EXPECT_EQ(json::serialize(*written.find("side")), R"("Buy")");
  EXPECT_EQ(read_ok<opt::CreateOrderResult>(json::serialize(written)), created);
  auto u = opt::into_unified(created);
  EXPECT_EQ(u.exchange_order_id.value, "4611875134427365377");
  EXPECT_EQ(u.exchange, ent::Exchange::BinanceOption);
  EXPECT_EQ(u.quantity, 1);
  // The array form: the 21 values in declaration order.
  const char* keys[] = {"orderId",    "symbol",     "price",      "quantity",   "executedQty",   "fee",
                        "side",       "type",       "timeInForce", "reduceOnly", "postOnly",      "createTime",
                        "updateTime", "status",     "avgPrice",   "clientOrderId", "priceScale", "quantityScale",
                        "optionSide", "quoteAsset", "mmp"};
  // In the array form the position alone names the field, so the key list above must follow the
  // declaration order of the record. Swapping two keys there would put values into the wrong
  // fields.
  json::Array values;
  for (const char* k : keys) values.push_back(*json::parse(text)->find(k));
  EXPECT_EQ(read_ok<opt::CreateOrderResult>(json::serialize(json::Value(values))), created);
  values.resize(3);  // up to the price: the quantity is missing
  EXPECT_NE(read_error<opt::CreateOrderResult>(json::serialize(json::Value(values))).find("with 21 elements"),
            std::string::npos);

  auto create_with = [&](const std::function<void(json::Value&)>& edit) {
    auto v = *json::parse(text);
    edit(v);
    return json::serialize(v);
  };
  // Rebuilds the object with one key changed and the others in place. Adding the new key beside
  // the old one would not do: two spellings of one field count as a duplicate.
  auto renamed = [&](const char* from, const char* to) {
    return create_with([&](json::Value& v) {
      json::Object o;
      for (auto& [k, e] : v.as_object()) o.emplace_back(k == from ? to : k, e);
      v = json::Value(std::move(o));
    });
  };
  // The last row is an error reply of the venue. It must not pass for an order with empty fields,
  // and it fails on the first required one.
  expect_errors<opt::CreateOrderResult>({
      {create_with([](json::Value& v) { v["order_id"] = json::Value(1); }), "duplicate field `order_id`"},

      {create_with([](json::Value& v) { v["fee"] = json::Value(0); }), "invalid type"},
      {create_with([](json::Value& v) { v["createTime"] = json::Value("1"); }), "invalid type"},
      {R"({"code":-1,"msg":"x"})", "missing field `order_id`"},
  });
  // A type without a name here, or none, only describes the order: it reads as none.
  for (const auto& text :
       {renamed("type", "orderType"), create_with([](json::Value& v) { v["type"] = json::Value("STOP_MARKET"); })}) {
    // The conversion must carry the missing type through as none, without failing or picking a
    // default type.
    const auto unnamed = read_ok<opt::CreateOrderResult>(text);
    EXPECT_EQ(unnamed.order_type, std::nullopt) << text;
    EXPECT_EQ(opt::into_unified(unnamed).order_type, std::nullopt) << text;
  }
  // "order_type" is an accepted spelling of "type", unlike the "orderType" tried above, so nothing
  // is lost here.
  EXPECT_EQ(read_ok<opt::CreateOrderResult>(renamed("type", "order_type")), created);
  // A field no conversion reads may be missing, or come under a newer name ("isMmp").
  EXPECT_FALSE(read_ok<opt::CreateOrderResult>(renamed("mmp", "isMmp")).mmp);

  // A cancellation and an open order carry "source" as well.
  const auto cancelled = read_ok<opt::CancelOrderResult>(binance_test::option_order_cancel());
  // The 21 fields of a created order plus "source".
  EXPECT_EQ(json::write(cancelled).size(), 22u);
  EXPECT_EQ(read_ok<opt::CancelOrderResult>(text).source, "");  // "source" is read by no conversion
  EXPECT_EQ(read_ok<std::vector<opt::GetOrderResult>>("[" + binance_test::option_order_cancel() + "]").size(), 1u);
}

TEST(BinanceOptionRecords, Positions) {
  // As recorded: without "reducibleQty", "ror" and "positionCost", which no conversion reads.
  EXPECT_EQ(read_ok<std::vector<opt::PositionRisk>>(data_file("options/position.json")).size(), 1u);
  const auto rows = read_ok<std::vector<opt::PositionRisk>>(binance_test::option_positions());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].position_side, bm::EventPositionSide::Short);  // under "side"
  EXPECT_EQ(rows[0].unrealized_profit, -5.00138);                  // under "unrealizedPNL"
  // Returns only the edited first row, as a single object, since the cases below read one
  // PositionRisk and not a list.
  auto row_with = [](const std::function<void(json::Value&)>& edit) {
    auto v = *json::parse(binance_test::option_positions());
    edit(v.as_array()[0]);
    return json::serialize(v.as_array()[0]);
  };
  // The sample row already has "side" and "unrealizedPNL", so "positionSide" and
  // "unrealizedProfit" give the same fields a second time. Quantities must be texts and times must
  // be numbers; the opposite form is refused both ways.
  expect_errors<opt::PositionRisk>({
      {row_with([](json::Value& r) { r["quantity"] = json::Value(-0.1); }), "invalid type"},
      {row_with([](json::Value& r) { r["positionSide"] = json::Value("SHORT"); }), "duplicate field `positionSide`"},
      {row_with([](json::Value& r) { r["unrealizedProfit"] = json::Value("1"); }), "duplicate field `unrealizedProfit`"},
      {row_with([](json::Value& r) { r["side"] = json::Value("short"); }), "unknown variant `short`"},
      {row_with([](json::Value& r) { r["time"] = json::Value("1"); }), "invalid type"},
      {row_with([](json::Value& r) { r["entryPrice"] = json::Value(""); }), "cannot parse float from empty string"},
  });

  // Knows the symbol of the second row only. The first row's symbol is left out on purpose for the
  // last check of this test.
  const ent::SymbolInfoMap symbols = {{"BTC-220815-50000-C", ent::UnifiedSymbolInfo{.symbol = ent::CurrencyPair("BTC", "USDT")}}};
  struct Conversion {
    const char* quantity;
    bm::EventPositionSide side;
    ent::PositionSide expected;
  };
  // With Both, the sign of the quantity picks the side. With Long or Short the named side wins and
  // the sign is ignored, so -1 with Long is still HedgeLong. A quantity of zero is Closed even
  // when a side is named.
  const Conversion conversions[] = {
      {"-2", bm::EventPositionSide::Both, ent::PositionSide::OneWayShort},
      {"2", bm::EventPositionSide::Both, ent::PositionSide::OneWayLong},
      {"0", bm::EventPositionSide::Short, ent::PositionSide::Closed},
      {"1", bm::EventPositionSide::Short, ent::PositionSide::HedgeShort},
      {"-1", bm::EventPositionSide::Long, ent::PositionSide::HedgeLong},
  };
  for (const auto& c : conversions) {
    auto row = rows[1];
    row.quantity = std::stod(c.quantity);
    row.entry_price = 10;
    row.position_side = c.side;
    auto p = opt::into_unified(row, ent::Exchange::BinanceOption, symbols);
    ASSERT_TRUE(p) << c.quantity;
    EXPECT_EQ(p->position_side, c.expected) << c.quantity;
    // The sign lives on in the side alone. For "-2" at an entry price of 10 the quantity is 2 and
    // the value 20.
    EXPECT_EQ(p->quantity, std::abs(row.quantity));
    EXPECT_EQ(p->value, std::abs(row.quantity) * 10);
    EXPECT_EQ(p->leverage, 1);
    EXPECT_EQ(p->liquidation_price, 0);
    EXPECT_FALSE(p->cumulative_realized_pnl);
  }
  // NaN is neither above, below nor equal to zero, so with Both there is nothing left to tell the
  // side by, and the conversion must fail instead of guessing.
  auto nan = rows[1];
  nan.quantity = std::nan("");
  nan.position_side = bm::EventPositionSide::Both;
  EXPECT_EQ(opt::into_unified(nan, ent::Exchange::BinanceOption, symbols).error().display(),
            "Unable to determine position side");
  EXPECT_EQ(opt::into_unified(rows[0], ent::Exchange::BinanceOption, symbols).error().display(),
            "Symbol BTC-200730-9000-C not found");
}

TEST(BinanceOptionRecords, Account) {
  // The options account has the USD-M account's form; "positions" may be absent or null.
  auto account = *json::parse(data_file("usdm/account_info_v2.json"));
  // Null reads as no positions at all, while the empty array further down reads as a list that is
  // present but empty. The two must stay distinct.
  account["positions"] = json::Value();
  EXPECT_FALSE(read_ok<opt::GetBalanceResult>(json::serialize(account)).positions);
  account["positions"] = json::Value(json::Array{});
  EXPECT_TRUE(read_ok<opt::GetBalanceResult>(json::serialize(account)).positions);
  // The recorded margin account (another endpoint's form) is not one.
  EXPECT_EQ(read_error<opt::GetBalanceResult>(data_file("options/marginAccount.json")), "missing field `assets`");
  // Amounts of the account must be texts: the same amount as a JSON number is refused.
  EXPECT_NE(read_error<opt::GetBalanceResult>(edited("usdm/account_info_v2.json",
                                                     [](json::Value& v) { v["totalWalletBalance"] = json::Value(100.5); }))
                .find("invalid type"),
            std::string::npos);
}

}  // namespace
