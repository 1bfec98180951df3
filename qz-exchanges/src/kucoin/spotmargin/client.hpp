// The KuCoin spot-margin REST client (KucoinSpotMargin): the spot operations on the margin
// account, orders always on the margin route with automatic borrowing, and the margin
// information of chosen assets.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "qz-core/src/domain/exchanges/rest_caller.hpp"
#include "qz-exchanges/src/kucoin/spot/market.hpp"
#include "qz-exchanges/src/venue/operations.hpp"

namespace qz_exchanges::kucoin::spotmargin::client {

namespace records = spot::records;

extern const spot::market::Market kMarket;

class Client final : public spot::market::Client {
 public:
  // "KucoinSpotMargin does not support replace_order".
  static constexpr std::array kUnsupported = {qz_core::domain::exchanges::rest_caller::Operation::ReplaceOrder};

  using spot::market::Client::Client;
  static venue::operation::Create<Client> create;

  venue::operation::PlaceOrder<records::CreateOrderResult> place_order;
  venue::operation::SpotMarginInfo get_spot_margin_info;
  // GET /api/v3/project/list: the lending market.
  awaitable<Expected<std::vector<records::InterestRateData>>> get_currency_infomation() const;
};

}  // namespace qz_exchanges::kucoin::spotmargin::client
