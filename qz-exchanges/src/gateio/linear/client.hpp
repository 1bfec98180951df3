// The Gate.io REST client of USDT-settled perpetual futures (GateIoLinear): every operation of
// the futures client (futures/client.hpp) under the linear row of futures/rules.hpp.
#pragma once

#include <cstdint>
#include <string>

#include "qz-exchanges/src/gateio/contract/client.hpp"
#include "qz-exchanges/src/venue/operations.hpp"

namespace qz_exchanges::gateio::linear::client {

using contract::Environment;

class Client final : public contract::Client {
 public:
  static constexpr std::uint64_t kUserId = market::kUserId;

  using contract::Client::Client;
  // Connects, downloads the contract list and fills the unified map (contract::build).
  static venue::operation::Create<Client> create;

  std::uint64_t user_id() const { return kUserId; }
  // A fresh download of the contract list: Gate.io's own records, by contract name.
  awaitable<Expected<orders::Contracts>> get_native_symbol_info() const;
  // "Client { rest_client: .., ..., unified_symbol_info: {..}, user_id: 10000001 }"
  std::string debug() const;

  using contract::Client::cancel_all_orders;
  using contract::Client::cancel_order;
  using contract::Client::get_account_balance;
  using contract::Client::get_funding_rate;
  using contract::Client::get_open_orders;
  using contract::Client::get_open_positions;
  using contract::Client::get_order_book_snapshot;
  using contract::Client::get_symbol_info;
  using contract::Client::place_batch_order;
  using contract::Client::place_order;
  using contract::Client::replace_order;
};

}  // namespace qz_exchanges::gateio::linear::client
