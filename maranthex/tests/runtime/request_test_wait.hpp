// The hang guard of the request tests: the value of a future, or a failed test when it does not
// complete in a generous while (a guard against a hang, not a timing assertion).
#pragma once

#include <chrono>
#include <cstdlib>
#include <future>

#include <gtest/gtest.h>

namespace maranthex::runtime::testing {

template <class T>
T wait(std::future<T> f) {
  if (f.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "did not complete";
    std::abort();
  }
  return f.get();
}

}  // namespace maranthex::runtime::testing
