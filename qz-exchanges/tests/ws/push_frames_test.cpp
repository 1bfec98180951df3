// Which frames each venue's stream builder calls pushes (data of a subscription, sent by the
// venue of its own) and which answers (to a login, a subscription, a heartbeat): a connection
// that delivered a push has proven itself, and its loss starts the reconnection waits over.
// The frames are written as the venues send them (the stand-ins of tools/fake_ws send the same).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "qz-exchanges/src/binance/ws/message_builder.hpp"
#include "qz-exchanges/src/bybit/ws/message_builder.hpp"
#include "qz-exchanges/src/gateio/ws/message_builder.hpp"
#include "qz-exchanges/src/kucoin/ws/message_builder.hpp"
#include "qz-exchanges/src/okx/ws/message_builder.hpp"
#include "qz-exchanges/src/paradigm/ws/message_builder.hpp"

namespace {

using qz_core::client::ws::messages::MessageBuilder;
using qz_core::client::ws::transport::Frame;
namespace ent = qz_core::domain::exchanges::entities;

// One row of the table: a builder and the frames it has to sort. The two lists hold opposite
// expectations, so a frame put in the wrong one fails the test, while an empty list passes without
// checking anything.
struct Venue {
  const char* name;
  // Shared rather than uniquely owned because the vector below copies its rows out of a braced
  // list. Being const, it offers the test only the builder's const methods.
  std::shared_ptr<const MessageBuilder> builder;
  // Raw JSON texts, wrapped into text frames at the check.
  std::vector<std::string> pushes;
  // Whole frames rather than texts, since an answer need not be a text frame: Binance's row holds
  // a pong control frame.
  std::vector<Frame> answers;
};

// Nothing is connected or sent here: the builders are constructed and only is_push is called on
// them. KuCoin's even gets an error in place of its transport, so sorting frames must not depend
// on having one.
TEST(PushFrames, EachVenueTellsItsPushesFromItsAnswers) {
  namespace gate = qz_exchanges::gateio::ws::message_builder;
  namespace kucoin = qz_exchanges::kucoin::ws::message_builder;
  namespace binance = qz_exchanges::binance::ws::message_builder;
  // Push and answer often share most of their fields. Both Gate.io frames on futures.positions
  // carry a result, and only the event, update against subscribe, tells them apart; OKX names the
  // positions channel in both, but the push has data where the answer has an event. An empty
  // payload still counts as a push, as with Bybit's order.linear and its empty data array.
  const std::vector<Venue> venues = {
      {"Bybit",
       std::make_shared<qz_exchanges::bybit::ws::message_builder::MessageBuilderBybitV5>(
           "key", "secret", "wss://stream.bybit.com/v5/private"),
       {R"({"id":"p-1","topic":"position","creationTime":1700000000000,"data":[{"symbol":"XRPUSDT","size":"2"}]})",
        R"({"id":"o-1","topic":"order.linear","creationTime":1700000000000,"data":[]})"},
       {Frame::text(R"({"op":"auth","success":true,"retCode":0,"retMsg":"","connId":"c"})"),
        Frame::text(R"({"success":true,"ret_msg":"","conn_id":"c","req_id":"position","op":"subscribe"})"),
        Frame::text(R"({"req_id":"","op":"pong","args":["1700000000000"],"conn_id":"c"})")}},
      {"OKX",
       std::make_shared<qz_exchanges::okx::ws::message_builder::MessageBuilderOkx>(
           "key", "secret", "phrase", "wss://ws.okx.com:8443/ws/v5/private", qz_exchanges::okx::API::LinearContract),
       {R"({"arg":{"channel":"positions","instType":"SWAP","uid":"7"},"data":[{"instId":"ETH-USDT-SWAP","pos":"3"}]})"},
       {Frame::text(R"({"event":"login","code":"0","msg":"","connId":"c"})"),
        Frame::text(R"({"event":"subscribe","arg":{"channel":"positions","instType":"SWAP"},"connId":"c"})"),
        Frame::text("pong")}},
      {"Gate.io",
       std::make_shared<gate::MessageBuilderGateIoPrivate>(gate::Stream::UsdtFutures, "key", "secret", "wss://x"),
       {R"({"time":1700000000,"time_ms":1700000000000,"channel":"futures.positions","event":"update","result":[]})"},
       {Frame::text(
            R"({"time":1700000000,"time_ms":1700000000000,"channel":"futures.positions","event":"subscribe","result":{"status":"success"}})"),
        Frame::text(R"({"time":1700000000,"time_ms":1700000000000,"channel":"futures.pong","event":"","result":null})")}},
      {"KuCoin",
       std::make_shared<kucoin::MessageBuilderKucoin>(std::unexpected(qz_core::utils::Error("no transport")),
                                                      kucoin::EndpointKind::WebsocketPrivate),
       {R"({"topic":"/contract/positionAll","type":"message","data":{"symbol":"XBTUSDTM"},"subject":"position.change"})"},
       {Frame::text(R"({"id":"w","type":"welcome"})"), Frame::text(R"({"id":"1","type":"ack"})"),
        Frame::text(R"({"id":"2","type":"pong","timestamp":1700000000000})")}},
      {"Binance",
       std::make_shared<binance::MessageBuilderBinancePrivate>(binance::kLinear, "key", ent::Environment::Mainnet,
                                                               "wss://fstream.binance.com/ws"),
       {R"({"e":"ACCOUNT_UPDATE","E":1700000000000,"T":1700000000000,"a":{"m":"ORDER","B":[],"P":[]}})",
        R"({"e":"ORDER_TRADE_UPDATE","E":1700000000000,"T":1700000000000,"o":{}})"},
       {Frame::pong(), Frame::text(R"({"result":null,"id":1})")}},
      {"Paradigm",
       std::make_shared<qz_exchanges::paradigm::ws::message_builder::MessageBuilderFutureSpreadDashboard>("wss://h"),
       {R"({"jsonrpc":"2.0","method":"subscription","params":{"channel":"rfqs","data":{}}})"},
       {Frame::text(R"({"id":1,"jsonrpc":"2.0","result":true})"),
        Frame::text(R"({"id":2,"jsonrpc":"2.0","result":["rfqs"]})")}},
  };
  for (const auto& v : venues) {
    // Names the venue in any failure of this round, as the checks below are the same for each row.
    SCOPED_TRACE(v.name);
    for (const auto& push : v.pushes) EXPECT_TRUE(v.builder->is_push(Frame::text(push))) << push;
    for (const auto& answer : v.answers) EXPECT_FALSE(v.builder->is_push(answer)) << answer.display();
    // Malformed text has to come back as false, not as an exception, which would end the test
    // before the remaining venues are checked. OKX's bare pong above is such a text too.
    EXPECT_FALSE(v.builder->is_push(Frame::text("not json")));
  }
}

}  // namespace
