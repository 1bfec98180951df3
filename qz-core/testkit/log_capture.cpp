/*
 * Collects the process's log records in memory so that a test can search them. The installed sink
 * and the capture object share one mutex-guarded state: the sink appends to it, and the searches
 * run on a copy taken by records(), so they never hold the lock while comparing text.
 */
#include "qz-core/testkit/log_capture.hpp"

namespace qz_core::testkit {

LogCapture::LogCapture() : state_(std::make_shared<State>()) {
  utils::log::reset_filter();
  // The sink keeps its own shared_ptr to the state instead of `this`, so a record that arrives
  // during destruction still finds a live mutex and vector.
  auto st = state_;
  utils::log::install_sink(
      [st](utils::log::Record&& r) {
        std::lock_guard lock(st->mu);
        st->records.push_back(std::move(r));
      },
      true);
}

LogCapture::~LogCapture() {
  utils::log::remove_sink();
  utils::log::reset_filter();  // levels a test raised end with its capture
}

std::vector<utils::log::Record> LogCapture::records() const {
  std::lock_guard lock(state_->mu);
  return state_->records;
}

std::vector<std::string> LogCapture::messages(std::string_view target, std::optional<utils::log::Level> level) const {
  std::vector<std::string> out;
  for (const auto& r : records()) {
    // A record must pass both filters.
    if (!target.empty() && r.target != target) continue;
    if (level && r.level != *level) continue;
    out.push_back(r.message);
  }
  return out;
}

std::vector<std::string> LogCapture::starting_with(std::string_view prefix) const {
  std::vector<std::string> out;
  for (const auto& r : records())
    if (std::string_view(r.message).starts_with(prefix)) out.push_back(r.message);
  return out;
}

bool LogCapture::contains(std::string_view needle) const {
  for (const auto& r : records())
    if (r.message.find(needle) != std::string::npos) return true;
  return false;
}

std::string LogCapture::all_text() const {
  std::string out;
  for (const auto& r : records()) {
    out += r.message;
    out += '\n';
  }
  return out;
}

void LogCapture::clear() {
  std::lock_guard lock(state_->mu);
  state_->records.clear();
}

}  // namespace qz_core::testkit
