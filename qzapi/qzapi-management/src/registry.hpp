// The type-URL registry of the management messages.
//
// Every top-level message of the packages qz.management.models and qz.management.services,
// and the well-known types Any, Struct, Value, ListValue, Duration, Timestamp and Empty, stand
// once under their type URL ("type.googleapis.com/" + full name, compared byte for byte).
// Through it an `Any` is unpacked into its typed message and written to or read from tagged
// JSON: {"@type": URL, ..the message's own members..}; a well-known type carries its JSON
// under "value"; an envelope that cannot be unpacked is written as {"@type", "value": base64}.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qz-core/src/utils/error.hpp"
#include "qz-core/src/utils/json.hpp"
#include "qzapi/qzapi-management/src/decode.hpp"

namespace google::protobuf {
class Any;
class Descriptor;
class Message;
}  // namespace google::protobuf

namespace qzapi_management::registry {

namespace qj = qz_core::utils::json;

inline constexpr std::string_view kTypeUrlPrefix = "type.googleapis.com/";

std::string type_url(const google::protobuf::Descriptor& d);

class Entry {
 public:
  Entry(const google::protobuf::Message& prototype, bool well_known);

  const std::string& type_url() const { return type_url_; }
  // The bare name ("GetSecretsByUserResponse") and the package ("qz.management.services").
  const std::string& name() const;
  const std::string& package() const;
  const google::protobuf::Descriptor& descriptor() const;

  // A new message of this type decoded from the bytes.
  std::expected<std::unique_ptr<google::protobuf::Message>, decode::DecodeError> decode(std::string_view bytes) const;
  // A new message of this type read from the members of a tagged-JSON object ("@type" left out).
  qj::Result<std::unique_ptr<google::protobuf::Message>> read_json(const qj::Object& members) const;
  // The members that follow "@type" in the tagged JSON of a message of this type.
  qj::Result<qj::Object> write_json(const google::protobuf::Message& m) const;

 private:
  const google::protobuf::Message* prototype_;
  bool well_known_;
  std::string type_url_;
};

class TypeUrlRegistry {
 public:
  // Complete on first use.
  static const TypeUrlRegistry& instance();
  const Entry* find(std::string_view type_url) const;
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  TypeUrlRegistry();
  std::vector<Entry> entries_;
};

// The message's encoding under its type URL.
google::protobuf::Any pack(const google::protobuf::Message& m);
// The typed message an envelope holds; fails for an unregistered URL or undecodable bytes.
qz_core::utils::Expected<std::unique_ptr<google::protobuf::Message>> unpack(const google::protobuf::Any& any);

qj::Result<qj::Value> any_to_json(const google::protobuf::Any& any);
// Reads {"@type": URL, ...}: "@type" may stand anywhere; the other members, in their order,
// are read by the URL's entry. An object without "@type" or with an unknown URL is refused.
qj::Result<google::protobuf::Any> any_from_json(const qj::Value& v);

}  // namespace qzapi_management::registry
