#include "maranthex/src/runtime/handler.hpp"

#include <algorithm>

#include "qz-core/src/utils/log.hpp"

namespace maranthex::runtime::handler {

boost::asio::awaitable<TimedResult> finish(Call call) {
  if (call.done) co_return std::move(*call.done);
  auto rest = std::move(call.rest);
  co_return co_await std::move(rest);
}

bool FailureTally::count(std::string_view handler, std::string_view kind) {
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.handler == handler; });
  if (it == entries_.end()) it = entries_.insert(entries_.end(), Entry{std::string(handler), 0, {}});
  ++it->count;
  if (std::find(it->kinds.begin(), it->kinds.end(), kind) != it->kinds.end()) return false;
  // A handler that fails in ever new ways is still bounded in what it keeps.
  if (it->kinds.size() < 64) it->kinds.emplace_back(kind);
  return true;
}

void FailureTally::report(std::string_view target) {
  for (const auto& e : entries_)
    QZ_WARN(target, "{} failed {} {}", e.handler, grouped(e.count), e.count == 1 ? "time" : "times");
  entries_.clear();
}

std::uint64_t FailureTally::failures(std::string_view handler) const {
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.handler == handler; });
  return it == entries_.end() ? 0 : it->count;
}

std::string grouped(std::uint64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace maranthex::runtime::handler
