// The shared asynchronous run time: one Asio thread pool with one worker per processor,
// made on first use. Every awaitable the system offers runs its body as a task here.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/thread_pool.hpp>

namespace qz_core::utils::runtime {

// The pool, created on the first call.
boost::asio::thread_pool& pool();
boost::asio::any_io_executor executor();
// Stops the pool, joins its workers and destroys the tasks it still holds (with the streams,
// connections and TLS contexts they own). Runs by itself at process exit, before OpenSSL's
// cleanup and before static destruction, and at interpreter exit for the Python module. The
// pool itself is never destroyed: executors taken from it stay valid, and work handed to it
// afterwards is dropped or never runs. Safe to call more than once.
void shutdown();
bool is_shut_down();

// A process that forks while the pool runs (Python's multiprocessing does, by default on
// Linux): `prepare_fork`, called in the parent just before the fork, parks every worker in a
// task of its own, so that none is inside other work or holds a lock of the system while the
// process is copied (a worker busy for more than a second is not waited for: a WARN says so).
// After the fork the parent calls `after_fork_parent`, which lets the workers go on; the child
// calls `after_fork_child`, which leaves the copied pool alone (its workers do not exist in the
// child and its work, with its connections, is the parent's) for a new pool made on the next
// use. With every worker parked, the pool is told of the fork (Asio's `notify_fork`), so that the
// child listens for signals on a pipe of its own.
void prepare_fork();
void after_fork_parent();
void after_fork_child();

}  // namespace qz_core::utils::runtime
