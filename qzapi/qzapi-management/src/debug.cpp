#include "qzapi/qzapi-management/src/debug.hpp"

#include <algorithm>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/struct.pb.h>

#include "qz-core/src/utils/json.hpp"
#include "qz/management/options.pb.h"
#include "qzapi/qzapi-management/src/json.hpp"

namespace qzapi_management::debug {
namespace {

namespace pb = google::protobuf;
namespace qj = qz_core::utils::json;
using FD = pb::FieldDescriptor;

constexpr std::string_view kRedacted = "<redacted>";

void append(std::string& out, const pb::Message& m);

void append_enum(std::string& out, const pb::EnumDescriptor& e, int number) {
  if (const auto* v = e.FindValueByNumber(number)) out += v->name();
  else out += std::to_string(number);
}

// One value of a field: the singular value, or element `i` of a repeated field.
void append_value(std::string& out, const pb::Message& msg, const FD* f, int i) {
  const auto* r = msg.GetReflection();
  bool rep = f->is_repeated();
  switch (f->cpp_type()) {
    case FD::CPPTYPE_STRING:
      out += qj::debug::str(rep ? r->GetRepeatedString(msg, f, i) : r->GetString(msg, f));
      return;
    case FD::CPPTYPE_INT64: out += std::to_string(rep ? r->GetRepeatedInt64(msg, f, i) : r->GetInt64(msg, f)); return;
    case FD::CPPTYPE_INT32: out += std::to_string(rep ? r->GetRepeatedInt32(msg, f, i) : r->GetInt32(msg, f)); return;
    case FD::CPPTYPE_UINT64:
      out += std::to_string(rep ? r->GetRepeatedUInt64(msg, f, i) : r->GetUInt64(msg, f));
      return;
    case FD::CPPTYPE_UINT32:
      out += std::to_string(rep ? r->GetRepeatedUInt32(msg, f, i) : r->GetUInt32(msg, f));
      return;
    case FD::CPPTYPE_DOUBLE:
      out += qj::number::debug(rep ? r->GetRepeatedDouble(msg, f, i) : r->GetDouble(msg, f));
      return;
    case FD::CPPTYPE_FLOAT:
      out += qj::number::debug(rep ? r->GetRepeatedFloat(msg, f, i) : r->GetFloat(msg, f));
      return;
    case FD::CPPTYPE_BOOL: out += (rep ? r->GetRepeatedBool(msg, f, i) : r->GetBool(msg, f)) ? "true" : "false"; return;
    case FD::CPPTYPE_ENUM:
      append_enum(out, *f->enum_type(), rep ? r->GetRepeatedEnumValue(msg, f, i) : r->GetEnumValue(msg, f));
      return;
    case FD::CPPTYPE_MESSAGE: {
      const auto& m = rep ? r->GetRepeatedMessage(msg, f, i) : r->GetMessage(msg, f);
      if (f->message_type()->full_name() == "google.protobuf.Value")
        out += qj::serialize(json::from_value(dynamic_cast<const pb::Value&>(m)));
      else append(out, m);
      return;
    }
  }
}

void append_map(std::string& out, const pb::Message& msg, const FD* f, bool sensitive) {
  const auto* r = msg.GetReflection();
  const auto* key_f = f->message_type()->map_key();
  const auto* value_f = f->message_type()->map_value();
  std::vector<const pb::Message*> entries;
  for (int i = 0, n = r->FieldSize(msg, f); i < n; ++i) entries.push_back(&r->GetRepeatedMessage(msg, f, i));
  auto key = [&](const pb::Message* e) { return e->GetReflection()->GetString(*e, key_f); };
  std::ranges::sort(entries, [&](auto* a, auto* b) { return key(a) < key(b); });
  out += '{';
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i) out += ", ";
    out += qj::debug::str(key(entries[i]));
    out += ": ";
    if (sensitive) out += kRedacted;
    else append_value(out, *entries[i], value_f, 0);
  }
  out += '}';
}

void append(std::string& out, const pb::Message& m) {
  const auto* d = m.GetDescriptor();
  const auto* r = m.GetReflection();
  out += d->name();
  if (d->field_count() == 0) return;
  out += " { ";
  for (int i = 0; i < d->field_count(); ++i) {
    const auto* f = d->field(i);
    bool sensitive = f->options().GetExtension(qz::management::sensitive);
    if (i) out += ", ";
    out += f->name();
    out += ": ";
    if (f->is_map()) {
      append_map(out, m, f, sensitive);
    } else if (sensitive) {
      out += kRedacted;
    } else if (f->is_repeated()) {
      out += '[';
      for (int k = 0, n = r->FieldSize(m, f); k < n; ++k) {
        if (k) out += ", ";
        append_value(out, m, f, k);
      }
      out += ']';
    } else if (f->has_presence()) {
      if (!r->HasField(m, f)) {
        out += "None";
      } else {
        out += "Some(";
        append_value(out, m, f, 0);
        out += ')';
      }
    } else {
      append_value(out, m, f, 0);
    }
  }
  out += " }";
}

}  // namespace

std::string debug_text(const pb::Message& m) {
  std::string out;
  append(out, m);
  return out;
}

}  // namespace qzapi_management::debug
