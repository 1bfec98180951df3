#include "qz-exchanges/src/ws/position_listener.hpp"

#include <algorithm>
#include <exception>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "qz-core/src/client/ws/exchange_client.hpp"
#include "qz-core/src/utils/json.hpp"
#include "qz-core/src/utils/log.hpp"
#include "qz-core/src/utils/runtime.hpp"

namespace qz_exchanges::ws::position_listener {

namespace {
std::atomic<std::size_t> g_running{0};
}  // namespace

detail::TaskCount::TaskCount() { ++g_running; }
detail::TaskCount::~TaskCount() { --g_running; }

std::size_t running_tasks() { return g_running.load() + instrument_map::running_refreshes(); }

namespace {

using detail::first_of;
using detail::RawReader;
using detail::ReadWatch;
using detail::TaskCount;

// True once `due` has come; false when cancelled first.
awaitable<bool> sleep_until(std::chrono::steady_clock::time_point due) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, due);
  auto [ec] = co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  co_return !ec;
}

// True once the reader's channel is gone or the seat is to stop; false when cancelled.
awaitable<bool> closed_or_stopping(const PositionSender& tx, Line::Seat& seat) {
  auto racing = first_of(tx.closed(), seat.stopping());
  auto [index, woken] = co_await std::move(racing);
  co_return woken;
}

// A converter's downstream: the reader's channel, and the converter's seat on its line (if any).
struct Downstream {
  const PositionSender& tx;
  Line::Seat* seat;
  // True once the channel's receiver is gone or the stream is to stop; false when cancelled.
  awaitable<bool> gone() const { return seat ? closed_or_stopping(tx, *seat) : tx.closed(); }
};

// The next receive of `rx`, or nothing once the downstream is gone. Waits without taking: an
// item is taken only when it is returned.
awaitable<std::optional<std::expected<AnyPush, queue::RecvError>>> next_unless_gone(queue::Receiver<AnyPush>& rx,
                                                                                     const Downstream& down) {
  for (;;) {
    if (rx.ready()) {
      auto taking = rx.recv();  // at once: an item or the channel's end
      co_return co_await std::move(taking);
    }
    auto waiting = first_of(rx.wait_ready(), down.gone());
    auto [index, woken] = co_await std::move(waiting);
    if (index == 1 || !woken) co_return std::nullopt;
  }
}

// Sends on a capped channel: at the cap `fold` shapes the queue (see unbounded_queue's
// send_capped); `warn(dropped)` when a run of folds starts (see ReadWatch). False once the
// receiver is gone.
template <class Fold, class Warn>
bool send_capped(const PositionSender& tx, PositionBatch item, std::size_t cap, detail::ReadWatch& watch, Fold fold,
                 Warn warn) {
  cap = std::max<std::size_t>(cap, 1);
  auto sent = tx.send_capped(std::move(item), cap, fold);
  if (!sent) return false;
  if (watch.after_send(*sent, tx.len(), cap)) warn(*sent);
  return true;
}

// The raw channel in front of a converter: pushes of any venue, folded through the venue.
class AnySender final : public PushSender {
 public:
  AnySender(queue::Sender<AnyPush> tx, std::shared_ptr<const PushStream> venue)
      : tx_(std::move(tx)), venue_(std::move(venue)) {}

  std::optional<std::size_t> send_capped(AnyPush push, std::size_t cap) override {
    const PushStream& venue = *venue_;
    auto fold = [&venue](std::deque<AnyPush>& queued, AnyPush&& newest) {
      return venue.fold(queued.back(), std::move(newest));
    };
    auto sent = tx_.send_capped(std::move(push), cap, fold);
    if (!sent) return std::nullopt;
    return *sent;
  }
  std::size_t queued() const override { return tx_.len(); }
  awaitable<bool> closed() const override { return tx_.closed(); }
  void reset() override { tx_.reset(); }
  std::unique_ptr<PushSender> copy() const override { return std::make_unique<AnySender>(tx_, venue_); }

 private:
  queue::Sender<AnyPush> tx_;
  std::shared_ptr<const PushStream> venue_;
};

// The raw listener's tap on the connection: every frame as the connection's reader reads it;
// the market's pushes go on the raw channel, which folds newer rows into its last push (newest
// state per symbol and side) once `limits.receiver_cap` wait: so nothing a venue says of a
// position waits unread anywhere else, and no bound loses it. A caller whose pushes start to
// fold is told so by a WARN.
class PushTap final : public qz_core::client::ws::exchange_client::FrameTap {
 public:
  PushTap(std::shared_ptr<const PushStream> venue, std::unique_ptr<PushSender> tx, Limits limits, RawReader reader,
          std::string name, queue::Sender<char> alive, std::shared_ptr<const StreamCredentials> credentials)
      : venue_(std::move(venue)),
        texts_(venue_->texts()),
        tx_(std::move(tx)),
        cap_(std::max<std::size_t>(limits.receiver_cap, 1)),
        reader_(reader),
        name_(std::move(name)),
        alive_(std::move(alive)),
        credentials_(std::move(credentials)) {}

  // (On the connection's reader.) The texts made of a push (its INFO line, the WARN of a row that
  // does not read) show none of the connection's credentials.
  bool take(const Frame& frame) override {
    if (stopped_.load() || !tx_) return false;
    const auto withheld = credentials_->withheld();
    std::optional<AnyPush> push;
    {
      const qz_core::utils::withheld::Scope scope(*withheld);
      push = venue_->read(frame);
    }
    if (!push) return true;
    if (!venue_->lists_rows(*push)) {
      if (reader_ == RawReader::Converter) QZ_WARN(texts_.unified_target, "[{}]: Failed to get positions", name_);
      return true;
    }
    if (venue_->keep_rows(*push) == 0 && !venue_->full_state(*push)) return true;
    if (qz_core::utils::log::enabled(texts_.positions_target, qz_core::utils::log::Level::Info))
      QZ_INFO(texts_.positions_target, "[{}]: Received position response: {}", name_,
              withheld->shown(venue_->debug(*push)));
    auto sent = tx_->send_capped(std::move(*push), cap_);
    if (!sent) {
      QZ_WARN(texts_.positions_target, "[{}]: Failed to forward position response to downstream receivers: {}", name_,
              queue::QueueTexts::text);
      tx_.reset();
      return false;
    }
    if (!watch_.after_send(*sent, tx_->queued(), cap_)) return true;
    if (reader_ == RawReader::Caller)
      QZ_WARN(texts_.positions_target,
              "[{}]: Nobody reads the position responses: {} wait unread, older rows are replaced by newer ones of "
              "the same symbol and side from now on",
              name_, cap_);
    else
      QZ_DEBUG(texts_.positions_target,
               "[{}]: {} position responses wait for their conversion: older rows are replaced by newer ones of "
               "the same symbol and side",
               name_, cap_);
    return true;
  }
  // The connection has ended for good: the channel ends (once the watching task lets go too).
  void ended() override {
    tx_.reset();
    alive_.reset();
  }
  // The channel's receiver is gone: the next frame lets the tap go.
  void stop() { stopped_.store(true); }

 private:
  std::shared_ptr<const PushStream> venue_;
  Texts texts_;
  std::unique_ptr<PushSender> tx_;
  std::size_t cap_;
  RawReader reader_;
  std::string name_;
  queue::Sender<char> alive_;  // dropped when the connection has ended
  std::shared_ptr<const StreamCredentials> credentials_;
  detail::ReadWatch watch_;
  std::atomic<bool> stopped_{false};
};

// Waits until the raw channel's receiver is gone (then the last holder of the subscription
// unsubscribes) or the connection has ended for good (then the channel ends).
awaitable<void> watch_raw(std::shared_ptr<const PushStream> venue, std::shared_ptr<Connection> conn,
                          std::vector<SubscriptionMessage> subscriptions, std::shared_ptr<PushTap> tap,
                          std::unique_ptr<PushSender> tx, queue::Receiver<char> alive) {
  TaskCount counted;
  const Texts texts = venue->texts();
  const std::string name = conn->client_id();
  auto waiting = first_of(tx->closed(), alive.wait_ready());
  auto [index, woken] = co_await std::move(waiting);
  const bool connection_open = index == 0 && woken;
  if (!connection_open)
    QZ_ERROR(texts.positions_target, "[{}]: Failed to receive position response from websocket stream with error {}",
             name, queue::text(queue::RecvError::Closed));
  tap->stop();
  conn->remove_tap(tap.get());
  tap.reset();
  tx->reset();  // the channel's end, at once
  auto log_unsubscribing = [&](const std::vector<SubscriptionMessage>& last) {
    std::string list = "[";
    for (std::size_t i = 0; i < last.size(); ++i) list += (i ? ", " : "") + last[i].debug();
    list += "]";
    QZ_INFO(texts.positions_target, "[{}]: Unsubscribing from position topic: {}", name, list);
  };
  auto releasing = conn->release(std::move(subscriptions), connection_open, log_unsubscribing);
  auto released = co_await std::move(releasing);
  if (released && !*released)
    QZ_WARN(texts.positions_target, "[{}]: Failed to unsubscribe from position topic: {}", name,
            released->error().display());
}

