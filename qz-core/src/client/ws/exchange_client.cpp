#include "qz-core/src/client/ws/exchange_client.hpp"

#include <algorithm>
#include <atomic>
#include <deque>
#include <limits>
#include <optional>
#include <vector>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "qz-core/src/client/endpoints.hpp"
#include "qz-core/src/client/ws/reconnecting_stream.hpp"
#include "qz-core/src/utils/json.hpp"
#include "qz-core/src/utils/log.hpp"
#include "qz-core/src/utils/runtime.hpp"
#include "qz-core/src/utils/sync/on_strand.hpp"
#include "qz-core/src/utils/sync/unbounded_queue.hpp"
#include "qz-core/src/utils/withheld.hpp"

namespace qz_core::client::ws::exchange_client {

namespace asio = boost::asio;
namespace queue = utils::sync::unbounded_queue;
namespace broadcast = utils::sync::bounded_broadcast;
using utils::log::Level;

// ---- Credentials ------------------------------------------------------------------------------

StreamCredentials::StreamCredentials(utils::withheld::Withheld account)
    : account_(std::move(account)), all_(std::make_shared<const utils::withheld::Withheld>(account_)) {}

void StreamCredentials::gather() {
  auto all = std::make_shared<utils::withheld::Withheld>(account_);
  all->add(current_);
  all->add(previous_);
  all_ = std::move(all);
}

void StreamCredentials::connected(std::string_view url) {
  utils::withheld::Withheld in_url = transport::url_credentials(url);
  std::lock_guard lock(mu_);
  previous_ = std::move(current_);
  current_ = std::move(in_url);
  gather();
}

void StreamCredentials::sending(const Frame& frame) {
  if (frame.kind != Frame::Kind::Text) return;
  utils::withheld::Withheld in;
  in.add_in_json(frame.payload);
  if (in.empty()) return;
  std::lock_guard lock(mu_);
  const std::size_t kept = current_.values().size();
  current_.add(in);
  if (current_.values().size() != kept) gather();
}

std::shared_ptr<const utils::withheld::Withheld> StreamCredentials::withheld() const {
  std::lock_guard lock(mu_);
  return all_;
}

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr const char* kQueueSendDebug = "SendError { .. }";
// The out-queue never holds more than this many items: a subscription beyond it is refused
// (QueueSend), and a heartbeat is queued only while the queue is nearly empty (a writer that
// cannot write, a peer that does not read, then leaves memory flat).
constexpr std::size_t kOutQueueLimit = 64;
constexpr std::size_t kHeartbeatRoom = 2;

std::atomic<std::size_t> g_running_tasks{0};

// Counts a task while its coroutine runs.
struct TaskCount {
  TaskCount() { ++g_running_tasks; }
  ~TaskCount() { --g_running_tasks; }
  TaskCount(const TaskCount&) = delete;
  TaskCount& operator=(const TaskCount&) = delete;
};

// ---- Attempts in flight ----------------------------------------------------------------------

// The connections of a client still checking their login and subscriptions: a close of the
// client shuts them at once (their checks end with it).
class Attempts {
 public:
  // Registers an attempt's connection for the time of its checks; false once the client is
  // closed (the attempt must give up).
  class Entry {
   public:
    Entry(std::shared_ptr<Attempts> owner, std::shared_ptr<transport::Transport> t)
        : owner_(std::move(owner)), t_(std::move(t)) {}
    ~Entry() {
      if (!owner_) return;
      std::lock_guard lock(owner_->mu_);
      std::erase_if(owner_->live_, [this](const auto& w) { return w.expired() || w.lock() == t_; });
    }
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

   private:
    std::shared_ptr<Attempts> owner_;
    std::shared_ptr<transport::Transport> t_;
  };

  static std::optional<Entry> enter(const std::shared_ptr<Attempts>& self, std::shared_ptr<transport::Transport> t) {
    std::lock_guard lock(self->mu_);
    if (self->closed_) return std::nullopt;
    self->live_.push_back(t);
    return std::optional<Entry>(std::in_place, self, std::move(t));
  }
  void close() {
    std::vector<std::weak_ptr<transport::Transport>> live;
    {
      std::lock_guard lock(mu_);
      closed_ = true;
      live.swap(live_);
    }
    for (auto& w : live)
      if (auto t = w.lock()) t->shutdown();
  }

 private:
  std::mutex mu_;
  bool closed_ = false;
  std::vector<std::weak_ptr<transport::Transport>> live_;
};

// ---- The connection under the reconnecting wrapper -------------------------------------------

// A venue's close frame in words: "1001 going away", "1000", or "no code".
std::string close_words(const Frame& f) {
  if (!f.close_code) return "no code";
  return std::to_string(*f.close_code) + (f.payload.empty() ? "" : " " + f.payload);
}

// The error of a connection the venue closed: its code and reason named.
SocketError closed_by_venue(const Frame& f) {
  return SocketError{SocketError::Kind::Closed, "closed by the venue: " + close_words(f), 0, {}};
}

// Why an attempt failed: the socket's error, or the venue's answer to the login or to a
// re-sent subscription (or its silence).
struct ConnError {
  SocketError socket;
  std::optional<ExchangeClientError> session;

  std::string display() const { return session ? session->display() : socket.display(); }
};

struct SocketConn {
  using Item = std::expected<Frame, SocketError>;
  using Error = ConnError;

  SocketConn(std::shared_ptr<transport::Transport> t, std::deque<Frame> early, std::string id,
             std::shared_ptr<const MessageBuilder> builder, std::shared_ptr<const StreamCredentials> sent,
             std::optional<queue::Receiver<Item>> ahead = std::nullopt)
      : t(std::move(t)),
        early(std::move(early)),
        ahead(std::move(ahead)),
        id(std::move(id)),
        builder(std::move(builder)),
        sent(std::move(sent)) {}

  // The frames read while the connection was checked first, then the read the checks left
  // under way, then the socket's. A close frame of the venue, or a frame by which the venue ends
  // the stream, is a loss of the connection; the first push makes the connection proven.
  asio::awaitable<Item> read() {
    if (!early.empty()) {
      Frame f = std::move(early.front());
      early.pop_front();
      co_return judged(std::move(f));
    }
    while (ahead) {
      auto taking = ahead->recv();
      auto taken = co_await std::move(taking);
      if (!taken) {
        ahead.reset();
        break;
      }
      if (*taken && (*taken)->kind == Frame::Kind::Pong) continue;  // a pong the checks did not wait for
      ahead.reset();
      if (!*taken) co_return std::move(*taken);
      co_return judged(std::move(**taken));
    }
    auto reading = t->read();
    auto r = co_await std::move(reading);
    if (!r) {
      if (r.error().is_silent() && !closing)
        QZ_WARN(kLogTarget, "[{}] The websocket stream is silent: {} (no data, no pong); reconnecting", id,
                r.error().message);
      co_return r;
    }
    co_return judged(std::move(*r));
  }
  asio::awaitable<std::expected<void, Error>> write(Frame f) {
    auto writing = t->write(std::move(f));
    auto r = co_await std::move(writing);
    if (!r) co_return std::unexpected(ConnError{std::move(r.error()), std::nullopt});
    co_return std::expected<void, Error>{};
  }
  asio::awaitable<std::expected<void, Error>> close() {
    closing = true;
    auto closing_op = t->close();
    auto r = co_await std::move(closing_op);
    if (!r) co_return std::unexpected(ConnError{std::move(r.error()), std::nullopt});
    co_return std::expected<void, Error>{};
  }
  void shutdown() {
    closing = true;
    t->shutdown();
  }
  // The connection is lost: its socket is shut; a close frame read still comes out as the
  // venue's (with its record).
  void lose() { t->shutdown(); }
  // It passed its checks (it exists) and delivered a push: its loss starts the waits over.
  bool proven() const { return pushed.load(std::memory_order_relaxed); }
  static bool is_disconnect_item(const Item& item) { return !item && item.error().is_disconnect(); }
  static bool is_disconnect(const Error& e) { return !e.session && e.socket.is_disconnect(); }
  // The venue refused the login (or never answered it): the first connection fails at once.
  static bool is_refusal(const Error& e) { return e.session.has_value(); }
  static Error exhausted_error() { return ConnError{SocketError::exhausted(), std::nullopt}; }
  // A close names its code and reason (a venue's close frame).
  static std::string debug_text(const Error& e) {
    if (e.session) return e.session->debug();
    if (e.socket.kind == SocketError::Kind::Closed && !e.socket.message.empty())
      return "Closed(" + utils::json::debug::str(e.socket.message) + ")";
    return e.socket.debug();
  }

