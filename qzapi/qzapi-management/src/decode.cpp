#include "qzapi/qzapi-management/src/decode.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/message.h>

#include "qz-core/src/utils/text.hpp"

namespace qzapi_management::decode {
namespace {

namespace pb = google::protobuf;
using FD = pb::FieldDescriptor;

constexpr int kRecursionLimit = 100;

const char* wire_type_name(std::uint32_t wt) {
  switch (wt) {
    case 0: return "Varint";
    case 1: return "SixtyFourBit";
    case 2: return "LengthDelimited";
    case 3: return "StartGroup";
    case 4: return "EndGroup";
    case 5: return "ThirtyTwoBit";
    default: return "?";
  }
}

std::uint32_t declared_wire_type(const FD* f) {
  switch (f->type()) {
    case FD::TYPE_DOUBLE: case FD::TYPE_FIXED64: case FD::TYPE_SFIXED64: return 1;
    case FD::TYPE_FLOAT: case FD::TYPE_FIXED32: case FD::TYPE_SFIXED32: return 5;
    case FD::TYPE_STRING: case FD::TYPE_BYTES: case FD::TYPE_MESSAGE: return 2;
    case FD::TYPE_GROUP: return 3;
    default: return 0;
  }
}

struct Cursor {
  std::string_view in;
  std::optional<std::uint64_t> varint() {
    std::uint64_t v = 0;
    for (int i = 0; i < 10; ++i) {
      if (in.empty()) return std::nullopt;
      auto b = static_cast<unsigned char>(in.front());
      in.remove_prefix(1);
      v |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
      if (!(b & 0x80)) return v;
    }
    return std::nullopt;
  }
  bool skip(std::size_t n) {
    if (n > in.size()) return false;
    in.remove_prefix(n);
    return true;
  }
};

DecodeError fail(std::string what) { return DecodeError{std::move(what), {}}; }

// Finds the first fault of `bytes` read as message `d` (null: an unknown field's content,
// where only the framing is checked). Walks until `end_group` when inside a group.
std::optional<DecodeError> check(const pb::Descriptor* d, Cursor& c, int depth,
                                 std::optional<std::uint32_t> end_group) {
  while (!c.in.empty()) {
    auto key = c.varint();
    if (!key) return fail("invalid varint");
    if (*key > 0xFFFFFFFFu) return fail("invalid key value: " + std::to_string(*key));
    auto wt = static_cast<std::uint32_t>(*key & 7);
    auto number = static_cast<std::uint32_t>(*key >> 3);
    if (wt > 5) return fail("invalid wire type value: " + std::to_string(wt));
    if (number == 0) return fail("invalid tag value: 0");
    if (wt == 4) {
      if (end_group && *end_group == number) return std::nullopt;
      return fail("unexpected end group tag");
    }
    const FD* f = d ? d->FindFieldByNumber(static_cast<int>(number)) : nullptr;
    auto located = [&](DecodeError e) {
      if (f && !d->options().map_entry()) e.stack.emplace_back(d->name(), f->name());
      return e;
    };
    if (f) {
      auto want = declared_wire_type(f);
      bool packed_ok = f->is_repeated() && f->is_packable() && wt == 2;
      if (wt != want && !packed_ok)
        return located(fail(std::string("invalid wire type: ") + wire_type_name(wt) + " (expected " +
                            wire_type_name(want) + ")"));
    }
    switch (wt) {
      case 0:
        if (!c.varint()) return located(fail("invalid varint"));
        break;
      case 1:
        if (!c.skip(8)) return located(fail("buffer underflow"));
        break;
      case 5:
        if (!c.skip(4)) return located(fail("buffer underflow"));
        break;
      case 3: {
        if (depth + 1 > kRecursionLimit) return located(fail("recursion limit reached"));
        auto e = check(nullptr, c, depth + 1, number);
        if (e) return located(std::move(*e));
        break;
      }
      case 2: {
        auto len = c.varint();
        if (!len) return located(fail("invalid varint"));
        if (*len > c.in.size()) return located(fail("buffer underflow"));
        std::string_view body = c.in.substr(0, static_cast<std::size_t>(*len));
        c.in.remove_prefix(static_cast<std::size_t>(*len));
        if (f && f->type() == FD::TYPE_STRING && !qz_core::utils::text::valid_utf8(body))
          return located(fail("invalid string value: data is not UTF-8 encoded"));
        if (f && f->type() == FD::TYPE_MESSAGE) {
          if (depth + 1 > kRecursionLimit) return located(fail("recursion limit reached"));
          Cursor inner{body};
          auto e = check(f->message_type(), inner, depth + 1, std::nullopt);
          if (e) return located(std::move(*e));
        }
        break;
      }
    }
  }
  if (end_group) return fail("buffer underflow");
  return std::nullopt;
}

}  // namespace

std::string DecodeError::to_string() const {
  std::string out = description;
  for (const auto& [m, f] : stack) out += ": " + m + "." + f;
  return out;
}

std::expected<void, DecodeError> decode_into(pb::Message& out, std::string_view bytes) {
  out.Clear();
  // The walk refuses what the parser below would accept quietly (a known field number with
  // another wire type is kept there as an unknown field).
  Cursor c{bytes};
  if (auto e = check(out.GetDescriptor(), c, 0, std::nullopt)) return std::unexpected(std::move(*e));
  pb::io::CodedInputStream in(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                              static_cast<int>(std::min<std::size_t>(bytes.size(), INT32_MAX)));
  in.SetRecursionLimit(kRecursionLimit);
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX) || !out.MergePartialFromCodedStream(&in) ||
      !in.ConsumedEntireMessage()) {
    out.Clear();
    return std::unexpected(fail("invalid protobuf data"));
  }
  out.DiscardUnknownFields();
  return {};
}

}  // namespace qzapi_management::decode
