// The KuCoin core without a network: hosts and cache keys, the signer, the error table, the
// records read from KuCoin's replies (recorded samples as sent) and the order pieces.
#include <gtest/gtest.h>

#include <cmath>

#include "qz-exchanges/src/kucoin/error.hpp"
#include "qz-exchanges/src/kucoin/hosts.hpp"
#include "qz-exchanges/src/kucoin/contract/client.hpp"
#include "qz-exchanges/src/kucoin/orders.hpp"
#include "qz-exchanges/src/kucoin/records.hpp"
#include "qz-exchanges/src/kucoin/signer.hpp"
#include "qz-exchanges/tests/kucoin/fake_kucoin.hpp"

namespace {

namespace kucoin = qz_exchanges::kucoin;
namespace records = kucoin::records;
namespace orders = kucoin::orders;
namespace ent = qz_core::domain::exchanges::entities;
namespace json = qz_core::utils::json;
using ent::Environment;
using ent::Exchange;
using kucoin::API;
using kucoin::EndpointKind;
using Kind = qz_core::domain::exchanges::common::ExchangeErrorType::Kind;

// ---- Hosts ---------------------------------------------------------------------------------

TEST(KucoinHosts, TableNamesAndCacheKeys) {
  // One row pairs the three inputs of kucoin::host with the host expected for them. The view can
  // point straight at the literals, which live for the whole program.
  struct Case {
    API api;
    Environment env;
    EndpointKind kind;
    std::string_view host;
  };
  const Case cases[] = {
      {API::LinearContract, Environment::Mainnet, EndpointKind::Rest, "api-futures.kucoin.com"},
      {API::InverseContract, Environment::Mainnet, EndpointKind::WebsocketPrivate, "api-futures.kucoin.com"},
      {API::Spot, Environment::Mainnet, EndpointKind::Rest, "api.kucoin.com"},
      {API::Spot, Environment::Mainnet, EndpointKind::WebsocketPublic, "openapi-v2.kucoin.com"},
      {API::Spot, Environment::Mainnet, EndpointKind::WebsocketPrivate, "api-futures.kucoin.com"},
      {API::LinearContract, Environment::Testnet, EndpointKind::Rest, "api-sandbox-futures.kucoin.com"},
      {API::InverseContract, Environment::Demo, EndpointKind::Rest, "api-sandbox-futures.kucoin.com"},
      {API::Spot, Environment::Demo, EndpointKind::Rest, "openapi-sandbox.kucoin.com"},
      {API::Spot, Environment::Testnet, EndpointKind::WebsocketPublic, "api-sandbox-futures.kucoin.com"},
      {API::Spot, Environment::Testnet, EndpointKind::WebsocketPrivate, "api-futures.kucoin.com"},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run reports each row that differs.
  for (const auto& c : cases) EXPECT_EQ(kucoin::host(c.api, c.env, c.kind), c.host);

  // The names are built in parts. An API name keeps its underscore (linear_contract), while
  // get_api_name appends the endpoint kind with hyphens, so WebsocketPrivate becomes
  // "-websocket-private".
  EXPECT_EQ(kucoin::to_string(API::LinearContract), "kucoin-linear_contract");
  EXPECT_EQ(kucoin::get_api_name(API::Spot, EndpointKind::Rest), "kucoin-spot-rest");
  EXPECT_EQ(kucoin::get_api_name(API::InverseContract, EndpointKind::WebsocketPrivate),
            "kucoin-inverse_contract-websocket-private");

  // The markets sharing a host keep their own entries; Testnet and Demo share the sandbox's.
  const auto linear = kucoin::cache_key(Exchange::KucoinLinear, API::LinearContract, Environment::Mainnet);
  // The key joins the exchange name, the environment and the REST host. Exchange and environment
  // have to be in it because the host alone does not tell two markets or two sandboxes apart.
  EXPECT_EQ(linear, "kucoin_linear-rest_mainnet_api-futures.kucoin.com_symbol_info");
  EXPECT_NE(linear, kucoin::cache_key(Exchange::KucoinInverse, API::InverseContract, Environment::Mainnet));
  EXPECT_NE(kucoin::cache_key(Exchange::KucoinLinear, API::LinearContract, Environment::Testnet),
            kucoin::cache_key(Exchange::KucoinLinear, API::LinearContract, Environment::Demo));
}

// ---- Signing -------------------------------------------------------------------------------

TEST(KucoinSigning, SignsTimestampMethodTargetAndBodyWithKeyVersionTwo) {
  // Expected values computed independently (Python hmac + base64) for secret "kc-secret".
  struct Case {
    // The target carries its query string, since "?status=active" is part of what is signed. The
    // requests without a payload use an empty body, not a null one.
    const char* method;
    const char* target;
    const char* body;
    const char* sign;
  };
  const Case cases[] = {
      {"GET", "/api/v1/orders?status=active", "", "95xm84Rry0fx5USu6HI7q5yusom4PyMdbWUey+V2eEA="},
      {"GET", "/api/v1/contracts/active", "", "PQf2QIVVXf7rw64/xRIKyXWKfapX19QvTJqy9OOyRug="},
      {"POST", "/api/v1/orders", R"({"clientOid":"c1","side":"buy","size":3,"symbol":"XBTUSDTM","type":"market"})",
       "0wLGTeZvs2hv+6mYMRkcjNqNZGwxcKff11Cw5l4cR0M="},
      {"DELETE", "/api/v1/orders?symbol=XBTUSDTM", "", "hB5ChTSDKa8P4RTm2AI5tfPdxsi/jCI3p2xN6zqGxWc="},
      {"POST", "/api/v1/bullet-private", "", "1FRQuPK+e77DgSncXT2aCgKMV/nmmMW9Rf4xCYFXDNA="},
  };
  const kucoin::signer::HeadersBuilderKucoin s(API::LinearContract, "kc-key", "kc-secret", "kc pass phrase");
  for (const auto& c : cases) {
    // The expected list is compared whole, so the order of the headers counts as well as their
    // values. Only the sign changes from row to row: the passphrase header is an HMAC that does
    // not depend on the request, so one value serves them all.
    const kucoin::signer::HeaderList expected{{"KC-API-KEY", "kc-key"},
                                              {"KC-API-SIGN", c.sign},
                                              {"KC-API-TIMESTAMP", "1700000000123"},
                                              {"KC-API-PASSPHRASE", "jGuX/zonqOUaLoHKmDOwApwW8XwVKXHb2/ly2tGYIL2="},
                                              {"KC-API-KEY-VERSION", "2"},
                                              {"Content-Type", "application/json"}};
    EXPECT_EQ(s.headers_for("1700000000123", c.method, c.target, c.body), expected) << c.method << c.target;
  }
  // An empty passphrase is still signed (the HMAC over nothing).
  const kucoin::signer::HeadersBuilderKucoin empty(API::Spot, "", "kc-secret", "");
  // Index 3 is the passphrase header by its position in the list checked above. A header inserted
  // before it would make this line compare another value.
  EXPECT_EQ(empty.headers_for("1", "GET", "/", "")[3].second, "tfWRjcsKcbMtkP7RXN8adds+8LrbtcpmT5yROriwfxI=");

  const kucoin::signer::HeadersBuilderKucoin secret(API::InverseContract, "KEY-123", "SECRET-456", "PASS-789");
  const auto debug = secret.debug();
  EXPECT_EQ(debug,
            "HeadersBuilderKucoin { api_type: InverseContract, api_key: <redacted>, api_passphrase: <redacted>, rkey: "
            "Key { algorithm: SHA256 } }");
  // The exact text above already excludes the credentials. This loop still fails on a leak if that
  // expected text is later changed together with the debug output.
  for (const char* hidden : {"KEY-123", "SECRET-456", "PASS-789"}) EXPECT_EQ(debug.find(hidden), std::string::npos);
}

// ---- Error table ---------------------------------------------------------------------------

TEST(KucoinErrors, CodesMapOntoTheTaxonomyAndOtherBodiesPass) {
  struct Case {
    const char* body;
    // An empty kind means that check_body must report no error. The code and message of such a row
    // are then placeholders that are never compared.
    std::optional<Kind> kind;
    std::int64_t code;
    const char* message;
  };
  const Case cases[] = {
      {R"({"code":"400001","msg":"x"})", Kind::Authentication, 400001, "x"},
      {R"({"code":"400005","msg":"Invalid KC-API-SIGN"})", Kind::Authentication, 400005, "Invalid KC-API-SIGN"},
      {R"({"code":"400007","msg":"IP"})", Kind::Authentication, 400007, "IP"},
      {R"({"code":"200002","msg":"too many orders"})", Kind::InvalidOrder, 200002, "too many orders"},
      {R"({"code":"200004","msg":"y"})", Kind::Unknown, 200004, "y"},
      {R"({"code":"400000","msg":"z"})", Kind::Unknown, 400000, "z"},
      {R"({"code":"400008","msg":"z"})", Kind::Unknown, 400008, "z"},
      {R"({"code":"-1","msg":"neg"})", Kind::Unknown, -1, "neg"},
      // KuCoin writes its codes as text; a numeric code is read alike rather than passed as success.
      {R"({"code":400003,"msg":"KC-API-KEY not exists"})", Kind::Authentication, 400003, "KC-API-KEY not exists"},
      {R"({"code":"300000","data":null})", Kind::Unknown, 300000, ""},
      {R"(["200001","bad"])", Kind::InvalidOrder, 200001, "bad"},
      {R"({"code":"200000","msg":"ok"})", std::nullopt, 0, ""},
      {R"({"code":"200000","data":{"orderId":"1"}})", std::nullopt, 0, ""},
      {"", std::nullopt, 0, ""},
      {"<html>Bad Gateway</html>", std::nullopt, 0, ""},
      {R"({"code":"not a number","msg":"x"})", std::nullopt, 0, ""},
  };
  // The rows without an error show what passes: the success code 200000 with or without a "msg",
  // an empty body, a body that is not JSON, and a code that is not a number. A missing "msg" gives
  // an empty message, and an array is read by position, so ["200001","bad"] yields code 200001 and
  // message "bad".
  for (const auto& c : cases) {
    auto e = kucoin::error::check_body(c.body);
    // Presence is compared first, and a mismatch ends the test. Past the next line both optionals
    // are known to hold a value, which the dereferences below rely on.
    ASSERT_EQ(e.has_value(), c.kind.has_value()) << c.body;
    if (!e) continue;
    EXPECT_EQ(e->error_type.kind, *c.kind) << c.body;
    EXPECT_EQ(e->code, c.code) << c.body;
    EXPECT_EQ(e->message, c.message) << c.body;
  }
}

// ---- Records -------------------------------------------------------------------------------

TEST(KucoinRecords, RecordedContractListsReadAndRoundTripThroughTheCacheForm) {
  for (const char* file : {"futures_contracts_active.trimmed.json", "futures_contracts_active.vendordoc.json"}) {
    auto reply = json::from_str<records::Response<std::vector<records::SymbolInfoResult>>>(kucoin_test::data_file(file));
    // The assertion must come before any use of the reply, because the lines below dereference it.
    // The emptiness check further down does the same for front().
    ASSERT_TRUE(reply) << file << ": " << reply.error().display();
    EXPECT_EQ(reply->ret_code, 200000);
    ASSERT_FALSE(reply->result.empty());
    const auto& xbt = reply->result.front();
    EXPECT_EQ(xbt.symbol, "XBTUSDTM");
    EXPECT_EQ(xbt.base_currency, "XBT");
    EXPECT_DOUBLE_EQ(xbt.multiplier, 0.001);
    EXPECT_FALSE(xbt.expire_date);
    EXPECT_FALSE(xbt.inverse());
    // The records are written in the form used for the cache and read back through the same type.
    // That reader therefore has to accept its own output as well as KuCoin's reply, and the result
    // must equal the records it started from.
    auto back = json::from_str<std::vector<records::SymbolInfoResult>>(json::to_string(reply->result));
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(*back, reply->result) << file;
  }
  // This dereferences without a check because the loop above has already asserted that the same
  // file reads, and a failed assertion there leaves the test.
  auto trimmed = *json::from_str<records::Response<std::vector<records::SymbolInfoResult>>>(
      kucoin_test::data_file("futures_contracts_active.trimmed.json"));
  // The size is asserted before the rows are indexed. Other tests also depend on this order:
  // XBTUSDTM, XBTUSDM, ETHUSDTM.
  ASSERT_EQ(trimmed.result.size(), 3u);
  EXPECT_TRUE(trimmed.result[1].inverse());  // XBTUSDM
  EXPECT_DOUBLE_EQ(trimmed.result[1].multiplier, -1);

  // Only what identifies and sizes a contract is required; a blank number is absent.
  auto minimal = json::from_str<records::SymbolInfoResult>(
      R"({"symbol":"ETHUSDM","baseCurrency":"ETH","quoteCurrency":"USD","maxOrderQty":"1000000","lotSize":1,
          "tickSize":0.05,"multiplier":-1,"fundingFeeRate":"","nextFundingRateTime":null})");
  // "maxOrderQty" is a text here and "lotSize" a number, so both spellings of a number must be
  // accepted. The blank funding rate must come out as absent, not as zero or as a failure of the
  // whole record.
  ASSERT_TRUE(minimal) << minimal.error().display();
  EXPECT_FALSE(minimal->funding_fee_rate);
  // The row has no field that says it is inverse, so the answer has to come from the values given.
  // Like XBTUSDM it has a multiplier of -1, where the linear XBTUSDTM has 0.001.
  EXPECT_TRUE(minimal->inverse());
  auto missing = json::from_str<records::SymbolInfoResult>(R"({"symbol":"X","baseCurrency":"X","quoteCurrency":"USDT"})");
  ASSERT_FALSE(missing);
  // The error names the record's own field, max_order_qty, and not the "maxOrderQty" of KuCoin's
  // reply. The text search leaves the rest of the message free to change.
  EXPECT_NE(missing.error().display().find("missing field `max_order_qty`"), std::string::npos);
}

TEST(KucoinRecords, RecordedOrderAccountAndBookRepliesRead) {
  // Open orders: the venue's page, a recorded order row (reduce-only market, done) and the
  // documentation's page with numbers where texts were documented (visibleSize 0).
  auto page = json::from_str<records::Response<records::GetOrderResultData>>(
      kucoin_test::data_file("futures_orders_active.vendordoc.json"));
  ASSERT_TRUE(page) << page.error().display();
  ASSERT_EQ(page->result.items.size(), 1u);
  const auto& row = page->result.items[0];
  EXPECT_EQ(row.symbol, "PEOPLEUSDTM");
  EXPECT_EQ(row.order_type, ent::OrderType::limit());
  EXPECT_EQ(row.price, 0.05);
  EXPECT_EQ(row.size, 10);
  EXPECT_EQ(row.visible_size, "0");
  EXPECT_EQ(row.client_order_id, "5a80bd847f1811ef8a7faa665a37b3d7");
  // The value is above 2^53, and doubles of this size lie 256 apart, so reading it through a
  // double would alter its last digits. It has to be parsed as an integer.
  EXPECT_EQ(row.order_time, 1727692804808418000u);
  EXPECT_EQ(page->result.total_page, 1u);

  auto detail = json::from_str<records::Response<records::GetOrderResult>>(
      kucoin_test::data_file("futures_order_detail.recorded.json"));
  ASSERT_TRUE(detail) << detail.error().display();
  EXPECT_EQ(detail->result.order_type, ent::OrderType::market());
  EXPECT_EQ(detail->result.reduce_only, true);
  EXPECT_EQ(detail->result.status, "done");

  auto listed = json::from_str<records::Response<records::GetOrderResultData>>(
      kucoin_test::data_file("futures_orders_list.docexample.json"));
  ASSERT_TRUE(listed) << listed.error().display();
  // at() throws on an empty page, which gtest reports as a failure, where operator[] would be
  // undefined behaviour.
  EXPECT_EQ(listed->result.items.at(0).tags, std::nullopt);

  // One unreadable row (no side) is left out; the page stays, and so does a row whose type has no
  // name here (read as none).
  auto skipped = json::from_str<records::GetOrderResultData>(
      R"({"currentPage":1,"pageSize":50,"totalNum":3,"totalPage":1,"items":[
          {"id":"1","symbol":"XBTUSDTM","type":"limit","side":"buy","size":2},
          {"id":"2","symbol":"XBTUSDTM","type":"iceberg-ish","side":"buy","size":2},
          {"id":"3","symbol":"XBTUSDTM","type":"limit","side":"sideways","size":2}]})");
  ASSERT_TRUE(skipped) << skipped.error().display();
  // The reply still says "totalNum":3 while two rows remain, so the venue's count and items.size()
  // can differ. The rows that are kept stay in their order.
  ASSERT_EQ(skipped->items.size(), 2u);
  EXPECT_EQ(skipped->items[0].id, "1");
  EXPECT_EQ(skipped->items[1].id, "2");
  // The side is required but the type is not, so code that uses these rows has to expect an empty
  // order_type.
  EXPECT_EQ(skipped->items[1].order_type, std::nullopt);

  for (const char* file : {"futures_account_overview.vendordoc.json", "futures_account_overview.docexample.json"}) {
    auto balance = json::from_str<records::Response<records::GetBalanceResult>>(kucoin_test::data_file(file));
    ASSERT_TRUE(balance) << file << ": " << balance.error().display();
    EXPECT_GT(balance->result.available_balance, 0) << file;
  }

  // The book's prices come as texts, the sizes as numbers.
  auto book = json::from_str<records::Response<records::OrderBookSnapshot>>(
      kucoin_test::data_file("futures_order_book_snapshot.docexample.json"));
  ASSERT_TRUE(book) << book.error().display();
  EXPECT_EQ(book->result.sequence, 100u);
  ASSERT_EQ(book->result.asks.size(), 2u);
  EXPECT_DOUBLE_EQ(book->result.asks[0].price, 5000.0);
  EXPECT_DOUBLE_EQ(book->result.asks[0].size, 1000.0);
  // A level is exactly a price and a size. A third element makes the read fail instead of being
  // ignored.
  EXPECT_FALSE(json::from_str<records::Level>(R"(["1", 2, 3])"));

  auto placed = json::from_str<records::Response<records::CreateOrderResult>>(
      kucoin_test::data_file("futures_place_order.vendordoc.json"));
  ASSERT_TRUE(placed);
  EXPECT_EQ(placed->result.order_id, "234125150956625920");
  // Written out, the record uses its own field name, order_id, and not the name in KuCoin's reply.
  // The cancel result below follows the same rule.
  EXPECT_EQ(json::to_string(placed->result), R"({"order_id":"234125150956625920"})");

  auto cancelled = json::from_str<records::Response<records::CancelOrderResult>>(
      kucoin_test::data_file("futures_cancel_order.vendordoc.json"));
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(json::to_string(cancelled->result), R"({"cancelled_order_ids":["235303670076489728"]})");
}

