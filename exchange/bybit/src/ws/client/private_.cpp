/*
 * Builds the login and subscription frames and keeps a private stream alive across lost
 * connections. `private_persist` opens it and retries within one reply time-out; afterwards
 * `PrivateStream::next` hands out items and reconnects by itself. Both go through `connect`, which
 * queues the two frames, waits until each is answered with success and buffers what it read in
 * `pending_` for `next` to deliver first. `closed_` is raised before anything is woken, and each
 * wait is followed by a check of it where a reconnection could otherwise start.
 */
#include "exchange/bybit/src/ws/client/private_.hpp"

#include <chrono>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "qz-core/src/client/endpoints.hpp"
#include "qz-core/src/client/host_note.hpp"
#include "qz-core/src/utils/log.hpp"
#include "qz-core/src/utils/runtime.hpp"
#include "qz-core/src/utils/sync/on_strand.hpp"

#include "qz-core/src/utils/json.hpp"
#include "qz-core/src/client/rest/signing.hpp"
#include "qz-exchanges/src/bybit/hosts.hpp"
#include "qz-exchanges/src/client/known_hosts.hpp"

namespace bybit::ws::client::private_ {

namespace json = qz_core::utils::json;

namespace {
constexpr std::uint64_t kExpiryMs = 10000;
constexpr std::string_view kRedacted = "***";
}  // namespace

// Key and secret are replaced whatever they hold, so the text does not even tell whether they are
// set.
std::string PrivateConnectOptions::debug() const {
  return fmt::format("PrivateConnectOptions {{ api_key: \"{}\", api_secret: \"{}\", max_alive_time: {} }}", kRedacted,
                     kRedacted, json::debug::opt(max_alive_time, [](const std::string& s) { return json::debug::str(s); }));
}

// With no `max_alive_time` the URL has no query at all. A value is appended as given: "5m" ends
// the URL in "?max_alive_time=5m".
std::string make_private_url(const std::optional<std::string>& max_alive_time, bool testnet) {
  auto host = testnet ? qz_exchanges::bybit::kTestnetStreamHost : qz_exchanges::bybit::kMainnetStreamHost;
  std::string url = fmt::format("wss://{}{}", host, kPrivatePath);
  if (max_alive_time) url += "?max_alive_time=" + *max_alive_time;
  return url;
}

// The signature covers the same expiry that is sent, so both must come from the one `expires`
// value. For `now_ms` 1700000000000 the expiry is 1700000010000 and the signed text is
// "GET/realtime1700000010000". The args go in the order key, expiry, signature.
std::string make_authentication_message(const PrivateConnectOptions& options, std::uint64_t now_ms) {
  const std::uint64_t expires = now_ms + kExpiryMs;
  qz_core::client::rest::signing::HmacKey key(options.api_secret);
  const std::string signature = key.sign_hex("GET/realtime" + std::to_string(expires));
  json::Value message = json::Value::object();
  message["op"] = "auth";
  message["args"] = json::Value(json::Array{json::Value(options.api_key), json::Value(expires), json::Value(signature)});
  return json::serialize_sorted(message);
}

// The expiry is a calendar time in milliseconds, hence the system clock and not the steady one
// used for the time-outs. A login must be built anew for each connection, as it lapses `kExpiryMs`
// after this reading.
std::string make_authentication_message(const PrivateConnectOptions& options) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return make_authentication_message(
      options, static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()));
}

// Topics keep their order and any duplicates; an empty list gives an empty "args" array.
std::string make_subscription_message(const std::vector<std::string>& topics) {
  json::Array args;
  args.reserve(topics.size());
  for (const auto& t : topics) args.emplace_back(t);
  json::Value message = json::Value::object();
  message["op"] = "subscribe";
  message["args"] = json::Value(std::move(args));
  return json::serialize_sorted(message);
}

std::vector<std::string> topic_texts(const std::vector<Topic>& topics) {
  std::vector<std::string> out;
  out.reserve(topics.size());
  for (auto t : topics) out.emplace_back(models::private_::topic_text(t));
  return out;
}

// ---- Connections ---------------------------------------------------------------------------

namespace asio = boost::asio;