  Item judged(Frame f) {
    if (f.kind == Frame::Kind::Close) {
      if (!closing)
        QZ_WARN(kLogTarget, "[{}] The venue closed the websocket connection ({}); reconnecting", id,
                sent->shown(close_words(f)));
      SocketError closed = closed_by_venue(f);
      closed.message = sent->shown(closed.message);
      return std::unexpected(std::move(closed));
    }
    if (auto why = builder->ends_connection(f)) {
      const std::string words = sent->shown(*why);
      QZ_WARN(kLogTarget, "[{}] The venue ended the websocket stream: {}; reconnecting", id, words);
      t->shutdown();
      return std::unexpected(SocketError::io("the venue ended the stream: " + words));
    }
    if (!pushed.load(std::memory_order_relaxed) && f.is_data() && builder->is_push(f))
      pushed.store(true, std::memory_order_relaxed);
    return f;
  }

  std::shared_ptr<transport::Transport> t;
  std::deque<Frame> early;  // read by one reader at a time
  std::optional<queue::Receiver<Item>> ahead;  // the read the checks left under way
  std::string id;
  std::shared_ptr<const MessageBuilder> builder;
  std::shared_ptr<const StreamCredentials> sent;
  std::atomic<bool> closing{false};  // the owner closes: a close frame is the peer's answer
  std::atomic<bool> pushed{false};   // a push was read (set by the reader, asked at the loss)
};

using Stream = reconnecting_stream::ReconnectingStream<SocketConn>;

// An item of the out-queue: the message, and for a subscription frame of a call that waits for
// its confirmation, that subscription and the frame's number among those queued for it (see
// `Subscriptions::to_send`).
struct Outgoing {
  WsMessage message;
  std::optional<SubscriptionMessage> waiting;
  std::uint64_t number = 0;
};
// An item no call waits on (a heartbeat, an unsubscription).
Outgoing plain(WsMessage m) { return Outgoing{std::move(m), std::nullopt, 0}; }
using OutSender = queue::Sender<Outgoing>;
using OutReceiver = queue::Receiver<Outgoing>;
using Signal = std::monostate;
using SignalSender = queue::Sender<Signal>;
using SignalReceiver = queue::Receiver<Signal>;

// The subscriptions of one client: the confirmed ones, and those a `subscribe` call waits to see
// confirmed. Every connection attempt sends both again: the confirmed ones checked there, the
// waiting ones for their calls to judge the answers (which come out of the new connection), so a
// connection lost while a call waits does not lose its subscription. A subscription goes once on
// a connection: a frame a call queued before the attempt sent the subscription is not sent on
// that connection too (re-sends after rejected replies are queued later and do go).
class Subscriptions {
 public:
  bool contains(const SubscriptionMessage& m) const {
    std::lock_guard lock(mu_);
    return set_.contains(m);
  }
  void insert(const SubscriptionMessage& m) {
    std::lock_guard lock(mu_);
    set_.insert(m);
  }
  void erase(const SubscriptionMessage& m) {
    std::lock_guard lock(mu_);
    set_.erase(m);
  }
  std::vector<SubscriptionMessage> snapshot() const {
    std::lock_guard lock(mu_);
    return {set_.begin(), set_.end()};
  }

  // A call waits for the confirmation of `m` while the hold lives.
  class Hold {
   public:
    Hold(std::shared_ptr<Subscriptions> owner, SubscriptionMessage m) : owner_(std::move(owner)), m_(std::move(m)) {
      std::lock_guard lock(owner_->mu_);
      ++owner_->waiting_[m_].calls;
    }
    ~Hold() {
      std::lock_guard lock(owner_->mu_);
      auto it = owner_->waiting_.find(m_);
      if (it != owner_->waiting_.end() && --it->second.calls == 0) owner_->waiting_.erase(it);
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

    // The out-queue item of a frame the call queues for `m` now.
    Outgoing item(WsMessage message) const {
      std::lock_guard lock(owner_->mu_);
      return Outgoing{std::move(message), m_, ++owner_->waiting_[m_].queued};
    }

   private:
    std::shared_ptr<Subscriptions> owner_;
    SubscriptionMessage m_;
  };

  // For a connection attempt on `conn`: the waiting subscriptions that are not confirmed (those
  // go with the confirmed ones), each marked as sent there.
  std::vector<SubscriptionMessage> send_waiting_on(const std::shared_ptr<transport::Transport>& conn) {
    std::lock_guard lock(mu_);
    std::vector<SubscriptionMessage> out;
    for (auto& [m, w] : waiting_) {
      if (set_.contains(m)) continue;
      w.sent_on = conn;
      w.covered = w.queued;
      out.push_back(m);
    }
    return out;
  }

  // Whether `item` is still to be sent on `conn`: not when the attempt that made `conn` sent its
  // subscription after it was queued.
  bool to_send(const Outgoing& item, const std::shared_ptr<transport::Transport>& conn) const {
    if (!item.waiting) return true;
    std::lock_guard lock(mu_);
    auto it = waiting_.find(*item.waiting);
    if (it == waiting_.end()) return true;
    const auto& w = it->second;
    const bool same = !w.sent_on.owner_before(conn) && !conn.owner_before(w.sent_on);
    return !same || item.number > w.covered;
  }

