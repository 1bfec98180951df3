// Small helpers of the record reader tests.
#pragma once

#include <string>
#include <string_view>

#include "qz-core/src/utils/json.hpp"

namespace bybit_test {

// The reader's error message for `text` read as T ("<read>" when it reads).
template <class T>
std::string read_error(std::string_view text) {
  auto r = qz_core::utils::json::from_str<T>(text);
  return r ? std::string("<read>") : r.error().message;
}

inline bool contains(const std::string& s, std::string_view needle) { return s.find(needle) != std::string::npos; }

// `text` with the first `from` replaced by `to`.
inline std::string replaced(std::string text, std::string_view from, std::string_view to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

}  // namespace bybit_test
