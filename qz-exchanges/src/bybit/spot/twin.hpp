// The one code base of the twin Bybit V5 spot and spot-margin clients (category "spot"). The
// twins differ only in the rows of their table (`Rules`): the exchange kind, the log target,
// whether every placement borrows (isLeverage 1), what "auto_borrow" / "auto_repay" and
// "Referer" do, and which market-data operation each offers (the spot client the order book,
// the spot-margin client the collateral information; spot/client, spotmargin/client).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qz-exchanges/src/bybit/market.hpp"

namespace qz_exchanges::bybit::spot::twin {

namespace records = bybit::records;

// The differences of the twins.
struct Rules {
  market::Market market;
  // Every placement sends "isLeverage": 1 (before the extra parameters).
  bool always_leverage = false;
  // The extra parameters with a meaning of their own ("auto_borrow", "auto_repay", "Referer").
  market::ExtraRules extras;
};

inline constexpr Rules kSpot{.market = {.api = API::SpotV5,
                                       .exchange = ent::Exchange::BybitSpot,
                                       .category = "spot",
                                       .log_target = "qz_exchanges::bybit::spot::rest::client",
                                       .recv_window = 5000,
                                       .plain_errors = true},
                            .always_leverage = false,
                            .extras = {.close_on_trigger_as_bool = true, .borrow_flags = true, .referer_header = true}};
inline constexpr Rules kSpotMargin{.market = {.api = API::SpotV5,
                                             .exchange = ent::Exchange::BybitSpotMargin,
                                             .category = "spot",
                                             .log_target = "qz_exchanges::bybit::spotmargin::rest::client",
                                             .recv_window = 5000,
                                             .plain_errors = true},
                                  .always_leverage = true,
                                  .extras = {.close_on_trigger_as_bool = true, .borrow_flags = false,
                                             .referer_header = false}};

// Instrument rows under base coin and quote coin joined ("BTCUSDT").
using Record = market::Record<records::GetSpotSymbolData>;

// The query of one request of the spot instrument list: "category" "spot", the pair's "symbol"
// (BTCUSDT) when one is given, and of the extra parameters "baseCoin", "cursor" and "limit"
// (its text sent as given); other keys are not sent. Refused: a limit that does not read as a
// small whole number ("Unable to parse limit value: \"x\", error: ParseIntError { .. }") or
// lies outside 1 to 50 ("Invalid limit request params input, must within 1 to 50!").
Expected<kit::Query> instruments_query(const std::optional<ent::CurrencyPair>& pair,
                                       const std::optional<ent::Params>& extra);
// One request of the spot instrument list with that query (nothing is sent when it is
// refused): the page of rows, with the cursor of the next page ("cursor" to go on).
using SymbolPage = records::PageOf<records::GetSpotSymbolResult>::type;
awaitable<Expected<SymbolPage>> get_symbol_info(const kit::Endpoint& endpoint, std::optional<ent::CurrencyPair> pair,
                                                std::optional<ent::Params> extra);

// The record of a twin: identifier, endpoint and the spot instrument list (the twins of one
// environment share its cache entry).
awaitable<Expected<Record>> build(const Rules& twin, qz_exchanges::client::config::RestConfigCachedWithAPI config,
                                  Environment environment);

class Client : public market::PairMarket<records::GetSpotSymbolData> {
 public:
  Client(const Rules& twin, Record record) : PairMarket(std::move(record)), twin_(&twin) {}

  // Spot accounts hold no positions: "Rest API does not support get open positions!".
  awaitable<Expected<std::vector<ent::UnifiedPosition>>> get_open_positions(std::optional<ent::CurrencyPair> pair,
                                                                            std::optional<ent::Params> extra) const;
  // A market buy states its size in the quote coin (quantity × price, within the amount
  // bounds); every other order in the base coin (within the quantity bounds). An order outside
  // its bounds is refused before anything is sent.
  awaitable<Expected<ent::UnifiedOrder<records::CreateOrderResult>>> place_order(ent::OrderRequest order) const;
  // Cancels the order, then places the new one ("new_client_order_id" and, optionally,
  // "order_type" from the extra parameters). The new order is checked before the cancellation,
  // and placed only once the cancellation's reply names the old order (else nothing is placed:
  // an unknown outcome); when the venue refuses it after the cancellation, the error says the
  // order was cancelled and not replaced.
  awaitable<Expected<ent::UnifiedOrder<records::CreateOrderResult>>> replace_order(ent::ReplaceOrderRequest request) const;
  awaitable<Expected<ent::UnifiedOrder<records::CancelOrderResult>>> cancel_order(ent::CancelOrderRequest request) const;

 protected:
  awaitable<Expected<ent::UnifiedOrderBook>> order_book(ent::CurrencyPair pair) const;
  awaitable<Expected<std::vector<ent::UnifiedSpotMarginInfo>>> collateral(std::vector<std::string> assets) const;

 private:
  // A checked placement, ready to send.
  struct Placement {
    kit::Body body;
    std::optional<kit::ExtraHeaders> headers;
  };
  // On the instruments of the listing, read again where it lacks the order's symbol.
  awaitable<Expected<Placement>> prepare(const ent::OrderRequest& order, std::string_view operation) const;
  awaitable<Expected<ent::UnifiedOrder<records::CreateOrderResult>>> send(Placement placement,
                                                                       const ent::OrderRequest& order) const;

  const Rules* twin_;
};

}  // namespace qz_exchanges::bybit::spot::twin
