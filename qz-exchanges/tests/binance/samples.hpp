// Recorded Binance replies (qz-exchanges/tests/data/binance/) and the completed forms the fake
// serves: some recordings lack members the readers require; the completions add exactly those
// members, so a test that needs the recording as recorded still has it.
#pragma once

#include <fstream>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "qz-core/src/utils/json.hpp"

namespace binance_test {

namespace json = qz_core::utils::json;

// A record read from a text that must read, and the reader's message for one that must not.
template <class T>
T read_ok(std::string_view text) {
  auto r = json::from_str<T>(text);
  EXPECT_TRUE(r) << (r ? "" : r.error().message) << "\n" << text;
  return r ? std::move(*r) : T{};
}
template <class T>
std::string read_error(std::string_view text) {
  auto r = json::from_str<T>(text);
  EXPECT_FALSE(r) << text;
  return r ? std::string("<read>") : r.error().message;
}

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

// COIN-M exchange information: the recorded quarterly contract BTCUSD_200925 and a perpetual
// BTCUSD_PERP made from it.
inline std::string coinm_exchange_info() {
  return edited("coinm/exchangeInfo.json", [](json::Value& v) {
    auto perp = v["symbols"].as_array()[0];
    perp["symbol"] = json::Value("BTCUSD_PERP");
    perp["contractType"] = json::Value("PERPETUAL");
    perp["deliveryDate"] = json::Value(std::uint64_t{4133404800000});
    v["symbols"].push_back(perp);
  });
}

// A COIN-M order reply as a limit order (the recordings show a trailing stop, whose type text
// the order-type reader does not take).
inline void as_limit_order(json::Value& v) {
  v["type"] = json::Value("LIMIT");
  v["origType"] = json::Value("LIMIT");
  v["price"] = json::Value("9000");
}

inline std::string coinm_order_create() { return edited("coinm/order_create.json", as_limit_order); }
inline std::string coinm_order_cancel() { return edited("coinm/order_cancel.json", as_limit_order); }
// There is no recorded COIN-M modification reply: the placement reply without "pair".
inline std::string coinm_order_modify() {
  return edited("coinm/order_create.json", [](json::Value& v) {
    as_limit_order(v);
    json::Object kept;
    for (auto& [k, e] : v.as_object())
      if (k != "pair") kept.emplace_back(k, e);
    v = json::Value(std::move(kept));
  });
}
// Open orders: the recorded row lacks "pair".
inline std::string coinm_open_orders() {
  return edited("coinm/openOrders.json", [](json::Value& v) {
    for (auto& row : v.as_array()) {
      as_limit_order(row);
      row["pair"] = json::Value("BTCUSD");
    }
  });
}
// Position rows: the recorded ones (of BTCUSD_201225, a contract the exchange information does
// not list) and a long BTCUSD_PERP position made from the recorded long row.
inline std::string coinm_position_risk() {
  return edited("coinm/positionRisk.json", [](json::Value& v) {
    auto perp = v.as_array()[1];
    perp["symbol"] = json::Value("BTCUSD_PERP");
    v.push_back(perp);
  });
}

// Options exchange information: contracts and assets gain "id", each option gains "contractId",
// "id", "makerFeeRate" and "takerFeeRate" (the recording has none of them).
inline std::string option_exchange_info() {
  return edited("options/exchangeInfo.json", [](json::Value& v) {
    std::uint64_t id = 0;
    for (auto& c : v["optionContracts"].as_array()) c["id"] = json::Value(++id);
    for (auto& a : v["optionAssets"].as_array()) a["id"] = json::Value(++id);
    for (auto& o : v["optionSymbols"].as_array()) {
      o["contractId"] = json::Value(std::uint64_t{1});
      o["id"] = json::Value(++id);
      o["makerFeeRate"] = json::Value("0.0002");
      o["takerFeeRate"] = json::Value("0.0002");
    }
  });
}

// An options order reply (placement: the recorded order; cancellation and open order: the
// recorded batch element, which has "source"): each gains "fee" and "postOnly".
inline void with_fee_and_post_only(json::Value& v) {
  v["fee"] = json::Value("0");
  v["postOnly"] = json::Value(false);
}
inline std::string option_order_create() { return edited("options/order_query.json", with_fee_and_post_only); }
inline std::string option_order_cancel() {
  return edited("options/batchOrders.json", [](json::Value& v) {
    v = v.as_array()[0];
    with_fee_and_post_only(v);
  });
}

// Options position rows: the recorded short (of BTC-200730-9000-C, an option the exchange
// information does not list) and a long BTC-220815-50000-C made from it; each gains
// "reducibleQty", "ror" and "positionCost".
inline std::string option_positions() {
  return edited("options/position.json", [](json::Value& v) {
    for (auto& row : v.as_array()) {
      row["reducibleQty"] = json::Value("0");
      row["ror"] = json::Value("0");
      row["positionCost"] = json::Value("100");
    }
    auto listed = v.as_array()[0];
    listed["symbol"] = json::Value("BTC-220815-50000-C");
    listed["side"] = json::Value("LONG");
    listed["quantity"] = json::Value("0.5");
    v.push_back(listed);
  });
}

// A margin cancellation (none is recorded): the spot one with "isIsolated".
inline std::string margin_order_cancel() {
  return edited("spot/cancel_order_response.json", [](json::Value& v) { v["isIsolated"] = json::Value(false); });
}

// Margin assets: the recorded USDC row, and BTC and BNB rows made from it.
inline std::string margin_assets() {
  return edited("margin/allAssets.json", [](json::Value& v) {
    for (const char* asset : {"BTC", "BNB"}) {
      auto row = v.as_array()[0];
      row["assetFullName"] = json::Value(asset);
      row["assetName"] = json::Value(asset);
      row["userMinBorrow"] = json::Value("0.00001000");
      v.push_back(row);
    }
  });
}

}  // namespace binance_test