namespace {

// Takes its strings by value, so the coroutine owns them however long a send waits. The login is
// queued ahead of the subscription, and if it cannot be queued the subscription is not tried.
asio::awaitable<std::expected<void, Error>> queue_first_frames(FrameSender sender, std::string login,
                                                               std::string subscription) {
  auto sending_login = sender.send(Frame::text(std::move(login)));
  auto login_sent = co_await std::move(sending_login);
  if (!login_sent) co_return login_sent;
  auto sending_subscription = sender.send(Frame::text(std::move(subscription)));
  auto subscription_sent = co_await std::move(sending_subscription);
  co_return subscription_sent;
}

// Whole seconds are printed as an integer, so 2000 ms gives "2"; 1500 ms is passed on as 1.5.
std::string seconds_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000);
  return json::number::plain(static_cast<double>(d.count()) / 1000.0);
}

std::string duration_text(std::chrono::milliseconds d) { return seconds_text(d) + "s"; }

// A one-shot deadline: unless disarmed first, it aborts the stream when it expires. Exactly one
// of `disarm` and the expiry wins.
struct Deadline : std::enable_shared_from_this<Deadline> {
  explicit Deadline(asio::any_io_executor ex) : strand(asio::make_strand(ex)), timer(strand) {}

  // Holds the stream weakly, so a pending deadline does not keep a released connection open. The
  // handlers hold the deadline itself, which must therefore be owned by a `shared_ptr`.
  void arm(std::chrono::milliseconds after, std::weak_ptr<MessageStream> stream) {
    asio::post(strand, [self = shared_from_this(), after, stream] {
      self->timer.expires_after(after);
      self->timer.async_wait([self, stream](boost::system::error_code ec) {
        // A cancelled wait arrives with an error code. The exchange covers the other case, where
        // the timer has already expired but `disarm` claimed the outcome first.
        if (ec || self->claimed.exchange(true)) return;
        if (auto s = stream.lock()) s->abort();
      });
    });
  }
  // True when the deadline had not expired yet.
  bool disarm() {
    // The result is settled by the flag, not by the timer: the cancel only releases the wait
    // early. A second call returns false as well, so the answer must be taken from the first.
    const bool won = !claimed.exchange(true);
    asio::post(strand, [self = shared_from_this()] { self->timer.cancel(); });
    return won;
  }

  // Declared before `timer`, which is built on it.
  asio::strand<asio::any_io_executor> strand;
  asio::steady_timer timer;
  std::atomic<bool> claimed{false};
};

}  // namespace

// The references are read when the awaitable runs, not when this is called, so options and topics
// must live until then.
asio::awaitable<std::expected<Connection, Error>> private_websocket_conn(std::string url,
                                                                        const PrivateConnectOptions& options,
                                                                        const std::vector<std::string>& topics,
                                                                        ConnectionSettings settings) {
  std::string login = make_authentication_message(options);
  // The key and the signature, which the venue (or a gateway declining the upgrade) may quote
  // back, and the secret, never sent, that no text shows either.
  settings.withheld.add_in_json(login);
  settings.withheld.add(options.api_key);
  settings.withheld.add(options.api_secret);
  OnConnected step = [login = std::move(login),
                      subscription = make_subscription_message(topics)](FrameSender sender) {
    // Passes copies of the captured strings, so the coroutine does not depend on the closure
    // staying alive.
    return queue_first_frames(std::move(sender), login, subscription);
  };
  auto connecting = Client::websocket_conn(std::move(url), std::move(step), settings);
  co_return co_await std::move(connecting);
}

struct PrivateStream::Waiter {
  // Kept apart from the stream and shared, so a cancel posted by `close` from the destructor still
  // finds its timer after the stream is gone.
  explicit Waiter(asio::any_io_executor ex) : strand(asio::make_strand(ex)), timer(strand) {}
  asio::strand<asio::any_io_executor> strand;
  asio::steady_timer timer;
};

// Only stores the configuration; no connection exists until `connect` runs.
PrivateStream::PrivateStream(std::vector<std::string> topics, std::string url, PrivateConnectOptions options,
                             StreamSettings settings)
    : topics_(std::move(topics)),
      url_(std::move(url)),
      options_(std::move(options)),
      settings_(settings),
      backoff_(settings.reconnect),
      waiter_(std::make_shared<Waiter>(qz_core::utils::runtime::executor())) {}