 private:
  struct Waiting {
    std::size_t calls = 0;
    std::uint64_t queued = 0;   // frames queued for it so far (the last one's number)
    std::uint64_t covered = 0;  // those queued before an attempt sent it on `sent_on`
    std::weak_ptr<transport::Transport> sent_on;
  };
  mutable std::mutex mu_;
  std::unordered_set<SubscriptionMessage> set_;
  std::unordered_map<SubscriptionMessage, Waiting> waiting_;
};

// What every connection attempt of a client needs.
struct Session {
  std::string id;
  std::shared_ptr<const MessageBuilder> builder;
  endpoints::EndpointOverrides overrides;
  transport::ConnectOptions options;
  RetryConfig checks;  // time-out and re-sends of the login and subscription checks
  std::shared_ptr<Subscriptions> subscriptions;
  std::shared_ptr<Attempts> attempts;
  std::shared_ptr<StreamCredentials> sent;
};

void spawn(asio::awaitable<void> task);

// One read of `t`, its result sent on `out`.
asio::awaitable<void> read_into(std::shared_ptr<transport::Transport> t, queue::Sender<SocketConn::Item> out) {
  TaskCount counted;
  auto reading = t->read();
  auto r = co_await std::move(reading);
  out.send(std::move(r));
}

// The frames of a connection under its checks (the login, the subscriptions), and the pongs it
// gets meanwhile (the venue's answer to a login that is a ping). A read runs apart from its
// waiter, its result coming on a channel, so that a wait may end on a pong or at the deadline
// without cancelling the read: a WebSocket read cancelled midway leaves its connection
// unusable. A read still under way when the checks end is the connection's first
// (`SocketConn::ahead`).
class CheckReads {
 public:
  explicit CheckReads(std::shared_ptr<transport::Transport> t) : t_(std::move(t)) {
    auto [tx, rx] = queue::channel<SocketConn::Item>();
    tx_ = std::move(tx);
    rx_ = std::move(rx);
  }
  // A pong of the connection (its control callback's).
  void pong(std::string_view payload) { tx_.send(Frame::pong(std::string(payload))); }
  // The next frame read, or a Pong frame for a pong; nothing once `deadline` has passed (the
  // connection is then shut).
  asio::awaitable<std::optional<SocketConn::Item>> next(std::chrono::steady_clock::time_point deadline) {
    using namespace asio::experimental::awaitable_operators;
    if (!reading_) {
      reading_ = true;
      spawn(read_into(t_, tx_));
    }
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    auto expiring = timer.async_wait(kTuple);
    auto taking = rx_.recv();
    auto raced = std::move(expiring) || std::move(taking);
    auto r = co_await std::move(raced);
    if (r.index() == 0) {
      t_->shutdown();
      co_return std::nullopt;
    }
    auto& taken = std::get<1>(r);
    if (!taken) co_return std::unexpected(SocketError::io("the read ended"));  // (never: this holds a sender)
    if (!*taken || (*taken)->kind != Frame::Kind::Pong) reading_ = false;
    co_return std::move(*taken);
  }
  // The read under way, for the connection once the checks are done.
  std::optional<queue::Receiver<SocketConn::Item>> ahead() {
    if (!reading_) return std::nullopt;
    return std::move(rx_);
  }

