// Decoding of the management messages from their protobuf wire form, with errors that say
// what was wrong and where: "invalid wire type: Varint (expected LengthDelimited): User.id".
// Unknown field numbers are skipped and not kept; nesting is limited to 100 levels.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace google::protobuf {
class Message;
}

namespace qzapi_management::decode {

struct DecodeError {
  std::string description;
  // (message, field) of every level at which it happened, innermost first.
  std::vector<std::pair<std::string, std::string>> stack;

  // "<description>: Message.field: Outer.field".
  std::string to_string() const;
};

// Clears `out`, then decodes `bytes` into it. On failure `out` is left cleared.
std::expected<void, DecodeError> decode_into(google::protobuf::Message& out, std::string_view bytes);

template <class M>
std::expected<M, DecodeError> decode(std::string_view bytes) {
  M m;
  auto r = decode_into(m, bytes);
  if (!r) return std::unexpected(std::move(r.error()));
  return m;
}

}  // namespace qzapi_management::decode