PrivateStream::~PrivateStream() { close(); }

void PrivateStream::close() {
  // Raised first, so that a `next` woken by the abort or by the cancelled timer sees it and ends
  // instead of reconnecting.
  if (closed_.exchange(true)) return;
  if (auto s = current()) s->abort();
  asio::post(waiter_->strand, [w = waiter_] { w->timer.cancel(); });
}

// Returns its own reference, taken under the lock: the connection stays valid for the caller even
// if `stream_` is reset or replaced right after.
std::shared_ptr<MessageStream> PrivateStream::current() const {
  std::lock_guard lock(mutex_);
  return stream_;
}

asio::awaitable<std::expected<std::shared_ptr<PrivateStream>, Error>> PrivateStream::private_persist(
    std::vector<Topic> topics, bool testnet, PrivateConnectOptions options, StreamSettings settings) {
  // A bad endpoint setting refuses the stream: it never connects to the venue's real host instead.
  const std::string venue_url = make_private_url(options.max_alive_time, testnet);
  // The host check is built from the venue's URL, before any override is applied, since overrides
  // are looked up by the venue's host.
  const auto overrides =
      qz_core::client::endpoints::EndpointOverrides::from_env(qz_exchanges::client::host_check(venue_url));
  if (!overrides)
    co_return std::unexpected(Error::connect_failed("Invalid configuration: " + overrides.error().display()));
  auto url = overrides->apply_url(venue_url);
  // A failure to connect names the host tried, and the setting when it moved the venue's host.
  std::string note;
  if (auto to = qz_core::client::http::uri::Uri::parse(url)) {
    auto venue = qz_core::client::http::uri::Uri::parse(venue_url);
    // True only when an override exists for the venue's own host; the setting is then named in the
    // note.
    const bool moved = venue && overrides->base_for(venue->host);
    note = qz_core::client::host_note(*to, moved ? "from " + std::string(qz_core::client::endpoints::kEnvVar) : "");
  }
  std::shared_ptr<PrivateStream> stream(
      new PrivateStream(topic_texts(topics), std::move(url), std::move(options), settings));
  // The answers are awaited within the reply time-out from the first connection on: a connection
  // lost meanwhile is made again (at once, then after the policy's waits), with a fresh login and
  // the subscription, and the answers on the new one end the opening.
  std::optional<std::chrono::steady_clock::time_point> answer_by;
  bool lost = false;  // a connection ended before its answers came
  for (;;) {
    auto connecting = stream->connect(&answer_by);
    auto connected = co_await std::move(connecting);
    if (connected) break;
    Error e = std::move(connected.error());
    // Before any connection was made, or answered with a refusal or not at all: the failure is
    // the opening's.
    if (!answer_by || e.kind == Error::Kind::Refused || e.kind == Error::Kind::NoReply) {
      // Only a failure to connect gets the host note. A refusal or a missing answer comes from a
      // host that was reached.
      if (e.kind == Error::Kind::ConnectFailed) e.text += note;
      co_return std::unexpected(std::move(e));
    }
    const std::string shown = transport::redact_url(stream->url_);
    // The first loss is retried at once, without asking the back-off; from the second failure on,
    // each retry waits.
    if (!lost) {
      lost = true;
      QZ_WARN(kTarget, "Reconnecting to {}...", shown);
    } else {
      const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(stream->backoff_.next());
      QZ_ERROR(kTarget, "Failed to reconnect: {}", e.display());
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*answer_by - std::chrono::steady_clock::now());
      // With a 10 s time-out and 7 s used, `left` is 3000 ms: a delay of 5000 ms waits those 3 s
      // and fails, while a delay of 1000 ms waits and tries again.
      if (delay >= left) {
        // No attempt can be answered in time: the opening fails at the time-out.
        auto waiting = stream->wait(std::max(left, std::chrono::milliseconds(0)));
        co_await std::move(waiting);
        // `awaited_` was set by the last connection that ended unanswered; there was one, because
        // `answer_by` is only set after connecting.
        co_return std::unexpected(Error::no_reply(stream->awaited_, duration_text(settings.reply_timeout)));
      }
      QZ_WARN(kTarget, "Try again in {} second", seconds_text(delay));
      auto waiting = stream->wait(delay);
      co_await std::move(waiting);
    }
    // Also covers the immediate first retry, which skips the check of the remaining time above.
    if (std::chrono::steady_clock::now() >= *answer_by)
      co_return std::unexpected(Error::no_reply(stream->awaited_, duration_text(settings.reply_timeout)));
  }
  if (lost) QZ_INFO(kTarget, "Reconnected to {}...", transport::redact_url(stream->url_));
  co_return stream;
}