 private:
  std::shared_ptr<transport::Transport> t_;
  queue::Sender<SocketConn::Item> tx_;
  queue::Receiver<SocketConn::Item> rx_;
  bool reading_ = false;
};

// Sends `request` and reads until `judge` confirms or refuses it (re-sending after rejected
// replies, at most `checks.max_retries` times `checks.retry_interval` apart), at most
// `checks.timeout`. Every frame read is kept in `early`. A login's judge also sees the pongs (a
// login that is a ping is answered by its pong) and the venue's close frame (which may refuse
// it); other checks pass pongs over. Nothing on confirmation; else the failure: a socket error,
// `refused(words)`, or `silent()` at the time-out.
template <class Judge, class Refused, class Silent>
asio::awaitable<std::optional<ConnError>> check(const Session& s, transport::Transport& conn, CheckReads& reads,
                                                bool login, Frame request, Judge judge, Refused refused, Silent silent,
                                                std::deque<Frame>& early) {
  using Verdict = messages::ReplyVerdict::Kind;
  const auto deadline = std::chrono::steady_clock::now() + s.checks.timeout;
  std::uint64_t resends = s.checks.max_retries.value_or(std::numeric_limits<std::uint64_t>::max());
  for (bool send = true;;) {
    if (send) {
      auto writing = conn.write(request);
      auto written = co_await std::move(writing);
      if (!written) co_return ConnError{std::move(written.error()), std::nullopt};
      send = false;
    }
    auto reading = reads.next(deadline);
    auto got = co_await std::move(reading);
    if (!got) co_return ConnError{SocketError::io("no reply in time"), silent()};
    if (!*got) co_return ConnError{std::move(got->error()), std::nullopt};
    Frame& frame = **got;
    if (frame.kind == Frame::Kind::Pong && !login) continue;
    if (frame.kind == Frame::Kind::Close) {
      SocketError closed = closed_by_venue(frame);
      closed.message = s.sent->shown(closed.message);
      if (login) {
        const auto verdict = judge(frame);
        if (verdict.kind == Verdict::Refused)
          co_return ConnError{std::move(closed), refused(s.sent->shown(verdict.message))};
      }
      co_return ConnError{std::move(closed), std::nullopt};
    }
    if (auto why = s.builder->ends_connection(frame))
      co_return ConnError{SocketError::io("the venue ended the stream: " + s.sent->shown(*why)), std::nullopt};
    const auto verdict = judge(frame);
    if (frame.kind != Frame::Kind::Pong) early.push_back(std::move(frame));
    if (verdict.kind == Verdict::Confirmed) co_return std::nullopt;
    if (verdict.kind == Verdict::Refused)
      co_return ConnError{SocketError::io("refused"), refused(s.sent->shown(verdict.message))};
    if (verdict.kind == Verdict::Rejected && resends > 0) {
      asio::steady_timer pause(co_await asio::this_coro::executor,
                               std::min(std::chrono::steady_clock::now() + s.checks.retry_interval, deadline));
      co_await pause.async_wait(kTuple);
      --resends;
      send = true;
    }
  }
}

// One connection attempt: the builder's URL (rewritten by the endpoint overrides), the
// connection, then the login and the client's recorded subscriptions, each checked as the
// venue answers it (a refusal or silence fails the attempt), then the subscriptions calls wait
// for. What the venue sent meanwhile is handed out first by the new connection.
asio::awaitable<std::expected<std::shared_ptr<SocketConn>, ConnError>> establish(std::shared_ptr<const Session> s) {
  using Result = std::expected<std::shared_ptr<SocketConn>, ConnError>;
  const std::string& id = s->id;
  auto endpoint = s->builder->try_build_endpoint();
  auto raw = co_await std::move(endpoint);
  if (!raw) {
    // The wrapper logs the attempt's failure (an ERROR for a reconnection; the first connection's
    // failure is raised by the caller).
    QZ_DEBUG(kLogTarget, "[{}] (establish) No endpoint for the websocket connection: {}", id, raw.error().display());
    co_return Result(std::unexpected(
        ConnError{SocketError{SocketError::Kind::Url, "no endpoint: " + raw.error().display(), 0, {}}, std::nullopt}));
  }
  const std::string url = s->overrides.apply_url(*raw);
  const std::string shown = transport::redact_url(url);
  // The credentials of this connection, from its URL on (a venue may quote its token or listen
  // key: a declined upgrade's body, a refusal, a close reason).
  s->sent->connected(url);
  QZ_DEBUG(kLogTarget, "[{}] Establishing websocket connection with '{}'", id, shown);
  auto connecting = transport::connect(url, s->options);
  auto connected = co_await std::move(connecting);
  if (!connected) {
    // The reconnecting wrapper logs the attempt's failure (one ERROR per attempt, naming the
    // address); this line only adds the URL as shown.
    QZ_DEBUG(kLogTarget, "[{}] (establish) Failed to connect to the websocket server at {}", id, shown);
    SocketError failed = std::move(connected.error());
    failed.message = s->sent->shown(failed.message);
    failed.body = s->sent->shown(failed.body);
    co_return Result(std::unexpected(ConnError{std::move(failed), std::nullopt}));
  }
  std::shared_ptr<transport::Transport> t = std::move(*connected);
  // Pings are answered by the WebSocket layer itself, one pong each, before anything else is
  // read: nothing is queued for them. While the connection is checked, its pongs go to the
  // checks too.
  auto reads = std::make_shared<CheckReads>(t);
  const auto log_control = [id](transport::Control c) {
    if (c == transport::Control::Pong) QZ_DEBUG(kLogTarget, "[{}] Received Pong frame", id);
    else QZ_DEBUG(kLogTarget, "[{}] Received Ping frame", id);
  };
  t->on_control([log_control, checking = std::weak_ptr<CheckReads>(reads)](transport::Control c, std::string_view payload) {
    log_control(c);
    if (c != transport::Control::Pong) return;
    if (auto r = checking.lock()) r->pong(payload);
  });
  auto entry = Attempts::enter(s->attempts, t);
  if (!entry) {
    t->shutdown();
    co_return Result(std::unexpected(ConnError{SocketError{SocketError::Kind::AlreadyClosed, "the client is closed", 0, {}},
                                               std::nullopt}));
  }
  auto fail = [&t](ConnError e) {
    t->shutdown();
    return Result(std::unexpected(std::move(e)));
  };
  std::deque<Frame> early;
  const MessageBuilder& builder = *s->builder;
  Frame login = builder.build_auth();
  s->sent->sending(login);
  if (builder.expects_login_reply()) {
    auto checking = check(
        *s, *t, *reads, true, std::move(login), [&builder](const Frame& f) { return builder.login_verdict(f); },
        [](const std::string& words) { return ExchangeClientError::login(words.empty() ? "refused" : words); },
        [&s] { return ExchangeClientError::login("no reply within " + utils::json::debug::duration(s->checks.timeout)); },
        early);
    if (auto failed = co_await std::move(checking)) co_return fail(std::move(*failed));
    QZ_INFO(kLogTarget, "[{}] Sent authentication; the venue accepted it", id);
  } else {
    auto writing = t->write(std::move(login));
    auto written = co_await std::move(writing);
    if (!written) co_return fail(ConnError{std::move(written.error()), std::nullopt});
    QZ_INFO(kLogTarget, "[{}] Sent authentication", id);
  }
  for (const auto& m : s->subscriptions->snapshot()) {
    QZ_INFO(kLogTarget, "[{}] (establish) Sent a subscription message: {}", id, m.debug());
    Frame subscription = builder.build_subscription(m);
    s->sent->sending(subscription);
    auto checking = check(
        *s, *t, *reads, false, std::move(subscription),
        [&builder, &m](const Frame& f) { return builder.subscription_verdict(m, f, true); },
        [&m](const std::string& words) { return ExchangeClientError::subscription_refused(m.topic, words); },
        [&s, &m] { return ExchangeClientError::subscription_timeout(utils::json::debug::duration(s->checks.timeout), m.topic); },
        early);
    if (auto failed = co_await std::move(checking)) co_return fail(std::move(*failed));
  }
  // The subscriptions whose calls still wait for their confirmation (the connection before was
  // lost meanwhile): sent, not checked; the answers come out of the connection to those calls.
  for (const auto& m : s->subscriptions->send_waiting_on(t)) {
    Frame subscription = builder.build_subscription(m);
    s->sent->sending(subscription);
    auto writing = t->write(std::move(subscription));
    auto written = co_await std::move(writing);
    if (!written) co_return fail(ConnError{std::move(written.error()), std::nullopt});
    QZ_INFO(kLogTarget, "[{}] (establish) Sent a subscription message: {}", id, m.debug());
  }
  t->on_control([log_control](transport::Control c, std::string_view) { log_control(c); });
  auto ahead = reads->ahead();
  co_return std::make_shared<SocketConn>(std::move(t), std::move(early), id, s->builder, s->sent, std::move(ahead));
}

// Each attempt on a strand of its own (its deadline races stay on one thread).
asio::awaitable<std::expected<std::shared_ptr<SocketConn>, ConnError>> establish_on_strand(std::shared_ptr<const Session> s) {
  auto op = utils::sync::on_strand::run(asio::make_strand(utils::runtime::executor()), establish(std::move(s)));
  co_return co_await std::move(op);
}

// ---- The tasks -------------------------------------------------------------------------------

std::string heartbeat_text(const Frame& f) {
  switch (f.kind) {
    case Frame::Kind::Text: return f.payload;
    case Frame::Kind::Ping: return "Ping frame";
    case Frame::Kind::Pong: return "Pong frame";
    default: return "";
  }
}

void log_sent(const std::string& id, const WsMessage& m) {
  switch (m.kind) {
    case WsMessage::Kind::Heartbeat:
      QZ_DEBUG(kLogTarget, "[{}] Sent heartbeat: {}", id, heartbeat_text(m.frame));
      break;
    case WsMessage::Kind::Authentication:
      QZ_INFO(kLogTarget, "[{}] Sent authentication", id);
      break;
    case WsMessage::Kind::Subscription:
      QZ_INFO(kLogTarget, "[{}] Sent subscription: {}", id, m.topic);
      break;
    case WsMessage::Kind::Unsubscription:
      QZ_INFO(kLogTarget, "[{}] Sent unsubscription: {}", id, m.topic);
      break;
  }
}

// Shuts the stream `after` past now unless cancelled first (what it raced then ends with the
// socket: a write to a peer that does not read never ends by itself).
asio::awaitable<void> shut_after(std::shared_ptr<Stream> stream, Duration after) {
  asio::steady_timer timer(co_await asio::this_coro::executor, after);
  auto [ec] = co_await timer.async_wait(kTuple);
  auto cs = co_await asio::this_coro::cancellation_state;
  if (!ec && cs.cancelled() == asio::cancellation_type::none) stream->shutdown();
}

// The same `after` past a close request.
asio::awaitable<void> shut_after_close(std::shared_ptr<Stream> stream, SignalReceiver& close, Duration after) {
  auto requested = close.wait_ready();
  if (!co_await std::move(requested)) co_return;
  auto cs = co_await asio::this_coro::cancellation_state;
  if (cs.cancelled() != asio::cancellation_type::none) co_return;
  auto shutting = shut_after(std::move(stream), after);
  co_await std::move(shutting);
}

// Sends the queued frames in order until a close signal arrives (or every sender of the
// close signal or of the out-queue is gone), then closes the connection. The close signal is
// looked at first on every turn; queued items still waiting then are not sent. A close gives a
// write still under way, and then the closing handshake, `close_timeout` in all: after it the
// socket is closed without more ado.
asio::awaitable<void> writer_task(std::string id, std::shared_ptr<Stream> stream, OutReceiver out,
                                  SignalReceiver close, Duration close_timeout,
                                  std::shared_ptr<const Subscriptions> subscriptions,
                                  std::shared_ptr<StreamCredentials> credentials) {
  using namespace asio::experimental::awaitable_operators;
  TaskCount counted;
  bool abandoned = false;
  for (;;) {
    if (close.ready()) break;
    auto signal = close.wait_ready();
    auto next = out.recv();
    auto raced = std::move(signal) || std::move(next);
    auto r = co_await std::move(raced);
    if (r.index() == 0 || close.ready()) break;
    auto item = std::get<1>(std::move(r));
    if (!item) break;  // every sender is gone: nothing can be sent any more
    bool sent_already = false;
    credentials->sending(item->message.frame);
    auto to_send = [&](const SocketConn& c) {
      sent_already = !subscriptions->to_send(*item, c.t);
      return !sent_already;
    };
    auto writing = item->waiting ? stream->write(item->message.frame, to_send) : stream->write(item->message.frame);
    auto give_up = shut_after_close(stream, close, close_timeout);
    auto written = std::move(writing) || std::move(give_up);
    auto w = co_await std::move(written);
    if (w.index() == 1) {
      abandoned = true;
      break;
    }
    auto& sent = std::get<0>(w);
    if (sent && sent_already)
      QZ_DEBUG(kLogTarget, "[{}] Subscription {} went on this connection already: not sent again", id,
               item->message.topic);
    else if (sent) log_sent(id, item->message);
    else if (stream->is_closing())  // the owner's close came while this frame waited: nothing failed
      QZ_DEBUG(kLogTarget, "[{}] Not sent: the websocket stream is closing", id);
    else QZ_ERROR(kLogTarget, "[{}]: Failed to send message to the websocket stream: {}", id, sent.error().display());
  }
  stream->begin_close();
  if (abandoned) {
    QZ_WARN(kLogTarget, "[{}]: A write was still under way {} after the close: the websocket stream is closed", id,
            utils::json::debug::duration(close_timeout));
  } else {
    auto closing = stream->close();
    auto expiry = shut_after(stream, close_timeout);
    auto raced = std::move(closing) || std::move(expiry);
    auto closed = co_await std::move(raced);
    if (closed.index() == 1) {
      QZ_WARN(kLogTarget, "[{}]: The closing handshake took longer than {}: the websocket stream is closed", id,
              utils::json::debug::duration(close_timeout));
    } else if (auto& done = std::get<0>(closed); done) {
      QZ_DEBUG(kLogTarget, "[{}]: Websocket stream closed successfully", id);
    } else {
      QZ_ERROR(kLogTarget, "[{}]: Failed to close websocket stream: {}", id, done.error().display());
    }
  }
  stream->shutdown();
  out.close();
  close.close();
}

// The client's taps (see FrameTap), shared by the client and its reader.
class Taps {
 public:
  void add(std::shared_ptr<FrameTap> tap) {
    {
      std::lock_guard lock(mu_);
      if (!ended_) {
        taps_.push_back(std::move(tap));
        ++version_;
        return;
      }
    }
    tap->ended();
  }
  // The reader's copy of the list, renewed when the list has changed since it was made.
  void copy_to(std::vector<std::shared_ptr<FrameTap>>& mine, std::uint64_t& seen) const {
    if (version_.load() == seen) return;
    std::lock_guard lock(mu_);
    mine = taps_;
    seen = version_.load();
  }
  void remove(const FrameTap* tap) {
    std::lock_guard lock(mu_);
    std::erase_if(taps_, [tap](const auto& t) { return t.get() == tap; });
    ++version_;
  }
  // No frame follows: every tap is told and let go; a tap added later is told at once.
  void end() {
    std::vector<std::shared_ptr<FrameTap>> last;
    {
      std::lock_guard lock(mu_);
      ended_ = true;
      last.swap(taps_);
      ++version_;
    }
    for (auto& t : last) t->ended();
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<FrameTap>> taps_;
  std::atomic<std::uint64_t> version_{1};
  bool ended_ = false;
};

// A run of frames dropped by the incoming broadcast: a WARN when it starts, an INFO with the
// count when it ends (once the broadcast holds no more than half of either bound again, or the
// reader stops).
class DropRun {
 public:
  DropRun(std::string_view id, std::size_t max_bytes) : id_(id), max_bytes_(max_bytes) {}
  void after_send(std::size_t dropped, const broadcast::Sender<Frame>& incoming) {
    if (dropped > 0) {
      if (count_ == 0)
        QZ_WARN(kLogTarget,
                "[{}] The websocket messages are not taken: {} wait unread ({} bytes), the oldest are dropped from "
                "now on",
                id_, incoming.len(), incoming.bytes());
      count_ += dropped;
      return;
    }
    if (count_ > 0 && incoming.len() <= kIncomingCapacity / 2 &&
        (max_bytes_ == 0 || incoming.bytes() <= max_bytes_ / 2))
      end();
  }
  void end() {
    if (count_ == 0) return;
    QZ_INFO(kLogTarget, "[{}] The websocket messages were not taken: {} of them were dropped", id_, count_);
    count_ = 0;
  }

