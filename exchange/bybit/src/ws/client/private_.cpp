#include "exchange/bybit/src/ws/client/private_.hpp"

#include <chrono>

#include <fmt/format.h>

#include "qz-core/src/utils/json.hpp"
#include "qz-core/src/client/rest/signing.hpp"
#include "qz-exchanges/src/bybit/mod.hpp"

namespace bybit::ws::client::private_ {

namespace json = qz_core::utils::json;

namespace {
constexpr std::uint64_t kExpiryMs = 10000;
constexpr std::string_view kRedacted = "***";
}  // namespace

std::string PrivateConnectOptions::debug() const {
  return fmt::format("PrivateConnectOptions {{ api_key: \"{}\", api_secret: \"{}\", max_alive_time: {} }}", kRedacted,
                     kRedacted, json::debug::opt(max_alive_time, [](const std::string& s) { return json::debug::str(s); }));
}

std::string make_private_url(const std::optional<std::string>& max_alive_time, bool testnet) {
  auto host = testnet ? qz_exchanges::bybit::kTestnetStreamHost : qz_exchanges::bybit::kMainnetStreamHost;
  std::string url = fmt::format("wss://{}{}", host, kPrivatePath);
  if (max_alive_time) url += "?max_alive_time=" + *max_alive_time;
  return url;
}

std::string make_authentication_message(const PrivateConnectOptions& options, std::uint64_t now_ms) {
  const std::uint64_t expires = now_ms + kExpiryMs;
  qz_core::client::rest::signing::HmacKey key(options.api_secret);
  const std::string signature = key.sign_hex("GET/realtime" + std::to_string(expires));
  json::Value message = json::Value::object();
  message["op"] = "auth";
  message["args"] = json::Value(json::Array{json::Value(options.api_key), json::Value(expires), json::Value(signature)});
  return json::serialize_sorted(message);
}

std::string make_authentication_message(const PrivateConnectOptions& options) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return make_authentication_message(
      options, static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()));
}

std::string make_subscription_message(const std::vector<std::string>& topics) {
  json::Array args;
  args.reserve(topics.size());
  for (const auto& t : topics) args.emplace_back(t);
  json::Value message = json::Value::object();
  message["op"] = "subscribe";
  message["args"] = json::Value(std::move(args));
  return json::serialize_sorted(message);
}

std::vector<std::string> topic_texts(const std::vector<Topic>& topics) {
  std::vector<std::string> out;
  out.reserve(topics.size());
  for (auto t : topics) out.emplace_back(models::private_::topic_text(t));
  return out;
}

std::string redact_frame(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc || !doc->is_object()) return std::string(text);
  const json::Value* op = doc->find("op");
  if (!op || !op->is_string() || op->as_string() != "auth") return std::string(text);
  json::Value* args = doc->find("args");
  if (!args || !args->is_array()) return std::string(text);
  // Everything but the expiry may be key material.
  for (auto& arg : args->as_array())
    if (!arg.is_number()) arg = json::Value(std::string(kRedacted));
  return json::serialize_sorted(*doc);
}

}  // namespace bybit::ws::client::private_