// What the converter waits for next.
enum class Next : std::uint8_t { Push, Reconnected, Retry, Listed, Answered, Gone };

// The answers of the reads of the whole state made beside the converter (nothing: it failed).
using Answers = queue::Receiver<std::optional<Converted>>;
using AnswerSender = queue::Sender<std::optional<Converted>>;

awaitable<bool> answer_read(std::shared_ptr<const Unifier> unify, AnswerSender tx) {
  std::optional<Converted> state;
  try {
    auto reading = unify->snapshot();
    state = co_await std::move(reading);
  } catch (const std::exception&) {
    state.reset();  // a read that threw failed (and is made again)
  }
  (void)tx.send(std::move(state));
  co_return true;
}

// A read of the whole state made beside the converter, which goes on taking pushes meanwhile:
// its answer is sent on `tx`; it is cut once the converter is gone (the answers' receiver).
awaitable<void> read_beside(std::shared_ptr<const Unifier> unify, AnswerSender tx) {
  TaskCount counted;
  auto gone = tx.closed();
  auto racing = first_of(answer_read(std::move(unify), tx), std::move(gone));
  co_await std::move(racing);
}

// The converter's waits besides the pushes, the reconnections and the downstream: the time `at`
// (`which` 1), a contract of `awaited` listed (2), a read's answer (3). True once one has come;
// false when cancelled.
awaitable<bool> other_waits(std::optional<std::chrono::steady_clock::time_point> at, const Unifier& unify,
                            const std::vector<std::string>& awaited, Answers* answers, int& which) {
  std::vector<std::pair<int, awaitable<bool>>> waits;
  if (at) waits.emplace_back(1, sleep_until(*at));
  if (!awaited.empty()) waits.emplace_back(2, unify.listed(awaited));
  if (answers) waits.emplace_back(3, answers->wait_ready());
  std::pair<std::size_t, bool> raced{0, false};
  if (waits.size() == 1) {
    raced.second = co_await std::move(waits[0].second);
  } else if (waits.size() == 2) {
    auto racing = first_of(std::move(waits[0].second), std::move(waits[1].second));
    raced = co_await std::move(racing);
  } else {
    auto racing = first_of(std::move(waits[0].second), std::move(waits[1].second), std::move(waits[2].second));
    raced = co_await std::move(racing);
  }
  which = waits[raced.first].first;
  co_return raced.second;
}

// Where the rows a converter judges come from: a read of the whole state or a push.
enum class Came : std::uint8_t { Read, Push };

// The next push, reconnection, the time of a read made again (`retry_at`), a contract of
// `awaited` listed by the unifier's instrument list, the answer of the read under way (with
// `answers`), or the end of the downstream channel. The race waits for either receiver to hold
// something and takes nothing: a receive that lost a race would have taken its item with it (a
// push, or the reconnection notice that asks for the REST read). A push goes before an answer.
awaitable<std::pair<Next, std::optional<std::expected<AnyPush, queue::RecvError>>>> next_event(
    queue::Receiver<AnyPush>& positions, queue::Receiver<std::uint64_t>& reconnected, const Downstream& down,
    std::optional<std::chrono::steady_clock::time_point> retry_at, const Unifier& unify,
    const std::vector<std::string>& awaited, Answers* answers) {
  for (;;) {
    if (reconnected.try_recv()) co_return std::make_pair(Next::Reconnected, std::nullopt);
    if (retry_at && std::chrono::steady_clock::now() >= *retry_at) co_return std::make_pair(Next::Retry, std::nullopt);
    if (positions.ready()) {
      auto taking = positions.recv();  // at once: an item or the channel's end
      auto push = co_await std::move(taking);
      co_return std::make_pair(Next::Push, std::optional(std::move(push)));
    }
    if (answers && answers->ready()) co_return std::make_pair(Next::Answered, std::nullopt);
    if (reconnected.ready()) {
      // A notice that came since the first look is a reconnection; otherwise the channel has
      // ended, and the connection's reconnections cannot end before its pushes do: wait for those.
      if (reconnected.try_recv()) co_return std::make_pair(Next::Reconnected, std::nullopt);
      auto waiting = next_unless_gone(positions, down);
      auto next = co_await std::move(waiting);
      if (!next) co_return std::make_pair(Next::Gone, std::nullopt);
      co_return std::make_pair(Next::Push, std::optional(std::move(*next)));
    }
    std::pair<std::size_t, bool> raced;
    int which = 0;
    if (retry_at || !awaited.empty() || answers) {
      auto waiting = first_of(positions.wait_ready(), reconnected.wait_ready(), down.gone(),
                              other_waits(retry_at, unify, awaited, answers, which));
      raced = co_await std::move(waiting);
    } else {
      auto waiting = first_of(positions.wait_ready(), reconnected.wait_ready(), down.gone());
      raced = co_await std::move(waiting);
    }
    // The channel's end, or this task's cancellation (a wait that ended without being woken).
    if (raced.first == 2 || !raced.second) co_return std::make_pair(Next::Gone, std::nullopt);
    if (raced.first == 3 && which == 1) co_return std::make_pair(Next::Retry, std::nullopt);
    if (raced.first == 3 && which == 2) co_return std::make_pair(Next::Listed, std::nullopt);
    // (An answer: taken once no push waits.)
  }
}

}  // namespace

awaitable<std::optional<Converted>> Unifier::snapshot() const { co_return std::nullopt; }

awaitable<bool> Unifier::listed(std::vector<std::string>) const {
  // No instrument list: nothing is listed; the wait ends when it is cancelled.
  boost::asio::steady_timer never(co_await boost::asio::this_coro::executor,
                                  std::chrono::steady_clock::time_point::max());
  co_await never.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  co_return false;
}

Ordering order_of(const Stamp& a, const Stamp& b) {
  if (a.sequence && b.sequence && *a.sequence != *b.sequence)
    return *a.sequence < *b.sequence ? Ordering::Older : Ordering::Newer;
  if (a.time_ms && b.time_ms) {
    if (*a.time_ms + std::max<std::int64_t>(a.grain_ms, 1) <= *b.time_ms) return Ordering::Older;
    if (*b.time_ms + std::max<std::int64_t>(b.grain_ms, 1) <= *a.time_ms) return Ordering::Newer;
    if (*a.time_ms == *b.time_ms && a.grain_ms == b.grain_ms) return Ordering::Same;
    return Ordering::Unknown;
  }
  if (a.sequence && b.sequence) return Ordering::Same;
  return Ordering::Unknown;
}

void ConvertedSymbols::note(const std::string& venue_symbol, const ent::CurrencyPair& symbol) {
  std::lock_guard lock(mu_);
  auto it = symbols_.find(venue_symbol);
  if (it == symbols_.end()) symbols_.emplace(venue_symbol, symbol);
  else if (it->second != symbol) it->second = symbol;
}

void ConvertedSymbols::left_out(const std::string& venue_symbol, Converted& out) const {
  if (venue_symbol.empty()) {
    out.keeps_all = true;
    return;
  }
  std::lock_guard lock(mu_);
  auto it = symbols_.find(venue_symbol);
  if (it != symbols_.end()) out.kept.push_back(it->second);
}

namespace detail {

awaitable<std::pair<std::size_t, bool>> first_of(awaitable<bool> a, awaitable<bool> b) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto raced = std::move(a) || std::move(b);
  auto r = co_await std::move(raced);
  co_return std::make_pair(r.index(), std::visit([](bool v) { return v; }, r));
}

awaitable<std::pair<std::size_t, bool>> first_of(awaitable<bool> a, awaitable<bool> b, awaitable<bool> c) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto raced = std::move(a) || std::move(b) || std::move(c);
  auto r = co_await std::move(raced);
  co_return std::make_pair(r.index(), std::visit([](bool v) { return v; }, r));
}

awaitable<std::pair<std::size_t, bool>> first_of(awaitable<bool> a, awaitable<bool> b, awaitable<bool> c,
                                                 awaitable<bool> d) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto raced = std::move(a) || std::move(b) || std::move(c) || std::move(d);
  auto r = co_await std::move(raced);
  co_return std::make_pair(r.index(), std::visit([](bool v) { return v; }, r));
}