// ---- Contract sizing -----------------------------------------------------------------------

records::SymbolInfoResult contract(double multiplier, double lot_size, double max_order_qty) {
  // Only the symbol and the three sizing fields are set; the others keep their defaults. Each
  // contract made here is called XBTUSDTM, so a test that needs another name has to set it
  // afterwards.
  records::SymbolInfoResult c;
  c.symbol = "XBTUSDTM";
  c.multiplier = multiplier;
  c.lot_size = lot_size;
  c.max_order_qty = max_order_qty;
  return c;
}

TEST(KucoinSizing, QuantitiesBecomeWholeLotsWithinTheContractsBounds) {
  using orders::Sizing;
  struct Case {
    double multiplier, lot_size, max_order_qty;
    Sizing sizing;
    double quantity;
    // An empty value means that the quantity must be refused, with the refusal column as the full
    // message. Otherwise refusal is unused and stays "".
    std::optional<std::int64_t> lots;
    const char* refusal;
  };
  // Ordered comparisons with NaN are false, so a plain "count < minimum" would let it through. The
  // row expects it to be refused as too small.
  const double nan = std::nan("");
  const Case cases[] = {
      {0.001, 1, 1000000, Sizing::BaseUnits, 0.0025, 2, ""},  // the remainder is dropped
      {0.1, 1, 1000000, Sizing::BaseUnits, 0.3, 3, ""},       // 2.9999999999999996 as doubles
      {0.001, 1, 1000000, Sizing::BaseUnits, 0.001, 1, ""},
      {0.01, 1, 1000000, Sizing::BaseUnits, 25, 2500, ""},
      {0.001, 1, 1000000, Sizing::BaseUnits, 0.0005, std::nullopt,
       "The quantity is invalid: 0.0005, quantity must be greater: 0.001"},
      // A count outside the bounds: the quantity as given and the bound in base units (lots of 0.001).
      {0.001, 1, 1000, Sizing::BaseUnits, 2, std::nullopt,
       "The quantity is invalid: 2.0, quantity must be at most: 1.0"},
      {0.001, 5, 1000, Sizing::BaseUnits, 0.004, std::nullopt,
       "The quantity is invalid: 0.004, quantity must be greater: 0.005"},
      {0.001, 1, 1000000, Sizing::BaseUnits, 1e18, std::nullopt,
       "The quantity is invalid: 1e18, quantity must be at most: 1000.0"},
      {0.001, 1, 1000, Sizing::BaseUnits, nan, std::nullopt, "The quantity is invalid: NaN, quantity must be greater: 0.001"},
      {-1, 1, 1000000, Sizing::Contracts, 2.5, 2, ""},  // whole contracts
      {-1, 1, 1000000, Sizing::Contracts, 1000000, 1000000, ""},
      {-1, 1, 1000000, Sizing::Contracts, 0.5, std::nullopt,
       "The CONT amount is invalid: 0.5, CONT amount must be greater: 1.0"},
      {-1, 1, 100, Sizing::Contracts, 101, std::nullopt,
       "The CONT amount is invalid: 101.0, CONT amount must be at most: 100.0"},
      {-1, 1, 100, Sizing::Contracts, 1e18, std::nullopt,
       "The CONT amount is invalid: 1e18, CONT amount must be at most: 100.0"},
  };
  for (const auto& c : cases) {
    // With BaseUnits the quantity is divided by the multiplier and cut to a whole count: 0.0025 /
    // 0.001 is 2.5 and gives 2. A bare cut would turn 0.3 / 0.1 into 2, so rounding noise just
    // under a whole number has to be absorbed to give 3. The bounds are lot_size and max_order_qty
    // times the multiplier: 5 * 0.001 = 0.005 and 1000 * 0.001 = 1.0. The quantity 1e18 would be a
    // count of 1e21, beyond int64, so the range must be checked before converting to an integer.
    auto got = orders::lots(contract(c.multiplier, c.lot_size, c.max_order_qty), c.quantity, c.sizing);
    if (c.lots) {
      ASSERT_TRUE(got) << c.quantity << ": " << got.error().display();
      EXPECT_EQ(*got, *c.lots) << c.quantity;
    } else {
      ASSERT_FALSE(got) << c.quantity;
      // The whole message is compared, including how numbers are printed: 2 appears as 2.0, and
      // 1e18 keeps its exponent. With Contracts the bounds are plain counts, so the multiplier of
      // -1 does not show up in them.
      EXPECT_EQ(got.error().display(), c.refusal);
    }
  }
  // This is the way back from lots: 3 * 0.001 = 0.003 base units. The next line shows that a
  // negative count keeps its sign.
  EXPECT_DOUBLE_EQ(orders::quantity_of_lots(3, 0.001, Sizing::BaseUnits), 0.003);
  EXPECT_DOUBLE_EQ(orders::quantity_of_lots(-20, 1, Sizing::Contracts), -20);
}

