// Delivers log records to Python's `logging`.
//
// A record emitted on a thread that holds the GIL goes straight to Python. Records from any
// other thread are queued and handed over by one delivery thread, so a native worker never
// waits for the GIL to log and never holds a native lock while Python runs. The queue is one
// FIFO, so each thread's records keep their order.
//
// The facade follows the levels of Python's loggers at all times (the bridge hears of every level
// change), so a record is checked against the levels when it is made, as Python checks its own:
// a level changed before a queued record is delivered does not drop it.
//
// A record of an error that is also returned to the caller (log_returned.hpp), and so raised,
// is left out when no handler of Python's `logging` would take it: Python would print it
// through its last-resort handler, and the traceback shows the same text again.
//
// An awaitable of a run resolves only once the records queued before its end are delivered
// (flush_log_bridge), so a caller reads every record of its run in its handlers.
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "bindings/python/src/modules.hpp"
#include "qz-core/src/utils/log.hpp"
#include "qz-core/src/utils/log_returned.hpp"

namespace nb = nanobind;
namespace qlog = qz_core::utils::log;

namespace maranthex_py {
namespace {

struct Queued {
  qlog::Record record;
  bool returned = false;  // reports an error that is also returned to the caller
};

struct Bridge {
  std::mutex mutex;
  std::condition_variable cv;
  std::condition_variable drained;
  std::deque<Queued> queue;
  std::size_t in_flight = 0;
  // Records queued and records handed over (or dropped) so far: a flush waits for the records
  // queued before it, not for a queue that others keep filling.
  std::uint64_t queued = 0;
  std::uint64_t handed = 0;
  bool stopping = false;
  bool stopped = false;
  std::thread worker;
  // Only touched with the GIL held.
  std::unordered_map<std::string, nb::object>* loggers = nullptr;
  nb::object get_logger;
  nb::object no_args;  // ()
};

Bridge& bridge() {
  static Bridge* b = new Bridge();  // never destroyed: used until the process ends
  return *b;
}

std::string python_name(const std::string& target) {
  std::string out;
  out.reserve(target.size());
  for (std::size_t i = 0; i < target.size(); ++i) {
    if (target[i] == ':' && i + 1 < target.size() && target[i + 1] == ':') {
      out.push_back('.');
      ++i;
    } else {
      out.push_back(target[i]);
    }
  }
  return out;
}

// Requires the GIL.
void deliver(const qlog::Record& r, bool returned) {
  auto& b = bridge();
  if (!b.loggers) return;
  try {
    auto it = b.loggers->find(r.target);
    if (it == b.loggers->end()) it = b.loggers->emplace(r.target, b.get_logger(python_name(r.target))).first;
    const nb::object& logger = it->second;
    // Read now, not cached: a program may configure logging at any time.
    if (returned && !nb::cast<bool>(logger.attr("hasHandlers")())) return;
    // The level was checked when the record was made; what `Logger.log` does after its check.
    nb::object record = logger.attr("makeRecord")(logger.attr("name"), qlog::python_level(r.level), "(unknown file)", 0,
                                                  r.message, b.no_args, nb::none(), "(unknown function)");
    logger.attr("handle")(record);
  } catch (nb::python_error& e) {
    e.discard_as_unraisable("maranthex logging bridge");
  } catch (...) {
  }
}

void run_delivery() {
  auto& b = bridge();
  for (;;) {
    std::deque<Queued> batch;
    bool deliver_batch = false;
    {
      std::unique_lock lock(b.mutex);
      b.cv.wait(lock, [&] { return !b.queue.empty() || b.stopping; });
      if (b.queue.empty() && b.stopping) return;
      batch.swap(b.queue);
      b.in_flight = batch.size();
      // Read with the batch taken: a stop waits for this batch (in_flight) before the
      // interpreter goes, or has already happened and the batch is dropped.
      deliver_batch = !b.stopped;
    }
    if (deliver_batch && Py_IsInitialized()) {
      nb::gil_scoped_acquire gil;
      for (auto& q : batch) deliver(q.record, q.returned);
    }
    {
      std::lock_guard lock(b.mutex);
      b.handed += b.in_flight;
      b.in_flight = 0;
    }
    b.drained.notify_all();
  }
}

void sink(qlog::Record&& r) {
  auto& b = bridge();
  const bool returned = qlog::returned_error();
  if (PyGILState_Check()) {
    // The caller holds the GIL; keep ordering with queued records by draining them first.
    bool empty;
    {
      std::lock_guard lock(b.mutex);
      empty = b.queue.empty() && b.in_flight == 0;
      if (b.stopped) return;
    }
    if (empty) {
      deliver(r, returned);
      return;
    }
  }
  {
    std::lock_guard lock(b.mutex);
    if (b.stopped) return;
    b.queue.push_back(Queued{std::move(r), returned});
    ++b.queued;
  }
  b.cv.notify_one();
}

// The most detailed level of the system that a Python level lets through.
qlog::Level core_level(int python_level) {
  for (auto l : {qlog::Level::Trace, qlog::Level::Debug, qlog::Level::Info, qlog::Level::Warn})
    if (python_level <= qlog::python_level(l)) return l;
  return qlog::Level::Error;
}

// The most detailed level of the system whose records a logger at a Python level keeps (none
// above ERROR).
std::optional<qlog::Level> kept_level(int python_level) {
  for (auto l : {qlog::Level::Trace, qlog::Level::Debug, qlog::Level::Info, qlog::Level::Warn, qlog::Level::Error})
    if (qlog::python_level(l) >= python_level) return l;
  return std::nullopt;
}

std::string target_of(const std::string& logger_name) {
  std::string target;
  for (char c : logger_name) {
    if (c == '.')
      target += "::";
    else
      target.push_back(c);
  }
  return target;
}

// The facade follows the levels of Python's loggers, read anew on every change:
// - a logger with a level of its own (`logging.getLogger("maranthex").setLevel(logging.DEBUG)`)
//   sets the level of the targets at and below its name, so DEBUG and TRACE records of the
//   system's own targets can be switched on from Python; loggers without a level (and the root
//   logger) leave the defaults;
// - records a logger would not take (below its effective level, or switched off with
//   `logging.disable`) are not even formatted: the loggers' levels and the root logger's level
//   become the sink's limits.
// Requires the GIL.
void apply_python_levels() {
  nb::module_ logging = nb::module_::import_("logging");
  nb::handle logger_type = logging.attr("Logger");
  nb::object manager = logging.attr("Logger").attr("manager");
  nb::object all = manager.attr("loggerDict");
  if (!PyDict_Check(all.ptr())) return;
  // Levels at or below this one are switched off everywhere.
  const int disabled = nb::cast<int>(manager.attr("disable"));
  auto kept = [&](int level) { return kept_level(std::max(level, disabled + 1)); };
  std::vector<std::pair<std::string, qlog::Level>> levels;
  std::vector<qlog::TargetLimit> limits;
  nb::dict loggers = nb::steal<nb::dict>(PyDict_Copy(all.ptr()));  // a copy: a logger may be added meanwhile
  for (auto [name, logger] : loggers) {
    if (!nb::isinstance<nb::str>(name) || !PyObject_IsInstance(logger.ptr(), logger_type.ptr())) continue;
    const int level = nb::cast<int>(logger.attr("level"));
    if (level <= 0) continue;  // NOTSET: the parent decides
    std::string target = target_of(nb::cast<std::string>(name));
    levels.emplace_back(target, core_level(level));
    limits.emplace_back(std::move(target), kept(level));
  }
  qlog::reset_filter(std::move(levels));
  qlog::limit_targets(kept(nb::cast<int>(logging.attr("root").attr("level"))), std::move(limits));
}

}  // namespace

void install_log_bridge() {
  auto& b = bridge();
  nb::module_ logging = nb::module_::import_("logging");
  // The system's most detailed records arrive at level 5, named TRACE (unless the program named
  // that level already).
  if (nb::cast<std::string>(nb::str(logging.attr("getLevelName")(5))) == "Level 5")
    logging.attr("addLevelName")(5, "TRACE");
  b.get_logger = logging.attr("getLogger");
  b.no_args = nb::tuple();
  b.loggers = new std::unordered_map<std::string, nb::object>();
  if (!qlog::install_sink(sink)) throw std::runtime_error("installing the logging bridge failed: a log sink is already installed");
  apply_python_levels();
  // Python's logging clears the level caches of its loggers on every change of a level
  // (`Logger.setLevel`, `logging.disable`, a configuration): the levels are read again then.
  nb::object manager = logging.attr("Logger").attr("manager");
  if (nb::hasattr(manager, "_clear_cache")) {
    nb::object clear = manager.attr("_clear_cache");
    manager.attr("_clear_cache") = nb::cpp_function([clear] {
      clear();
      refresh_log_levels();
    });
  }
  b.worker = std::thread(run_delivery);
  b.worker.detach();
}

void refresh_log_levels() {
  auto& b = bridge();
  if (!b.loggers) return;
  try {
    apply_python_levels();
  } catch (nb::python_error& e) {
    e.discard_as_unraisable("maranthex logging bridge");
  }
}

void flush_log_bridge() {
  auto& b = bridge();
  std::uint64_t until;
  {
    std::lock_guard lock(b.mutex);
    if (b.handed == b.queued || b.stopped) return;  // the common case: nothing waits, the GIL stays
    until = b.queued;
  }
  nb::gil_scoped_release release;
  std::unique_lock lock(b.mutex);
  b.drained.wait(lock, [&] { return b.handed >= until || b.stopped; });
}

void log_bridge_prepare_fork() { bridge().mutex.lock(); }

void log_bridge_after_fork(bool child) {
  auto& b = bridge();
  if (child) {
    // The delivery thread does not exist here, and what it held or had queued is the parent's
    // to deliver: the child starts with an empty queue and a thread of its own.
    b.queue.clear();
    b.in_flight = 0;
    b.queued = b.handed = 0;
    // Made anew: the parent's waiters (its delivery thread) are gone but may still be counted.
    new (&b.cv) std::condition_variable();
    new (&b.drained) std::condition_variable();
    b.mutex.unlock();
    if (b.loggers && !b.stopping) {
      b.worker = std::thread(run_delivery);
      b.worker.detach();
    }
    return;
  }
  b.mutex.unlock();
}

void stop_log_bridge() {
  auto& b = bridge();
  {
    nb::gil_scoped_release release;
    std::unique_lock lock(b.mutex);
    b.drained.wait_for(lock, std::chrono::seconds(2), [&] { return b.queue.empty() && b.in_flight == 0; });
    b.stopping = true;
    b.stopped = true;
    b.queue.clear();
  }
  b.cv.notify_all();
  b.drained.notify_all();
}

}  // namespace maranthex_py