awaitable<void> convert_pushes(std::shared_ptr<const PushStream> venue, std::string name,
                               queue::Receiver<AnyPush> positions, queue::Receiver<std::uint64_t> reconnected,
                               PositionSender tx, std::shared_ptr<const Unifier> unify, Limits limits,
                               std::shared_ptr<Line::Seat> seat) {
  TaskCount counted;
  const Texts texts = venue->texts();
  const bool reads_on_push = unify->reads_on_push();
  const bool moment_reads = venue->reads_tell_moment();
  const Downstream down{tx, seat.get()};
  std::optional<std::chrono::steady_clock::time_point> last_read;
  ReadWatch watch;
  PositionBook book;
  HandedStamps handed;  // the venue's stamps of what was handed
  bool read_due = false;  // the current positions are to be read (a reconnection, or a read that failed)
  bool first_read = true;  // the read once subscribed is still to come
  std::size_t failures = 0;
  std::optional<std::chrono::steady_clock::time_point> retry_at;
  // The contracts of rows left out because the instrument list lacked them: the whole state is
  // read again once a refresh brings one; and whether the read under way is that one.
  std::vector<std::string> awaited;
  bool relisting = false;
  static constexpr const char* kRelistText =
      "Reading the current positions again for a contract the instrument list lacked";
  // A push's row of a position a read closed that no stamp places after the read is held back,
  // and the state read again (`rechecking`: the read to come is that one, and why).
  const char* rechecking = nullptr;
  // A stream that took over from the streams before it, until its first read: its pushes
  // without a stamp may be older than what those streams handed (both read the connection a
  // while), so they are held back until a read settles them.
  bool covering = false;
  static constexpr const char* kReopenedText =
      "Reading the current positions again: a push of a position the last read closed cannot be placed after it";
  static constexpr const char* kBehindText =
      "Reading the current positions again: the last read is older than what the stream said of a position";
  static constexpr const char* kSilentText =
      "Reading the current positions again: the last read lacked a position the stream spoke of lately";
  static constexpr const char* kBackText =
      "Reading the current positions again, as the REST's lag bound has passed since the stream came back";
  // The evidence of a read (the venue's REST may lag its stream by up to `bound`): a row's stamp
  // says how the venue stood for that position; a read's silence about a position (no row of it,
  // or a row without a stamp) says nothing until the read was sent `bound` after the stream's
  // last word of that position (then it stands); and a stream back (a reconnection, a
  // subscription) reads the account once more `bound` after it came back, so that a change it
  // missed while away shows through a REST lagging within the bound.
  const auto bound = std::chrono::duration_cast<std::chrono::steady_clock::duration>(limits.rest_lag_bound);
  // A read due at a moment (a silence that says something from then on, or the read after a
  // return), and why.
  std::optional<std::chrono::steady_clock::time_point> later_at;
  const char* later_why = nullptr;
  std::optional<std::chrono::steady_clock::time_point> back_at;  // the read after the stream came back
  const auto read_at = [&](std::chrono::steady_clock::time_point due, const char* why) {
    if (later_at && *later_at <= due) return;
    later_at = due;
    later_why = why;
  };
  // The rows of pushes that wait for the instrument list to bring their contracts (each
  // position's newest, folded as a raw channel folds), and those contracts: converted again once a
  // refresh brings one, before the read it asks for (the stream's word is not lost to a read that
  // lacks it).
  std::optional<AnyPush> unlisted;
  std::vector<std::string> unlisted_symbols;
  const auto add_to = [](std::vector<std::string>& list, const std::vector<std::string>& symbols) {
    for (const auto& symbol : symbols)
      if (std::find(list.begin(), list.end(), symbol) == list.end()) list.push_back(symbol);
  };
  // Notes a batch's `awaited`: a whole state's replaces the one before (it read every row), but
  // for the contracts pushes wait for.
  const auto note_relist = [&](const Converted& state, bool whole) {
    if (!unify->has_snapshot()) return;
    if (whole) awaited = unlisted_symbols;
    add_to(awaited, state.awaited);
  };
  // The reads made since one behind a push was sent past the bound after it: those after it go on
  // the back-off's waits (capped), not at every interval, while the REST lags on.
  std::size_t late_reads = 0;
  // The read due was asked by pushes only (a unifier that reads on every push): said at DEBUG,
  // not at INFO, as there is one for nearly every push; and whether the stream came back since
  // the last read was sent.
  bool push_asked = false;
  bool returned = false;
  // Past the bound: the reads behind go on the back-off's waits, capped at twice the bound (the
  // REST that catches up shows within that of it).
  const auto lag_wait = [&](std::size_t n) {
    const auto cap = std::chrono::duration_cast<std::chrono::nanoseconds>(2 * bound);
    return cap.count() > 0 ? std::min(limits.retry.wait_after(n), cap) : limits.retry.wait_after(n);
  };
  // The reads beside the pushes: the answers, the one under way (when it was sent), and the
  // moment the reads' spacing allows the next.
  auto [answer_tx, answers] = queue::channel<std::optional<Converted>>();
  std::optional<std::chrono::steady_clock::time_point> reading;
  std::optional<std::chrono::steady_clock::time_point> spaced_at;
  // When the stream last came back (a reconnection, the subscription), and the latest push a read
  // past the bound was still behind: once a read no longer is, the account is read once more
  // as long after it as the stream came back after that push (the REST then shows the return).
  std::optional<std::chrono::steady_clock::time_point> returned_at;
  std::optional<std::chrono::steady_clock::time_point> lagged_push;
  bool lagging = false;  // the read being judged is behind a push past the bound
  auto deliver = [&](PositionBatch batch) {
    auto fold = [](std::deque<PositionBatch>& queued, PositionBatch&& newest) {
      return fold_positions(queued, std::move(newest));
    };
    auto warn = [&](std::size_t dropped) {
      QZ_WARN(texts.unified_target,
              "[{}]: Nobody reads the positions: {} batches wait unread, older rows are replaced by newer ones of the "
              "same position (a hedge leg, or a symbol's one-way position) from now on ({} dropped so far in this "
              "batch)",
              name, limits.receiver_cap, dropped);
    };
    if (send_capped(tx, std::move(batch), limits.receiver_cap, watch, fold, warn)) return true;
    QZ_WARN(texts.unified_target, "[{}]: Failed to forward position response to downstream receivers: {}", name,
            queue::SendError<PositionBatch>::text());
    return false;
  };
  // The state is read again once reads are spaced to allow it: a read did not settle what a push
  // said (`why`).
  auto read_again_soon = [&](const char* why) {
    read_due = true;
    retry_at = std::chrono::steady_clock::now();  // (spaced from the read before, as reads are)
    if (!rechecking) rechecking = why;
  };
  // Leaves out the rows of `state` older than the states handed (with `during`, a push that came
  // while the last read was under way: also those whose stamps cannot tell, the state then being
  // read again; a push's rows of a position a read closed alike). A whole state keeps the last
  // state of the positions of the rows left out.
  // A read's row (`came` Read, the read sent at `sent`) older than a state the stream handed is
  // left out and the account read again while the bound since the stream's last word of it has
  // not passed (past it, one WARNING: the state handed stands); a read's row without a stamp
  // says nothing within that bound either (read again once it has passed). A push's rows that
  // are not older mark when the stream last spoke of their positions.
  const auto now = [] { return std::chrono::steady_clock::now(); };
  // A read still behind `row`'s last push past the bound: its row older than the state handed, its
  // row telling only the read's moment and showing it otherwise, or its silence about it (those
  // two where only the stream can tell, the stream up since the push): read again on the back-off until a read shows
  // the state handed (one WARNING per position and push).
  enum class Lag : std::uint8_t { Older, Otherwise, Silent };
  const auto lag_past_bound = [&](const ent::UnifiedPosition& row, Lag lag) {
    lagging = true;
    const auto pushed = *handed.pushed_at(row);
    if (!lagged_push || *lagged_push < pushed) lagged_push = pushed;
    if (!handed.tell(row)) return;
    const std::string after = qz_core::utils::json::debug::duration(bound);
    const std::string symbol = row.symbol.to_string();
    if (lag == Lag::Silent) {
      QZ_WARN(texts.unified_target,
              "[{}]: The current positions read still lack {}, {} after the stream's last push of it, the stream "
              "up since: the state handed stands, and the account is read again on the back-off until it shows "
              "that position (the venue's REST lags by more than that)",
              name, symbol, after);
      return;
    }
    const std::string how =
        lag == Lag::Otherwise
            ? fmt::format("otherwise than the stream's last push of it, {} after that push, the stream up since",
                          after)
            : fmt::format("older than the state the stream handed, {} after its last push", after);
    QZ_WARN(texts.unified_target,
            "[{}]: The current positions read still show {} {}: the state handed stands, and the account is read "
            "again on the back-off until it shows that state (the venue's REST lags by more than that)",
            name, symbol, how);
  };
  // Of the rows a push keeps (`leave_out_older`), those that restate the state handed: they are
  // delivered, and leave its stamp and the WARNING told as they were.
  std::vector<bool> restating;
  auto leave_out_older = [&](Converted& state, Came came, bool whole,
                             std::chrono::steady_clock::time_point sent = {}) {
    restating.clear();
    PositionBatch positions;
    std::vector<std::optional<Stamp>> stamps;
    for (std::size_t i = 0; i < state.positions.size(); ++i) {
      std::optional<Stamp> stamp = i < state.stamps.size() ? state.stamps[i] : std::nullopt;
      // (A read's moment says nothing of its row against a push.)
      const std::optional<Stamp> change = came == Came::Read && stamp && stamp->moment ? std::nullopt : stamp;
      const Ordering order = handed.judge(state.positions[i], change);
      // A read's row that shows the state handed (its side and quantity) is not behind it, whatever
      // its stamp (a venue may stamp a position's last trade and push the same state later: a
      // funding fee); its stamp never lowers the floor.
      const bool agrees = came == Came::Read && book.holds(state.positions[i]);
      const bool older = order == Ordering::Older && !agrees;
      if (came == Came::Read) {
        const auto counts_from = handed.silence_counts_from(state.positions[i], sent, bound);
        const bool unstamped = !change && counts_from && !agrees;
        // A row telling only the read's moment that shows another state than the push's within
        // the bound: the REST lags that push; past the bound, reads that still show it otherwise
        // are behind too (read again on the back-off) until one shows the push's state.
        const bool at_moment = stamp && stamp->moment;
        if (at_moment && agrees) handed.caught_up(state.positions[i]);
        const bool still_lags = at_moment && !agrees && !counts_from && handed.lags(state.positions[i]);
        if (older || unstamped || still_lags) {
          if (counts_from) {
            if (older) read_again_soon(kBehindText);
            else read_at(*counts_from, kSilentText);
          } else if (still_lags) {
            lag_past_bound(state.positions[i], Lag::Otherwise);
          } else if (older && handed.pushed_at(state.positions[i])) {
            lag_past_bound(state.positions[i], Lag::Older);  // past the bound
          }
          if (qz_core::utils::log::enabled(texts.unified_target, qz_core::utils::log::Level::Debug))
            QZ_DEBUG(texts.unified_target, "[{}]: Left out a read's row of {} {}", name,
                     state.positions[i].symbol.to_string(),
                     older ? "older than the state handed" : "without a stamp, within the REST's lag bound");
          if (whole) state.kept.push_back(state.positions[i].symbol);
          continue;
        }
        positions.push_back(std::move(state.positions[i]));
        stamps.push_back(stamp);
        continue;
      }
      // Older only than a read's moment: the REST may have lagged behind it; the stream spoke of
      // the position, and a read once its silence counts tells how it stands.
      const bool before_moment = older && handed.floor_is_moment(state.positions[i]);
      // A push that restates the state handed (a funding fee, a mark price) says the stream is on
      // it, not that it changed: the REST's bound runs from the push that made it.
      const bool restates = !older && book.holds(state.positions[i]) && handed.pushed_at(state.positions[i]);
      if (restates) {
        handed.restated(state.positions[i]);
      } else if (!older || before_moment) {
        handed.pushed(state.positions[i], now());
      }
      if (before_moment && unify->has_snapshot()) read_at(now() + bound, kSilentText);
      const bool reopened = !older && handed.closed_by_read(state.positions[i]);
      // (Without a read of the whole state nothing could stand in its place: it is delivered.)
      const bool unplaced = (reopened || (covering && !stamp && order == Ordering::Unknown)) && unify->has_snapshot();
      // Where only the stream can tell a read behind it, the stream up since this push (delivered)
      // would push any change: a read that shows the position otherwise, or lacks it, is behind it
      // until one shows this state.
      if (moment_reads && !older && !restates && !unplaced) handed.lag_seen(state.positions[i]);
      if (older || unplaced) {
        if (unplaced) {
          read_due = true;
          if (!rechecking && !covering) rechecking = kReopenedText;  // (a stream that took over reads anyway)
          handed.hold_back(state.positions[i], stamp);  // until a read settles it
        }
        if (qz_core::utils::log::enabled(texts.unified_target, qz_core::utils::log::Level::Debug))
          QZ_DEBUG(texts.unified_target, "[{}]: Left out a row of {} {} the state handed", name,
                   state.positions[i].symbol.to_string(), older ? "older than" : "that cannot be placed after");
        if (whole) state.kept.push_back(state.positions[i].symbol);
        continue;
      }
      positions.push_back(std::move(state.positions[i]));
      stamps.push_back(stamp);
      restating.push_back(restates);
    }
    state.positions = std::move(positions);
    state.stamps = std::move(stamps);
  };
  // After a read sent at `sent`: the rows held back that follow it, delivered as a push's; one
  // held back that the read does not settle yet asks for another read once its silence says
  // something. False once the downstream channel is gone.
  auto deliver_held = [&](std::chrono::steady_clock::time_point sent) {
    auto settled = handed.settle(sent, bound);
    if (settled.read_at) read_at(*settled.read_at, kReopenedText);
    for (const auto& row : settled.given_up)
      QZ_WARN(texts.unified_target,
              "[{}]: The current positions read still lack {}, {} after the stream said it open: its push is "
              "left out (the position closed since, or the venue's REST lags by more than that)",
              name, row.symbol.to_string(), qz_core::utils::json::debug::duration(bound));
    if (settled.rows.empty()) return true;
    for (std::size_t i = 0; i < settled.rows.size(); ++i) handed.note(settled.rows[i], settled.stamps[i]);
    book.changes(settled.rows);
    return deliver(std::move(settled.rows));
  };
  // The read failed: the next one after the back-off's next wait.
  auto read_again_later = [&] {
    const auto wait = limits.retry.wait_after(failures++);
    retry_at = std::chrono::steady_clock::now() + wait;
    QZ_INFO(texts.unified_target, "[{}]: The current positions are read again in {}", name,
            qz_core::utils::json::debug::duration(wait));
  };
  // A read of the whole state sent at `sent`: delivered, or made again later when it failed. Its
  // silence about a position delivered open closes it only once it was sent the bound after the
  // stream's last word of it (before that the position keeps its state, and the account is read
  // again then); a silence that stands after one that said nothing is told by one WARNING. False
  // once the downstream channel is gone.
  auto deliver_read = [&](std::optional<Converted> state, std::chrono::steady_clock::time_point sent) {
    if (!state) {
      read_due = true;
      read_again_later();
      return true;
    }
    failures = 0;
    covering = false;
    note_relist(*state, true);
    lagging = false;
    // (Its rows left out tell the moment it was made after too.)
    std::optional<std::int64_t> made_after;
    for (const auto& stamp : state->stamps)
      if (stamp && stamp->time_ms && !stamp->moment) made_after = std::max(made_after.value_or(*stamp->time_ms), *stamp->time_ms);
    leave_out_older(*state, Came::Read, true, sent);
    // (A row of the position's symbol on another side names a one-way position: no silence.)
    const auto named = [&state](const ent::UnifiedPosition& held) {
      using ent::PositionSide;
      const auto leg = [](PositionSide side) { return side == PositionSide::HedgeLong || side == PositionSide::HedgeShort; };
      return std::any_of(state->positions.begin(), state->positions.end(), [&](const ent::UnifiedPosition& row) {
        if (row.exchange != held.exchange || row.symbol != held.symbol) return false;
        return leg(held.position_side) ? row.position_side == held.position_side : !leg(row.position_side);
      });
    };
    for (const auto& row : book.closes(*state)) {
      if (named(row)) continue;
      if (auto counts_from = handed.silence_counts_from(row, sent, bound)) {
        state->kept.push_back(row.symbol);
        handed.unsettled(row);
        read_at(*counts_from, kSilentText);
      } else if (moment_reads && handed.lags(row)) {
        state->kept.push_back(row.symbol);  // past the bound, still behind that push
        lag_past_bound(row, Lag::Silent);
      } else if (handed.settled(row)) {
        QZ_WARN(texts.unified_target,
                "[{}]: The current positions read still lack {}, {} after the stream's last push of it: taken as "
                "closed",
                name, row.symbol.to_string(), qz_core::utils::json::debug::duration(bound));
      }
    }
    if (lagging) {
      read_at(sent + lag_wait(late_reads++), kBehindText);
    } else if (late_reads > 0) {
      // No longer behind: once more when the REST shows the stream's return too.
      late_reads = 0;
      if (returned_at && lagged_push && *returned_at > *lagged_push)
        read_at(sent + (*returned_at - *lagged_push), kBackText);
      lagged_push.reset();
    }
    handed.note_read(*state, book.closes(*state));
    handed.read_after(made_after);
    auto batch = book.full_state(std::move(*state));
    // nothing open, nothing closed: nothing to say
    if (!batch.empty() && !deliver(std::move(batch))) return false;
    return deliver_held(sent);
  };
  // A push's batch: its changes, or the whole state when the venue says the push is one, less
  // its rows older than the states handed. False once the downstream channel is gone.
  auto convert_push = [&](AnyPush push) -> awaitable<bool> {
    const Came came = Came::Push;
    const bool whole = venue->full_state(push);
    const bool no_rows = venue->row_count(push) == 0;
    // (Kept for the rows the instrument list may lack.)
    std::optional<AnyPush> copy;
    if (!whole && unify->has_snapshot()) copy = push;
    auto converting = unify->unify(std::move(push));
    auto state = co_await std::move(converting);
    if (state && copy && !state->awaited.empty() && venue->keep_symbols(*copy, state->awaited) > 0) {
      if (unlisted) venue->fold(*unlisted, std::move(*copy));
      else unlisted = std::move(*copy);
      add_to(unlisted_symbols, state->awaited);
    }
    if (reads_on_push && unify->has_snapshot()) {
      // The read the push asks for (the pushes of one spacing share it).
      if (!read_due) push_asked = true;
      read_due = true;
    }
    if (!state && whole && no_rows) state.emplace();  // nothing is open
    if (!state) co_return true;
    note_relist(*state, whole);
    // No row converted, the unifier only says what to read again for: nothing to say yet.
    if (state->positions.empty() && !state->awaited.empty() && !no_rows) co_return true;
    const bool rows = !state->positions.empty();
    leave_out_older(*state, came, whole);
    if (whole) {
      handed.note_read(*state, book.closes(*state));
      if (!deliver(book.full_state(std::move(*state)))) co_return false;
      co_return deliver_held(now());
    }
    if (rows && state->positions.empty()) co_return true;  // nothing newer than what was handed
    if (!rows && reads_on_push) co_return true;  // nothing of its own: the read tells
    for (std::size_t i = 0; i < state->positions.size(); ++i)
      if (i >= restating.size() || !restating[i])
        handed.note(state->positions[i], i < state->stamps.size() ? state->stamps[i] : std::nullopt);
    book.changes(state->positions);
    co_return deliver(std::move(state->positions));
  };
  const auto reading_text = [&] {
    if (failures > 0) return "Reading the current positions again";
    if (relisting) return kRelistText;
    if (rechecking) return rechecking;
    return first_read ? "Reading the current positions" : "Reconnected: reading the current positions";
  };
  bool went = false;  // the stream delivered (on a line: its turn came)
  bool open = true;
  if (seat) {
    // Its turn on the line: what the streams before it handed on comes first.
    auto turn = first_of(seat->go(), tx.closed());
    auto [index, woken] = co_await std::move(turn);
    open = index == 0 && woken;
    if (open) {
      went = true;
      if (auto before = seat->take()) {
        book = std::move(before->book);
        handed = std::move(before->stamps);
        covering = unify->has_snapshot();
        late_reads = before->late_reads;  // (one back-off, whatever the subscriptions)
        for (auto& batch : before->unread)
          if (open) open = deliver(std::move(batch));
      }
    }
  } else {
    went = true;
  }
  while (open) {
    // The subscription is confirmed: the first step reads the whole state, as after a
    // reconnection.
    const bool starting = first_read && !read_due;
    Next next = Next::Reconnected;
    std::optional<std::expected<AnyPush, queue::RecvError>> received;
    if (!starting) {
      const std::vector<std::string> none;
      std::optional<std::chrono::steady_clock::time_point> wake = retry_at;
      for (const auto& due : {later_at, back_at, spaced_at})
        if (due && (!wake || *due < *wake)) wake = due;
      auto waiting = next_event(positions, reconnected, down, wake, *unify, unify->has_snapshot() ? awaited : none,
                                reading ? &answers : nullptr);
      auto event = co_await std::move(waiting);
      next = event.first;
      received = std::move(event.second);
    }
    if (next == Next::Gone) break;
    bool reconnection = next == Next::Reconnected;
    bool noticed = false;  // a reconnection the connection told (not the first step's read)
    while (reconnected.try_recv()) reconnection = noticed = true;
    if (next == Next::Retry && retry_at && now() >= *retry_at) retry_at.reset();
    if (later_at && now() >= *later_at) {
      later_at.reset();
      read_due = true;
      if (!rechecking) rechecking = later_why;
    }
    if (back_at && now() >= *back_at) {
      back_at.reset();
      read_due = true;
      if (!rechecking) rechecking = kBackText;
    }
    if (next == Next::Listed) {
      // A refresh brought a contract whose rows were left out: the pushes' rows waiting for it
      // are converted again (those still waiting wait on), and the whole state is read again.
      awaited.clear();
      relisting = true;
      read_due = true;
      if (unlisted) {
        AnyPush waiting = std::move(*unlisted);
        unlisted.reset();
        unlisted_symbols.clear();
        auto converting = convert_push(std::move(waiting));
        if (!co_await std::move(converting)) break;
      }
    }
    if (reconnection) {
      if (!starting) first_read = false;
      relisting = false;
      read_due = true;
      failures = 0;
      retry_at.reset();
      // Once more when the bound has passed: what the stream missed while away shows by then.
      if (unify->has_snapshot() && bound.count() > 0) back_at = now() + bound;
      returned_at = now();
      returned = true;
      // (A change may have been missed meanwhile, also where a stream this one took over from saw
      // the drop and stopped before it came to it.)
      if (!starting || noticed) handed.went_away();
    }
    std::optional<AnyPush> push;
    if (received) {
      if (!*received) {
        QZ_ERROR(texts.unified_target, "[{}]: {}", name, texts.stream_end);
        break;
      }
      push = std::move(**received);
    }
    if (push) {
      auto converting = convert_push(std::move(*push));
      if (!co_await std::move(converting)) break;
    }
    if (next == Next::Answered) {
      // The read's answer, judged against what the pushes handed meanwhile.
      auto answer = answers.try_recv();
      if (!answer) continue;
      const auto sent = *std::exchange(reading, std::nullopt);
      if (*answer && qz_core::utils::log::enabled(texts.unified_target, qz_core::utils::log::Level::Debug))
        QZ_DEBUG(texts.unified_target, "[{}]: Read the current positions ({} rows)", name, (*answer)->positions.size());
      if (!deliver_read(std::move(*answer), sent)) break;
    }
    if (!read_due || retry_at || !unify->has_snapshot()) {
      if (!unify->has_snapshot()) {
        read_due = false;
        first_read = false;
      }
      continue;
    }
    // One read at a time, spaced: what is due meanwhile is read once the answer has come.
    if (reading) continue;
    if (last_read && now() < *last_read + limits.rest_read_interval) {
      spaced_at = *last_read + limits.rest_read_interval;
      continue;
    }
    spaced_at.reset();
    // The pushes waiting now came before the read: taken first.
    for (std::size_t n = positions.size(); n > 0 && open; --n) {
      auto earlier = positions.try_recv();
      if (!earlier) break;
      auto converting = convert_push(std::move(*earlier));
      open = co_await std::move(converting);
    }
    if (!open) break;
    const bool quiet = push_asked && !returned && failures == 0 && !relisting && !rechecking && !first_read;
    if (!quiet) QZ_INFO(texts.unified_target, "[{}]: {}", name, reading_text());
    else QZ_DEBUG(texts.unified_target, "[{}]: Reading the current positions", name);
    push_asked = false;
    returned = false;
    first_read = false;
    relisting = false;
    rechecking = nullptr;
    read_due = false;  // (due again if anything asks for a read while this one is under way)
    reading = last_read = now();
    auto executor = co_await boost::asio::this_coro::executor;
    boost::asio::co_spawn(executor, read_beside(unify, answer_tx), [](const std::exception_ptr&) {});
  }
  if (seat) {
    // What it hands on: once told to stop, what its reader has not taken goes with it.
    std::optional<Line::Handover> handover;
    if (went)
      handover = Line::Handover{.book = std::move(book),
                                .stamps = std::move(handed),
                                .unread = seat->stopped() ? tx.take_queued() : std::deque<PositionBatch>{},
                                .late_reads = late_reads};
    seat->leave(std::move(handover));
  }
  tx.reset();
  positions.close();  // the raw listener sees its channel gone and ends
}

