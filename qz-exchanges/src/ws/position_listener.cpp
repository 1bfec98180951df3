#include "qz-exchanges/src/ws/position_listener.hpp"

#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>

#include "qz-core/src/utils/runtime.hpp"

namespace qz_exchanges::ws::position_listener {

namespace {
std::atomic<std::size_t> g_running{0};
}  // namespace

detail::TaskCount::TaskCount() { ++g_running; }
detail::TaskCount::~TaskCount() { --g_running; }

std::size_t running_tasks() { return g_running.load(); }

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