 private:
  std::string_view id_;
  std::size_t max_bytes_;
  std::size_t count_ = 0;
};

// Hands every data frame to the client's taps, then to the incoming broadcast; ends when the
// connection has ended for good (the owner closed it, or the reconnection gave up), telling the
// taps so. It never waits for a reader: the socket is read (pings answered, close frames and
// silence noticed) whatever the readers do, and frames nobody takes wait in the broadcast (held
// while no receiver is active only when no tap took them), the oldest dropped beyond its bounds
// (a WARN when a run of drops starts, an INFO with the count when it ends).
asio::awaitable<void> reader_task(std::string id, std::shared_ptr<Stream> stream,
                                  std::shared_ptr<const MessageBuilder> builder, broadcast::Sender<Frame> incoming,
                                  std::shared_ptr<Taps> taps, std::size_t max_bytes,
                                  std::shared_ptr<const StreamCredentials> sent) {
  using Kind = reconnecting_stream::ReadResult<SocketConn::Item>::Kind;
  TaskCount counted;
  DropRun drops(id, max_bytes);
  std::vector<std::shared_ptr<FrameTap>> tapping;
  std::uint64_t seen = 0;
  for (;;) {
    auto reading = stream->read();
    auto r = co_await std::move(reading);
    if (r.kind == Kind::Reconnected) continue;
    if (r.kind != Kind::Item) {
      QZ_DEBUG(kLogTarget, "[{}] The websocket stream has ended; the reader stops", id);
      break;
    }
    auto& item = *r.item;
    if (!item) {
      QZ_ERROR(kLogTarget, "[{}]: Failed to receive message from the websocket stream: {}", id,
               item.error().display());
      continue;
    }
    Frame& frame = *item;
    if (!frame.is_data()) continue;
    if (utils::log::enabled(kLogTarget, Level::Debug))
      QZ_DEBUG(kLogTarget, "[{}] Received websocket message channel_length: {}, msg: {}", id, incoming.len(),
               sent->shown(builder->shown(frame)));
    taps->copy_to(tapping, seen);
    for (const auto& tap : tapping)
      if (!tap->take(frame)) taps->remove(tap.get());
    const auto hold = tapping.empty() ? broadcast::Hold::Yes : broadcast::Hold::No;
    auto forwarded = incoming.send(std::move(frame), hold);
    if (!forwarded) {
      QZ_DEBUG(kLogTarget,
               "[{}] Failed to forward message to the message reader channel: {} (this could be because of no "
               "receiver yet)",
               id, broadcast::SendError<Frame>::text());
      continue;
    }
    drops.after_send(*forwarded, incoming);
  }
  drops.end();
  taps->end();
}

// Queues an empty ping and the builder's heartbeat frame at once and every interval (overdue
// ticks follow at once) while the out-queue has room for them; ends when the client is gone or
// the writer has ended.
asio::awaitable<void> heartbeat_task(HeartbeatConfig config, std::string id, std::shared_ptr<const MessageBuilder> builder,
                                     OutSender out, SignalReceiver alive) {
  using namespace asio::experimental::awaitable_operators;
  TaskCount counted;
  auto ex = co_await asio::this_coro::executor;
  auto due = std::chrono::steady_clock::now();
  for (;;) {
    {
      asio::steady_timer timer(ex, due);
      auto tick = timer.async_wait(kTuple);
      auto stop = alive.recv();
      auto raced = std::move(tick) || std::move(stop);
      auto r = co_await std::move(raced);
      if (r.index() == 1) break;  // the client is gone
    }
    // The venue's own period when it named one (a positive one), else the configured one.
    const auto asked = builder->heartbeat_interval();
    due += asked && *asked > Duration::zero() ? *asked : config.interval;
    if (config.retry.max_retries == std::uint64_t{0}) continue;
    if (out.is_closed()) {
      QZ_DEBUG(kLogTarget, "[{}] The heartbeat stops: {}", id, queue::SendError<WsMessage>::text());
      break;
    }
    if (out.len() >= kHeartbeatRoom) {
      QZ_DEBUG(kLogTarget, "[{}] The writer is behind: this heartbeat is skipped", id);
      continue;
    }
    // The queue refuses an item only once the writer has ended, for good: then stop.
    if (!out.send(plain(WsMessage::heartbeat(Frame::ping())))) {
      QZ_DEBUG(kLogTarget, "[{}] The heartbeat stops: {}", id, queue::SendError<WsMessage>::text());
      break;
    }
    if (!out.send(plain(WsMessage::heartbeat(builder->build_heartbeat())))) {
      QZ_WARN(kLogTarget, "[{}]: Failed to send heartbeat message: {}", id, kQueueSendDebug);
      break;
    }
  }
}

// Each task runs on a strand of its own (its races then never run on two threads at once).
void spawn(asio::awaitable<void> task) {
  auto strand = asio::make_strand(utils::runtime::executor());
  asio::co_spawn(strand, std::move(task), [](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      QZ_ERROR(kLogTarget, "A websocket client task failed: {}", x.what());
    } catch (...) {
      QZ_ERROR(kLogTarget, "A websocket client task failed");
    }
  });
}

std::optional<std::string> check_config(const ExchangeClientConfig& c) {
  if (!c.message_builder) return "no message builder";
  if (c.subscription_config.retry_interval <= Duration::zero()) return "the re-send interval must be above zero";
  if (c.heartbeat_config) {
    if (c.heartbeat_config->interval <= Duration::zero()) return "the heartbeat interval must be above zero";
    if (c.heartbeat_config->retry.retry_interval <= Duration::zero())
      return "the heartbeat retry interval must be above zero";
  }
  if (c.idle_timeout && *c.idle_timeout <= Duration::zero()) return "the idle bound must be above zero";
  if (c.close_timeout <= Duration::zero()) return "the close time-out must be above zero";
  return std::nullopt;
}

}  // namespace

// ---- The client --------------------------------------------------------------------------------

namespace detail {

struct Core {
  std::string id;
  RetryConfig subscription;
  std::shared_ptr<const MessageBuilder> builder;
  OutSender out;
  SignalSender close_signal;
  SignalSender alive;  // the heartbeat task ends when it is gone
  broadcast::Inactive<Frame> incoming;
  std::shared_ptr<Taps> taps;
  std::shared_ptr<Subscriptions> subscriptions;
  std::shared_ptr<Attempts> attempts;
  std::shared_ptr<const StreamCredentials> sent;
  std::weak_ptr<Stream> stream;
  std::atomic<bool> closed{false};