awaitable<std::optional<WebsocketError>> start_raw(std::shared_ptr<Connection> conn,
                                                   std::shared_ptr<const PushStream> venue,
                                                   std::unique_ptr<PushSender> tx, Limits limits, RawReader reader) {
  auto [alive_tx, alive] = queue::channel<char>();
  auto watching = tx->copy();
  auto tap = std::make_shared<PushTap>(venue, std::move(tx), limits, reader, conn->client_id(), std::move(alive_tx),
                                       conn->client().credentials());
  conn->add_tap(tap);  // before the subscription: pushes during its wait are kept
  auto subscriptions = venue->subscriptions();
  auto acquiring = conn->acquire(subscriptions);
  auto acquired = co_await std::move(acquiring);
  if (!acquired) {
    tap->stop();
    conn->remove_tap(tap.get());
    co_return WebsocketError(WebsocketError::Kind::WebsocketClient, acquired.error().boxed());
  }
  const std::string target(venue->texts().positions_target);
  spawn(watch_raw(std::move(venue), std::move(conn), std::move(subscriptions), std::move(tap), std::move(watching),
                  std::move(alive)),
        target);
  co_return std::nullopt;
}

namespace {

using ent::PositionSide;

bool one_way(PositionSide side) { return side == PositionSide::OneWayLong || side == PositionSide::OneWayShort; }
bool hedge(PositionSide side) { return side == PositionSide::HedgeLong || side == PositionSide::HedgeShort; }
bool same_position(const ent::UnifiedPosition& a, const ent::UnifiedPosition& b) {
  return a.exchange == b.exchange && a.symbol == b.symbol;
}
// Whether two rows state the same position: a hedge leg by its leg; a one-way position (long,
// short or closed: one position per symbol, whatever side it has turned to) by its symbol.
bool same_slot(const ent::UnifiedPosition& a, const ent::UnifiedPosition& b) {
  if (!same_position(a, b)) return false;
  if (hedge(a.position_side) || hedge(b.position_side)) return a.position_side == b.position_side;
  return true;
}

// Whether `row` says how the position `held` (kind, symbol and side) stands now: a row of its
// side, or a closed row that covers it (a one-way account holds one position per symbol; a row
// of side Closed covers every side).
bool states(const ent::UnifiedPosition& row, const ent::UnifiedPosition& held) {
  if (!same_position(row, held)) return false;
  if (row.position_side == held.position_side) return true;
  if (is_open(row)) return false;
  return row.position_side == PositionSide::Closed || (one_way(row.position_side) && one_way(held.position_side));
}


// The position `held` as closed: its symbol, kind, margin and leverage; no quantity, no value. A
// hedge leg closes as that leg (a row of side Closed would cover the other leg too); a one-way
// position as Closed.
ent::UnifiedPosition closed(const ent::UnifiedPosition& held) {
  ent::UnifiedPosition out;
  out.symbol = held.symbol;
  out.exchange = held.exchange;
  out.margin = held.margin;
  out.leverage = held.leverage;
  out.position_side = hedge(held.position_side) ? held.position_side : PositionSide::Closed;
  return out;
}

}  // namespace

