#include "qzapi/qzapi-management/src/registry.hpp"

#include <google/protobuf/any.pb.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/duration.pb.h>
#include <google/protobuf/empty.pb.h>
#include <google/protobuf/message.h>
#include <google/protobuf/struct.pb.h>
#include <google/protobuf/timestamp.pb.h>
#include <google/protobuf/util/time_util.h>

#include <boost/beast/core/detail/base64.hpp>

#include "qzapi/qzapi-management/src/json.hpp"
#include "qzapi/qzapi-management/src/protos.hpp"

namespace qzapi_management::registry {
namespace {

namespace pb = google::protobuf;
using pb::util::TimeUtil;

std::string base64(std::string_view bytes) {
  namespace b64 = boost::beast::detail::base64;
  std::string out(b64::encoded_size(bytes.size()), '\0');
  out.resize(b64::encode(out.data(), bytes.data(), bytes.size()));
  return out;
}

// The JSON of a well-known type (the "value" member of its tagged form).
qj::Result<qj::Value> well_known_to_json(const pb::Message& m) {
  const auto& name = m.GetDescriptor()->full_name();
  if (name == "google.protobuf.Value") return json::from_value(dynamic_cast<const pb::Value&>(m));
  if (name == "google.protobuf.Struct") {
    pb::Value v;
    *v.mutable_struct_value() = dynamic_cast<const pb::Struct&>(m);
    return json::from_value(v);
  }
  if (name == "google.protobuf.ListValue") {
    pb::Value v;
    *v.mutable_list_value() = dynamic_cast<const pb::ListValue&>(m);
    return json::from_value(v);
  }
  if (name == "google.protobuf.Duration") return qj::Value(TimeUtil::ToString(dynamic_cast<const pb::Duration&>(m)));
  if (name == "google.protobuf.Timestamp") return qj::Value(TimeUtil::ToString(dynamic_cast<const pb::Timestamp&>(m)));
  if (name == "google.protobuf.Empty") return qj::Value::object();
  return any_to_json(dynamic_cast<const pb::Any&>(m));
}

qj::Result<void> well_known_from_json(const qj::Value& v, pb::Message& out) {
  const auto& name = out.GetDescriptor()->full_name();
  if (name == "google.protobuf.Value") {
    json::to_value(v, dynamic_cast<pb::Value&>(out));
    return {};
  }
  if (name == "google.protobuf.Struct" || name == "google.protobuf.ListValue") {
    bool is_struct = name == "google.protobuf.Struct";
    if (is_struct ? !v.is_object() : !v.is_array()) return qj::invalid_type(v, is_struct ? "a map" : "a sequence");
    pb::Value x;
    json::to_value(v, x);
    if (is_struct) dynamic_cast<pb::Struct&>(out) = x.struct_value();
    else dynamic_cast<pb::ListValue&>(out) = x.list_value();
    return {};
  }
  if (name == "google.protobuf.Duration" || name == "google.protobuf.Timestamp") {
    bool is_duration = name == "google.protobuf.Duration";
    if (!v.is_string()) return qj::invalid_type(v, "a string");
    bool ok = is_duration ? TimeUtil::FromString(v.as_string(), &dynamic_cast<pb::Duration&>(out))
                          : TimeUtil::FromString(v.as_string(), &dynamic_cast<pb::Timestamp&>(out));
    if (!ok) return qj::invalid_value(qj::describe(v), is_duration ? "a duration" : "a timestamp");
    return {};
  }
  if (name == "google.protobuf.Empty") {
    if (!v.is_object()) return qj::invalid_type(v, "struct Empty");
    return {};
  }
  auto any = any_from_json(v);
  if (!any) return std::unexpected(any.error());
  dynamic_cast<pb::Any&>(out) = std::move(*any);
  return {};
}

}  // namespace

std::string type_url(const pb::Descriptor& d) { return std::string(kTypeUrlPrefix) + d.full_name(); }

Entry::Entry(const pb::Message& prototype, bool well_known)
    : prototype_(&prototype), well_known_(well_known), type_url_(registry::type_url(*prototype.GetDescriptor())) {}

const std::string& Entry::name() const { return prototype_->GetDescriptor()->name(); }
const std::string& Entry::package() const { return prototype_->GetDescriptor()->file()->package(); }
const pb::Descriptor& Entry::descriptor() const { return *prototype_->GetDescriptor(); }

std::expected<std::unique_ptr<pb::Message>, decode::DecodeError> Entry::decode(std::string_view bytes) const {
  std::unique_ptr<pb::Message> m(prototype_->New());
  auto r = decode::decode_into(*m, bytes);
  if (!r) return std::unexpected(std::move(r.error()));
  return m;
}

qj::Result<std::unique_ptr<pb::Message>> Entry::read_json(const qj::Object& members) const {
  std::unique_ptr<pb::Message> m(prototype_->New());
  if (!well_known_) {
    auto r = json::read_members(members, *m);
    if (!r) return std::unexpected(r.error());
    return m;
  }
  const qj::Value* value = nullptr;
  for (const auto& [k, v] : members) {
    if (k != "value") continue;
    if (value) return qj::duplicate_field("value");
    value = &v;
  }
  if (!value) return qj::missing_field("value");
  auto r = well_known_from_json(*value, *m);
  if (!r) return std::unexpected(r.error());
  return m;
}

qj::Result<qj::Object> Entry::write_json(const pb::Message& m) const {
  if (well_known_) {
    auto v = well_known_to_json(m);
    if (!v) return std::unexpected(v.error());
    qj::Object o;
    o.emplace_back("value", std::move(*v));
    return o;
  }
  auto v = json::write(m);
  if (!v) return std::unexpected(v.error());
  return std::move(v->as_object());
}

TypeUrlRegistry::TypeUrlRegistry() {
  auto add_file = [&](const pb::FileDescriptor* file) {
    for (int i = 0; i < file->message_type_count(); ++i)
      entries_.emplace_back(*pb::MessageFactory::generated_factory()->GetPrototype(file->message_type(i)), false);
  };
  add_file(protos::services::GetSecretsByUserRequest::descriptor()->file());
  add_file(protos::models::User::descriptor()->file());
  for (const pb::Message* wk : std::initializer_list<const pb::Message*>{
           &pb::Any::default_instance(), &pb::Struct::default_instance(), &pb::Value::default_instance(),
           &pb::ListValue::default_instance(), &pb::Duration::default_instance(), &pb::Timestamp::default_instance(),
           &pb::Empty::default_instance()})
    entries_.emplace_back(*wk, true);
}

const TypeUrlRegistry& TypeUrlRegistry::instance() {
  static const TypeUrlRegistry r;
  return r;
}

const Entry* TypeUrlRegistry::find(std::string_view url) const {
  for (const auto& e : entries_)
    if (e.type_url() == url) return &e;
  return nullptr;
}

pb::Any pack(const pb::Message& m) {
  pb::Any any;
  any.set_type_url(type_url(*m.GetDescriptor()));
  any.set_value(m.SerializeAsString());
  return any;
}

qz_core::utils::Expected<std::unique_ptr<pb::Message>> unpack(const pb::Any& any) {
  const auto* e = TypeUrlRegistry::instance().find(any.type_url());
  if (!e) return qz_core::utils::make_error("no message type is registered under " + any.type_url());
  auto m = e->decode(any.value());
  if (!m) return qz_core::utils::make_error("failed to decode " + any.type_url() + ": " + m.error().to_string());
  return std::move(*m);
}

qj::Result<qj::Value> any_to_json(const pb::Any& any) {
  qj::Object o;
  o.emplace_back("@type", any.type_url());
  const auto* e = TypeUrlRegistry::instance().find(any.type_url());
  std::expected<std::unique_ptr<pb::Message>, decode::DecodeError> m = std::unexpected(decode::DecodeError{});
  if (e) m = e->decode(any.value());
  if (!m) {
    o.emplace_back("value", base64(any.value()));
    return qj::Value(std::move(o));
  }
  auto members = e->write_json(**m);
  if (!members) return std::unexpected(members.error());
  for (auto& kv : *members) o.push_back(std::move(kv));
  return qj::Value(std::move(o));
}

qj::Result<pb::Any> any_from_json(const qj::Value& v) {
  if (!v.is_object()) return qj::invalid_type(v, "struct Any");
  const qj::Value* url = nullptr;
  qj::Object rest;
  for (const auto& kv : v.as_object()) {
    if (kv.first != "@type") {
      rest.push_back(kv);
      continue;
    }
    if (url) return qj::duplicate_field("@type");
    url = &kv.second;
  }
  if (!url) return qj::missing_field("@type");
  if (!url->is_string()) return qj::invalid_type(*url, "a string");
  const auto* e = TypeUrlRegistry::instance().find(url->as_string());
  if (!e) return qj::fail("no message type is registered under " + url->as_string());
  auto m = e->read_json(rest);
  if (!m) return std::unexpected(m.error());
  pb::Any any;
  any.set_type_url(e->type_url());
  if (!(*m)->SerializeToString(any.mutable_value())) return qj::fail("Failed to encode message: serialization failed");
  return any;
}

}  // namespace qzapi_management::registry
