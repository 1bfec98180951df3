// The OKX REST client of options (OkxOption): the instruments of the BTC-USD and ETH-USD
// families (one request each, cached together), orders named by the option's instrument id
// (orders.hpp), amendments; OKX offers options no order-book snapshot here. Built once; its
// operations may run concurrently.
#pragma once

#include <array>
#include <string_view>
#include <vector>

#include "qz-exchanges/src/okx/market.hpp"
#include "qz-exchanges/src/okx/option/orders.hpp"
#include "qz-exchanges/src/venue/operations.hpp"

namespace qz_exchanges::okx::option::client {

namespace rc = qz_core::domain::exchanges::rest_caller;

// The families of the instrument list, in the order they are requested and cached.
inline constexpr std::array<std::string_view, 2> kFamilies{"BTC-USD", "ETH-USD"};

inline constexpr market::Market kMarket{.api = API::Option,
                                        .exchange = ent::Exchange::OkxOption,
                                        .log_target = "qz_exchanges::okx::option::rest::client",
                                        .families = kFamilies,
                                        .reports_reduce_only = true,
                                        .values_market_buys = true,
                                        .instrument_id = &orders::instrument_id};

class Client final : public market::Client {
 public:
  static constexpr std::array kUnsupported{rc::Operation::GetOrderBookSnapshot};
  using market::Client::Client;
  static venue::operation::Create<Client> create;

  venue::operation::ReplaceOrder<records::ReplaceOrderResult> replace_order;
  venue::operation::ReplaceBatch<records::ReplaceBatchOrderResult> replace_batch_order;

 protected:
  Expected<market::Body> placement(const market::Listed& listed, const ent::OrderRequest& order,
                                   double price) const override;
};

}  // namespace qz_exchanges::okx::option::client
