// The JSON forms of the management messages: one table for reading, one for writing.
#include <gtest/gtest.h>

#include "qzapi/qzapi-management/src/debug.hpp"
#include "qzapi/qzapi-management/src/json.hpp"
#include "qzapi/qzapi-management/src/protos.hpp"
#include "qzapi/qzapi-management/tests/support.hpp"

namespace {

namespace qj = qz_core::utils::json;
namespace models = qzapi_management::protos::models;
namespace services = qzapi_management::protos::services;
using qzapi_test::make;

constexpr const char* kUser = R"({"id":"u","email":"e","created_at":1,"updated_at":2})";
constexpr const char* kUserText =
    "User { id: \"u\", email: \"e\", last_logged_in_at: None, created_at: 1, updated_at: 2 }";
constexpr const char* kStrategies =
    "expected one of `ANY`, `LIQUIDITY_PROVIDER`, `ARBITRAGE_TP`, `MEAN_REVERSION`, `DOUBLE_DEMA`, "
    "`PARADIGM_ARBITRAGE`";

// Each input is read into the named message; the result is its debug text or "error: ...".
TEST(Json, ReadingTable) {
  struct Case {
    const char* type;
    std::string json;
    std::string expected;
  };
  const std::string secret_base = R"("id":"s","email":"e","name":"n","created_at":1,"updated_at":2)";
  auto secret_text = [](const char* metadata) {
    return std::string("Secret { id: \"s\", email: \"e\", name: \"n\", metadata: ") + metadata +
           ", last_accessed_at: None, created_at: 1, updated_at: 2 }";
  };
  const Case cases[] = {
      // Optional integer: missing or null is absent; other spellings of names are unknown members.
      {"models.User", kUser, kUserText},
      {"models.User", R"({"id":"u","email":"e","last_logged_in_at":null,"created_at":1,"updated_at":2})", kUserText},
      {"models.User", R"({"id":"u","email":"e","last_logged_in_at":null,"lastLoggedInAt":5,"created_at":1,"updated_at":2})",
       kUserText},
      {"models.User", R"({"@type":"x","id":"u","email":"e","created_at":1,"updated_at":2,"z":[{"deep":[1]}]})", kUserText},
      {"models.User", R"({"id":"u","email":"e","last_logged_in_at":7,"created_at":1,"updated_at":2})",
       "User { id: \"u\", email: \"e\", last_logged_in_at: Some(7), created_at: 1, updated_at: 2 }"},
      // Required members, duplicates, integers.
      {"models.User", R"({"id":"u","email":"e","created_at":1})", "error: missing field `updated_at`"},
      {"models.User", R"({"id":"u","created_at":1})", "error: missing field `email`"},
      {"models.User", R"({"ID":"u","email":"e","created_at":1,"updated_at":2})", "error: missing field `id`"},
      {"models.User", R"({"id":"u","id":"u","email":"e","created_at":1,"updated_at":2})", "error: duplicate field `id`"},
      {"models.User", R"({"id":"u","email":"e","last_logged_in_at":null,"last_logged_in_at":5,"created_at":1,"updated_at":2})",
       "error: duplicate field `last_logged_in_at`"},
      {"models.User", R"({"id":"u","email":"e","created_at":"1","updated_at":2})",
       "error: invalid type: string \"1\", expected i64"},
      {"models.User", R"({"id":"u","email":"e","created_at":1.0,"updated_at":2})",
       "error: invalid type: floating point `1.0`, expected i64"},
      {"models.User", R"({"id":"u","email":"e","created_at":1e3,"updated_at":2})",
       "error: invalid type: floating point `1000.0`, expected i64"},
      {"models.User", R"({"id":"u","email":"e","created_at":9223372036854775808,"updated_at":2})",
       "error: invalid value: integer `9223372036854775808`, expected i64"},
      {"models.User", R"({"id":"u","email":"e","last_logged_in_at":"5","created_at":1,"updated_at":2})",
       "error: invalid type: string \"5\", expected i64"},
      {"models.User", R"({"id":null,"email":"e","created_at":1,"updated_at":2})",
       "error: invalid type: null, expected a string"},
      {"models.User", "3", "error: invalid type: integer `3`, expected struct User"},
      {"models.Bot", R"({"id":"b","name":"n","is_running":"true","created_at":1,"updated_at":2})",
       "error: invalid type: string \"true\", expected a boolean"},
      // Optional messages, and the sequence form.
      {"services.GetUserResponse", R"({"user":null})", "GetUserResponse { user: None }"},
      {"services.GetUserResponse", "{}", "GetUserResponse { user: None }"},
      {"services.GetUserResponse", R"({"user":{}})", "error: missing field `id`"},
      {"services.GetUserResponse", R"({"user":"x"})", "error: invalid type: string \"x\", expected struct User"},
      {"services.GetUserResponse", R"({"user":["u","e",null,1,2]})", std::string("GetUserResponse { user: Some(") + kUserText + ") }"},
      {"services.GetUserResponse", R"({"user":["u","e",null,1]})",
       "error: invalid length 4, expected struct User with 5 elements"},
      {"services.GetUserResponse", R"({"user":["u","e",null,1,2,3]})",
       "error: invalid length 6, expected 5 elements in sequence"},
      {"services.GetUserResponse", "[]", "error: invalid length 0, expected struct GetUserResponse with 1 element"},
      {"services.GetUserResponse", R"([null])", "GetUserResponse { user: None }"},
      // Field-less messages.
      {"services.GetBotRequest", R"({"a":1,"a":2,"@type":"x"})", "GetBotRequest"},
      {"services.GetBotRequest", "[]", "GetBotRequest"},
      {"services.GetBotRequest", "[1]", "error: invalid length 1, expected 0 elements in sequence"},
      // Strategy texts.
      {"models.Bot.Version", R"({"strategy_type":"ANY","strategy":{},"params":{}})",
       "Version { description: None, strategy_type: Any, strategy: {}, params: {} }"},
      {"models.Bot.Version", R"({"description":"d","strategy_type":"PARADIGM_ARBITRAGE","strategy":{"a":1},"params":{}})",
       "Version { description: Some(\"d\"), strategy_type: ParadigmArbitrage, strategy: {\"a\": 1.0}, params: {} }"},
      {"models.Bot.Version", R"({"strategy_type":"MEAN_REVERSION","strategy":{},"params":{}})",
       "Version { description: None, strategy_type: MeanReversion, strategy: {}, params: {} }"},
      {"models.Bot.Version", R"({"strategy_type":"WEBHOOK","strategy":{},"params":{}})",
       std::string("error: unknown variant `WEBHOOK`, ") + kStrategies},
      {"models.Bot.Version", R"({"strategy_type":"any","strategy":{},"params":{}})",
       std::string("error: unknown variant `any`, ") + kStrategies},
      {"models.Bot.Version", R"({"strategy_type":"","strategy":{},"params":{}})",
       std::string("error: unknown variant ``, ") + kStrategies},
      {"models.Bot.Version", R"({"strategy_type":1,"strategy":{},"params":{}})",
       "error: invalid type: integer `1`, expected a borrowed string"},
      {"models.Bot.Version", R"({"strategy_type":"ANY","params":{}})", "error: missing field `strategy`"},
      {"models.Bot.Parameters", R"({"active":"v1","versions":{"v1":[null,"ANY",{},{}]}})",
       "Parameters { active: \"v1\", versions: {\"v1\": Version { description: None, strategy_type: Any, strategy: {}, "
       "params: {} }} }"},
      {"models.Bot.Parameters", R"({"active":"v1","versions":{"v1":null}})",
       "error: invalid type: null, expected struct Version"},
      // Dynamic values.
      {"models.Secret", "{" + secret_base + R"(,"metadata":null})", secret_text("None")},
      {"models.Secret", "{" + secret_base + R"(,"metadata":3})", secret_text("Some(3.0)")},
      {"models.Secret", "{" + secret_base + R"(,"metadata":{"a":[1,true,null,"x"]}})",
       secret_text("Some({\"a\":[1.0,true,null,\"x\"]})")},
      {"services.CreateSecretRequest", R"({"name":"n","metadata":{"k":1,"k":2}})",
       "CreateSecretRequest { name: \"n\", metadata: {\"k\": 2.0}, secret: None }"},
      {"services.CreateSecretRequest", R"({"name":"n","metadata":{"n":9007199254740993}})",
       "CreateSecretRequest { name: \"n\", metadata: {\"n\": 9007199254740992.0}, secret: None }"},
      {"models.SecretWithValue", R"({"values":null})", "error: invalid type: null, expected a map"},
      {"models.SecretWithValue", R"({"values":[]})", "error: invalid type: sequence, expected a map"},
      // Lists.
      {"services.AssociateUsersRequest", R"({"emails":[]})", "AssociateUsersRequest { emails: [] }"},
      {"services.AssociateUsersRequest", R"({"emails":["a",null]})", "error: invalid type: null, expected a string"},
      {"services.AssociateUsersRequest", R"({"emails":"a"})", "error: invalid type: string \"a\", expected a sequence"},
      {"services.GetUsersByBotResponse", R"({"users":[null]})", "error: invalid type: null, expected struct User"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.json);
    auto m = make(c.type);
    ASSERT_TRUE(m);
    auto v = qj::parse(c.json);
    ASSERT_TRUE(v) << v.error().message;
    auto r = qzapi_management::json::read(*v, *m);
    if (c.expected.starts_with("error: ")) {
      ASSERT_FALSE(r);
      EXPECT_EQ("error: " + r.error().message, c.expected);
    } else {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(qzapi_management::debug::debug_text(*m), c.expected);
    }
  }
}

TEST(Json, TextThatIsNotJsonFails) {
  auto r = qzapi_management::json::from_str<models::User>(R"({"id":"u",)");
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().message.empty());
}

