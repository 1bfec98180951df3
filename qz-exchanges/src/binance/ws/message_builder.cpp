/*
 * Turns an API key into the URL of a user-data stream and judges the frames that come back on it.
 * The constructor hands StreamBuilder an endpoint source that POSTs for a listen key and appends
 * it to the stream's base URL. The overrides then decide from each frame whether the key was
 * taken, whether it has expired, and what a log may show. Beside the connection, KeepAlive runs a
 * task that calls the same endpoint request periodically and drops the resulting URL. Nothing is
 * ever sent on the queue between guard and task: the end of the Sender is the signal.
 */
#include "qz-exchanges/src/binance/ws/message_builder.hpp"

#include <algorithm>
#include <cctype>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "qz-core/src/client/error_handler.hpp"
#include "qz-core/src/client/rest/exchange_client.hpp"
#include "qz-core/src/client/ws/frames.hpp"
#include "qz-core/src/utils/json.hpp"
#include "qz-core/src/utils/log.hpp"
#include "qz-exchanges/src/binance/error.hpp"
#include "qz-exchanges/src/binance/signer.hpp"
#include "qz-exchanges/src/client/known_hosts.hpp"
#include "qz-exchanges/src/binance/ws/positions.hpp"
#include "qz-exchanges/src/ws/position_listener.hpp"

