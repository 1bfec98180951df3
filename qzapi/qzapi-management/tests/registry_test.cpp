#include <set>

#include <gtest/gtest.h>

#include <google/protobuf/any.pb.h>
#include <google/protobuf/duration.pb.h>

#include "qzapi/qzapi-management/src/debug.hpp"
#include "qzapi/qzapi-management/src/json.hpp"
#include "qzapi/qzapi-management/src/protos.hpp"
#include "qzapi/qzapi-management/src/registry.hpp"

namespace {

namespace pb = google::protobuf;
namespace qj = qz_core::utils::json;
namespace models = qzapi_management::protos::models;
namespace services = qzapi_management::protos::services;
using qzapi_management::registry::TypeUrlRegistry;

const std::string kPrefix = "type.googleapis.com/";

// Every top-level message of both packages, and the seven well-known types, once each.
TEST(Registry, ResolvesEveryMessageTypeUrl) {
  const auto& reg = TypeUrlRegistry::instance();
  std::set<std::string> expected;
  for (const auto* file : {models::User::descriptor()->file(), services::GetUserRequest::descriptor()->file()})
    for (int i = 0; i < file->message_type_count(); ++i) expected.insert(kPrefix + file->message_type(i)->full_name());
  EXPECT_EQ(expected.size(), 40u);
  for (const char* wk : {"Any", "Struct", "Value", "ListValue", "Duration", "Timestamp", "Empty"})
    expected.insert(kPrefix + "google.protobuf." + wk);
  std::set<std::string> registered;
  for (const auto& e : reg.entries()) registered.insert(e.type_url());
  EXPECT_EQ(registered, expected);
  EXPECT_EQ(reg.entries().size(), expected.size());

  for (const auto& url : expected) {
    SCOPED_TRACE(url);
    const auto* e = reg.find(url);
    ASSERT_TRUE(e);
    EXPECT_EQ(kPrefix + e->package() + "." + e->name(), url);
    // An empty payload decodes to the message's defaults.
    auto m = e->decode("");
    ASSERT_TRUE(m);
    EXPECT_EQ((*m)->ByteSizeLong(), 0u);
    EXPECT_EQ(qzapi_management::registry::type_url(*(*m)->GetDescriptor()), url);
  }
  const auto* resp = reg.find(kPrefix + "qz.management.services.GetSecretsByUserResponse");
  ASSERT_TRUE(resp);
  EXPECT_EQ(resp->name(), "GetSecretsByUserResponse");
  EXPECT_EQ(resp->package(), "qz.management.services");
}

TEST(Registry, OtherSpellingsAndNestedTypesFindNothing) {
  const auto& reg = TypeUrlRegistry::instance();
  for (const std::string& url :
       {std::string("User"), std::string("qz.management.models.User"), kPrefix + "qz.management.models.user",
        kPrefix + "QZ.management.models.User", std::string("type.googleapis.com/qz.management.models.Bot.Version"),
        kPrefix + "qz.management.services.CreateSecretRequest.StoredSecret", std::string("")})
    EXPECT_EQ(reg.find(url), nullptr) << url;
}

TEST(Registry, PacksAndUnpacksAnAny) {
  models::SecretWithValue s;
  s.mutable_secret()->set_id("sid");
  (*s.mutable_values())["type"].set_string_value("exchange");
  auto any = qzapi_management::registry::pack(s);
  EXPECT_EQ(any.type_url(), kPrefix + "qz.management.models.SecretWithValue");
  auto back = qzapi_management::registry::unpack(any);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ((*back)->GetDescriptor(), models::SecretWithValue::descriptor());
  EXPECT_EQ((*back)->SerializeAsString(), s.SerializeAsString());

  pb::Any unknown;
  unknown.set_type_url(kPrefix + "qz.management.models.Nope");
  EXPECT_FALSE(qzapi_management::registry::unpack(unknown));
  pb::Any broken;
  broken.set_type_url(kPrefix + "qz.management.models.User");
  broken.set_value("\x08\x01");
  auto e = qzapi_management::registry::unpack(broken);
  ASSERT_FALSE(e);
  EXPECT_NE(e.error().display().find("User.id"), std::string::npos) << e.error().display();
}

// Tagged JSON: "@type" first when written, anywhere when read.
TEST(Registry, AnyJsonTable) {
  struct Case {
    std::string json;  // read, then written back
    std::string written;  // empty: the read fails with `error`
    std::string error;
  };
  const std::string user = kPrefix + "qz.management.models.User";
  const Case cases[] = {
      {R"({"id":"u","email":"e","@type":")" + user + R"(","created_at":1,"updated_at":2})",
       R"({"@type":")" + user + R"(","id":"u","email":"e","last_logged_in_at":null,"created_at":1,"updated_at":2})", ""},
      {R"({"@type":")" + kPrefix + R"(qz.management.services.GetBotRequest","x":1})",
       R"({"@type":")" + kPrefix + R"(qz.management.services.GetBotRequest"})", ""},
      {R"({"@type":")" + kPrefix + R"(google.protobuf.Duration","value":"1.500s"})",
       R"({"@type":")" + kPrefix + R"(google.protobuf.Duration","value":"1.500s"})", ""},
      {R"({"@type":")" + kPrefix + R"(google.protobuf.Struct","value":{"a":[1.0,"x"]}})",
       R"({"@type":")" + kPrefix + R"(google.protobuf.Struct","value":{"a":[1.0,"x"]}})", ""},
      {R"({"@type":")" + kPrefix + R"(google.protobuf.Any","value":{"@type":")" + kPrefix +
           R"(qz.management.services.AssociateUsersResponse","success":true}})",
       R"({"@type":")" + kPrefix + R"(google.protobuf.Any","value":{"@type":")" + kPrefix +
           R"(qz.management.services.AssociateUsersResponse","success":true}})",
       ""},
      {R"({"id":"u"})", "", "missing field `@type`"},
      {R"({"@type":"qz.management.models.User"})", "", "no message type is registered under qz.management.models.User"},
      {R"({"@type":")" + user + R"(","id":"u"})", "", "missing field `email`"},
      {R"({"@type":")" + user + R"(","@type":")" + user + R"("})", "", "duplicate field `@type`"},
      {R"({"@type":")" + kPrefix + R"(google.protobuf.Duration","value":"soon"})", "",
       "invalid value: string \"soon\", expected a duration"},
      {"[]", "", "invalid type: sequence, expected struct Any"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto v = qj::parse(c.json);
    ASSERT_TRUE(v);
    auto any = qzapi_management::registry::any_from_json(*v);
    if (c.written.empty()) {
      ASSERT_FALSE(any);
      EXPECT_EQ(any.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(any) << any.error().message;
    auto out = qzapi_management::registry::any_to_json(*any);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(qj::serialize(*out), c.written);
  }
}

TEST(Registry, AnEnvelopeThatCannotBeUnpackedIsWrittenWithItsPayload) {
  pb::Any any;
  any.set_type_url(kPrefix + "qz.management.models.Nope");
  any.set_value("\x01\x02");
  auto out = qzapi_management::registry::any_to_json(any);
  ASSERT_TRUE(out);
  EXPECT_EQ(qj::serialize(*out), R"({"@type":")" + kPrefix + R"(qz.management.models.Nope","value":"AQI="})");
}

}  // namespace
