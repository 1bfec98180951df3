#include "qzapi/qzapi-management/src/json.hpp"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/struct.pb.h>

#include "qz/management/options.pb.h"

namespace qzapi_management::json {
namespace {

namespace pb = google::protobuf;
using FD = pb::FieldDescriptor;

bool is_value_type(const pb::Descriptor* d) { return d && d->full_name() == "google.protobuf.Value"; }

// The generated google.protobuf.Value behind a reflected message (all messages here come from
// the generated pool, so the cast holds).
pb::Value& as_value(pb::Message* m) { return *dynamic_cast<pb::Value*>(m); }
const pb::Value& as_value(const pb::Message& m) { return dynamic_cast<const pb::Value&>(m); }

// Optional kinds: scalars declared `optional` and message fields; they may be missing or null.
bool is_optional_kind(const FD* f) { return !f->is_repeated() && f->has_presence(); }

// A number (or flag) read with the JSON layer's codec, then stored.
template <class T, class Store>
qj::Result<void> read_number(const qj::Value& v, Store store) {
  auto x = qj::read<T>(v);
  if (!x) return std::unexpected(x.error());
  store(*x);
  return {};
}

qj::Result<int> read_enum(const qj::Value& v, const pb::EnumDescriptor& e) {
  if (!v.is_string()) return qj::invalid_type(v, "a borrowed string");
  const auto& text = v.as_string();
  std::vector<std::string_view> texts;
  for (int i = 0; i < e.value_count(); ++i) {
    const auto* ev = e.value(i);
    if (!ev->options().HasExtension(qz::management::json_text)) continue;
    const auto& t = ev->options().GetExtension(qz::management::json_text);
    if (t == text) return ev->number();
    texts.push_back(t);
  }
  return qj::unknown_variant(text, texts);
}

// A value that must be there (a required field, a list element or a map value): null is an
// error except for google.protobuf.Value, where it is the null value.
qj::Result<void> read_single(const qj::Value& v, pb::Message& msg, const FD* f) {
  const auto* r = msg.GetReflection();
  switch (f->cpp_type()) {
    case FD::CPPTYPE_STRING:
      if (!v.is_string()) return qj::invalid_type(v, "a string");
      r->SetString(&msg, f, v.as_string());
      return {};
    case FD::CPPTYPE_INT64: return read_number<std::int64_t>(v, [&](auto x) { r->SetInt64(&msg, f, x); });
    case FD::CPPTYPE_INT32: return read_number<std::int32_t>(v, [&](auto x) { r->SetInt32(&msg, f, x); });
    case FD::CPPTYPE_UINT64: return read_number<std::uint64_t>(v, [&](auto x) { r->SetUInt64(&msg, f, x); });
    case FD::CPPTYPE_UINT32: return read_number<std::uint32_t>(v, [&](auto x) { r->SetUInt32(&msg, f, x); });
    case FD::CPPTYPE_DOUBLE: return read_number<double>(v, [&](auto x) { r->SetDouble(&msg, f, x); });
    case FD::CPPTYPE_FLOAT: return read_number<double>(v, [&](auto x) { r->SetFloat(&msg, f, static_cast<float>(x)); });
    case FD::CPPTYPE_BOOL: return read_number<bool>(v, [&](auto x) { r->SetBool(&msg, f, x); });
    case FD::CPPTYPE_ENUM: {
      auto x = read_enum(v, *f->enum_type());
      if (!x) return std::unexpected(x.error());
      r->SetEnumValue(&msg, f, *x);
      return {};
    }
    case FD::CPPTYPE_MESSAGE: {
      if (is_value_type(f->message_type())) {
        to_value(v, as_value(r->MutableMessage(&msg, f)));
        return {};
      }
      return read(v, *r->MutableMessage(&msg, f));
    }
  }
  return qj::fail("unsupported field type");
}

qj::Result<void> read_list(const qj::Value& v, pb::Message& msg, const FD* f) {
  if (!v.is_array()) return qj::invalid_type(v, "a sequence");
  const auto* r = msg.GetReflection();
  for (const auto& e : v.as_array()) {
    switch (f->cpp_type()) {
      case FD::CPPTYPE_STRING:
        if (!e.is_string()) return qj::invalid_type(e, "a string");
        r->AddString(&msg, f, e.as_string());
        break;
      case FD::CPPTYPE_MESSAGE: {
        auto* m = r->AddMessage(&msg, f);
        if (is_value_type(f->message_type())) {
          to_value(e, as_value(m));
          break;
        }
        auto x = read(e, *m);
        if (!x) return x;
        break;
      }
      case FD::CPPTYPE_INT64: {
        auto x = read_number<std::int64_t>(e, [&](auto n) { r->AddInt64(&msg, f, n); });
        if (!x) return x;
        break;
      }
      case FD::CPPTYPE_BOOL: {
        auto x = read_number<bool>(e, [&](auto b) { r->AddBool(&msg, f, b); });
        if (!x) return x;
        break;
      }
      case FD::CPPTYPE_ENUM: {
        auto x = read_enum(e, *f->enum_type());
        if (!x) return std::unexpected(x.error());
        r->AddEnumValue(&msg, f, *x);
        break;
      }
      default:
        return qj::fail("unsupported list element type");
    }
  }
  return {};
}

// A map from text: a JSON object whose repeated member names keep their last value.
qj::Result<void> read_map(const qj::Value& v, pb::Message& msg, const FD* f) {
  if (!v.is_object()) return qj::invalid_type(v, "a map");
  const auto* entry = f->message_type();
  const auto* key_f = entry->map_key();
  const auto* value_f = entry->map_value();
  if (key_f->cpp_type() != FD::CPPTYPE_STRING) return qj::fail("unsupported map key type");
  const auto& members = v.as_object();
  std::unordered_map<std::string_view, std::size_t> last;
  for (std::size_t i = 0; i < members.size(); ++i) last[members[i].first] = i;
  const auto* r = msg.GetReflection();
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (last[members[i].first] != i) continue;
    auto* e = r->AddMessage(&msg, f);
    e->GetReflection()->SetString(e, key_f, members[i].first);
    auto x = read_single(members[i].second, *e, value_f);
    if (!x) return x;
  }
  return {};
}

qj::Result<void> read_field(const qj::Value& v, pb::Message& msg, const FD* f) {
  if (f->is_map()) return read_map(v, msg, f);
  if (f->is_repeated()) return read_list(v, msg, f);
  if (f->has_presence() && v.is_null()) {
    msg.GetReflection()->ClearField(&msg, f);
    return {};
  }
  return read_single(v, msg, f);
}

// ---- Writing --------------------------------------------------------------------------------

qj::Result<qj::Value> write_enum(const pb::EnumDescriptor& e, int number) {
  if (auto t = enum_json_text(e, number)) return qj::Value(std::string(*t));
  return qj::fail("Unknown variant " + std::to_string(number));
}

qj::Result<qj::Value> write_single(const pb::Message& msg, const FD* f) {
  const auto* r = msg.GetReflection();
  switch (f->cpp_type()) {
    case FD::CPPTYPE_STRING: return qj::Value(r->GetString(msg, f));
    case FD::CPPTYPE_INT64: return qj::Value(r->GetInt64(msg, f));
    case FD::CPPTYPE_INT32: return qj::Value(r->GetInt32(msg, f));
    case FD::CPPTYPE_UINT64: return qj::Value(r->GetUInt64(msg, f));
    case FD::CPPTYPE_UINT32: return qj::Value(r->GetUInt32(msg, f));
    case FD::CPPTYPE_DOUBLE: return qj::Value(r->GetDouble(msg, f));
    case FD::CPPTYPE_FLOAT: return qj::Value(r->GetFloat(msg, f));
    case FD::CPPTYPE_BOOL: return qj::Value(r->GetBool(msg, f));
    case FD::CPPTYPE_ENUM: return write_enum(*f->enum_type(), r->GetEnumValue(msg, f));
    case FD::CPPTYPE_MESSAGE: {
      const auto& m = r->GetMessage(msg, f);
      if (is_value_type(f->message_type())) return from_value(as_value(m));
      return write(m);
    }
  }
  return qj::fail("unsupported field type");
}

qj::Result<qj::Value> write_element(const pb::Message& msg, const FD* f, int i) {
  const auto* r = msg.GetReflection();
  switch (f->cpp_type()) {
    case FD::CPPTYPE_STRING: return qj::Value(r->GetRepeatedString(msg, f, i));
    case FD::CPPTYPE_INT64: return qj::Value(r->GetRepeatedInt64(msg, f, i));
    case FD::CPPTYPE_BOOL: return qj::Value(r->GetRepeatedBool(msg, f, i));
    case FD::CPPTYPE_ENUM: return write_enum(*f->enum_type(), r->GetRepeatedEnumValue(msg, f, i));
    case FD::CPPTYPE_MESSAGE: {
      const auto& m = r->GetRepeatedMessage(msg, f, i);
      if (is_value_type(f->message_type())) return from_value(as_value(m));
      return write(m);
    }
    default: return qj::fail("unsupported list element type");
  }
}

// Map entries in key order (the map's own order is unspecified).
qj::Result<qj::Value> write_map(const pb::Message& msg, const FD* f) {
  const auto* r = msg.GetReflection();
  const auto* key_f = f->message_type()->map_key();
  const auto* value_f = f->message_type()->map_value();
  std::vector<std::pair<std::string, const pb::Message*>> entries;
  for (int i = 0, n = r->FieldSize(msg, f); i < n; ++i) {
    const auto& e = r->GetRepeatedMessage(msg, f, i);
    entries.emplace_back(e.GetReflection()->GetString(e, key_f), &e);
  }
  std::ranges::sort(entries, {}, &std::pair<std::string, const pb::Message*>::first);
  qj::Object o;
  o.reserve(entries.size());
  for (auto& [k, e] : entries) {
    auto v = write_single(*e, value_f);
    if (!v) return v;
    o.emplace_back(std::move(k), std::move(*v));
  }
  return qj::Value(std::move(o));
}

}  // namespace