namespace qz_exchanges::binance::ws::message_builder {

namespace queue = qz_core::utils::sync::unbounded_queue;
namespace endpoint_source = qz_core::client::ws::endpoint_source;
using qz_core::client::error_handler::ExchangeErrorHandler;
using qz_core::client::rest::exchange_client::ExchangeClient;

// positions.cpp keeps pointers to these three objects, so they need static lifetime. Their text
// fields are views, so whatever they refer to must last as long, as literals do.
const Stream kLinear{API::LinearContract, ent::Exchange::BinanceLinear, "/fapi/v1/listenKey",
                     "qz_exchanges::binance::linear::ws::private::message_builder"};
const Stream kInverse{API::InverseContract, ent::Exchange::BinanceInverse, "/dapi/v1/listenKey",
                      "qz_exchanges::binance::inverse::ws::private::message_builder"};
const Stream kOption{API::Option, ent::Exchange::BinanceOption, "/eapi/v1/listenKey",
                     "qz_exchanges::binance::option::ws::private::message_builder"};

namespace {

// The key goes into the URL path unescaped, so a key such as "ab/c" or "ab?c" would change the
// URL's structure, and an empty one would leave a bare trailing slash. The lambda takes unsigned
// char because isalnum is undefined for negative char values.
bool plain_key(const std::string& key) {
  return !key.empty() && std::all_of(key.begin(), key.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
}

constexpr std::string_view kKeyFailure = "Error while getting listen key: ";

// The listen-key POST of a stream (unsigned: the builder holds the key and no secret).
std::shared_ptr<const endpoint_source::EndpointSource> listen_keys(const Stream& stream, std::string api_key,
                                                                   ent::Environment environment, std::string url) {
  auto host = base_url(stream.api, environment, EndpointKind::Rest);
  if (!host) return endpoint_source::refused(std::move(host.error()));
  auto headers = std::make_shared<const signer::HeadersBuilderBinance>(stream.api, std::move(api_key), "",
                                                                                signer::kDefaultRecvWindow);
  ExchangeErrorHandler handler(get_api_name(stream.api, EndpointKind::WebsocketPrivate), stream.exchange,
                               std::make_shared<const error::ErrorHandlerBinance>());
  // host_check reads *host here, so this has to stay ahead of the move of host into call.endpoint.
  auto transport = std::make_shared<const ExchangeClient>(
      std::move(handler), std::move(headers),
      qz_core::client::rest::exchange_client::ClientOptions{.hosts = qz_exchanges::client::host_check(*host)});
  endpoint_source::RestCall call;
  call.endpoint = {std::move(transport), std::move(*host), std::string(stream.builder_target), nullptr};
  call.path = std::string(stream.listen_key_path);
  call.description = "Start user data stream";
  call.extra_headers = signer::with_api_key();
  // Runs once a reply has arrived, long after listen_keys has returned, hence the owned copy of
  // url. A body of {"listenKey":"abc1"} gives url + "/abc1".
  call.address = [url = std::move(url)](std::string_view body) -> Expected<std::string> {
    auto doc = json::parse(body);
    if (!doc) return std::unexpected(qz_core::utils::Error(doc.error().display()));
    // A reply that is valid JSON but no object, such as an array, becomes a null key and fails in
    // the same check as a missing member.
    const json::Value* key = doc->is_object() ? doc->find("listenKey") : nullptr;
    if (!key || !key->is_string() || !plain_key(key->as_string()))
      return make_error("the reply holds no \"listenKey\" text of letters and digits");
    return url + "/" + key->as_string();
  };
  call.request_failure = std::string(kKeyFailure);
  call.reply_failure = std::string(kKeyFailure);
  return endpoint_source::rest_call(std::move(call));
}

}  // namespace

// The base is initialised before url_, so listen_keys must get a copy of url; moving it there
// would leave url_ empty or unspecified.
MessageBuilderBinancePrivate::MessageBuilderBinancePrivate(const Stream& stream, std::string api_key,
                                                           ent::Environment environment, std::string url)
    : StreamBuilder(listen_keys(stream, std::move(api_key), environment, url)), url_(std::move(url)) {}

// Only close code 1008 counts against the key. A close with another code, or a push that arrives
// before the pong, is unrelated and decides nothing about the login.
ReplyVerdict MessageBuilderBinancePrivate::login_verdict(const Frame& reply) const {
  if (reply.kind == Frame::Kind::Pong) return ReplyVerdict::confirmed();
  if (reply.kind == Frame::Kind::Close && reply.close_code == std::uint16_t{1008}) {
    std::string why = "the stream refused the listen key: 1008";
    if (!reply.payload.empty()) why += " " + reply.payload;
    return ReplyVerdict::refused(std::move(why));
  }
  return ReplyVerdict::unrelated();
}

std::optional<std::string> MessageBuilderBinancePrivate::ends_connection(const Frame& frame) const {
  // The substring search spares ordinary pushes a JSON parse. It is not proof, since the word may
  // sit in another member: {"e":"X","s":"listenKeyExpired"} passes here and is turned down by the
  // check of "e" below.
  if (!frame.is_data() || frame.payload.find("listenKeyExpired") == std::string::npos) return std::nullopt;
  auto value = positions::push_value(frame);
  if (!value || qz_core::client::ws::frames::text_member(*value, "e") != "listenKeyExpired") return std::nullopt;
  return std::string("the listen key has expired (listenKeyExpired)");
}

bool MessageBuilderBinancePrivate::is_push(const Frame& frame) const {
  auto value = positions::push_value(frame);
  return value && !qz_core::client::ws::frames::text_member(*value, "e").empty();
}

std::string MessageBuilderBinancePrivate::shown(const Frame& frame) const {
  if (!frame.is_data() || frame.payload.find("listenKey") == std::string::npos) return frame.display();
  return qz_core::client::error_handler::mask_json_fields(frame.display(), {"listenKey"});
}

namespace {

// The parameters are taken by value so that the coroutine frame owns them: the task goes on after
// start has returned.
awaitable<void> keep_alive(std::shared_ptr<const qz_core::client::ws::messages::MessageBuilder> builder, std::chrono::nanoseconds period,
                           queue::Receiver<std::monostate> stop) {
  using namespace boost::asio::experimental::awaitable_operators;
  qz_exchanges::ws::position_listener::detail::TaskCount counted;
  for (;;) {
    // A new timer each round starts counting after the previous request ended, so a period of 30
    // minutes and a request of 2 seconds put renewals 30:02 apart. The first comes one full period
    // after the start. A period of zero or less would send requests back to back.
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, period);
    auto waiting = timer.async_wait(boost::asio::use_awaitable);
    auto stopped = stop.recv();
    // The first operation to finish wins and the other is cancelled; index 0 is the timer, 1 the
    // queue. The queue is watched only here, so a guard dropped during a request is noticed in the
    // next round's race.
    auto raced = std::move(waiting) || std::move(stopped);
    auto r = co_await std::move(raced);
    if (r.index() == 1) co_return;  // the guard is gone
    auto renewing = builder->try_build_endpoint();
    auto renewed = co_await std::move(renewing);
    (void)renewed;  // the key of the stream stays valid; a failure is in the builder's log
  }
}

}  // namespace

// The task owns the receiver and the builder but not the guard, so dropping the last pointer to
// the guard destroys the Sender. If the task held the guard, it would never stop.
std::shared_ptr<KeepAlive> KeepAlive::start(std::shared_ptr<const qz_core::client::ws::messages::MessageBuilder> builder,
                                            std::chrono::nanoseconds period) {
  auto [tx, rx] = queue::channel<std::monostate>();
  qz_exchanges::ws::position_listener::spawn(keep_alive(std::move(builder), period, std::move(rx)),
                                             "qz_exchanges::binance::ws::user_data");
  return std::make_shared<KeepAlive>(std::move(tx));
}

}  // namespace qz_exchanges::binance::ws::message_builder