bool is_open(const ent::UnifiedPosition& p) { return p.quantity != 0 && p.position_side != PositionSide::Closed; }

std::size_t fold_positions(std::deque<PositionBatch>& queued, PositionBatch&& newest) {
  PositionBatch& last = queued.back();
  std::size_t dropped = 0;
  for (auto& row : newest) {
    dropped += std::erase_if(last, [&row](const ent::UnifiedPosition& old) { return same_slot(old, row); });
    last.push_back(std::move(row));
  }
  return std::max<std::size_t>(dropped, 1);
}

bool PositionBook::holds(const ent::UnifiedPosition& row) const {
  return std::any_of(open_.begin(), open_.end(), [&row](const ent::UnifiedPosition& held) {
    return same_position(held, row) && held.position_side == row.position_side && held.quantity == row.quantity;
  });
}

void PositionBook::changes(const PositionBatch& batch) {
  for (const auto& row : batch) {
    if (is_open(row)) {
      // A one-way position that changed side replaced the other side's.
      std::erase_if(open_, [&row](const ent::UnifiedPosition& held) {
        return same_position(held, row) &&
               (held.position_side == row.position_side || (one_way(held.position_side) && one_way(row.position_side)));
      });
      open_.push_back(row);
    } else {
      std::erase_if(open_, [&row](const ent::UnifiedPosition& held) {
        if (!same_position(held, row)) return false;
        if (held.position_side == row.position_side) return true;
        // A closed row without a hedge side closes the symbol's one-way position.
        return one_way(held.position_side) && (row.position_side == PositionSide::Closed || one_way(row.position_side));
      });
    }
  }
}

