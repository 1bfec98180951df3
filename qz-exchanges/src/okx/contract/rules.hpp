// The differences between the two OKX swap clients, USDT-margined (linear) and coin-margined
// (inverse); everything else about them is shared.
//
// |                          | linear (OkxLinear)                | inverse (OkxInverse)              |
// |--------------------------|-----------------------------------|-----------------------------------|
// | product, client id       | LinearContract, okx-linear_contract | InverseContract, okx-inverse_contract |
// | unified pair             | ctValCcy / settleCcy              | settleCcy / ctValCcy              |
// | unified quantity limits  | ctVal x minSz, ctVal x maxMktSz   | minSz / ctVal, maxMktSz / ctVal   |
// | placement sizing         | Multiplied (all order types)      | MarketCapped (market and limit)   |
// | reduce-only placement    | true, outside hedge mode          | "true", always                    |
// | client order id          | sent as given                     | 1-32 letters or digits            |
// | "ccy" extra parameter    | dropped                           | sent                              |
// | reduce-only flag out     | placements and open orders        | never                             |
// | quantities read, placed  | contracts x ctVal x ctMult        | contracts x ctVal                 |
// | single amendment         | amend-order                       | refused (its client lacks it)     |
// | order book               | market/books                      | refused (its client lacks it)     |
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "qz-core/src/domain/exchanges/entities/mod.hpp"
#include "qz-exchanges/src/okx/market.hpp"

namespace qz_exchanges::okx::contract {

using ent::Exchange;

// How a placement turns a quantity into contracts and checks it.
// Either counts in the instrument's lots (lotSz), rounded toward zero.
enum class Sizing : std::uint8_t {
  // quantity / (ctVal x ctMult) in lots; the count must lie within [minSz, min(maxLmtSz,
  // maxMktSz)] for every order type.
  Multiplied,
  // quantity / ctVal in lots within [minSz, maxLmtSz]; a market order also up to maxMktSz; the
  // order types other than market and limit are refused.
  MarketCapped,
};

// How a reduce-only placement is marked.
enum class ReduceOnly : std::uint8_t {
  BoolOutsideHedgeMode,  // "reduceOnly": true, only when not in hedge mode (posSide says it there)
  TextAlways,            // "reduceOnly": "true" whenever the request is reduce-only
};

// One row per swap kind (the two rows below).
struct Rules {
  market::Market market;
  Sizing sizing;
  ReduceOnly reduce_only;
  bool check_client_order_id;                   // the id must be 1-32 letters or digits
  std::span<const orders::PassedExtra> extras;  // the extra parameters sent as they are
};

inline constexpr orders::PassedExtra kLinearExtras[] = {
    {"tgtCcy", "tgtCcy"}, {"banAmend", "banAmend"}, {"quickMgnType", "quickMgnType"}};
inline constexpr orders::PassedExtra kInverseExtras[] = {
    {"tgtCcy", "tgtCcy"}, {"banAmend", "banAmend"}, {"quickMgnType", "quickMgnType"}, {"ccy", "ccy"}};

inline constexpr Rules kLinearRules{.market = {.api = API::LinearContract,
                                                   .exchange = Exchange::OkxLinear,
                                                   .log_target = "qz_exchanges::okx::linear::rest::client",
                                                   .reports_reduce_only = true,
                                                   .counts_contracts = true},
                                        .sizing = Sizing::Multiplied,
                                        .reduce_only = ReduceOnly::BoolOutsideHedgeMode,
                                        .check_client_order_id = false,
                                        .extras = kLinearExtras};

inline constexpr Rules kInverseRules{.market = {.api = API::InverseContract,
                                                    .exchange = Exchange::OkxInverse,
                                                    .log_target = "qz_exchanges::okx::inverse::rest::client",
                                                    .reports_reduce_only = false,
                                                    .counts_contracts = true},
                                         .sizing = Sizing::MarketCapped,
                                         .reduce_only = ReduceOnly::TextAlways,
                                         .check_client_order_id = true,
                                         .extras = kInverseExtras};

}  // namespace qz_exchanges::okx::contract
