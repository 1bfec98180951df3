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

namespace ent = qz_core::domain::exchanges::entities;
namespace records = spot::records;
using boost::asio::awaitable;
using qz_core::utils::Expected;

extern const spot::market::Market kMarket;

class Client final : public spot::market::Client {
 public:
  // "KucoinSpotMargin does not support replace_order".
  static constexpr std::array kUnsupported = {qz_core::domain::exchanges::rest_caller::Operation::ReplaceOrder};

  using spot::market::Client::Client;
  static venue::operation::Create<Client> create;

  // POST /api/v1/margin/order with "autoBorrow": true (whatever "auto_borrow" says) and the
  // order's "auto_repay".
  awaitable<Expected<ent::UnifiedOrder<records::CreateOrderResult>>> place_order(ent::OrderRequest order) const;
  // The margin account's row of each asked asset (in the order asked; an asset the account
  // lacks is left out with an ERROR record) with its hourly interest rate: the lending market's
  // yearly rate of the asset / 8760 (0 when the market lists none).
  awaitable<Expected<std::vector<ent::UnifiedSpotMarginInfo>>> get_spot_margin_info(
      std::vector<std::string> assets) const;
  // GET /api/v3/project/list: the lending market.
  awaitable<Expected<std::vector<records::InterestRateData>>> get_currency_infomation() const;
};

}  // namespace qz_exchanges::kucoin::spotmargin::client