namespace {
// What a whole state says of a position delivered open.
enum class Fate : std::uint8_t { Named, Kept, Closed };
Fate fate_of(const Converted& state, const ent::UnifiedPosition& held) {
  const auto says = [&held](const ent::UnifiedPosition& row) { return states(row, held); };
  if (std::any_of(state.positions.begin(), state.positions.end(), says)) return Fate::Named;
  const auto left_out = [&held](const ent::CurrencyPair& symbol) { return symbol == held.symbol; };
  if (state.keeps_all || std::any_of(state.kept.begin(), state.kept.end(), left_out)) return Fate::Kept;
  return Fate::Closed;
}
}  // namespace

PositionBatch PositionBook::closes(const Converted& state) const {
  PositionBatch out;
  for (const auto& held : open_)
    if (fate_of(state, held) == Fate::Closed) out.push_back(closed(held));
  return out;
}

PositionBatch PositionBook::full_state(Converted state) {
  PositionBatch out = closes(state);
  // A position whose row was left out keeps its last state; the others are what the state says.
  std::erase_if(open_, [&state](const ent::UnifiedPosition& held) { return fate_of(state, held) != Fate::Kept; });
  PositionBatch& batch = state.positions;
  changes(batch);
  out.reserve(out.size() + batch.size());
  for (auto& row : batch) out.push_back(std::move(row));
  return out;
}

namespace {
// The leg a row states: 0 a one-way position (or a closed one), 1 a hedge long leg, 2 a hedge
// short leg.
int leg_of(const ent::UnifiedPosition& p) {
  if (p.position_side == PositionSide::HedgeLong) return 1;
  if (p.position_side == PositionSide::HedgeShort) return 2;
  return 0;
}
}  // namespace

HandedStamps::Handed* HandedStamps::find(const ent::UnifiedPosition& row) {
  const int leg = leg_of(row);
  for (auto& h : handed_)
    if (h.leg == leg && h.exchange == row.exchange && h.symbol == row.symbol) return &h;
  return nullptr;
}

const HandedStamps::Handed* HandedStamps::find(const ent::UnifiedPosition& row) const {
  return const_cast<HandedStamps*>(this)->find(row);
}

Ordering HandedStamps::judge(const ent::UnifiedPosition& row, const std::optional<Stamp>& stamp) const {
  if (!stamp) return Ordering::Unknown;
  const Handed* h = find(row);
  if (h && h->named) return h->stamp ? order_of(*stamp, *h->stamp) : Ordering::Unknown;
  // Not named by the last read, nor handed since: older than a state handed of it (for one the
  // read closed, also the state it stood at then) ...
  if (h && h->stamp) {
    const Ordering floor = order_of(*stamp, *h->stamp);
    if (floor == Ordering::Older || (floor == Ordering::Same && h->closed)) return Ordering::Older;
  }
  // ... or than the moment the read was made after.
  const Ordering by_read =
      read_after_ && stamp->time_ms
          ? order_of(Stamp{.time_ms = stamp->time_ms, .grain_ms = stamp->grain_ms, .sequence = std::nullopt},
                     *read_after_)
          : Ordering::Unknown;
  // A later stamp of a position the read closed may still be older than the read's state.
  if (h && h->closed && by_read != Ordering::Older) return Ordering::Unknown;
  return by_read;
}

void HandedStamps::read_after(std::optional<std::int64_t> time_ms) {
  if (time_ms && (!read_after_ || *time_ms > *read_after_->time_ms)) read_after_ = Stamp{.time_ms = time_ms};
}

bool HandedStamps::floor_is_moment(const ent::UnifiedPosition& row) const {
  const Handed* h = find(row);
  return h && h->stamp && h->stamp->moment;
}

bool HandedStamps::closed_by_read(const ent::UnifiedPosition& row) const {
  const Handed* h = find(row);
  return h && h->closed;
}

HandedStamps::Handed& HandedStamps::at(const ent::UnifiedPosition& row) {
  if (auto* h = find(row)) return *h;
  // Nothing handed of it, no read named it: judged as a position the last read did not name.
  handed_.push_back({row.exchange, row.symbol, leg_of(row), std::nullopt, false});
  return handed_.back();
}

void HandedStamps::note(const ent::UnifiedPosition& row, const std::optional<Stamp>& stamp) {
  if (auto* h = find(row)) {
    if (stamp && (!h->stamp || order_of(*stamp, *h->stamp) != Ordering::Older)) h->stamp = stamp;
    h->named = true;
    h->closed = false;
    h->unsettled = false;
    h->told = false;
    h->held.reset();
    h->held_stamp.reset();
    return;
  }
  if (stamp) handed_.push_back({row.exchange, row.symbol, leg_of(row), stamp});
}

