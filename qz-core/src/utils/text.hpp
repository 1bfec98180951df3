// Small text helpers shared across the code base.
#pragma once

#include <string>
#include <string_view>

namespace qz_core::utils::text {

// ASCII lower case; other bytes are kept.
std::string to_lower(std::string_view s);
// ASCII upper case; other bytes are kept.
std::string to_upper(std::string_view s);
// Equality ignoring ASCII case.
bool iequals(std::string_view a, std::string_view b);
// The bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool valid_utf8(std::string_view bytes);

}  // namespace qz_core::utils::text