TEST(KucoinSizing, UnifiedRecordsOfTheRecordedContracts) {
  auto list = *json::from_str<records::Response<std::vector<records::SymbolInfoResult>>>(
      kucoin_test::data_file("futures_contracts_active.trimmed.json"));
  // Each market fixes how its quantities are counted: base units for linear contracts, whole
  // contracts for inverse ones. unified_row takes the market as an argument, so a row has to be
  // paired with the market it belongs to.
  const kucoin::market::Market linear{API::LinearContract, Exchange::KucoinLinear, "t", orders::Sizing::BaseUnits, false};
  const kucoin::market::Market inverse{API::InverseContract, Exchange::KucoinInverse, "t", orders::Sizing::Contracts,
                                       true};
  // The quantity fields are in base units and the amount fields in contracts. At 0.001 BTC a
  // contract, the maximum of 1000000 contracts becomes a max_qty of 1000, while max_amount stays
  // 1000000. The smallest quantity, 0.001, needs three decimals, hence the precision of 3.
  // KuCoin's XBT is turned into BTC in the pair.
  const auto xbt_usdt = kucoin::contract::unified_row(list.result[0], linear);
  EXPECT_EQ(xbt_usdt.symbol, ent::CurrencyPair("BTC", "USDT"));
  EXPECT_EQ(xbt_usdt.quantity_precision, 3);
  EXPECT_EQ(xbt_usdt.price_precision, 1);
  EXPECT_DOUBLE_EQ(xbt_usdt.min_qty, 0.001);
  EXPECT_DOUBLE_EQ(xbt_usdt.max_qty, 1000);
  EXPECT_DOUBLE_EQ(xbt_usdt.min_amount, 1);
  EXPECT_DOUBLE_EQ(xbt_usdt.max_amount, 1000000);
  EXPECT_EQ(xbt_usdt.quanto_multiplier, 0.001);
  EXPECT_EQ(xbt_usdt.exchange, Exchange::KucoinLinear);

  // Quantities of an inverse contract are contract counts, so nothing is scaled and the precision
  // is 0. The recorded multiplier is -1, but the unified record holds 1.0: the sign is dropped.
  const auto xbt_usd = kucoin::contract::unified_row(list.result[1], inverse);
  EXPECT_EQ(xbt_usd.symbol, ent::CurrencyPair("BTC", "USD"));
  EXPECT_EQ(xbt_usd.quantity_precision, 0);
  EXPECT_DOUBLE_EQ(xbt_usd.min_qty, 1);
  EXPECT_DOUBLE_EQ(xbt_usd.max_qty, 10000000);
  EXPECT_EQ(xbt_usd.quanto_multiplier, 1.0);

  const auto eth = kucoin::contract::unified_row(list.result[2], linear);
  EXPECT_EQ(eth.symbol, ent::CurrencyPair("ETH", "USDT"));
}

