// Wire forms of the management messages: presence, field-less messages, merging, and the
// decode failures with the place they happened.
#include <functional>

#include <gtest/gtest.h>

#include <google/protobuf/struct.pb.h>

#include "qzapi/qzapi-management/src/debug.hpp"
#include "qzapi/qzapi-management/src/decode.hpp"
#include "qzapi/qzapi-management/src/protos.hpp"
#include "qzapi/qzapi-management/src/registry.hpp"
#include "qzapi/qzapi-management/tests/support.hpp"

namespace {

namespace models = qzapi_management::protos::models;
namespace services = qzapi_management::protos::services;
using qzapi_test::hex;
using qzapi_test::make;
using qzapi_test::unhex;

TEST(Wire, EncodingTable) {
  struct Case {
    const char* label;
    std::function<std::string()> encode;
    const char* bytes;
  };
  const Case cases[] = {
      {"present zero last_logged_in_at is written",
       [] {
         models::User u;
         u.set_last_logged_in_at(0);
         u.set_created_at(0);
         return u.SerializeAsString();
       },
       "18 00"},
      {"absent last_logged_in_at and zero created_at write nothing", [] { return models::User().SerializeAsString(); },
       ""},
      {"negative int64 takes ten bytes",
       [] {
         models::User u;
         u.set_created_at(-1);
         return u.SerializeAsString();
       },
       "20 ff ff ff ff ff ff ff ff ff 01"},
      {"is_running true",
       [] {
         models::Bot b;
         b.set_is_running(true);
         return b.SerializeAsString();
       },
       "20 01"},
      {"is_running false", [] { return models::Bot().SerializeAsString(); }, ""},
      {"present empty description",
       [] {
         models::Bot::Version v;
         v.set_description("");
         return v.SerializeAsString();
       },
       "0a 00"},
      {"strategy_type outside the enumeration",
       [] {
         models::Bot::Version v;
         v.set_strategy_type(static_cast<models::Bot::Strategy>(12));
         return v.SerializeAsString();
       },
       "10 0c"},
      {"present metadata without a kind",
       [] {
         models::Secret s;
         s.mutable_metadata();
         return s.SerializeAsString();
       },
       "22 00"},
      {"absent secret, one value",
       [] {
         models::SecretWithValue s;
         (*s.mutable_values())["k"].set_string_value("v");
         return s.SerializeAsString();
       },
       "12 08 0a 01 6b 12 03 1a 01 76"},
      {"field-less request", [] { return services::GetSecretsByUserRequest().SerializeAsString(); }, ""},
      {"success true",
       [] {
         services::AssociateUsersResponse r;
         r.set_success(true);
         return r.SerializeAsString();
       },
       "08 01"},
      {"no parameter, active true",
       [] {
         services::AddParameterRequest r;
         r.set_active(true);
         return r.SerializeAsString();
       },
       "10 01"},
      {"present empty bot, empty secret",
       [] {
         services::CreateBotResponse r;
         r.mutable_bot();
         return r.SerializeAsString();
       },
       "0a 00"},
      {"email without password",
       [] {
         services::CreateUserRequest r;
         r.set_email("a");
         return r.SerializeAsString();
       },
       "0a 01 61"},
  };
  for (const auto& c : cases) EXPECT_EQ(hex(c.encode()), c.bytes) << c.label;
}

// Decoding through the registry's entries, shown as debug texts (or the error).
TEST(Wire, DecodingTable) {
  struct Case {
    const char* type;
    const char* bytes;
    const char* expected;
  };
  const Case cases[] = {
      // Presence, unknown fields, merging and replacing.
      {"models.User", "0a 01 61 48 05 20 02",
       "User { id: \"a\", email: \"\", last_logged_in_at: None, created_at: 2, updated_at: 0 }"},
      {"models.User", "18 00", "User { id: \"\", email: \"\", last_logged_in_at: Some(0), created_at: 0, updated_at: 0 }"},
      {"models.Bot", "20 02",
       "Bot { id: \"\", name: \"\", parameters: None, is_running: true, created_at: 0, updated_at: 0 }"},
      {"services.GetUserResponse", "0a 03 0a 01 61 0a 02 20 05",
       "GetUserResponse { user: Some(User { id: \"a\", email: \"\", last_logged_in_at: None, created_at: 5, "
       "updated_at: 0 }) }"},
      {"services.CreateUserRequest", "0a 01 61 0a 01 62 12 01 70",
       "CreateUserRequest { email: \"b\", password: <redacted> }"},
      {"services.AssociateUsersRequest", "0a 01 61 0a 01 62 0a 01 63",
       "AssociateUsersRequest { emails: [\"a\", \"b\", \"c\"] }"},
      {"services.GetBotRequest", "08 01 12 01 61 1d 00 00 00 00", "GetBotRequest"},
      // Map entries: a missing value is the default, a repeated key keeps the later value.
      {"services.CreateSecretRequest", "12 03 0a 01 6b 12 07 0a 01 6b 12 02 20 01 12 08 0a 01 6b 12 03 1a 01 76",
       "CreateSecretRequest { name: \"\", metadata: {\"k\": \"v\"}, secret: None }"},
      {"services.CreateSecretRequest", "12 03 0a 01 6b", "CreateSecretRequest { name: \"\", metadata: {\"k\": null}, secret: None }"},
      // Open enumeration.
      {"models.Bot.Version", "10 0c", "Version { description: None, strategy_type: 12, strategy: {}, params: {} }"},
      {"models.Bot.Version", "0a 00 10 06",
       "Version { description: Some(\"\"), strategy_type: Webhook, strategy: {}, params: {} }"},
      // Failures name where they happened, innermost first.
      {"models.User", "08 01", "error: invalid wire type: Varint (expected LengthDelimited): User.id"},
      {"models.User", "0a 01 ff", "error: invalid string value: data is not UTF-8 encoded: User.id"},
      {"services.GetSecretsByUserResponse", "0a 05 0a 03 0a 01 ff",
       "error: invalid string value: data is not UTF-8 encoded: Secret.id: SecretWithValue.secret: "
       "GetSecretsByUserResponse.secrets"},
      {"models.User", "0a 05 61", "error: buffer underflow: User.id"},
      {"models.User", "0a", "error: invalid varint: User.id"},
      {"models.Bot", "20 ff ff ff ff ff ff ff ff ff ff 01", "error: invalid varint: Bot.is_running"},
      {"models.User", "00", "error: invalid tag value: 0"},
      {"models.User", "0e", "error: invalid wire type value: 6"},
      {"models.User", "80 80 80 80 80 01", "error: invalid key value: 34359738368"},
      {"models.User", "0c", "error: unexpected end group tag"},
      {"services.GetBotRequest", "0a 05 61", "error: buffer underflow"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " [" + c.bytes + "]");
    auto m = make(c.type);
    ASSERT_TRUE(m);
    auto r = qzapi_management::decode::decode_into(*m, unhex(c.bytes));
    if (std::string_view(c.expected).starts_with("error: ")) {
      ASSERT_FALSE(r);
      EXPECT_EQ("error: " + r.error().to_string(), c.expected);
      EXPECT_EQ(m->ByteSizeLong(), 0u);  // nothing partly decoded is kept
    } else {
      ASSERT_TRUE(r) << r.error().to_string();
      EXPECT_EQ(qzapi_management::debug::debug_text(*m), c.expected);
    }
  }
}

TEST(Wire, DecodedMessagesKeepNoUnknownFields) {
  auto m = qzapi_management::decode::decode<models::User>(unhex("0a 01 61 48 05"));
  ASSERT_TRUE(m);
  EXPECT_EQ(hex(m->SerializeAsString()), "0a 01 61");
}

// Values nested in lists: deep data decodes up to the nesting limit of 100 levels.
TEST(Wire, NestingLimit) {
  auto reply_with_depth = [](int lists) {
    google::protobuf::Value v;
    v.set_string_value("x");
    for (int i = 0; i < lists; ++i) {
      google::protobuf::Value outer;
      *outer.mutable_list_value()->add_values() = v;
      v = outer;
    }
    services::GetSecretsByUserResponse r;
    (*r.add_secrets()->mutable_values())["data"] = v;
    return r.SerializeAsString();
  };
  EXPECT_TRUE(qzapi_management::decode::decode<services::GetSecretsByUserResponse>(reply_with_depth(30)));
  auto deep = qzapi_management::decode::decode<services::GetSecretsByUserResponse>(reply_with_depth(60));
  ASSERT_FALSE(deep);
  EXPECT_TRUE(deep.error().description.starts_with("recursion limit reached")) << deep.error().to_string();
}

}  // namespace
