#include "qz-exchanges/src/venue/listing.hpp"

#include <algorithm>
#include <exception>
#include <mutex>
#include <optional>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include "qz-core/src/domain/exchanges/common.hpp"
#include "qz-core/src/utils/log.hpp"
#include "qz-core/src/utils/runtime.hpp"
#include "qz-core/src/utils/sync/wait_list.hpp"
#include "qz-exchanges/src/venue/symbols.hpp"

namespace qz_exchanges::venue::listing {

namespace wait_list = qz_core::utils::sync::wait_list;
namespace common = qz_core::domain::exchanges::common;
using qz_core::utils::Error;
using qz_core::utils::Expected;

namespace {

// One read and the calls that wait for it.
struct Round {
  std::vector<std::string> names;     // what the calls waiting for it look for
  std::vector<std::string> recalled;  // those of them that later calls recall it for (Recall::Names)
  bool done = false;
  std::optional<Error> failure;
};

void add_name(std::vector<std::string>& names, const std::string& name) {
  if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) out += (out.empty() ? "" : ", ") + name;
  return out;
}

// The failure of a read as the call that waited for it gives it: of the read's kind (Unknown
// where it has none), naming the symbol.
Error worded(const Error& failure, const std::string& name, std::string_view operation, Named named) {
  if (named == Named::Raw) return failure;
  const auto* why = failure.payload_as<common::ExchangeError>();
  const std::string_view who = named == Named::Reply ? "the venue's reply" : "the request";
  return common::ExchangeError(why ? why->error_type : common::ExchangeErrorType{},
                               "[" + std::string(operation) + "] " + std::string(who) + " names " + name +
                                   ", which the instrument list lacks and could not be read again (" +
                                   failure.display() + ")")
      .boxed();
}

}  // namespace

struct Shelf::State {
  Read read;
  std::string log_target;
  qz_core::utils::withheld::Withheld withheld;  // never shown in the INFO line of a read
  Clock::duration answered_for;
  Clock::duration fresh_for;

  mutable std::mutex mu;
  mutable wait_list::WaitList waits;  // the calls waiting for the round under way
  Reading current;
  std::shared_ptr<Round> under_way;
  std::unordered_map<std::string, Clock::time_point> answered;  // asked of a read that ended then
  // The end of the last read and its failure (none: it was fresh).
  std::optional<Clock::time_point> last_end;
  std::optional<Error> last_failure;
  std::size_t reads = 0;
  // The listing is gone: a round under way ends at once (cancelled through `stop`, on its strand).
  bool stopped = false;
  std::function<void()> stop;
};

namespace {

using State = Shelf::State;

// Ends `round` with what its read brought (`fresh`), or its failure, and wakes its callers.
void settle(const std::shared_ptr<State>& s, const std::shared_ptr<Round>& round, Shelf::Reading fresh,
            std::optional<Error> failure) {
  wait_list::Woken woken;  // resumed after the lock
  std::lock_guard lock(s->mu);
  const auto now = Clock::now();
  if (fresh) {
    s->current = std::move(fresh);
    for (const auto& name : round->recalled) s->answered.insert_or_assign(name, now);
  }
  s->last_end = now;
  s->last_failure = failure;
  round->done = true;
  round->failure = std::move(failure);
  if (s->under_way == round) s->under_way = nullptr;
  s->stop = nullptr;
  s->waits.wake_all(woken);
}

boost::asio::awaitable<void> read_round(std::shared_ptr<State> s, std::shared_ptr<Round> round) {
  Shelf::Reading fresh;
  std::optional<Error> failure;
  try {
    auto reading = s->read();
    auto read = co_await std::move(reading);
    if (read) fresh = std::move(*read);
    else failure = std::move(read.error());
  } catch (const std::exception& e) {  // cancelled with its listing
    failure = Error(std::string("the read was stopped: ") + e.what());
  }
  settle(s, round, std::move(fresh), std::move(failure));
}

// Starts the read of `round` on the shared runtime, to be cancelled when the listing goes.
void spawn_round(const std::shared_ptr<State>& s, const std::shared_ptr<Round>& round) {
  auto strand = boost::asio::make_strand(qz_core::utils::runtime::executor());
  // Kept alive by whoever may still emit on it (the listing's `stop`) and by the completion.
  auto signal = std::make_shared<boost::asio::cancellation_signal>();
  {
    std::lock_guard lock(s->mu);
    s->stop = [signal, strand] {
      boost::asio::dispatch(strand, [signal] { signal->emit(boost::asio::cancellation_type::terminal); });
    };
  }
  boost::asio::co_spawn(strand, read_round(s, round),
                        boost::asio::bind_cancellation_slot(signal->slot(), [signal](std::exception_ptr) {}));
}

}  // namespace

Shelf::Shelf(Reading first, Read read, std::string log_target, Clock::duration answered, Clock::duration fresh,
             qz_core::utils::withheld::Withheld withheld)
    : state_(std::make_shared<State>()) {
  state_->read = std::move(read);
  state_->log_target = std::move(log_target);
  state_->withheld = std::move(withheld);
  state_->answered_for = answered;
  state_->fresh_for = fresh;
  state_->current = std::move(first);
}

Shelf::~Shelf() {
  std::function<void()> stop;
  {
    std::lock_guard lock(state_->mu);
    state_->stopped = true;
    stop = std::move(state_->stop);
  }
  if (stop) stop();
}