// ---- Placement bodies ----------------------------------------------------------------------

ent::OrderRequest request(ent::OrderType type, double quantity, double price, ent::Params extra) {
  // The pair and the side are fixed; flags such as post_only and the time in force are for the
  // caller to set. Market orders pass a price of 0, which does not appear in their bodies.
  ent::OrderRequest o;
  o.currency_pair = ent::CurrencyPair("BTC", "USDT");
  o.order_type = type;
  o.side = ent::OrderSide::Buy;
  o.quantity = quantity;
  o.price = price;
  // Passing {} stores an empty set of parameters, which is not the same as having none. Placement
  // accepts the first without a leverage and refuses the second.
  o.extra_params = std::move(extra);
  return o;
}

std::string body_text(const ent::OrderRequest& order, orders::Sizing sizing = orders::Sizing::BaseUnits) {
  auto body = orders::placement(order, contract(0.001, 1, 1000000), sizing, "cid-1", Exchange::KucoinLinear);
  return body ? json::serialize(orders::kit::body_value(*body)) : "refused: " + body.error().display();
}

TEST(KucoinOrders, PlacementBodies) {
  struct Case {
    const char* what;
    ent::OrderRequest order;
    std::string body;
  };
  auto post_only = request(ent::OrderType::limit(), 0.002, 50000, {{"leverage", "5"}});
  // A post-only body has "postOnly":true and no "timeInForce"; the other bodies in the table do
  // carry one.
  post_only.post_only = true;
  auto reduce = request(ent::OrderType::market(), 0.002, 0, {});
  reduce.reduce_only = true;
  auto fok = request(ent::OrderType::limit(), 0.002, 50000, {{"leverage", "5"}});
  fok.time_in_force = ent::TimeInForce::FOK;
  // The copy is taken before the time in force changes, so the two orders differ in that field
  // alone.
  auto ioc = fok;
  ioc.time_in_force = ent::TimeInForce::IOC;
  // Bodies are compared as text with their keys in alphabetical order, so a new field has to be
  // placed accordingly. A stop market order sends the trigger price type MP, a stop limit order
  // IP. Extra parameters override the order's own trigger: "stopPrice" then stays the text "100.5"
  // instead of a number, "forceHold" and "closeOrder" are parsed into booleans, and the key
  // "unknown" is left out.
  const std::vector<Case> cases = {
      {"limit", request(ent::OrderType::limit(), 0.0025, 50000.5, {{"leverage", "5"}}),
       R"({"clientOid":"cid-1","leverage":"5","price":50000.5,"side":"buy","size":2,"symbol":"XBTUSDTM","timeInForce":"GTC","type":"limit"})"},
      {"stop market", request(ent::OrderType::stop_market(ent::order::Direction::Down, 48000), 0.003, 0, {{"leverage", "3"}}),
       R"({"clientOid":"cid-1","leverage":"3","side":"buy","size":3,"stop":"down","stopPrice":48000.0,"stopPriceType":"MP","symbol":"XBTUSDTM","timeInForce":"GTC","type":"market"})"},
      {"stop limit", request(ent::OrderType::stop_limit(ent::order::Direction::Up, 52000), 0.001, 52100, {{"leverage", "3"}}),
       R"({"clientOid":"cid-1","leverage":"3","price":52100.0,"side":"buy","size":1,"stop":"up","stopPrice":52000.0,"stopPriceType":"IP","symbol":"XBTUSDTM","timeInForce":"GTC","type":"limit"})"},
      {"extras replace the trigger",
       request(ent::OrderType::stop_market(ent::order::Direction::Down, 48000), 0.001, 0,
               {{"leverage", "3"}, {"stop", "up"}, {"stopPrice", "100.5"}, {"stopPriceType", "TP"}, {"remark", "r"},
                {"forceHold", "false"}, {"closeOrder", "false"}, {"unknown", "x"}}),
       R"({"clientOid":"cid-1","closeOrder":false,"forceHold":false,"leverage":"3","remark":"r","side":"buy","size":1,"stop":"up","stopPrice":"100.5","stopPriceType":"TP","symbol":"XBTUSDTM","timeInForce":"GTC","type":"market"})"},
      {"post only", post_only,
       R"({"clientOid":"cid-1","leverage":"5","postOnly":true,"price":50000.0,"side":"buy","size":2,"symbol":"XBTUSDTM","type":"limit"})"},
      {"fok is sent as gtc", fok,
       R"({"clientOid":"cid-1","leverage":"5","price":50000.0,"side":"buy","size":2,"symbol":"XBTUSDTM","timeInForce":"GTC","type":"limit"})"},
      {"ioc", ioc,
       R"({"clientOid":"cid-1","leverage":"5","price":50000.0,"side":"buy","size":2,"symbol":"XBTUSDTM","timeInForce":"IOC","type":"limit"})"},
      // Extra parameters without "leverage" send none (KuCoin needs none to close a position).
      {"a reduce-only order without leverage", reduce,
       R"({"clientOid":"cid-1","reduceOnly":true,"side":"buy","size":2,"symbol":"XBTUSDTM","timeInForce":"GTC","type":"market"})"},
      {"closeOrder without leverage", request(ent::OrderType::market(), 0.001, 0, {{"closeOrder", "true"}}),
       R"({"clientOid":"cid-1","closeOrder":true,"side":"buy","size":1,"symbol":"XBTUSDTM","timeInForce":"GTC","type":"market"})"},
      {"an opening order without leverage", request(ent::OrderType::market(), 0.001, 0, {{"remark", "r"}}),
       R"({"clientOid":"cid-1","remark":"r","side":"buy","size":1,"symbol":"XBTUSDTM","timeInForce":"GTC","type":"market"})"},
      {"an empty leverage is sent as given", request(ent::OrderType::market(), 0.001, 0, {{"leverage", ""}}),
       R"({"clientOid":"cid-1","leverage":"","side":"buy","size":1,"symbol":"XBTUSDTM","timeInForce":"GTC","type":"market"})"},
      // No extra parameters at all: refused, a reduce-only order too.
      {"no extra parameters", request(ent::OrderType::market(), 0.001, 0, {}), "refused: Leverage must be specified "},
      {"no extra parameters, reduce only", reduce, "refused: Leverage must be specified "},
      {"bad stop", request(ent::OrderType::market(), 0.001, 0, {{"leverage", "1"}, {"stop", "sideways"}}),
       "refused: Either down or up. Requires stopPrice and stopPriceType to be defined "},
      {"bad stop price type", request(ent::OrderType::market(), 0.001, 0, {{"leverage", "1"}, {"stopPriceType", "XP"}}),
       "refused: Either TP, IP or MP, Need to be defined if stop is specified."},
      {"bad flag", request(ent::OrderType::market(), 0.001, 0, {{"leverage", "1"}, {"forceHold", "True"}}),
       "refused: Unable to parse forceHold value: \"True\", error: ParseBoolError"},
  };
  for (const auto& c : cases) {
    auto order = c.order;
    // The label decides the behaviour here: rows whose name starts with these words lose their
    // parameters altogether. The same reduce order gives a body in one row and a refusal in
    // another for this reason, so renaming the row would break its expectation. The copy above is
    // needed because the table is const.
    if (std::string(c.what).starts_with("no extra parameters")) order.extra_params.reset();
    EXPECT_EQ(body_text(order), c.body) << c.what;
  }
  // The inverse market counts whole contracts and sends its triggers alike.
  EXPECT_EQ(body_text(request(ent::OrderType::stop_limit(ent::order::Direction::Down, 40000), 7.9, 40100,
                              {{"leverage", "2"}}),
                      orders::Sizing::Contracts),
            R"({"clientOid":"cid-1","leverage":"2","price":40100.0,"side":"buy","size":7,"stop":"down","stopPrice":40000.0,"stopPriceType":"IP","symbol":"XBTUSDTM","timeInForce":"GTC","type":"limit"})");
}

