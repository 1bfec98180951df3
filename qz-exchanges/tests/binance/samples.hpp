// Recorded Binance replies (qz-exchanges/tests/data/binance/) and the completed forms the fake
// serves: some recordings lack members the readers require; the completions add exactly those
// members, so a test that needs the recording as recorded still has it.
#pragma once

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "qz-core/src/utils/json.hpp"

namespace binance_test {

namespace json = qz_core::utils::json;

inline std::string data_file(const std::string& name) {
  std::ifstream in(std::string(QZ_SOURCE_DIR) + "/qz-exchanges/tests/data/binance/" + name);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_FALSE(ss.str().empty()) << name;
  return ss.str();
}

// The recording with `edit` applied to its parsed value.
inline std::string edited(const std::string& name, const std::function<void(json::Value&)>& edit) {
  auto v = json::parse(data_file(name));
  EXPECT_TRUE(v) << name;
  if (!v) return {};
  edit(*v);
  return json::serialize(*v);
}

// Spot exchange information: each symbol gains the four members the recording lacks
// (allowTrailingStop, cancelReplaceAllowed, defaultSelfTradePreventionMode,
// allowedSelfTradePreventionModes) and a NOTIONAL filter (it lists only MIN_NOTIONAL).
inline std::string spot_exchange_info() {
  return edited("spot/exchange_info.json", [](json::Value& v) {
    for (auto& s : v["symbols"].as_array()) {
      s["allowTrailingStop"] = json::Value(false);
      s["cancelReplaceAllowed"] = json::Value(true);
      s["defaultSelfTradePreventionMode"] = json::Value("NONE");
      s["allowedSelfTradePreventionModes"] = json::Value(json::Array{json::Value("NONE")});
      auto notional = json::parse(
          R"({"filterType":"NOTIONAL","minNotional":"5.00000000","applyMinToMarket":true,"maxNotional":"9000000.00000000","applyMaxToMarket":false,"avgPriceMins":5})");
      s["filters"].push_back(*notional);
    }
  });
}

// USD-M exchange information: each contract gains maxMoveOrderLimit.
inline std::string usdm_exchange_info() {
  return edited("usdm/exchange_info.json", [](json::Value& v) {
    for (auto& s : v["symbols"].as_array()) s["maxMoveOrderLimit"] = json::Value(10000);
  });
}

// Spot coin list: each network gains resetAddressStatus and, where missing, withdrawDesc.
inline std::string spot_balances() {
  return edited("spot/capital_config_getall.json", [](json::Value& v) {
    for (auto& coin : v.as_array())
      for (auto& n : coin["networkList"].as_array()) {
        n["resetAddressStatus"] = json::Value(false);
        if (!n.find("withdrawDesc")) n["withdrawDesc"] = json::Value("");
      }
  });
}

// USD-M placement reply: gains cumQty.
inline std::string usdm_order_create() {
  return edited("usdm/order_response.json", [](json::Value& v) { v["cumQty"] = json::Value("0"); });
}

// USD-M modification reply: gains cumQuote (the recording has cumBase).
inline std::string usdm_order_modify() {
  return edited("usdm/order_modify.json", [](json::Value& v) { v["cumQuote"] = json::Value("0"); });
}

// USD-M cancellation reply of a limit order (the recording cancels a trailing stop, whose type
// text the order-type reader does not take).
inline std::string usdm_order_cancel() {
  return edited("usdm/order_cancel.json", [](json::Value& v) {
    v["type"] = json::Value("LIMIT");
    v["origType"] = json::Value("LIMIT");
    v["price"] = json::Value("30000");
  });
}

}  // namespace binance_test
