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

#include "qz-core/src/utils/runtime.hpp"

namespace qz_exchanges::ws::position_listener {

namespace {
std::atomic<std::size_t> g_running{0};
}  // namespace

detail::TaskCount::TaskCount() { ++g_running; }
detail::TaskCount::~TaskCount() { --g_running; }

std::size_t running_tasks() { return g_running.load(); }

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

awaitable<std::optional<PositionBatch>> read_snapshot(const Snapshot& snapshot, std::string_view target,
                                                      const std::string& name) {
  auto reading = snapshot();
  auto batch = co_await std::move(reading);
  if (!batch) {
    QZ_ERROR(target, "[{}]: Failed to read the current positions: {}", name, batch.error().display());
    co_return std::nullopt;
  }
  co_return std::optional<PositionBatch>(std::move(*batch));
}

awaitable<Expected<PositionReceiver>> boxed_receiver(
    awaitable<std::expected<PositionReceiver, WebsocketError>> listening) {
  auto out = co_await std::move(listening);
  if (!out) co_return std::unexpected(out.error().boxed());
  co_return std::move(*out);
}

awaitable<bool> sleep_until(std::chrono::steady_clock::time_point due) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, due);
  auto [ec] = co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  co_return !ec;
}

awaitable<std::optional<std::expected<Frame, qz_core::utils::sync::bounded_broadcast::RecvError>>> next_frame(
    qz_core::client::ws::exchange_client::IncomingReceiver& rx, awaitable<bool> gone) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto next = rx.recv();
  auto raced = std::move(next) || std::move(gone);
  auto r = co_await std::move(raced);
  if (r.index() == 1) co_return std::nullopt;
  co_return std::move(std::get<0>(r));
}

awaitable<bool> wait_until(std::chrono::steady_clock::time_point due, const PositionSender& tx) {
  using namespace boost::asio::experimental::awaitable_operators;
  if (std::chrono::steady_clock::now() >= due) co_return true;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, due);
  auto tick = timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  auto gone = tx.closed();
  auto raced = std::move(tick) || std::move(gone);
  auto r = co_await std::move(raced);
  co_return r.index() == 0;
}

namespace {

using ent::PositionSide;

bool one_way(PositionSide side) { return side == PositionSide::OneWayLong || side == PositionSide::OneWayShort; }
bool same_position(const ent::UnifiedPosition& a, const ent::UnifiedPosition& b) {
  return a.exchange == b.exchange && a.symbol == b.symbol;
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

// The position `held` as closed: its symbol, kind, margin and leverage; no quantity, no value.
ent::UnifiedPosition closed(const ent::UnifiedPosition& held) {
  ent::UnifiedPosition out;
  out.symbol = held.symbol;
  out.exchange = held.exchange;
  out.margin = held.margin;
  out.leverage = held.leverage;
  out.position_side = PositionSide::Closed;
  return out;
}

}  // namespace

bool is_open(const ent::UnifiedPosition& p) { return p.quantity != 0 && p.position_side != PositionSide::Closed; }

std::size_t fold_positions(std::deque<PositionBatch>& queued, PositionBatch&& newest, bool whole_account) {
  PositionBatch& last = queued.back();
  if (whole_account) {
    // The closes the last batch reported stay, unless the newer one names the position.
    PositionBatch kept;
    for (auto& row : last) {
      if (is_open(row)) continue;
      const auto named = [&row](const ent::UnifiedPosition& n) { return same_position(n, row); };
      if (std::any_of(newest.begin(), newest.end(), named)) continue;
      kept.push_back(std::move(row));
    }
    const std::size_t dropped = last.size() - kept.size();
    for (auto& row : newest) kept.push_back(std::move(row));
    last = std::move(kept);
    return std::max<std::size_t>(dropped, 1);
  }
  std::size_t dropped = 0;
  for (auto& row : newest) {
    dropped += std::erase_if(last, [&row](const ent::UnifiedPosition& old) {
      return same_position(old, row) && old.position_side == row.position_side;
    });
    last.push_back(std::move(row));
  }
  return std::max<std::size_t>(dropped, 1);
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

PositionBatch PositionBook::full_state(PositionBatch batch) {
  PositionBatch out;
  for (const auto& held : open_) {
    const auto says = [&held](const ent::UnifiedPosition& row) { return states(row, held); };
    if (std::none_of(batch.begin(), batch.end(), says)) out.push_back(closed(held));
  }
  open_.clear();
  changes(batch);
  out.reserve(out.size() + batch.size());
  for (auto& row : batch) out.push_back(std::move(row));
  return out;
}

}  // namespace detail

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
