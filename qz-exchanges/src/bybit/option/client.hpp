// The Bybit V5 REST client of options (category "option"). An option is named by a currency
// pair whose base is the underlying coin and the extra parameters "option_delivery_date",
// "option_price" and "option_type" (the domain's option_symbol), which give the venue's symbol
// BASE-5JAN24-45000-C. Built once with the option instrument list (shared cache or every page
// from the venue); its operations may run concurrently. The venue offers no order book
// snapshot here; funding rates and spot-margin information are not implemented.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qz-exchanges/src/bybit/market.hpp"
#include "qz-exchanges/src/venue/operations.hpp"

namespace qz_exchanges::bybit::option::client {

namespace records = bybit::records;

// The option market.
inline constexpr market::Market kOption{.api = API::OptionV5,
                                    .exchange = ent::Exchange::BybitOption,
                                    .category = "option",
                                    .log_target = "qz_exchanges::bybit::option::rest::client",
                                    .hedge_position = true};

// Instrument rows by venue symbol.
using Record = market::Record<records::GetOptionSymbolData>;

// The record of an option client: identifier, endpoint and the option instrument list (from
// the shared cache or the venue). The private position stream takes its instruments from here.
awaitable<Expected<Record>> build(qz_exchanges::client::config::RestConfigCachedWithAPI config, Environment environment);

class Client : public market::Held<records::GetOptionSymbolData> {
 public:
  using Operation = qz_core::domain::exchanges::rest_caller::Operation;
  static constexpr std::array kUnsupported{Operation::GetOrderBookSnapshot};

  using Held::Held;
  static venue::operation::Create<Client> create;

  // The instrument of the option a pair and extra parameters name ("Unable to find symbol info
  // for BTC---" when none), or every instrument.
  awaitable<Expected<records::SymbolInfoMap>> get_symbol_info(std::optional<ent::CurrencyPair> pair,
                                                             std::optional<ent::Params> extra) const;
  QZ_VENUE_ORDER_OPERATIONS(records::CreateOrderResult, records::CancelOrderResult, records::GetOrderData);
  venue::operation::ReplaceOrder<records::ReplaceOrderResult> replace_order;
  QZ_VENUE_ACCOUNT_OPERATIONS;
  venue::operation::PlaceBatch<records::CreateBatchOrderResult> place_batch_order;
  venue::operation::ReplaceBatch<records::ReplaceBatchOrderResult> replace_batch_order;
  venue::operation::CancelBatch<records::CancelBatchOrderResult> cancel_batch_order;

 private:
  // The option a pair and extra parameters name: by the parameters where any of them is given,
  // else by the pair itself where its quote names the option's parameters as a position hands
  // them (BTC/30JUN25-100000-C), else by the parameters (the base and three hyphens, "BTC---");
  // with `named`, a pair and parameters that name no option at all are refused as an invalid
  // pair, nothing sent.
  static Expected<ent::CurrencyPair> option_of(const ent::CurrencyPair& pair, const std::optional<ent::Params>& extra,
                                               bool named = false);
  // The venue symbol of that option (BTC-30JUN25-100000-C).
  static Expected<std::string> symbol_of(const ent::CurrencyPair& pair, const std::optional<ent::Params>& extra,
                                         bool named = false);
  // The body of one placement and of one amendment (without category).
  using Listed = venue::Listed<records::GetOptionSymbolData>;
  Expected<kit::Body> order_entry(const Listed& listed, const ent::OrderRequest& order) const;
  Expected<kit::Body> amend_entry(const Listed& listed, const ent::ReplaceOrderRequest& request) const;
  // The option symbols of placements and amendments (those whose option parameters read).
  template <class Requests>
  static std::vector<std::string> symbols_of(const Requests& requests) {
    std::vector<std::string> out;
    for (const auto& r : requests)
      if (auto symbol = symbol_of(r.currency_pair, r.extra_params)) out.push_back(std::move(*symbol));
    return out;
  }
  // The checked quantity text on the instrument of `symbol`; `pair` names it in the refusal.
  static Expected<std::string> quantity_text(const Listed& listed, const std::string& symbol,
                                             const ent::CurrencyPair& pair, double quantity);
};

}  // namespace qz_exchanges::bybit::option::client