// With `answer_by` the time-out is shared by all attempts of an opening; without it, as in a
// reconnection, each attempt gets the full `reply_timeout`. The time spent connecting is not
// counted in the first case until a first connection is made, and never in the second.
asio::awaitable<std::expected<void, Error>> PrivateStream::connect(
    std::optional<std::chrono::steady_clock::time_point>* answer_by) {
  using Result = std::expected<void, Error>;
  auto opening = private_websocket_conn(url_, options_, topics_,
                                        ConnectionSettings{settings_.heartbeat, settings_.idle_timeout});
  auto conn = co_await std::move(opening);
  if (!conn) co_return Result(std::unexpected(std::move(conn.error())));
  // The answers are awaited from here on (the login and the subscription are queued), within the
  // reply time-out, or within what is left of the opening's.
  auto reply_within = settings_.reply_timeout;
  if (answer_by) {
    const auto now = std::chrono::steady_clock::now();
    // The first connection made fixes the limit and later ones inherit it: with a 10 s time-out, a
    // connection made 4 s later has 6000 ms left.
    if (!*answer_by) *answer_by = now + settings_.reply_timeout;
    reply_within = std::max(std::chrono::milliseconds(0),
                            std::chrono::duration_cast<std::chrono::milliseconds>(**answer_by - now));
  }
  // Shared from here on, because `close` and the deadline both need to reach the stream while this
  // coroutine is reading it.
  std::shared_ptr<MessageStream> stream = std::move(conn->stream);
  {
    std::lock_guard lock(mutex_);
    stream_ = stream;
  }
  // Must follow the store to `stream_`. A `close` running alongside either finds the stream there
  // and aborts it, or raised `closed_` early enough to be seen here; in the reverse order it could
  // be missed by both.
  if (closed_) stream->abort();
  auto forget = [this] {
    std::lock_guard lock(mutex_);
    stream_.reset();
  };

  // The venue answers the login and the subscription before it pushes anything; what else
  // arrives meanwhile is kept for the consumer, the answers included.
  auto deadline = std::make_shared<Deadline>(qz_core::utils::runtime::executor());
  deadline->arm(reply_within, stream);
  // Local until both answers are in, so what a failed attempt read is dropped and never reaches
  // the consumer.
  std::deque<Item> seen;
  bool logged_in = false;
  bool subscribed = false;
  // The two answers are accepted in either order.
  while (!logged_in || !subscribed) {
    auto reading = stream->next();
    auto item = co_await std::move(reading);
    if (!item) {
      // An abort by the deadline and a lost connection both look like the end of the stream;
      // failing to disarm tells that it was the deadline.
      const bool timed_out = !deadline->disarm();
      forget();
      // Tested before the time-out, so a stream closed by its owner is not reported as unanswered.
      if (closed_) co_return Result(std::unexpected(Error::closed("the stream was closed")));
      const char* awaited = logged_in ? "subscription" : "login";
      awaited_ = awaited;
      if (timed_out) co_return Result(std::unexpected(Error::no_reply(awaited, duration_text(settings_.reply_timeout))));
      co_return Result(std::unexpected(Error::closed(fmt::format("the connection ended before the {} was answered", awaited))));
    }
    if (*item) {
      if (const auto* op = (*item)->operation()) {
        std::optional<Error> refusal;
        if (const auto* auth = std::get_if<models::private_::Operation::Authentication>(&op->value)) {
          if (auth->success) logged_in = true;
          else refusal = Error::refused("login", stream->shown(auth->ret_msg));
        } else if (const auto* sub = std::get_if<models::private_::Operation::Subscription>(&op->value)) {
          if (sub->success) subscribed = true;
          else refusal = Error::refused("subscription", stream->shown(sub->ret_msg));
        }
        // A refusal ends the attempt at once. The deadline is disarmed first, then the connection
        // is aborted, as it is of no use without both answers.
        if (refusal) {
          deadline->disarm();
          stream->abort();
          forget();
          co_return Result(std::unexpected(std::move(*refusal)));
        }
      }
    }
    // Frames that did not decode are kept too, as empty items, so the consumer sees the same
    // sequence as if it had read them itself.
    seen.push_back(std::move(*item));
  }
  if (!deadline->disarm()) {
    // The deadline fired just as the answers came: the stream is being aborted.
    forget();
    awaited_ = "subscription";
    co_return Result(std::unexpected(Error::no_reply("subscription", duration_text(settings_.reply_timeout))));
  }
  // `next` reconnects only after `pending_` has run empty, so these items keep their order of
  // arrival.
  for (auto& item : seen) pending_.push_back(std::move(item));
  sender_ = std::move(conn->sender);
  // Reported only after both answers: a connection that opened but went unanswered does not count
  // as a success for the back-off.
  backoff_.connected();
  co_return Result{};
}

