// Records of errors that are also returned to the caller.
//
// Where a failure is logged and then handed back (and so raised to Python), the record says
// so: a sink that would only print it where the caller shows the error anyway (the Python
// bridge, when no handler of Python's `logging` takes the record) can leave it out, and the
// user reads the error once.
//
//   QZ_ERROR_RETURNED(kTarget, "Failed to fetch historical candles: {}", text);
//   return make_error(text);
//
// The mark holds for the records emitted on this thread while a `Returned` lives; a sink reads
// it with `returned_error()` during its call (sinks are called on the emitting thread).
#pragma once

#include "qz-core/src/utils/log.hpp"

namespace qz_core::utils::log {

namespace detail {
inline thread_local bool returned_error = false;
}  // namespace detail

class Returned {
 public:
  Returned() : previous_(detail::returned_error) { detail::returned_error = true; }
  ~Returned() { detail::returned_error = previous_; }
  Returned(const Returned&) = delete;
  Returned& operator=(const Returned&) = delete;

 private:
  bool previous_;
};

// In a sink's call: whether the record reports an error that is also returned to the caller.
inline bool returned_error() { return detail::returned_error; }

}  // namespace qz_core::utils::log

#define QZ_ERROR_RETURNED(target, ...)                \
  do {                                                \
    ::qz_core::utils::log::Returned qz_returned_mark; \
    QZ_ERROR(target, __VA_ARGS__);                    \
  } while (0)
