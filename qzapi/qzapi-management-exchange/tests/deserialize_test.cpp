#include <gtest/gtest.h>

#include "qz-core/testkit/testkit.hpp"
#include "qzapi/qzapi-management-exchange/src/lib.hpp"
#include "qzapi/qzapi-management/src/json.hpp"

namespace {

namespace models = qzapi_management::protos::models;
namespace services = qzapi_management::protos::services;

constexpr const char* kLinear =
    R"({"exchange":"bybit_linear","api_key":"KEY1","api_secret":"SECRET1","environment":"mainnet"})";
constexpr const char* kOkx =
    R"({"exchange":"okx_spot","api_key":"KEY2","api_secret":"SECRET2","api_passphrase":"PASS2","environment":"demo"})";

// Secrets written as the "secrets" array of a GetSecretsByUserResponse in JSON.
std::vector<models::SecretWithValue> secrets(const std::string& json) {
  auto r = qzapi_management::json::from_str<services::GetSecretsByUserResponse>(R"({"secrets":)" + json + "}");
  EXPECT_TRUE(r) << r.error().message;
  return {r->secrets().begin(), r->secrets().end()};
}

std::vector<std::string> converted(const std::string& json) {
  std::vector<std::string> out;
  for (const auto& c : qzapi_management_exchange::deserialize_stored_secret(secrets(json))) out.push_back(c.debug());
  return out;
}

TEST(StoredSecrets, SelectionTable) {
  using V = std::vector<std::string>;
  const std::string linear = "BybitLinear({ api_key: KEY1, environment: mainnet })";
  const std::string okx = "OkxSpot({ api_key: KEY2, environment: demo })";
  struct Case {
    std::string json;
    V expected;
  };
  const Case cases[] = {
      {"[]", {}},
      {R"([{"values":{"type":"exchange"}}])", {}},
      {std::string(R"([{"values":{"data":)") + kLinear + "}}]", {}},
      {std::string(R"([{"values":{"type":"Exchange","data":)") + kLinear + "}}]", {}},
      {std::string(R"([{"values":{"type":"exchanges","data":)") + kLinear + "}}]", {}},
      {std::string(R"([{"values":{"type":1,"data":)") + kLinear + "}}]", {}},
      {std::string(R"([{"values":{"type":null,"data":)") + kLinear + "}}]", {}},
      {std::string(R"([{"values":{"type":["exchange"],"data":)") + kLinear + "}}]", {}},
      // The secret record is not looked at here.
      {std::string(R"([{"secret":null,"values":{"type":"exchange","data":)") + kLinear + "}}]", V{linear}},
      {std::string(R"([{"values":{"type":"exchange","data":)") + kOkx + R"(}},{"values":{"type":"exchange","data":)" +
           kLinear + R"(,"other":1}},{"values":{"type":"exchange","data":)" + kLinear + "}}]",
       V{okx, linear, linear}},
  };
  for (const auto& c : cases) EXPECT_EQ(converted(c.json), c.expected) << c.json;
}

// A record that does not read is left out with a WARN that shows none of its values.
TEST(StoredSecrets, UnreadableDataIsSkippedWithoutShowingIt) {
  const char* broken[] = {
      R"("SECRETVALUE")",
      R"({"exchange":"bybit_linear","api_key":"SECRETVALUE","environment":"mainnet"})",
      R"({"exchange":"bybit_linear","api_key":12345678,"api_secret":"SECRETVALUE","environment":"mainnet"})",
      R"({"exchange":"bybit_linear","api_key":"k","api_secret":"SECRETVALUE","environment":"moon"})",
      R"({"exchange":"no_such_venue","api_key":"k","api_secret":"SECRETVALUE","environment":"mainnet"})",
  };
  for (const char* data : broken) {
    SCOPED_TRACE(data);
    qz_core::testkit::LogCapture logs;
    auto out = converted(std::string(R"([{"secret":{"id":"sid","email":"","name":"","created_at":0,"updated_at":0},)") +
                         R"("values":{"type":"exchange","data":)" + data + R"(}},{"values":{"type":"exchange","data":)" +
                         kLinear + "}}]");
    EXPECT_EQ(out.size(), 1u);
    auto warns = logs.messages("qzapi_management_exchange", qz_core::utils::log::Level::Warn);
    ASSERT_EQ(warns.size(), 1u);
    EXPECT_TRUE(warns[0].starts_with("Skipped the stored secret sid: its data is not an exchange credential record"))
        << warns[0];
    EXPECT_EQ(logs.all_text().find("SECRETVALUE"), std::string::npos) << logs.all_text();
    EXPECT_EQ(logs.all_text().find("12345678"), std::string::npos) << logs.all_text();
  }
}

}  // namespace
