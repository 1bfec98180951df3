// The Gate.io REST client of USDT-settled perpetual futures (GateIoLinear): every operation of
// the futures client (futures/client.hpp) under the linear row of futures/rules.hpp.
#pragma once

#include "qz-exchanges/src/gateio/futures/client.hpp"

namespace qz_exchanges::gateio::linear::client {

using boost::asio::awaitable;
using futures::Environment;
using qz_core::utils::Expected;

class Client final : public futures::Client {
 public:
  using futures::Client::Client;
  // Connects, downloads the contract list and fills the unified map (futures::build).
  static awaitable<Expected<Client>> create(qz_exchanges::client::config::RestConfigCachedWithAPI config,
                                           Environment environment);

  using futures::Client::cancel_all_orders;
  using futures::Client::cancel_order;
  using futures::Client::get_account_balance;
  using futures::Client::get_funding_rate;
  using futures::Client::get_open_orders;
  using futures::Client::get_open_positions;
  using futures::Client::get_order_book_snapshot;
  using futures::Client::get_symbol_info;
  using futures::Client::place_batch_order;
  using futures::Client::place_order;
  using futures::Client::replace_order;
};

}  // namespace qz_exchanges::gateio::linear::client
