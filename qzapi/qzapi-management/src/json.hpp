// JSON forms of the management messages, read and written by reflection over the generated
// descriptors, through the system's JSON layer (so member order and repeated keys are seen).
//
// Members are the declared snake_case field names, exactly. A message reads from an object
// (unknown members skipped, a repeated member "duplicate field", a missing non-optional member
// "missing field"; optional scalars and message fields may be missing or null) or from an array
// of its field values in declared order (every field needs an element). int64 is a JSON integer
// only; an enumeration reads and writes the `json_text` of its enumerators (a string only;
// enumerators without one cannot be written: "Unknown variant N"). google.protobuf.Value uses
// its natural JSON. Writing emits every field in declared order, absent optional ones as null.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "qz-core/src/utils/json.hpp"

namespace google::protobuf {
class Descriptor;
class EnumDescriptor;
class Message;
class Value;
}  // namespace google::protobuf

namespace qzapi_management::json {

namespace qj = qz_core::utils::json;

// One message from a JSON value: object (map form), array (sequence form), anything else
// "invalid type: ..., expected struct Name". `out` starts from its defaults.
qj::Result<void> read(const qj::Value& v, google::protobuf::Message& out);
// The map form from the members of an object, in their order.
qj::Result<void> read_members(const qj::Object& members, google::protobuf::Message& out);
// The sequence form from an array's elements.
qj::Result<void> read_elements(const qj::Array& elements, google::protobuf::Message& out);

qj::Result<qj::Value> write(const google::protobuf::Message& m);

// google.protobuf.Value and its natural JSON.
qj::Value from_value(const google::protobuf::Value& v);
void to_value(const qj::Value& v, google::protobuf::Value& out);

// "struct User"; with_count: "struct User with 5 elements" ("1 element").
std::string struct_description(const google::protobuf::Descriptor& d, bool with_count = false);
// The JSON text of an enumerator (none for a number without one).
std::optional<std::string_view> enum_json_text(const google::protobuf::EnumDescriptor& e, int number);

template <class M>
qj::Result<M> read_as(const qj::Value& v) {
  M m;
  auto r = read(v, m);
  if (!r) return std::unexpected(r.error());
  return m;
}
template <class M>
qj::Result<M> from_str(std::string_view text) {
  auto v = qj::parse(text);
  if (!v) return std::unexpected(v.error());
  return read_as<M>(*v);
}
inline qj::Result<std::string> to_string(const google::protobuf::Message& m) {
  auto v = write(m);
  if (!v) return std::unexpected(v.error());
  return qj::serialize(*v);
}

}  // namespace qzapi_management::json
