// The OKX swap markets (USDT-margined linear and coin-margined inverse): the client both derive
// from, on the shared OKX market client (okx/market.hpp) under their row of `Rules`
// (rules.hpp). A market's client adds what only it offers (see linear/client.hpp); the
// unified adapter refuses the rest.
#pragma once

#include <vector>

#include "qz-exchanges/src/okx/market.hpp"
#include "qz-exchanges/src/okx/contract/orders.hpp"
#include "qz-exchanges/src/okx/contract/rules.hpp"
#include "qz-exchanges/src/venue/operations.hpp"

namespace qz_exchanges::okx::contract {

class Client : public market::Client {
 public:
  Client(market::Record record, Rules rules) : market::Client(std::move(record)), rules_(rules) {}

  const Rules& rules() const { return rules_; }

  // The funding rate, then the mark price, of the pair's swap.
  venue::operation::FundingRate get_funding_rate;
  awaitable<Expected<records::MarkPriceData>> get_markprice(ent::CurrencyPair pair) const;
  venue::operation::ReplaceBatch<records::ReplaceBatchOrderResult> replace_batch_order;

 protected:
  Expected<market::Body> placement(const market::Listed& listed, const ent::OrderRequest& order,
                                   double price) const override;
  std::optional<double> contract_size(const records::SymbolInfoResult& row) const override;

  Rules rules_;
};

}  // namespace qz_exchanges::okx::contract