void HandedStamps::pushed(const ent::UnifiedPosition& row, Clock::time_point at_) {
  Handed& h = at(row);
  if (!h.pushed_at || *h.pushed_at < at_) {
    h.pushed_at = at_;
    h.lags = false;  // (a newer push: the reads are weighed against it afresh)
    h.away = false;
  }
}

void HandedStamps::restated(const ent::UnifiedPosition& row) {
  if (Handed* h = find(row)) h->away = false;
}

void HandedStamps::lag_seen(const ent::UnifiedPosition& row) {
  Handed& h = at(row);
  if (!h.away && !h.held) h.lags = true;  // (a push held back: the read settles it, as ever)
}

void HandedStamps::went_away() {
  for (auto& h : handed_) {
    h.away = true;
    h.lags = false;
  }
}

bool HandedStamps::lags(const ent::UnifiedPosition& row) const {
  const Handed* h = find(row);
  return h && h->lags;
}

void HandedStamps::caught_up(const ent::UnifiedPosition& row) {
  if (Handed* h = find(row)) h->lags = false;
}

std::optional<HandedStamps::Clock::time_point> HandedStamps::pushed_at(const ent::UnifiedPosition& row) const {
  const Handed* h = find(row);
  return h ? h->pushed_at : std::nullopt;
}

std::optional<HandedStamps::Clock::time_point> HandedStamps::silence_counts_from(const ent::UnifiedPosition& row,
                                                                              Clock::time_point sent,
                                                                              Clock::duration bound) const {
  const Handed* h = find(row);
  if (!h || !h->pushed_at || sent >= *h->pushed_at + bound) return std::nullopt;
  return *h->pushed_at + bound;
}

void HandedStamps::unsettled(const ent::UnifiedPosition& row) { at(row).unsettled = true; }

bool HandedStamps::settled(const ent::UnifiedPosition& row) {
  Handed* h = find(row);
  return h && std::exchange(h->unsettled, false);
}

bool HandedStamps::tell(const ent::UnifiedPosition& row) { return !std::exchange(at(row).told, true); }

void HandedStamps::note_read(const Converted& state, const PositionBatch& closed) {
  // The floors stay; what the read says of each position is marked anew.
  for (auto& h : handed_) {
    const auto left_out = [&h](const ent::CurrencyPair& symbol) { return symbol == h.symbol; };
    // A row of it left out (older than what was handed, or not converted): what was handed stands.
    if (state.keeps_all || std::any_of(state.kept.begin(), state.kept.end(), left_out)) continue;
    h.named = false;
  }
  std::optional<std::int64_t> latest;
  for (std::size_t i = 0; i < state.positions.size(); ++i) {
    const auto& row = state.positions[i];
    const std::optional<Stamp> stamp = i < state.stamps.size() ? state.stamps[i] : std::nullopt;
    // (A read's moment tells nothing of the positions it does not name.)
    if (stamp && stamp->time_ms && !stamp->moment)
      latest = std::max(latest.value_or(*stamp->time_ms), *stamp->time_ms);
    if (auto* h = find(row)) {
      if (stamp && (!h->stamp || order_of(*stamp, *h->stamp) != Ordering::Older)) h->stamp = stamp;
      h->named = true;
      h->closed = false;
      h->unsettled = false;
      h->told = false;
      continue;
    }
    handed_.push_back({row.exchange, row.symbol, leg_of(row), stamp});
  }
  for (const auto& row : closed) {
    if (auto* h = find(row)) {
      h->closed = true;
      continue;
    }
    handed_.push_back({row.exchange, row.symbol, leg_of(row), std::nullopt, false, true});
  }
  if (latest && (!read_after_ || *latest > *read_after_->time_ms)) read_after_ = Stamp{.time_ms = latest};
}

void HandedStamps::hold_back(const ent::UnifiedPosition& row, const std::optional<Stamp>& stamp) {
  Handed* h = &at(row);
  // The newest of the position's pushes (by their stamps; else the later one).
  if (h->held && stamp && h->held_stamp && order_of(*stamp, *h->held_stamp) == Ordering::Older) return;
  h->held = row;
  h->held_stamp = stamp;
}

HandedStamps::Settled HandedStamps::settle(Clock::time_point sent, Clock::duration bound) {
  Settled out;
  for (auto& h : handed_) {
    if (!h.held) continue;
    // Older than a state handed, or than the read itself: it never follows.
    const Ordering order = judge(*h.held, h.held_stamp);
    bool follows = false;
    if (order == Ordering::Older) {
    } else if (h.named && !h.closed) {
      follows = order == Ordering::Newer;  // the read named it: only after a state it is newer than
    } else if (order == Ordering::Newer) {
      follows = true;  // after the read's moment (a position it did not name)
    } else if (is_open(*h.held)) {
      // The read lacks the position: its silence says nothing until the bound has passed since
      // the push; then it stands, and the push was older than the read's state.
      if (h.pushed_at && sent < *h.pushed_at + bound) {
        const auto due = *h.pushed_at + bound;
        out.read_at = out.read_at ? std::min(*out.read_at, due) : due;
        continue;
      }
      out.given_up.push_back(*h.held);
    }
    if (follows) {
      out.rows.push_back(std::move(*h.held));
      out.stamps.push_back(h.held_stamp);
    }
    h.held.reset();
    h.held_stamp.reset();
  }
  return out;
}

bool ReadWatch::after_send(std::size_t folded, std::size_t queued, std::size_t cap) {
  if (folded == 0) {
    if (folding_ && queued <= cap / 2) folding_ = false;
    return false;
  }
  if (folding_) return false;
  folding_ = true;
  return true;
}

awaitable<std::optional<Converted>> as_converted(awaitable<std::optional<PositionBatch>> answer) {
  auto batch = co_await std::move(answer);
  if (!batch) co_return std::nullopt;
  co_return Converted{.positions = std::move(*batch)};
}

}  // namespace detail

// ---- Line ----------------------------------------------------------------------------------

bool Line::Seat::ready() const {
  if (state_ != State::Admitted) return false;
  // Every stream admitted before it has left.
  for (const auto& weak : line_->seats_) {
    auto other = weak.lock();
    if (other && other.get() != this && other->admitted_ && !other->left_) return false;
  }
  return true;
}

awaitable<bool> Line::Seat::go() {
  for (;;) {
    {
      std::lock_guard lock(line_->mu_);
      if (state_ == State::Stopped) co_return false;
      if (ready()) co_return true;
    }
    auto waiting = woken_.wait_ready();
    if (!co_await std::move(waiting)) co_return false;
    while (woken_.try_recv()) {
    }
  }
}

std::optional<Line::Handover> Line::Seat::take() {
  std::lock_guard lock(line_->mu_);
  return std::exchange(line_->handed_, std::nullopt);
}

awaitable<bool> Line::Seat::stopping() {
  for (;;) {
    if (stopped()) co_return true;
    auto waiting = woken_.wait_ready();
    if (!co_await std::move(waiting)) co_return false;
    while (woken_.try_recv()) {
    }
  }
}

bool Line::Seat::stopped() const {
  std::lock_guard lock(line_->mu_);
  return state_ == State::Stopped;
}

void Line::Seat::leave(std::optional<Handover> handover) {
  std::vector<std::shared_ptr<Seat>> woken;
  {
    std::lock_guard lock(line_->mu_);
    if (left_) return;
    left_ = true;
    state_ = State::Stopped;
    if (handover && !line_->closed_) line_->handed_ = std::move(handover);
    std::erase_if(line_->seats_, [this](const std::weak_ptr<Seat>& weak) {
      auto other = weak.lock();
      return !other || other.get() == this;
    });
    woken = line_->live_seats();  // the stream after it may go
  }
  wake(woken);
}

std::shared_ptr<Line::Seat> Line::join(std::uint64_t number) {
  auto seat = std::make_shared<Seat>();
  seat->line_ = shared_from_this();
  seat->number_ = number;
  auto [wake, woken] = queue::channel<char>();
  seat->wake_ = std::move(wake);
  seat->woken_ = std::move(woken);
  std::lock_guard lock(mu_);
  if (closed_ || number < admitted_) {
    seat->state_ = Seat::State::Stopped;  // a later subscription stands already
  } else if (number == admitted_) {
    seat->state_ = Seat::State::Admitted;
    seat->admitted_ = true;
  }
  std::erase_if(seats_, [](const std::weak_ptr<Seat>& weak) { return weak.expired(); });
  seats_.push_back(seat);
  return seat;
}

