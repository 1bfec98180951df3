// The OKX REST client of USDT-margined perpetual swaps (OkxLinear): the swap operations plus the
// single amendment and the order-book snapshot. Built once (instrument list from the shared
// cache or OKX); its operations may run concurrently.
#pragma once

#include <optional>

#include "qz-exchanges/src/okx/contract/client.hpp"

namespace qz_exchanges::okx::linear::client {

namespace ent = qz_core::domain::exchanges::entities;
namespace records = okx::records;
using boost::asio::awaitable;
using qz_core::utils::Expected;

class Client final : public contract::Client {
 public:
  using contract::Client::Client;
  static awaitable<Expected<Client>> create(qz_exchanges::client::config::RestConfigCachedWithAPI config,
                                            Environment environment);

  // The order's new size (contracts) and price; a refused amendment is its own error.
  awaitable<Expected<ent::UnifiedOrder<records::ReplaceOrderResult>>> replace_order(
      ent::ReplaceOrderRequest request) const;
  // Twenty-five levels a side, as sent.
  awaitable<Expected<ent::UnifiedOrderBook>> get_order_book_snapshot(ent::CurrencyPair pair,
                                                                     std::optional<ent::Params> extra) const;
};

}  // namespace qz_exchanges::okx::linear::client