// Each message is written; the result is the compact JSON text or "error: ...".
TEST(Json, WritingTable) {
  struct Case {
    const char* label;
    std::function<std::unique_ptr<google::protobuf::Message>()> build;
    const char* expected;
  };
  auto version = [](int strategy) {
    auto v = std::make_unique<models::Bot::Version>();
    v->set_strategy_type(static_cast<models::Bot::Strategy>(strategy));
    return v;
  };
  const Case cases[] = {
      {"defaults included, absent optional as null", [] { return std::make_unique<models::User>(); },
       R"({"id":"","email":"","last_logged_in_at":null,"created_at":0,"updated_at":0})"},
      {"absent message, empty text", [] { return std::make_unique<services::CreateBotResponse>(); },
       R"({"bot":null,"secret":""})"},
      {"empty list", [] { return std::make_unique<services::AssociateSecretsByBotRequest>(); },
       R"({"secret_name_with_user_credentials":[]})"},
      {"field-less", [] { return std::make_unique<services::GetSecretsByUserRequest>(); }, "{}"},
      {"present value without kind, map values in key order",
       [] {
         auto s = std::make_unique<services::CreateSecretResponse>();
         s->mutable_secret()->mutable_metadata();
         (*s->mutable_values())["z"].set_bool_value(true);
         (*s->mutable_values())["a"].mutable_list_value()->add_values()->set_number_value(1.5);
         return s;
       },
       R"({"secret":{"id":"","email":"","name":"","metadata":null,"last_accessed_at":null,"created_at":0,"updated_at":0},)"
       R"("values":{"a":[1.5],"z":true}})"},
      {"strategy text", [=] { return version(5); },
       R"({"description":null,"strategy_type":"DOUBLE_DEMA","strategy":{},"params":{}})"},
      {"strategy without a text", [=] { return version(0); }, "error: Unknown variant 0"},
      {"strategy Webhook", [=] { return version(6); }, "error: Unknown variant 6"},
      {"strategy outside the enumeration", [=] { return version(12); }, "error: Unknown variant 12"},
      {"nested failure fails the whole write",
       [] {
         auto r = std::make_unique<services::AddParameterRequest>();
         r->mutable_parameter()->set_strategy_type(static_cast<models::Bot::Strategy>(9));
         return r;
       },
       "error: Unknown variant 9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = qzapi_management::json::to_string(*c.build());
    if (std::string_view(c.expected).starts_with("error: ")) {
      ASSERT_FALSE(r);
      EXPECT_EQ("error: " + r.error().message, c.expected);
    } else {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(*r, c.expected);
    }
  }
}

TEST(Json, WrittenFormReadsBackToTheSameMessage) {
  const char* text =
      R"({"id":"b","name":"bot","parameters":{"active":"v1","versions":{"v1":{"description":"first",)"
      R"("strategy_type":"ARBITRAGE_TP","strategy":{"n":[1.0,{"x":null}]},"params":{"p":"q"}}}},)"
      R"("is_running":true,"created_at":-5,"updated_at":9223372036854775807})";
  auto bot = qzapi_management::json::from_str<models::Bot>(text);
  ASSERT_TRUE(bot) << bot.error().message;
  auto written = qzapi_management::json::to_string(*bot);
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, text);
}