std::string struct_description(const pb::Descriptor& d, bool with_count) {
  std::string out = "struct " + d.name();
  if (with_count) {
    int n = d.field_count();
    out += " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
  }
  return out;
}

std::optional<std::string_view> enum_json_text(const pb::EnumDescriptor& e, int number) {
  const auto* ev = e.FindValueByNumber(number);
  if (!ev || !ev->options().HasExtension(qz::management::json_text)) return std::nullopt;
  return std::string_view(ev->options().GetExtension(qz::management::json_text));
}

qj::Result<void> read(const qj::Value& v, pb::Message& out) {
  if (v.is_object()) return read_members(v.as_object(), out);
  if (v.is_array()) return read_elements(v.as_array(), out);
  return qj::invalid_type(v, struct_description(*out.GetDescriptor()));
}

qj::Result<void> read_members(const qj::Object& members, pb::Message& out) {
  const auto* d = out.GetDescriptor();
  std::vector<bool> seen(static_cast<std::size_t>(d->field_count()));
  for (const auto& [key, val] : members) {
    const auto* f = d->FindFieldByName(key);
    if (!f) continue;
    auto i = static_cast<std::size_t>(f->index());
    if (seen[i]) return qj::duplicate_field(key);
    seen[i] = true;
    auto r = read_field(val, out, f);
    if (!r) return r;
  }
  for (int i = 0; i < d->field_count(); ++i)
    if (!seen[static_cast<std::size_t>(i)] && !is_optional_kind(d->field(i)))
      return qj::missing_field(d->field(i)->name());
  return {};
}