  void close() {
    if (closed.exchange(true)) return;
    if (auto s = stream.lock()) s->begin_close();
    if (attempts) attempts->close();
    close_signal.send(Signal{});
    close_signal.reset();
    alive.reset();
    incoming.close();
  }
  ~Core() { close(); }
};

}  // namespace detail

namespace {

// The confirmation wait of one message: ends once a received frame confirms it (re-sending
// the frame after rejected replies, through `waiting` for a subscription) or refuses it (the
// venue's words); frames the builder calls unrelated are passed over. Waits for ever once the
// incoming channel is closed.
asio::awaitable<std::optional<std::string>> confirmation(std::shared_ptr<detail::Core> core, IncomingReceiver& rx,
                                                         SubscriptionMessage m, WsMessage item, bool subscribe,
                                                         const Subscriptions::Hold* waiting) {
  using Verdict = messages::ReplyVerdict::Kind;
  std::uint64_t remaining = core->subscription.max_retries.value_or(std::numeric_limits<std::uint64_t>::max());
  auto record = [&] {
    if (subscribe) core->subscriptions->insert(m);
    else core->subscriptions->erase(m);
  };
  auto ex = co_await asio::this_coro::executor;
  if (remaining == 0) {
    record();
    co_return std::nullopt;
  }
  for (;;) {
    auto receiving = rx.recv();
    auto reply = co_await std::move(receiving);
    if (!reply) {
      if (reply.error() != broadcast::RecvError::Closed) co_return std::nullopt;
      asio::steady_timer never(ex, std::chrono::steady_clock::time_point::max());
      co_await never.async_wait(kTuple);
      co_return std::nullopt;
    }
    auto verdict = core->builder->subscription_verdict(m, *reply, subscribe);
    if (verdict.kind == Verdict::Unrelated) continue;
    if (verdict.kind == Verdict::Refused) co_return std::move(verdict.message);
    if (verdict.kind == Verdict::Confirmed) {
      record();
      co_return std::nullopt;
    }
    auto due = std::chrono::steady_clock::now();
    while (remaining > 0) {
      asio::steady_timer tick(ex, due);
      auto [ec] = co_await tick.async_wait(kTuple);
      if (ec) co_return std::nullopt;  // the time-out has won
      due += core->subscription.retry_interval;
      if (subscribe) QZ_WARN(kLogTarget, "[{}]: Trying to subscribe to topic '{}'.", core->id, m.topic);
      else QZ_WARN(kLogTarget, "[{}]: Trying to unsubscribe from topic '{}'.", core->id, m.topic);
      if (core->out.send(waiting ? waiting->item(item) : plain(item))) --remaining;
    }
  }
}

asio::awaitable<std::expected<void, ExchangeClientError>> confirm_all(std::shared_ptr<detail::Core> core,
                                                                      std::vector<SubscriptionMessage> list,
                                                                      bool subscribe) {
  using namespace asio::experimental::awaitable_operators;
  auto rx = core->incoming.activate();
  auto ex = co_await asio::this_coro::executor;
  for (auto& m : list) {
    const bool recorded = core->subscriptions->contains(m);
    if (subscribe && recorded) co_return std::unexpected(ExchangeClientError::topic_already_subscribed(m.topic));
    if (!subscribe && !recorded) co_return std::unexpected(ExchangeClientError::topic_not_found(m.topic));
    WsMessage item = subscribe ? WsMessage::subscription(core->builder->build_subscription(m), m.topic)
                               : WsMessage::unsubscription(core->builder->build_unsubscription(m), m.topic);
    if (core->out.len() >= kOutQueueLimit) co_return std::unexpected(ExchangeClientError::queue_send(std::move(item)));
    // From before its frame is queued until the call is done with it, a subscription is sent by
    // every connection attempt too.
    std::optional<Subscriptions::Hold> hold;
    if (subscribe) hold.emplace(core->subscriptions, m);
    if (auto queued = core->out.send(hold ? hold->item(item) : plain(item)); !queued)
      co_return std::unexpected(ExchangeClientError::queue_send(std::move(queued.error().value.message)));
    const Duration timeout = core->subscription.timeout;
    asio::steady_timer timer(ex, timeout);
    auto expiry = timer.async_wait(kTuple);
    auto waiting = confirmation(core, rx, m, std::move(item), subscribe, hold ? &*hold : nullptr);
    auto raced = std::move(expiry) || std::move(waiting);
    auto r = co_await std::move(raced);
    // A time-out or a refusal is the call's error, which names it: the record is a detail.
    if (r.index() == 0) {
      if (subscribe) QZ_DEBUG(kLogTarget, "[{}]: Timeout when subscribing to topic '{}'.", core->id, m.topic);
      else QZ_DEBUG(kLogTarget, "[{}]: Timeout when unsubscribing from topic '{}'.", core->id, m.topic);
      co_return std::unexpected(
          subscribe ? ExchangeClientError::subscription_timeout(utils::json::debug::duration(timeout), m.topic)
                    : ExchangeClientError::unsubscription_timeout(utils::json::debug::duration(timeout), m.topic));
    }
    if (auto& refusal = std::get<1>(r)) {
      *refusal = core->sent->shown(*refusal);
      if (subscribe)
        QZ_DEBUG(kLogTarget, "[{}]: The venue refused the subscription to topic '{}': {}", core->id, m.topic, *refusal);
      else
        QZ_DEBUG(kLogTarget, "[{}]: The venue refused the unsubscription from topic '{}': {}", core->id, m.topic,
                 *refusal);
      co_return std::unexpected(ExchangeClientError::subscription_refused(m.topic, std::move(*refusal)));
    }
    if (subscribe) QZ_INFO(kLogTarget, "[{}]: Successfully subscribed to topic '{}'.", core->id, m.topic);
    else QZ_INFO(kLogTarget, "[{}]: Successfully unsubscribed from topic '{}'.", core->id, m.topic);
  }
  if (subscribe) QZ_DEBUG(kLogTarget, "Finished subscription.");
  co_return std::expected<void, ExchangeClientError>{};
}

// The confirmation races run on a strand of their own, whatever the caller's executor.
asio::awaitable<std::expected<void, ExchangeClientError>> confirm_on_strand(std::shared_ptr<detail::Core> core,
                                                                            std::vector<SubscriptionMessage> list,
                                                                            bool subscribe) {
  auto op = utils::sync::on_strand::run(asio::make_strand(utils::runtime::executor()),
                                        confirm_all(std::move(core), std::move(list), subscribe));
  co_return co_await std::move(op);
}

}  // namespace

ExchangeClientConfig ExchangeClientConfig::listener(std::string client_id, std::string url,
                                                    std::shared_ptr<const MessageBuilder> builder) {
  ExchangeClientConfig c;
  const RetryConfig retry{5, std::chrono::seconds(1), std::chrono::seconds(10)};
  c.subscription_config = retry;
  c.heartbeat_config = HeartbeatConfig{retry, std::chrono::seconds(20)};
  c.idle_timeout = 3 * c.heartbeat_config->interval;
  c.url = std::move(url);
  c.client_id = std::move(client_id);
  c.message_builder = std::move(builder);
  return c;
}

asio::awaitable<std::expected<ExchangeClient, ExchangeClientError>> ExchangeClient::create(ExchangeClientConfig config) {
  if (auto bad = check_config(config)) co_return std::unexpected(ExchangeClientError::invalid_config(*bad));
  // A bad endpoint setting refuses the client: it never connects to a venue's real host instead.
  auto overrides = endpoints::EndpointOverrides::from_env(config.hosts);
  if (!overrides) co_return std::unexpected(ExchangeClientError::invalid_config(overrides.error().display()));
  const std::string id = config.client_id;
  auto builder = config.message_builder;

  auto [out_tx, out_rx] = queue::channel<Outgoing>();
  // Inactive from the start, so a reply that arrives before the first reader is held for it.
  auto [incoming_tx, incoming_idle] = broadcast::channel<Frame>(kIncomingCapacity, config.incoming_bytes,
                                                                [](const Frame& f) { return f.payload.size(); });
  auto taps = std::make_shared<Taps>();
  auto [close_tx, close_rx] = queue::channel<Signal>();
  auto [alive_tx, alive_rx] = queue::channel<Signal>();
  auto subscriptions = std::make_shared<Subscriptions>();
  auto attempts = std::make_shared<Attempts>();
  auto sent = std::make_shared<StreamCredentials>(std::move(config.account));

  auto session = std::make_shared<const Session>(Session{
      .id = id,
      .builder = builder,
      .overrides = std::move(*overrides),
      .options = transport::ConnectOptions{.idle_timeout = config.idle_timeout, .close_timeout = config.close_timeout},
      .checks = config.subscription_config,
      .subscriptions = subscriptions,
      .attempts = attempts,
      .sent = sent});
  reconnect_config::Config reconnect = std::move(config.reconnect_options).into_reconnect_config();
  reconnect.name = id;
  Stream::Establish attempt = [session] { return establish_on_strand(session); };
  auto connecting = Stream::connect(std::move(attempt), std::move(reconnect));
  auto stream = co_await std::move(connecting);
  if (!stream) {
    if (stream.error().session) co_return std::unexpected(std::move(*stream.error().session));
    co_return std::unexpected(ExchangeClientError::websocket(std::move(stream.error().socket)));
  }

  spawn(writer_task(id, *stream, std::move(out_rx), std::move(close_rx), config.close_timeout, subscriptions, sent));
  spawn(reader_task(id, *stream, builder, std::move(incoming_tx), taps, config.incoming_bytes, sent));
  if (config.heartbeat_config)
    spawn(heartbeat_task(*config.heartbeat_config, id, builder, out_tx, std::move(alive_rx)));

  auto core = std::make_shared<detail::Core>();
  core->id = id;
  core->subscription = config.subscription_config;
  core->builder = std::move(builder);
  core->out = std::move(out_tx);
  core->close_signal = std::move(close_tx);
  core->alive = std::move(alive_tx);
  core->incoming = std::move(incoming_idle);
  core->taps = std::move(taps);
  core->subscriptions = std::move(subscriptions);
  core->attempts = std::move(attempts);
  core->sent = std::move(sent);
  core->stream = *stream;
  co_return ExchangeClient(std::move(core));
}

ExchangeClient::ExchangeClient(std::shared_ptr<detail::Core> core) : core_(std::move(core)) {}
ExchangeClient::ExchangeClient(ExchangeClient&&) noexcept = default;
ExchangeClient& ExchangeClient::operator=(ExchangeClient&& o) noexcept {
  if (this != &o) {
    close();
    core_ = std::move(o.core_);
  }
  return *this;
}
ExchangeClient::~ExchangeClient() { close(); }

void ExchangeClient::close() {
  if (core_) core_->close();
}

asio::awaitable<std::expected<void, ExchangeClientError>> ExchangeClient::subscribe(
    std::vector<SubscriptionMessage> messages) const {
  return confirm_on_strand(core_, std::move(messages), true);
}

asio::awaitable<std::expected<void, ExchangeClientError>> ExchangeClient::unsubscribe(
    std::vector<SubscriptionMessage> messages) const {
  return confirm_on_strand(core_, std::move(messages), false);
}

IncomingReceiver ExchangeClient::incoming() const { return core_->incoming.activate(); }
void ExchangeClient::add_tap(std::shared_ptr<FrameTap> tap) const { core_->taps->add(std::move(tap)); }
void ExchangeClient::remove_tap(const FrameTap* tap) const { core_->taps->remove(tap); }
std::size_t ExchangeClient::incoming_bytes() const { return core_->incoming.bytes(); }
const std::string& ExchangeClient::client_id() const { return core_->id; }
const RetryConfig& ExchangeClient::subscription_config() const { return core_->subscription; }
std::vector<SubscriptionMessage> ExchangeClient::subscriptions() const { return core_->subscriptions->snapshot(); }
std::shared_ptr<const StreamCredentials> ExchangeClient::credentials() const {
  if (core_ && core_->sent) return core_->sent;
  static const auto kNone = std::make_shared<const StreamCredentials>();
  return kNone;
}
std::size_t ExchangeClient::running_tasks() { return g_running_tasks.load(); }

// ---- Errors ----------------------------------------------------------------------------------

ExchangeClientError ExchangeClientError::initial_connection(std::string address) {
  return ExchangeClientError(Kind::InitialConnection, std::move(address));
}
ExchangeClientError ExchangeClientError::websocket(SocketError e) { return carrying(Kind::Websocket, std::move(e)); }
ExchangeClientError ExchangeClientError::serde(std::string message) {
  return ExchangeClientError(Kind::SerDe, std::move(message));
}
ExchangeClientError ExchangeClientError::send(Frame unsent) { return carrying(Kind::Send, std::move(unsent)); }
ExchangeClientError ExchangeClientError::queue_send(WsMessage unsent) {
  return carrying(Kind::QueueSend, std::move(unsent));
}
ExchangeClientError ExchangeClientError::close() { return ExchangeClientError(Kind::Close); }
ExchangeClientError ExchangeClientError::receive() { return ExchangeClientError(Kind::Receive); }
ExchangeClientError ExchangeClientError::subscription_timeout(std::string timeout_text, std::string topic) {
  ExchangeClientError out(Kind::SubscriptionTimeout, std::move(topic));
  out.detail_ = std::move(timeout_text);
  return out;
}
ExchangeClientError ExchangeClientError::unsubscription_timeout(std::string timeout_text, std::string topic) {
  ExchangeClientError out(Kind::UnsubscriptionTimeout, std::move(topic));
  out.detail_ = std::move(timeout_text);
  return out;
}
ExchangeClientError ExchangeClientError::topic_already_subscribed(std::string topic) {
  return ExchangeClientError(Kind::TopicAlreadySubscribed, std::move(topic));
}
ExchangeClientError ExchangeClientError::topic_not_found(std::string topic) {
  return ExchangeClientError(Kind::TopicNotFound, std::move(topic));
}
ExchangeClientError ExchangeClientError::end_of_stream() { return ExchangeClientError(Kind::EndOfStream); }
ExchangeClientError ExchangeClientError::subscription_refused(std::string topic, std::string message) {
  ExchangeClientError out(Kind::SubscriptionRefused, std::move(topic));
  out.detail_ = std::move(message);
  return out;
}
ExchangeClientError ExchangeClientError::login(std::string message) {
  return ExchangeClientError(Kind::Login, std::move(message));
}
ExchangeClientError ExchangeClientError::invalid_config(std::string message) {
  return ExchangeClientError(Kind::InvalidConfig, std::move(message));
}

std::optional<std::string> ExchangeClientError::cause() const {
  switch (kind_) {
    case Kind::Websocket: return socket_error()->display();
    case Kind::SerDe: return text_;
    case Kind::Send: return broadcast::SendError<Frame>::text();
    case Kind::QueueSend: return queue::SendError<WsMessage>::text();
    case Kind::Close: return std::string("channel closed");
    case Kind::Receive: return queue::text(queue::RecvError::Closed);
    default: return std::nullopt;
  }
}

std::string ExchangeClientError::display() const {
  switch (kind_) {
    case Kind::InitialConnection: return "Failed to establish websocket connection to '" + text_ + "'";
    case Kind::Websocket: return "Websocket error: " + *cause();
    case Kind::SerDe: return "Serialization error: " + text_;
    case Kind::Send:
    case Kind::QueueSend: return "Send error: " + *cause();
    case Kind::Close: return "Close error: " + *cause();
    case Kind::Receive: return "Receive error: " + *cause();
    case Kind::SubscriptionTimeout: return "Timeout after " + detail_ + " when subscribing to '" + text_ + "'";
    case Kind::UnsubscriptionTimeout:
      return "Timeout after " + detail_ + " when unsubscribing from '" + text_ + "'";
    case Kind::TopicAlreadySubscribed: return "Topic '" + text_ + "' is already subscribed";
    case Kind::TopicNotFound: return "Topic '" + text_ + "' has not been subscribed before";
    case Kind::EndOfStream: return "Websocket stream had ended";
    case Kind::InvalidConfig: return "Invalid websocket client settings: " + text_;
    case Kind::SubscriptionRefused: return "The venue refused topic '" + text_ + "': " + detail_;
    case Kind::Login: return "Login failed: " + text_;
  }
  return text_;
}

std::string ExchangeClientError::debug() const {
  namespace dbg = utils::json::debug;
  switch (kind_) {
    case Kind::InitialConnection: return "InitialConnection(" + dbg::str(text_) + ")";
    case Kind::Websocket: return "Websocket(" + socket_error()->debug() + ")";
    case Kind::SerDe: return "SerDe(" + dbg::str(text_) + ")";
    case Kind::Send: return "Send(" + broadcast::SendError<Frame>::debug() + ")";
    case Kind::QueueSend: return "QueueSend(" + queue::SendError<WsMessage>::debug() + ")";
    case Kind::Close: return "Close(SendError(..))";
    case Kind::Receive: return "Receive(RecvError)";
    case Kind::SubscriptionTimeout: return "SubscriptionTimeout(" + dbg::str(detail_) + ", " + dbg::str(text_) + ")";
    case Kind::UnsubscriptionTimeout:
      return "UnsubscriptionTimeout(" + dbg::str(detail_) + ", " + dbg::str(text_) + ")";
    case Kind::TopicAlreadySubscribed: return "TopicAlreadySubscribed(" + dbg::str(text_) + ")";
    case Kind::TopicNotFound: return "TopicNotFound(" + dbg::str(text_) + ")";
    case Kind::EndOfStream: return "EndOfStream";
    case Kind::InvalidConfig: return "InvalidConfig(" + dbg::str(text_) + ")";
    case Kind::SubscriptionRefused: return "SubscriptionRefused(" + dbg::str(text_) + ", " + dbg::str(detail_) + ")";
    case Kind::Login: return "Login(" + dbg::str(text_) + ")";
  }
  return text_;
}

utils::Error ExchangeClientError::boxed() const {
  auto inner = cause();
  utils::Error e(inner ? *inner : display(), *this);
  if (inner) e = std::move(e).context(display());
  return e;
}

}  // namespace qz_core::client::ws::exchange_client