TEST(Json, DebugTextsRedactPasswordsAndSecretValues) {
  auto r = qzapi_management::json::from_str<services::AssociateSecretsByBotRequest>(
      R"({"secret_name_with_user_credentials":[{"name":"n","user_credentials":{"email":"a@b","password":"hunter2"}}]})");
  ASSERT_TRUE(r);
  EXPECT_EQ(qzapi_management::debug::debug_text(*r),
            "AssociateSecretsByBotRequest { secret_name_with_user_credentials: [SecretNameWithUserCredentials { name: "
            "\"n\", user_credentials: Some(UserCredentials { email: \"a@b\", password: <redacted> }) }] }");
  auto s = qzapi_management::json::from_str<models::SecretWithValue>(
      R"({"secret":null,"values":{"type":"exchange","data":{"api_secret":"S3CRET"}}})");
  ASSERT_TRUE(s);
  EXPECT_EQ(qzapi_management::debug::debug_text(*s),
            "SecretWithValue { secret: None, values: {\"data\": <redacted>, \"type\": <redacted>} }");
  services::CreateBotResponse bot;
  bot.set_secret("bot-secret");
  EXPECT_EQ(qzapi_management::debug::debug_text(bot), "CreateBotResponse { bot: None, secret: <redacted> }");
}

}  // namespace