qj::Result<void> read_elements(const qj::Array& elements, pb::Message& out) {
  const auto* d = out.GetDescriptor();
  auto n = static_cast<std::size_t>(d->field_count());
  for (std::size_t i = 0; i < n; ++i) {
    if (i >= elements.size()) return qj::invalid_length(elements.size(), struct_description(*d, true));
    auto r = read_field(elements[i], out, d->field(static_cast<int>(i)));
    if (!r) return r;
  }
  if (elements.size() > n) return qj::invalid_length(elements.size(), std::to_string(n) + " elements in sequence");
  return {};
}

qj::Result<qj::Value> write(const pb::Message& m) {
  const auto* d = m.GetDescriptor();
  const auto* r = m.GetReflection();
  qj::Object o;
  o.reserve(static_cast<std::size_t>(d->field_count()));
  for (int i = 0; i < d->field_count(); ++i) {
    const auto* f = d->field(i);
    qj::Result<qj::Value> v;
    if (f->is_map()) {
      v = write_map(m, f);
    } else if (f->is_repeated()) {
      qj::Array a;
      for (int k = 0, n = r->FieldSize(m, f); k < n; ++k) {
        auto e = write_element(m, f, k);
        if (!e) return e;
        a.push_back(std::move(*e));
      }
      v = qj::Value(std::move(a));
    } else if (f->has_presence() && !r->HasField(m, f)) {
      v = qj::Value();
    } else {
      v = write_single(m, f);
    }
    if (!v) return v;
    o.emplace_back(f->name(), std::move(*v));
  }
  return qj::Value(std::move(o));
}

