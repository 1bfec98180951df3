#include "qzapi/qzapi-management-exchange/src/lib.hpp"

#include "qz-core/src/utils/log.hpp"
#include "qzapi/qzapi-management/src/json.hpp"

namespace qzapi_management_exchange {
namespace {

namespace qj = qz_core::utils::json;
using qz_core::domain::exchanges::entities::ExchangeCredentials;

constexpr std::string_view kTarget = "qzapi_management_exchange";

// A reader error with the values it quotes blanked (strings, and the numbers of "integer `5`"
// and "floating point `1.5`"): the record's values may be keys or secrets. Field and variant
// names stay.
std::string without_values(std::string_view message) {
  std::string out;
  std::size_t i = 0;
  while (i < message.size()) {
    char c = message[i];
    bool number = c == '`' && (out.ends_with("integer ") || out.ends_with("floating point "));
    if (c != '"' && !number) {
      out += c;
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    while (j < message.size() && message[j] != c) j += message[j] == '\\' ? 2 : 1;
    out += c;
    out += "...";
    out += c;
    i = j + 1;
  }
  return out;
}

}  // namespace

std::vector<ExchangeCredentials> deserialize_stored_secret(
    std::span<const qzapi_management::protos::models::SecretWithValue> secrets) {
  std::vector<ExchangeCredentials> out;
  for (std::size_t i = 0; i < secrets.size(); ++i) {
    const auto& values = secrets[i].values();
    auto type = values.find("type");
    auto data = values.find("data");
    if (type == values.end() || data == values.end() || !type->second.has_string_value() ||
        type->second.string_value() != "exchange")
      continue;
    auto creds = qj::read<ExchangeCredentials>(qzapi_management::json::from_value(data->second));
    if (!creds) {
      QZ_WARN(kTarget, "Skipped the stored secret {}: its data is not an exchange credential record ({})",
              secrets[i].has_secret() ? secrets[i].secret().id() : "at position " + std::to_string(i),
              without_values(creds.error().message));
      continue;
    }
    out.push_back(std::move(*creds));
  }
  return out;
}

}  // namespace qzapi_management_exchange