TEST(KucoinOrders, ContractLookupQueriesAndPaths) {
  records::Contracts contracts{{"XBTUSDTM", contract(0.001, 1, 1000)}, {"ETHUSDTM", contract(0.01, 1, 1000)}};
  // The helper names each contract XBTUSDTM, so the second one is renamed to match its key.
  // Without this the ETH lookup below would return the wrong symbol.
  contracts["ETHUSDTM"].symbol = "ETHUSDTM";
  // A pair is found under the common name BTC/USDT and also when it is spelt with KuCoin's own
  // codes, XBT and USDTM. A pair without a contract gives a null pointer, so callers have to check
  // before dereferencing.
  EXPECT_EQ(orders::find_contract(contracts, {"BTC", "USDT"}, Exchange::KucoinLinear)->symbol, "XBTUSDTM");
  EXPECT_EQ(orders::find_contract(contracts, {"XBT", "USDTM"}, Exchange::KucoinLinear)->symbol, "XBTUSDTM");
  EXPECT_EQ(orders::find_contract(contracts, {"ETH", "USDT"}, Exchange::KucoinLinear)->symbol, "ETHUSDTM");
  EXPECT_EQ(orders::find_contract(contracts, {"ETH", "EUR"}, Exchange::KucoinLinear), nullptr);
  // SOL is not in the map, yet a symbol still comes back, built as base, quote and "M". A returned
  // symbol is therefore no proof that the contract is listed.
  EXPECT_EQ(orders::contract_symbol(contracts, {"SOL", "USDT"}, Exchange::KucoinLinear), "SOLUSDTM");
  EXPECT_EQ(orders::unknown_pair({"ETH", "EUR"}).display(),
            "This currency pair is invalid: CurrencyPair { base: \"ETH\", quote: \"EUR\" }");

  const ent::Params extra{{"side", "buy"}, {"pageSize", "100"}, {"status", "done"}, {"Type", "limit"}};
  // Only some extra parameters reach the query: "side" passes, "pageSize" is dropped, and so is
  // "Type", whose capital letter does not match. The status is forced to "active" over the
  // caller's "done". The parentheses around the expected value keep the macro from splitting it at
  // its commas.
  EXPECT_EQ(orders::open_orders_query("XBTUSDTM", extra),
            (orders::Query{{"side", "buy"}, {"status", "active"}, {"symbol", "XBTUSDTM"}}));
  EXPECT_EQ(orders::open_orders_query(std::nullopt, std::nullopt), (orders::Query{{"status", "active"}}));

  // An exchange id goes straight after the orders path, while a client id gets its own
  // "client-order" segment.
  EXPECT_EQ(orders::cancel_path(ent::OrderId(ent::ExchangeOrderId("5bd6e9286d99522a52e458de"))),
            "/api/v1/orders/5bd6e9286d99522a52e458de");
  // A client id is free text, so it is percent-encoded: the space becomes %20 and the slash %2F.
  // An unencoded slash would start another path segment.
  EXPECT_EQ(orders::cancel_path(ent::OrderId(ent::ClientOrderId("my id/1"))), "/api/v1/orders/client-order/my%20id%2F1");
}

}  // namespace
