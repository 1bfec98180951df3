#include "qz-exchanges/src/ws/position_listener.hpp"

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