Shelf::Reading Shelf::now() const {
  std::lock_guard lock(state_->mu);
  return state_->current;
}

std::size_t Shelf::reads() const {
  std::lock_guard lock(state_->mu);
  return state_->reads;
}

boost::asio::awaitable<Expected<void>> Shelf::again(std::vector<std::string> names, std::string_view operation,
                                                    Named named, Recall recall) const {
  if (names.empty() || !state_->read) co_return Expected<void>{};
  std::shared_ptr<State> s = state_;
  const std::string first = names.front();
  std::shared_ptr<Round> round;
  std::string asked;  // the names of a read this call starts
  {
    std::lock_guard lock(s->mu);
    if (s->stopped) co_return std::unexpected(worded(Error("the client is gone"), first, operation, named));
    const auto now = Clock::now();
    std::erase_if(s->answered, [&](const auto& entry) { return now - entry.second >= s->answered_for; });
    if (s->under_way) {
      round = s->under_way;
    } else {
      // A read that ended within its second answers every call: with its list, or its failure.
      if (s->last_end && now - *s->last_end < s->fresh_for) {
        if (s->last_failure) co_return std::unexpected(worded(*s->last_failure, first, operation, named));
        co_return Expected<void>{};
      }
      // A name a read was asked for lately: that read's answer stands (the venue does not list it).
      if (recall == Recall::Names &&
          std::all_of(names.begin(), names.end(), [&](const std::string& name) { return s->answered.contains(name); }))
        co_return Expected<void>{};
      round = std::make_shared<Round>();
      s->under_way = round;
      ++s->reads;
      asked = joined(names);
    }
    for (const auto& name : names) {
      add_name(round->names, name);
      if (recall == Recall::Names) add_name(round->recalled, name);
    }
  }
  if (!asked.empty()) {
    QZ_INFO(s->log_target, "[{}] The instrument list lacks {}: reading it again", operation, s->withheld.shown(asked));
    spawn_round(s, round);
  }
  auto parking = s->waits.park(s->mu, s, [&round] { return round->done; });
  bool woken = false;
  try {
    woken = co_await std::move(parking);
  } catch (const boost::system::system_error& e) {
    // Cancelled before the wait began (the coroutine's cancellation thrown as it started it): the
    // same as a wait cancelled.
    if (e.code() != boost::asio::error::operation_aborted) throw;
  }
  // Woken by the read's end as the caller's cancellation came: the call is given up all the same
  // (its next wait would throw the cancellation, its request not sent).
  if (woken) {
    auto state = co_await boost::asio::this_coro::cancellation_state;
    if (state.cancelled() != boost::asio::cancellation_type::none) woken = false;
  }
  if (!woken) {
    Error cancelled = worded(Error("the call was cancelled"), first, operation, named);
    // A request that waited for this read has not left: the call that gives it up sent nothing.
    if (auto* record = std::any_cast<common::ExchangeError>(&cancelled.payload()); record && named == Named::Request)
      record->cancelled_unsent = true;
    co_return std::unexpected(std::move(cancelled));
  }
  std::lock_guard lock(s->mu);
  if (round->failure) co_return std::unexpected(worded(*round->failure, first, operation, named));
  co_return Expected<void>{};
}

}  // namespace qz_exchanges::venue::listing

namespace qz_exchanges::venue {

namespace ent = qz_core::domain::exchanges::entities;
using qz_core::utils::Expected;

SymbolListing::Symbols SymbolListing::symbols() const {
  auto reading = shelf_->now();
  return Symbols(reading, &reading->unified);
}

std::vector<std::string> SymbolListing::lacking(std::vector<std::string> names) const {
  const auto reading = shelf_->now();
  std::vector<std::string> out;
  for (auto& name : names)
    if (!name.empty() && !reading->unified.contains(name) && std::find(out.begin(), out.end(), name) == out.end())
      out.push_back(std::move(name));
  return out;
}

boost::asio::awaitable<Expected<SymbolListing::Symbols>> SymbolListing::symbols_for(std::vector<std::string> names,
                                                                                 std::string_view operation,
                                                                                 Named named, Recall recall) const {
  if (!names.empty()) {
    auto reading = shelf_->again(std::move(names), operation, named, recall);
    auto read = co_await std::move(reading);
    if (!read) co_return std::unexpected(std::move(read.error()));
  }
  co_return symbols();
}

boost::asio::awaitable<Expected<ent::SymbolInfoMap>> SymbolListing::lookup(std::optional<std::string> key) const {
  std::vector<std::string> asked;
  if (key) asked = lacking({*key});
  auto reading = symbols_for(std::move(asked), "get_symbol_info", Named::Request, Recall::Fresh);
  auto symbols = co_await std::move(reading);
  if (!symbols) co_return std::unexpected(std::move(symbols.error()));
  co_return lookup_symbol_info(**symbols, key);
}

boost::asio::awaitable<Expected<ent::SymbolInfoMap>> SymbolListing::lookup(std::optional<ent::CurrencyPair> pair,
                                                                         ent::Exchange exchange) const {
  std::optional<std::string> key;
  if (pair) key = pair->symbol_by_exchange(exchange);
  co_return co_await lookup(std::move(key));
}

}  // namespace qz_exchanges::venue
