#include "maranthex/src/runtime/handler.hpp"

namespace maranthex::runtime::handler {

boost::asio::awaitable<TimedResult> finish(Call call) {
  if (call.done) co_return std::move(*call.done);
  auto rest = std::move(call.rest);
  co_return co_await std::move(rest);
}

}  // namespace maranthex::runtime::handler