void Line::admit(std::uint64_t number) {
  std::vector<std::shared_ptr<Seat>> woken;
  {
    std::lock_guard lock(mu_);
    if (closed_ || number <= admitted_) return;
    admitted_ = number;
    for (const auto& weak : seats_) {
      auto seat = weak.lock();
      if (!seat || seat->state_ == Seat::State::Stopped) continue;
      if (seat->number_ < number) {
        seat->state_ = Seat::State::Stopped;
      } else if (seat->number_ == number) {
        seat->state_ = Seat::State::Admitted;
        seat->admitted_ = true;
      }
    }
    woken = live_seats();
  }
  wake(woken);
}

void Line::close() {
  std::vector<std::shared_ptr<Seat>> woken;
  std::optional<Handover> dropped;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    for (const auto& weak : seats_)
      if (auto seat = weak.lock()) seat->state_ = Seat::State::Stopped;
    dropped = std::exchange(handed_, std::nullopt);
    woken = live_seats();
  }
  wake(woken);
}

std::vector<std::shared_ptr<Line::Seat>> Line::live_seats() const {
  std::vector<std::shared_ptr<Seat>> out;
  for (const auto& weak : seats_)
    if (auto seat = weak.lock()) out.push_back(std::move(seat));
  return out;
}

void Line::wake(const std::vector<std::shared_ptr<Seat>>& seats) {
  for (const auto& seat : seats) (void)seat->wake_.send('!');
}

awaitable<std::expected<PositionReceiver, WebsocketError>> listen_unified_positions(
    std::shared_ptr<Connection> conn, std::shared_ptr<const PushStream> venue, std::shared_ptr<const Unifier> unify,
    Limits limits, std::shared_ptr<Line> line, std::uint64_t subscription) {
  const std::string target(venue->texts().unified_target);
  std::string name = conn->client_id();
  auto reconnected = conn->reconnections();  // before the subscription: no reconnection is missed
  auto [raw_tx, raw] = queue::channel<AnyPush>();
  auto sender = std::make_unique<AnySender>(std::move(raw_tx), venue);
  auto starting = detail::start_raw(std::move(conn), venue, std::move(sender), limits, RawReader::Converter);
  auto failed = co_await std::move(starting);
  if (failed) co_return std::unexpected(std::move(*failed));
  auto [tx, out] = queue::channel<PositionBatch>();
  std::shared_ptr<Line::Seat> seat = line ? line->join(subscription) : nullptr;
  spawn(detail::convert_pushes(std::move(venue), std::move(name), std::move(raw), std::move(reconnected),
                               std::move(tx), std::move(unify), limits, std::move(seat)),
        target);
  co_return std::move(out);
}

RowUnifier::RowUnifier(std::shared_ptr<const PushStream> venue,
                       std::shared_ptr<instrument_map::InstrumentMap> instruments, std::string name, Snapshot snapshot)
    : venue_(std::move(venue)),
      instruments_(std::move(instruments)),
      name_(std::move(name)),
      snapshot_(std::move(snapshot)) {}

void RowUnifier::withhold(std::shared_ptr<const StreamCredentials> credentials) {
  instruments_->withhold(credentials);
  credentials_ = std::move(credentials);
}

awaitable<std::optional<Converted>> RowUnifier::unify(AnyPush push) const {
  // The push's rows convert as a read's do.
  auto held = std::make_shared<AnyPush>(std::move(push));
  const std::size_t count = venue_->row_count(*held);
  StateRows rows;
  rows.reserve(count);
  for (std::size_t i = 0; i < count; ++i)
    rows.push_back({.symbol = venue_->symbol(*held, i),
                    .convert = [venue = venue_, held, i](const ent::SymbolInfoMap& map) {
                      return venue->convert(*held, i, map);
                    },
                    .stamp = venue_->stamp(*held, i)});
  auto out =
      convert_state(std::move(rows), *instruments_, *converted_, venue_->texts().unified_target, name_, *credentials_);
  if (out.positions.empty() && out.awaited.empty()) co_return std::nullopt;
  co_return std::optional<Converted>(std::move(out));
}

awaitable<bool> RowUnifier::listed(std::vector<std::string> symbols) const {
  return instruments_->listed(std::move(symbols));
}

awaitable<std::optional<Converted>> RowUnifier::snapshot() const {
  auto reading = snapshot_();
  auto rows = co_await std::move(reading);
  if (!rows) {
    QZ_ERROR(venue_->texts().unified_target, "[{}]: Failed to read the current positions: {}", name_,
             rows.error().display());
    co_return std::nullopt;
  }
  // The same conversion as the pushes', with the same map.
  co_return convert_state(std::move(*rows), *instruments_, *converted_, venue_->texts().unified_target, name_,
                          *credentials_);
}

Converted convert_state(StateRows rows, instrument_map::InstrumentMap& instruments, ConvertedSymbols& converted,
                        std::string_view target, std::string_view name, const StreamCredentials& credentials) {
  using instrument_map::Absence;
  auto map = instruments.current();
  std::shared_ptr<const qz_core::utils::withheld::Withheld> withheld;  // taken for the first WARN
  const auto shown = [&](std::string_view text) {
    if (!withheld) withheld = credentials.withheld();
    return withheld->shown(text);
  };
  Converted out;
  bool asked = false;
  for (auto& row : rows) {
    auto position = row.convert(*map);
    if (!position && !row.symbol.empty() && !map->contains(row.symbol)) {
      // A contract the list lacks (listed since, or never): left out now, read again once a
      // refresh brings it. No WARN while the refreshes look for it: the instrument map tells the
      // contract they give up on.
      const Absence absence = instruments.ask(row.symbol);
      if (absence == Absence::Listed) {
        map = instruments.current();
        position = row.convert(*map);
      } else {
        if (absence == Absence::New)
          QZ_INFO(target, "[{}]: Waiting for the instrument list to bring {}, its rows left out meanwhile: {}", name,
                  shown(row.symbol), shown(position.error().display()));
        else if (qz_core::utils::log::enabled(target, qz_core::utils::log::Level::Debug))
          QZ_DEBUG(target, "[{}]: Failed to convert to unified position, skipping {}: {}", name, shown(row.symbol),
                   shown(position.error().display()));
        asked = true;
        converted.left_out(row.symbol, out);
        if (std::find(out.awaited.begin(), out.awaited.end(), row.symbol) == out.awaited.end())
          out.awaited.push_back(row.symbol);
        continue;
      }
    }
    if (!position) {
      QZ_WARN(target, "[{}]: Failed to convert to unified position, skipping {}: {}", name, shown(row.symbol),
              shown(position.error().display()));
      converted.left_out(row.symbol, out);
      continue;
    }
    converted.note(row.symbol, position->symbol);
    out.positions.push_back(std::move(*position));
    out.stamps.push_back(row.stamp);
  }
  if (asked) instruments.fetch_asked();
  return out;
}

ListenerBase::ListenerBase(std::shared_ptr<const PushStream> venue, std::shared_ptr<Connection> connection,
                           std::string endpoint, std::shared_ptr<const Unifier> unify, Limits limits)
    : venue_(std::move(venue)),
      connection_(std::move(connection)),
      endpoint_(std::move(endpoint)),
      unify_(std::move(unify)),
      limits_(limits) {}

std::string ListenerBase::base_url() const { return endpoint_; }
std::string ListenerBase::client_id() const { return connection_->client_id(); }
ent::Exchange ListenerBase::exchange() const { return venue_->exchange(); }
std::string ListenerBase::debug() const {
  return "Client { endpoint: " + qz_core::utils::json::debug::str(endpoint_) + " }";
}

namespace {

// A unified listener's receiver, its failure boxed.
awaitable<Expected<PositionReceiver>> boxed_receiver(
    awaitable<std::expected<PositionReceiver, WebsocketError>> listening) {
  auto out = co_await std::move(listening);
  if (!out) co_return std::unexpected(out.error().boxed());
  co_return std::move(*out);
}

}  // namespace

// Not a coroutine: what the call needs is copied at once, so the listener may go before the
// result is awaited.
awaitable<Expected<PositionReceiver>> ListenerBase::listen_unified_positions() const {
  return boxed_receiver(position_listener::listen_unified_positions(connection_, venue_, unify_, limits_));
}

awaitable<Expected<PositionReceiver>> ListenerBase::listen_unified_positions(std::shared_ptr<Line> line,
                                                                             std::uint64_t subscription) const {
  return boxed_receiver(position_listener::listen_unified_positions(connection_, venue_, unify_, limits_,
                                                                    std::move(line), subscription));
}

void spawn(awaitable<void> task, std::string_view log_target) {
  auto strand = boost::asio::make_strand(qz_core::utils::runtime::executor());
  boost::asio::co_spawn(strand, std::move(task), [target = std::string(log_target)](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      QZ_ERROR(target, "A position listener task failed: {}", x.what());
    } catch (...) {
      QZ_ERROR(target, "A position listener task failed");
    }
  });
}

}  // namespace qz_exchanges::ws::position_listener
