// The shared asynchronous run time: one Asio thread pool with one worker per processor,
// made on first use. Every awaitable the system offers runs its body as a task here.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/thread_pool.hpp>

namespace qz_core::utils::runtime {

// The pool, created on the first call.
boost::asio::thread_pool& pool();
boost::asio::any_io_executor executor();
// Stops the pool and joins its workers (used at interpreter exit); later calls of `pool`
// are an error. Safe to call more than once.
void shutdown();
bool is_shut_down();

}  // namespace qz_core::utils::runtime
