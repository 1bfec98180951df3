// The Bitmart venue's pieces on their own: the envelope check, the signer's headers, the hosts
// and cache keys, and the readers of the replies in their recorded shapes.
#include <gtest/gtest.h>

#include <string>

#include "qz-core/src/client/rest/common.hpp"
#include "qz-core/testkit/log_capture.hpp"
#include "qz-exchanges/src/bitmart/error.hpp"
#include "qz-exchanges/src/bitmart/hosts.hpp"
#include "qz-exchanges/src/bitmart/inverse/ws/private_/client.hpp"
#include "qz-exchanges/src/bitmart/linear/ws/private_/client.hpp"
#include "qz-exchanges/src/bitmart/records.hpp"
#include "qz-exchanges/src/bitmart/signer.hpp"
#include "qz-exchanges/src/bitmart/spot/records.hpp"
#include "qz-exchanges/tests/bitmart/fake_bitmart.hpp"

namespace bitmart_venue_test {

namespace bm = qz_exchanges::bitmart;
namespace ent = qz_core::domain::exchanges::entities;
namespace headers = qz_core::client::rest::headers;
using namespace bitmart_test;
using Kind = qz_core::domain::exchanges::common::ExchangeErrorType::Kind;
using qz_core::client::rest::common::HTTPMethod;
using qz_core::client::rest::common::RestResponse;

// The HTTP status is held at 200 for each body, so the verdict comes from the body alone. Success
// is the code 1000, as a number or as a text. A body that is no JSON, has no code or is empty
// yields no error from this handler either.
TEST(BitmartEnvelope, OnlyCodeOneThousandIsSuccess) {
  bm::error::ErrorHandlerBitmart handler;
  auto check = [&](std::string body) { return handler.check_error(RestResponse{200, std::move(body), {}}); };
  EXPECT_FALSE(check(R"({"code":1000,"message":"OK","trace":"t","data":{}})"));
  EXPECT_FALSE(check(R"({"code":"1000","message":"Ok","data":[]})"));
  EXPECT_FALSE(check("not json"));
  EXPECT_FALSE(check(R"({"data":[]})"));
  EXPECT_FALSE(check(""));
  // Each row pairs a body with the error it must become. The rows vary the spelling on purpose:
  // codes as numbers and as texts, the message under "message" or "msg". A body without a message,
  // as with code 200, gives an empty text, and a code the handler has no kind for is Unknown but
  // keeps its number.
  const struct {
    const char* body;
    long code;
    const char* message;
    Kind kind;
  } refusals[] = {
      {R"({"code":30005,"message":"Header X-BM-SIGN is wrong","trace":"t","data":{}})", 30005,
       "Header X-BM-SIGN is wrong", Kind::Authentication},
      {R"({"code":"30002","message":"Header X-BM-KEY not found"})", 30002, "Header X-BM-KEY not found",
       Kind::Authentication},
      {R"({"code":30013,"message":"too many"})", 30013, "too many", Kind::RateLimit},
      {R"({"code":30014,"msg":"unavailable"})", 30014, "unavailable", Kind::ServiceUnavailable},
      {R"({"code":50005,"message":"Order Id not found"})", 50005, "Order Id not found", Kind::Unknown},
      {R"({"code":0,"message":"zero is no success"})", 0, "zero is no success", Kind::Unknown},
      {R"({"code":200})", 200, "", Kind::Unknown},
  };
  // The ASSERT guards the dereferences below it, and the streamed body tells which row failed.
  for (const auto& r : refusals) {
    auto e = check(r.body);
    ASSERT_TRUE(e) << r.body;
    EXPECT_EQ(e->code, r.code) << r.body;
    EXPECT_EQ(e->message, r.message) << r.body;
    EXPECT_EQ(e->error_type.kind, r.kind) << r.body;
  }
  EXPECT_TRUE(handler.body_first(401));
}

// Three levels of access are checked in turn: no extra headers, the key alone, and the key with
// timestamp and signature. The level comes from the extra headers passed with a call, not from the
// signer, which is the same object throughout.
TEST(BitmartSigner, HeadersByAccess) {
  bm::signer::HeadersBuilderBitmart signer(bm::API::LinearContract, "the-key", "the-secret", "the memo", 5000);
  const std::string body = R"({"side":1,"symbol":"BTCUSDT"})";
  auto uri = qz_core::client::http::uri::Uri::parse("https://api-cloud-v2.bitmart.com/contract/private/submit-order").value();
  // Builds a new header map on each call, so a header set for one access level can't be mistaken
  // for one of the next. The payload stays empty: what gets signed is the body text or the query
  // handed in.
  auto headers_for = [&](std::optional<headers::ExtraHeaders> extra, HTTPMethod method, std::string_view query,
                         std::string_view sent_body) {
    headers::HeaderMap out;
    std::optional<qz_core::utils::json::Value> payload;
    signer.add_headers(out, headers::SignInput{uri, method, uri.path(), query, sent_body, payload, extra});
    return out;
  };
  // Without extra headers the content type is still set, but the key must not go out.
  auto none = headers_for(std::nullopt, HTTPMethod::GET, "symbol=BTCUSDT", "");
  EXPECT_EQ(none.get("content-type"), "application/json");
  EXPECT_FALSE(none.get("x-bm-key"));

  auto keyed = headers_for(bm::signer::keyed(), HTTPMethod::GET, "", "");
  EXPECT_EQ(keyed.get("x-bm-key"), "the-key");
  EXPECT_FALSE(keyed.get("x-bm-sign"));

  auto sent = headers_for(bm::signer::signed_call(), HTTPMethod::POST, "", body);
  // The timestamp is read back from the header because it is part of the signed text and the test
  // can't know the signer's clock beforehand. Thirteen digits mean milliseconds since the Unix
  // epoch; seconds would have ten.
  const std::string ts(*sent.get("x-bm-timestamp"));
  EXPECT_EQ(ts.size(), 13u);
  EXPECT_EQ(sent.get("x-bm-key"), "the-key");
  // The signed text is timestamp, memo and payload joined by "#". For a POST the payload is the
  // body exactly as sent, for the GET below it is the query string without a question mark. The
  // memo goes in as given, with its space.
  EXPECT_EQ(sent.get("x-bm-sign"), tk::hmac_sha256_hex("the-secret", ts + "#the memo#" + body));
  auto get = headers_for(bm::signer::signed_call(), HTTPMethod::GET, "symbol=BTCUSDT", "");
  EXPECT_EQ(get.get("x-bm-sign"),
            tk::hmac_sha256_hex("the-secret", std::string(*get.get("x-bm-timestamp")) + "#the memo#symbol=BTCUSDT"));

  // The text names the key and the memo only as redacted and has no field for the secret, so a
  // logged signer gives none of the three away. It is compared whole, so a new field in it has to
  // be added here too.
  const std::string debug = signer.debug();
  EXPECT_EQ(debug, "HeadersBuilderBitmart { api_type: LinearContract, api_key: <redacted>, memo: <redacted>, "
                   "recv_window: 5000, rkey: Key { algorithm: SHA256 } }");
  EXPECT_TRUE(signer.has_memo());
  // An empty memo counts as having none.
  EXPECT_FALSE(bm::signer::HeadersBuilderBitmart(bm::API::Spot, "k", "s", "", 5000).has_memo());
}

// A cache key is put together from the venue and market name, the endpoint kind, the environment,
// the host and the name of the cached thing. A change in any of these parts files the data
// elsewhere, and what was cached under the old key is no longer found.
TEST(BitmartHosts, HostsNamesAndCacheKeys) {
  using bm::API;
  using bm::EndpointKind;
  EXPECT_EQ(bm::to_string(API::LinearContract), "bitmart-linear_contract");
  EXPECT_EQ(bm::to_string(API::InverseContract), "bitmart-inverse_contract");
  EXPECT_EQ(bm::to_string(API::Spot), "bitmart-spot");
  EXPECT_EQ(bm::base_url(API::Spot, ent::Environment::Mainnet, EndpointKind::Rest).value(), "api-cloud.bitmart.com");
  EXPECT_EQ(bm::base_url(API::InverseContract, ent::Environment::Mainnet, EndpointKind::Rest).value(),
            "api-cloud-v2.bitmart.com");
  // Each market files its list under its own key, though both contract families read one listing.
  EXPECT_EQ(bm::get_cache_key(API::LinearContract, ent::Environment::Mainnet, EndpointKind::Rest, "symbol_info").value(),
            "bitmart-linear_contract-rest_mainnet_api-cloud-v2.bitmart.com_symbol_info");
  EXPECT_EQ(bm::get_cache_key(API::InverseContract, ent::Environment::Mainnet, EndpointKind::Rest, "symbol_info").value(),
            "bitmart-inverse_contract-rest_mainnet_api-cloud-v2.bitmart.com_symbol_info");
  EXPECT_EQ(bm::get_cache_key(API::Spot, ent::Environment::Mainnet, EndpointKind::Rest, "symbol_info").value(),
            "bitmart-spot-rest_mainnet_api-cloud.bitmart.com_symbol_info");
  // Bitmart has no testnet host in the table, so there is no key to build from it: the call gives
  // no value instead of a key with a gap.
  EXPECT_FALSE(bm::get_cache_key(API::Spot, ent::Environment::Testnet, EndpointKind::Rest, "symbol_info"));
}

// Stream endpoints hold the path and the query as well as the host; the scheme is added later, by
// the client. Public and private streams of a market share a host and differ in the path, /api
// against /user.
TEST(BitmartHosts, StreamRowsAndTheDataOnlyPrivateStreamClients) {
  using bm::API;
  using bm::EndpointKind;
  const auto main = ent::Environment::Mainnet;
  struct Row {
    API api;
    EndpointKind kind;
    const char* endpoint;
  } rows[] = {
      {API::LinearContract, EndpointKind::WebsocketPublic, "openapi-ws-v2.bitmart.com/api?protocol=1.1"},
      {API::InverseContract, EndpointKind::WebsocketPrivate, "openapi-ws-v2.bitmart.com/user?protocol=1.1"},
      {API::Spot, EndpointKind::WebsocketPublic, "ws-manager-compress.bitmart.com/api?protocol=1.1"},
      {API::Spot, EndpointKind::WebsocketPrivate, "ws-manager-compress.bitmart.com/user?protocol=1.1"},
  };
  // Each row is also asked for on Testnet, where it must give no value, so that no caller ends up
  // on the mainnet stream by mistake.
  for (const auto& r : rows) {
    EXPECT_EQ(bm::base_url(r.api, main, r.kind).value(), r.endpoint);
    EXPECT_FALSE(bm::base_url(r.api, ent::Environment::Testnet, r.kind));
  }
  // The path and query of a stream endpoint become part of its key unchanged.
  EXPECT_EQ(bm::get_cache_key(API::Spot, main, EndpointKind::WebsocketPrivate, "x").value(),
            "bitmart-spot-websocket-private_mainnet_ws-manager-compress.bitmart.com/user?protocol=1.1_x");

  using Linear = bm::linear::ws::private_::client::Client;
  using Inverse = bm::inverse::ws::private_::client::Client;
  auto linear = Linear::at(bm::to_string(API::LinearContract),
                           bm::base_url(API::LinearContract, main, EndpointKind::WebsocketPrivate));
  ASSERT_TRUE(linear) << linear.error().display();
  EXPECT_EQ(linear->client_id(), "bitmart-linear_contract");
  EXPECT_EQ(linear->debug(), R"(Client { endpoint: "wss://openapi-ws-v2.bitmart.com/user?protocol=1.1" })");
  Inverse inverse("bitmart-inverse_contract", "wss://openapi-ws-v2.bitmart.com/user?protocol=1.1");
  EXPECT_EQ(inverse.client_id(), "bitmart-inverse_contract");
  EXPECT_EQ(inverse.endpoint(), linear->endpoint());
  // The endpoint-override setting reaches the stream rows too.
  const std::map<std::string, std::string> stream_host{{"openapi-ws-v2.bitmart.com", "https://127.0.0.1:9443"}};
  // The override has to be in place before the next line looks up the endpoint. It is keyed by the
  // bare host and swaps host and port only: the path and query stay, and the https of the setting
  // becomes wss for a stream.
  tk::TrustTestCa moved(stream_host);
  auto local = Inverse::at("i", bm::base_url(API::InverseContract, main, EndpointKind::WebsocketPrivate));
  ASSERT_TRUE(local);
  EXPECT_EQ(local->endpoint(), "wss://127.0.0.1:9443/user?protocol=1.1");
}

// The one contract list holds both futures markets and names no settle coin: a contract quoted
// in USD is the inverse market's, every other one the linear market's.
TEST(BitmartRecords, EachMarketKeepsItsOwnContracts) {
  auto list = qz_core::utils::json::from_str<bm::records::ContractList>(contract_list());
  ASSERT_TRUE(list) << list.error().display();
  ASSERT_EQ(list->data.symbols.size(), 5u);
  // The last of the five contracts is the coin-margined one, BTCUSD; the split below rests on
  // that.
  EXPECT_TRUE(bm::records::coin_margined(list->data.symbols.back()));
  // Both calls read the same list, and the flag picks the side: false keeps the contracts that are
  // not coin-margined, true the others. Four and one add up to the five listed, so none is lost
  // and none lands in both markets.
  auto linear = bm::records::unify_contracts(*list, ent::Exchange::BitmartLinear, false, "t");
  auto inverse = bm::records::unify_contracts(*list, ent::Exchange::BitmartInverse, true, "t");
  EXPECT_EQ(linear.size(), 4u);
  EXPECT_FALSE(linear.contains("BTCUSD"));
  ASSERT_EQ(inverse.size(), 1u);
  EXPECT_EQ(inverse.at("BTCUSD").symbol, ent::CurrencyPair("BTC", "USD"));
  EXPECT_EQ(inverse.at("BTCUSD").exchange, ent::Exchange::BitmartInverse);
}

// The recorded shapes: numbers as texts ("product_type":"1", "code":"1000"), the documented ones
// as numbers; a contract without a usable size is left out with a WARN, the written list reads
// back to the same contracts.
TEST(BitmartRecords, ContractListsInEveryRecordedShape) {
  auto list = qz_core::utils::json::from_str<bm::records::ContractList>(contract_list());
  ASSERT_TRUE(list) << list.error().display();
  ASSERT_EQ(list->data.symbols.size(), 5u);
  // Whether the list spells product_type as text or as number, it reads as the integer 1.
  EXPECT_EQ(list->data.symbols[0].product_type, 1);
  EXPECT_EQ(list->data.symbols[1].product_type, 1);
  EXPECT_EQ(list->data.symbols[1].base_asset, "LTC");

  // Works on a copy, since the untouched list is needed for the round trip further down. Index 2
  // is ADAUSDT; with its size at zero the four linear contracts become three, and the other rows
  // are still kept.
  auto broken = *list;
  broken.data.symbols[2].contract_size = 0;
  // Must exist before the list is unified, or the warning would be missed.
  qz_core::testkit::LogCapture logs;
  auto map = bm::records::unify_contracts(broken, ent::Exchange::BitmartLinear, false, "bitmart_test");
  EXPECT_EQ(map.size(), 3u);
  EXPECT_FALSE(map.contains("ADAUSDT"));
  EXPECT_TRUE(logs.contains("Left out the contract ADAUSDT"));

  // The round trip compares the unified contracts and not the texts, so the written form may spell
  // numbers differently as long as it reads the same.
  auto text = qz_core::utils::json::to_string(*list);
  auto back = qz_core::utils::json::from_str<bm::records::ContractList>(text);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(bm::records::unify_contracts(*back, ent::Exchange::BitmartLinear, false, "t"),
            bm::records::unify_contracts(*list, ent::Exchange::BitmartLinear, false, "t"));

  auto spot = qz_core::utils::json::from_str<bm::spot::records::SymbolList>(spot_symbol_list());
  ASSERT_TRUE(spot) << spot.error().display();
  auto spot_map = bm::spot::records::unify_symbols(*spot, "t");
  // Spot symbols are keyed with an underscore, as in ADA_USDT, where contracts have none.
  EXPECT_EQ(spot_map.at("ADA_USDT").tick_size, 0.000001);
  EXPECT_EQ(spot_map.at("LTC_USDT").quantity_precision, 3);
  auto spot_back = qz_core::utils::json::from_str<bm::spot::records::SymbolList>(qz_core::utils::json::to_string(*spot));
  ASSERT_TRUE(spot_back);
  EXPECT_EQ(bm::spot::records::unify_symbols(*spot_back, "t"), spot_map);
}

TEST(BitmartRecords, NumbersAndIdsOfOrderRows) {
  namespace json = qz_core::utils::json;
  // A blank number is absent; a text without a number fails the row where it is the size, and
  // reads as unknown where it only describes the order.
  auto row = json::from_str<bm::records::GetOrderResult>(
      R"({"order_id":"1","symbol":"BTCUSDT","side":"1","price":"","size":"2"})");
  ASSERT_TRUE(row) << row.error().display();
  // An empty text must not turn into a price of 0, which a caller could take for a real one.
  EXPECT_FALSE(row->price);
  EXPECT_EQ(row->size, 2.0);
  auto no_digits = json::from_str<bm::records::GetOrderResult>(
      R"({"order_id":"1","symbol":"BTCUSDT","side":1,"size":","})");
  ASSERT_FALSE(no_digits);
  // The error names the field that failed, so a bad row can be traced without its full text.
  EXPECT_EQ(no_digits.error().field, "size");
  auto unknown_price = json::from_str<bm::records::GetOrderResult>(
      R"({"order_id":"1","symbol":"BTCUSDT","side":1,"price":",","size":"2"})");
  ASSERT_TRUE(unknown_price) << unknown_price.error().display();
  EXPECT_FALSE(unknown_price->price);
  // Order ids stay exact, numbers or texts.
  auto placed = json::from_str<bm::records::CreateOrderResult>(R"({"order_id":9007199254740993})");
  ASSERT_TRUE(placed);
  // The id is 2^53 + 1, the first whole number a double can't hold: read through a double it would
  // end in 992. Ids must therefore be taken from the digits themselves.
  EXPECT_EQ(placed->order_id, "9007199254740993");
  // Though it equals 1500, a number with a fraction or exponent is no id and fails.
  EXPECT_FALSE(json::from_str<bm::records::CreateOrderResult>(R"({"order_id":1.5e3})"));
  // A futures level carries its cumulative size as a third element.
  auto level = json::from_str<bm::records::Level>(R"(["23935.4","65","65"])");
  ASSERT_TRUE(level);
  EXPECT_EQ(level->price, 23935.4);
  EXPECT_EQ(level->quantity, 65.0);
  // The third element may be passed over, but a level needs both price and quantity, so a single
  // element fails.
  EXPECT_FALSE(json::from_str<bm::records::Level>(R"(["1"])"));
}

}  // namespace bitmart_venue_test
