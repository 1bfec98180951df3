#include "qz-exchanges/src/binance/ws/message_builder.hpp"

#include <algorithm>
#include <cctype>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "qz-core/src/client/error_handler.hpp"
#include "qz-core/src/client/rest/request.hpp"
#include "qz-core/src/utils/json.hpp"
#include "qz-core/src/utils/log.hpp"
#include "qz-exchanges/src/binance/error.hpp"
#include "qz-exchanges/src/binance/signer.hpp"
#include "qz-exchanges/src/ws/position_listener.hpp"

namespace qz_exchanges::binance::ws::message_builder {

namespace json = qz_core::utils::json;
namespace queue = qz_core::utils::sync::unbounded_queue;
using qz_core::client::error_handler::ExchangeErrorHandler;
using qz_core::client::rest::exchange_client::ExchangeClient;
using qz_core::utils::make_error;

const Stream kLinear{API::LinearContract, ent::Exchange::BinanceLinear, "/fapi/v1/listenKey",
                     "qz_exchanges::binance::linear::ws::private::message_builder"};
const Stream kInverse{API::InverseContract, ent::Exchange::BinanceInverse, "/dapi/v1/listenKey",
                      "qz_exchanges::binance::inverse::ws::private::message_builder"};
const Stream kOption{API::Option, ent::Exchange::BinanceOption, "/eapi/v1/listenKey",
                     "qz_exchanges::binance::option::ws::private::message_builder"};

MessageBuilderBinancePrivate::MessageBuilderBinancePrivate(const Stream& stream, std::string api_key,
                                                           ent::Environment environment, std::string url)
    : stream_(&stream), environment_(environment), url_(std::move(url)) {
  // The listen-key POST is not signed: the builder holds the key and no secret.
  auto headers = std::make_shared<const signer::HeadersBuilderBinance>(stream.api, std::move(api_key), "",
                                                                                signer::kDefaultRecvWindow);
  ExchangeErrorHandler handler(get_api_name(stream.api, EndpointKind::WebsocketPrivate), stream.exchange,
                               std::make_shared<const error::ErrorHandlerBinance>());
  client_ = std::make_shared<const ExchangeClient>(std::move(handler), std::move(headers));
}

namespace {

bool plain_key(const std::string& key) {
  return !key.empty() && std::all_of(key.begin(), key.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
}

}  // namespace

awaitable<Expected<std::string>> MessageBuilderBinancePrivate::try_build_endpoint() const {
  const std::string_view target = stream_->builder_target;
  auto host = base_url(stream_->api, environment_, EndpointKind::Rest);
  if (!host) co_return std::unexpected(std::move(host.error()));
  const qz_core::client::rest::request::Endpoint endpoint{client_, *host, std::string(target), nullptr};
  auto uri = qz_core::client::rest::request::make_uri(endpoint, stream_->listen_key_path, {});
  if (!uri) co_return std::unexpected(std::move(uri.error()));
  auto posting = client_->post(std::move(*uri), std::nullopt, std::string("Start user data stream"), "login",
                               signer::with_api_key());
  auto reply = co_await std::move(posting);
  auto fail = [target](std::string why) {
    QZ_ERROR(target, "Error while getting listen key: {}", why);
    return std::unexpected(qz_core::utils::Error("Error while getting listen key: " + why));
  };
  if (!reply) co_return fail(reply.error().display());
  auto doc = json::parse(reply->content);
  if (!doc) co_return fail(doc.error().display());
  const json::Value* key = doc->is_object() ? doc->find("listenKey") : nullptr;
  if (!key || !key->is_string() || !plain_key(key->as_string()))
    co_return fail("the reply holds no \"listenKey\" text of letters and digits");
  co_return url_ + "/" + key->as_string();
}

awaitable<std::string> MessageBuilderBinancePrivate::build_endpoint() const {
  auto building = try_build_endpoint();
  auto url = co_await std::move(building);
  co_return url ? std::move(*url) : std::string();
}

namespace {

awaitable<void> keep_alive(std::shared_ptr<const MessageBuilderBinancePrivate> builder, std::chrono::nanoseconds period,
                           queue::Receiver<std::monostate> stop) {
  using namespace boost::asio::experimental::awaitable_operators;
  qz_exchanges::ws::position_listener::detail::TaskCount counted;
  for (;;) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, period);
    auto waiting = timer.async_wait(boost::asio::use_awaitable);
    auto stopped = stop.recv();
    auto raced = std::move(waiting) || std::move(stopped);
    auto r = co_await std::move(raced);
    if (r.index() == 1) co_return;  // the guard is gone
    auto renewing = builder->try_build_endpoint();
    auto renewed = co_await std::move(renewing);
    (void)renewed;  // the key of the stream stays valid; a failure is in the builder's log
  }
}

}  // namespace

std::shared_ptr<KeepAlive> KeepAlive::start(std::shared_ptr<const MessageBuilderBinancePrivate> builder,
                                            std::chrono::nanoseconds period) {
  auto [tx, rx] = queue::channel<std::monostate>();
  qz_exchanges::ws::position_listener::spawn(keep_alive(std::move(builder), period, std::move(rx)),
                                             "qz_exchanges::binance::ws::user_data");
  return std::make_shared<KeepAlive>(std::move(tx));
}

}  // namespace qz_exchanges::binance::ws::message_builder
