// The differences between the two Gate.io futures clients, USDT-settled (linear) and
// BTC-settled (inverse); everything else about them is the one futures client (client.hpp).
//
// |                          | linear (GateIoLinear)                 | inverse (GateIoInverse)                 |
// |--------------------------|---------------------------------------|-----------------------------------------|
// | product, client id       | LinearContract, gateio-linear_contract | InverseContract, gateio-inverse_contract |
// | settle (paths, bodies)   | usdt                                  | btc                                     |
// | one contract is          | quanto_multiplier base units          | 1 USD (Gate.io gives the multiplier 0)  |
// | size refusals            | quantity floor, then the count bounds | the count bounds (in the quantity's unit) |
// | balance                  | cross-margin account (spot host), per coin, as GateIoSpot | futures account of BTC, as GateIoInverse |
// | positions                | offered                               | refused: "gate_io_inverse API does not support get open positions yet!" |
// | amendment, order book    | offered                               | refused: "GateIoInverse does not support <op>" |
// | batch placement          | offered                               | refused: "GateIoInverse has yet to implement place_batch_order" |
// | cancel-all               | offered                               | refused: "not yet implemented"          |
// The offered operations are those each kind's client makes public (linear/client.hpp,
// inverse/client.hpp).
#pragma once

#include <cstdint>

#include "qz-exchanges/src/gateio/market.hpp"
#include "qz-exchanges/src/gateio/orders.hpp"

namespace qz_exchanges::gateio::contract {

using market::Environment;
using market::Exchange;

// Where a market reads its balance.
enum class Balance : std::uint8_t {
  CrossMargin,     // GET /margin/cross/accounts on the spot host, one balance per coin
  FuturesAccount,  // GET /futures/{settle}/accounts, the settle currency's balance
};

// One row per futures kind (the two rows below).
struct Rules {
  market::Market market;
  orders::Terms terms;
  Balance balance;
  Exchange balance_exchange;  // the kind the balances are reported as
};

inline constexpr Rules kLinearRules{
    .market = {.api = gateio::API::LinearContract,
               .exchange = Exchange::GateIoLinear,
               .log_target = "qz_exchanges::gateio::linear::rest::client"},
    .terms = {.settle = "usdt", .quantity_floor = true},
    .balance = Balance::CrossMargin,
    .balance_exchange = Exchange::GateIoSpot};

inline constexpr Rules kInverseRules{
    .market = {.api = gateio::API::InverseContract,
               .exchange = Exchange::GateIoInverse,
               .log_target = "qz_exchanges::gateio::inverse::rest::client"},
    .terms = {.settle = "btc", .quantity_floor = false},
    .balance = Balance::FuturesAccount,
    .balance_exchange = Exchange::GateIoInverse};

}  // namespace qz_exchanges::gateio::contract
