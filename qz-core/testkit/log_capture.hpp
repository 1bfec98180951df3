// A capturing log sink for C++ tests (see testkit.hpp).
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qz-core/src/utils/log.hpp"

namespace qz_core::testkit {

class LogCapture {
 public:
  // Installs itself as the process sink (replacing any other) and resets the level filter;
  // the destructor removes it and resets the filter again (a level the test raised, say to
  // Debug, would otherwise slow every later test of the program).
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<utils::log::Record> records() const;
  // Messages of the records that match the target (exact; empty matches all) and the level.
  std::vector<std::string> messages(std::string_view target = {},
                                    std::optional<utils::log::Level> level = std::nullopt) const;
  // Messages that start with `prefix`.
  std::vector<std::string> starting_with(std::string_view prefix) const;
  // True when a message contains `needle`.
  bool contains(std::string_view needle) const;
  // The concatenation of every message, one per line (for "no secret anywhere" checks).
  std::string all_text() const;
  void clear();

 private:
  struct State {
    mutable std::mutex mu;
    std::vector<utils::log::Record> records;
  };
  std::shared_ptr<State> state_;
};

}  // namespace qz_core::testkit
