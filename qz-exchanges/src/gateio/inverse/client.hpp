// The Gate.io REST client of BTC-settled perpetual futures (GateIoInverse): the futures client
// (futures/client.hpp) under the inverse row of futures/rules.hpp. It places, cancels and lists
// orders and reads the balance, symbol information and funding rate; positions and cancel-all
// are refused with their own texts, amendments and the order book as not supported, batches as
// not implemented.
#pragma once

#include <array>

#include "qz-core/src/domain/exchanges/rest_caller.hpp"
#include "qz-exchanges/src/gateio/contract/client.hpp"
#include "qz-exchanges/src/venue/operations.hpp"

namespace qz_exchanges::gateio::inverse::client {

namespace rc = qz_core::domain::exchanges::rest_caller;
using contract::Environment;

class Client final : public contract::Client {
 public:
  static constexpr std::array kUnsupported = {rc::Operation::ReplaceOrder, rc::Operation::GetOrderBookSnapshot};

  using contract::Client::Client;
  // Connects, downloads the contract list and fills the unified map (contract::build).
  static venue::operation::Create<Client> create;

  using contract::Client::cancel_order;
  using contract::Client::get_account_balance;
  using contract::Client::get_funding_rate;
  using contract::Client::get_open_orders;
  using contract::Client::get_symbol_info;
  using contract::Client::place_order;

  venue::operation::CancelAllOrders cancel_all_orders;
  venue::operation::OpenPositions get_open_positions;
};

}  // namespace qz_exchanges::gateio::inverse::client
