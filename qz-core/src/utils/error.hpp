// The boxed error of the system: a message with a chain of causes, like the dynamic error
// type of the Conventions. `display()` is the outermost message alone; `debug()` adds the
// causes ("msg\n\nCaused by:\n    cause"); `chain()` joins them with ": ".
#pragma once

#include <any>
#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace qz_core::utils {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : messages_{std::move(message)} {}
  template <class Payload>
  Error(std::string message, Payload payload) : messages_{std::move(message)}, payload_(std::move(payload)) {}

  // Wraps this error under a new outer message.
  Error context(std::string outer) && {
    messages_.insert(messages_.begin(), std::move(outer));
    return std::move(*this);
  }
  Error context(std::string outer) const& {
    Error e = *this;
    return std::move(e).context(std::move(outer));
  }

  const std::string& display() const { return messages_.front(); }
  const std::vector<std::string>& messages() const { return messages_; }
  std::string chain() const;
  std::string debug() const;

  // Each message (the outer one and its causes') replaced by `edit(message)`; the payload is
  // kept (texts it holds are its owner's to edit: `payload()`).
  template <class F>
  void edit_messages(F&& edit) {
    for (auto& m : messages_) m = edit(std::as_const(m));
  }

  // A typed value carried along (for example the ExchangeError a connector call failed with).
  const std::any& payload() const { return payload_; }
  std::any& payload() { return payload_; }
  template <class T>
  const T* payload_as() const {
    return std::any_cast<T>(&payload_);
  }

 private:
  std::vector<std::string> messages_{std::string()};
  std::any payload_;
};

template <class T>
using Expected = std::expected<T, Error>;

inline std::unexpected<Error> make_error(std::string message) { return std::unexpected(Error(std::move(message))); }

}  // namespace qz_core::utils
