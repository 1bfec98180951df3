// The Gate.io cross-margin REST client (GateIoSpotMargin): the spot client's operations on the
// cross-margin account (spot/client.hpp, under the margin row of its rules: orders borrow what
// the account lacks) and the borrowing information per currency. Batches are not offered
// ("GateIoSpotMargin has yet to implement place_batch_order").
#pragma once

#include <string>
#include <vector>

#include "qz-exchanges/src/gateio/spot/client.hpp"
#include "qz-exchanges/src/venue/operations.hpp"

namespace qz_exchanges::gateio::spotmargin::client {

namespace ent = qz_core::domain::exchanges::entities;
using boost::asio::awaitable;
using spot::client::Environment;
using qz_core::utils::Expected;

class Client final : public spot::client::Shared {
 public:
  using Shared::Shared;
  static venue::operation::Create<Client> create;

  using Shared::cancel_all_orders;
  using Shared::cancel_order;
  using Shared::get_account_balance;
  using Shared::get_open_orders;
  using Shared::get_open_positions;
  using Shared::get_order_book_snapshot;
  using Shared::get_symbol_info;
  using Shared::place_order;
  using Shared::replace_order;

  // One record per requested currency (exact code) that Gate.io lends, in the order of its
  // currency list: the limits, the hourly rate and whether it lends now (GET
  // /margin/cross/currencies), with what the account holds and owes of it (GET
  // /margin/cross/accounts). The account is asked only once the list has read.
  awaitable<Expected<std::vector<ent::UnifiedSpotMarginInfo>>> get_spot_margin_info(std::vector<std::string> coins) const;
};

}  // namespace qz_exchanges::gateio::spotmargin::client