qj::Value from_value(const pb::Value& v) {
  switch (v.kind_case()) {
    case pb::Value::kNumberValue: return qj::Value(v.number_value());
    case pb::Value::kStringValue: return qj::Value(v.string_value());
    case pb::Value::kBoolValue: return qj::Value(v.bool_value());
    case pb::Value::kStructValue: {
      std::vector<std::pair<std::string_view, const pb::Value*>> fields;
      for (const auto& [k, x] : v.struct_value().fields()) fields.emplace_back(k, &x);
      std::ranges::sort(fields, {}, &std::pair<std::string_view, const pb::Value*>::first);
      qj::Object o;
      o.reserve(fields.size());
      for (const auto& [k, x] : fields) o.emplace_back(std::string(k), from_value(*x));
      return qj::Value(std::move(o));
    }
    case pb::Value::kListValue: {
      qj::Array a;
      a.reserve(static_cast<std::size_t>(v.list_value().values_size()));
      for (const auto& x : v.list_value().values()) a.push_back(from_value(x));
      return qj::Value(std::move(a));
    }
    case pb::Value::kNullValue:
    case pb::Value::KIND_NOT_SET:
      break;
  }
  return qj::Value();
}

void to_value(const qj::Value& v, pb::Value& out) {
  switch (v.kind()) {
    case qj::Kind::Null: out.set_null_value(pb::NULL_VALUE); return;
    case qj::Kind::Bool: out.set_bool_value(v.as_bool()); return;
    case qj::Kind::Number: out.set_number_value(v.to_double()); return;
    case qj::Kind::String: out.set_string_value(v.as_string()); return;
    case qj::Kind::Array: {
      auto* list = out.mutable_list_value();
      for (const auto& e : v.as_array()) to_value(e, *list->add_values());
      return;
    }
    case qj::Kind::Object: {
      auto* fields = out.mutable_struct_value()->mutable_fields();
      for (const auto& [k, e] : v.as_object()) {
        pb::Value x;
        to_value(e, x);
        (*fields)[k] = std::move(x);
      }
      return;
    }
  }
}

}  // namespace qzapi_management::json
