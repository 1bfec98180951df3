// Completing an asynchronous operation from whatever thread finished it.
#pragma once

#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>

namespace qz_core::utils::sync::completion {

// Runs `handler(args...)` on the handler's associated executor (never inline), keeping that
// executor's work count up until then.
template <class Handler, class... Args>
void post_completion(Handler handler, const boost::asio::any_io_executor& fallback, Args... args) {
  auto ex = boost::asio::get_associated_executor(handler, fallback);
  auto work = boost::asio::prefer(ex, boost::asio::execution::outstanding_work.tracked);
  boost::asio::post(std::move(work), [h = std::move(handler), ... a = std::move(args)]() mutable {
    std::move(h)(std::move(a)...);
  });
}

}  // namespace qz_core::utils::sync::completion
