// Shared pieces of the Bybit private-stream tests: the recorded venue samples and JSON edits.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "qz-core/src/utils/json.hpp"

namespace bybit_test {

namespace json = qz_core::utils::json;

// The text of exchange/bybit/tests/data/<name> (frames recorded from the venue).
inline std::string sample(const std::string& name) {
  auto path = std::filesystem::path(QZ_SOURCE_DIR) / "exchange" / "bybit" / "tests" / "data" / name;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("no sample " + name);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  if (!v) throw std::runtime_error("bad JSON in test: " + v.error().message);
  return std::move(*v);
}

// The first record of a recorded push.
inline json::Value first_record(const std::string& name) { return parse(sample(name)).find("data")->as_array()[0]; }

// The object with `key` set to `value` (replacing the member) or, for std::nullopt, removed.
inline json::Value with(json::Value object, std::string_view key, std::optional<json::Value> value) {
  auto& members = object.as_object();
  std::erase_if(members, [&](const json::Member& m) { return m.first == key; });
  if (value) members.emplace_back(std::string(key), std::move(*value));
  return object;
}

// A push of `records` on `topic`.
inline std::string push(std::string_view topic, json::Array records, std::string_view extra = "") {
  return "{\"topic\":\"" + std::string(topic) + "\",\"id\":\"p-1\",\"creationTime\":1700000000000," +
         std::string(extra) + "\"data\":" + json::serialize(json::Value(std::move(records))) + "}";
}

}  // namespace bybit_test