asio::awaitable<void> PrivateStream::wait_on(std::shared_ptr<Waiter> w, std::chrono::milliseconds delay,
                                             const std::atomic<bool>* closed) {
  // On the waiter's strand, where `close` cancels the timer.
  w->timer.expires_after(delay);
  // `close` raises the flag before it posts the cancel to this strand. Either the flag is seen
  // here, or the cancel runs after the wait has begun and ends it; without this check an earlier
  // cancel would be lost and the full delay slept.
  if (*closed) co_return;
  boost::system::error_code ec;
  // A cancelled wait returns normally, with the error code dropped, so callers must look at
  // `closed_` afterwards.
  co_await w->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

asio::awaitable<void> PrivateStream::wait(std::chrono::milliseconds delay) {
  auto w = waiter_;
  auto waiting = qz_core::utils::sync::on_strand::run(w->strand, wait_on(w, delay, &closed_));
  co_await std::move(waiting);
}

// Delivers buffered items first, then reads the live connection, and reconnects when that ends.
// Only `close` ends the stream for the caller; failed reconnections are retried without limit. As
// `pending_` is used without a lock, one task at a time may call this.
asio::awaitable<std::optional<Item>> PrivateStream::next() {
  for (;;) {
    // Comes before the buffer, so items still pending at `close` are not delivered.
    if (closed_) co_return std::nullopt;
    if (!pending_.empty()) {
      Item item = std::move(pending_.front());
      pending_.pop_front();
      co_return std::optional<Item>(std::move(item));
    }
    if (auto stream = current()) {
      auto reading = stream->next();
      auto item = co_await std::move(reading);
      // Present for an undecodable frame too, which is passed on as an empty item; only the end of
      // the connection falls through.
      if (item) co_return item;
      std::lock_guard lock(mutex_);
      stream_.reset();
    }
    if (closed_) co_return std::nullopt;

    backoff_.lost();
    const std::string shown = transport::redact_url(url_);
    QZ_WARN(kTarget, "Reconnecting to {}...", shown);
    for (;;) {
      // No shared limit is passed, so each attempt has its own reply time-out.
      auto attempt = connect();
      auto connected = co_await std::move(attempt);
      // Checked ahead of the result, so a close that came during a successful attempt still ends
      // the stream.
      if (closed_) co_return std::nullopt;
      if (connected) {
        ++reconnections_;
        QZ_INFO(kTarget, "Reconnected to {}...", shown);
        // An empty item marks the reconnection to the consumer; the login and subscription answers
        // buffered by `connect` follow on the next calls. An undecodable frame looks the same, but
        // only a reconnection raises `reconnections_`.
        co_return std::optional<Item>(Item{});
      }
      // Reached for failures of every kind: here even a refused login is retried after a wait,
      // whereas during the opening it is returned to the caller.
      const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(backoff_.next());
      QZ_ERROR(kTarget, "Failed to reconnect: {}", connected.error().display());
      QZ_WARN(kTarget, "Try again in {} second", seconds_text(delay));
      auto waiting = wait(delay);
      co_await std::move(waiting);
      if (closed_) co_return std::nullopt;
    }
  }
}

}  // namespace bybit::ws::client::private_
