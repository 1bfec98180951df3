/*
 * Renders an error's message list, outermost first, on one line or as an indented block of causes.
 */
#include "qz-core/src/utils/error.hpp"

namespace qz_core::utils {

std::string Error::chain() const {
  std::string out;
  for (std::size_t i = 0; i < messages_.size(); ++i) {
    if (i) out += ": ";
    out += messages_[i];
  }
  return out;
}

std::string Error::debug() const {
  std::string out = messages_.front();
  if (messages_.size() == 2) {
    out += "\n\nCaused by:\n    " + messages_[1];
  } else if (messages_.size() > 2) {
    // Causes are numbered from 0: messages a, b, c print a, then "0: b" and "1: c".
    out += "\n\nCaused by:";
    for (std::size_t i = 1; i < messages_.size(); ++i)
      out += "\n    " + std::to_string(i - 1) + ": " + messages_[i];
  }
  return out;
}

}  // namespace qz_core::utils
