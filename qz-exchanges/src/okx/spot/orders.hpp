// The two OKX clients of spot instruments, spot (OkxSpot) and margin trading (OkxSpotMargin):
// what differs between them, their placement object and the client both derive from. Both list
// the SPOT instruments under one cache entry and check orders against a list requested again on
// every construction.
//
// |                          | spot (OkxSpot)                      | spot margin (OkxSpotMargin)        |
// |--------------------------|-------------------------------------|------------------------------------|
// | market buy "sz"          | the quantity, "tgtCcy" "base_ccy"   | quantity x price (quote currency)  |
// | "ccy"                    | from the extras only                | quote for a buy, base for a sell   |
// | "quickMgnType"           | extras "auto_borrow"/"auto_repay"   | "auto_borrow"                      |
// | order book               | market/books                        | refused                            |
// | loan quota               | refused                             | public/interest-rate-loan-quota    |
//
// Both send "tdMode" "cross", check the quantity within [minSz, maxLmtSz] and truncate it to the
// decimals of minSz, value a market buy at its price (the best ask when it has none) and refuse
// one worth less than 1, check the client order id, send "px" for limit orders only and pass the
// extras "ccy", "tgtCcy", "banAmend", the trigger types and "stopLossPrice"/"takeProfitPrice".
#pragma once

#include "qz-core/src/domain/exchanges/entities/order.hpp"
#include "qz-core/src/utils/error.hpp"
#include "qz-exchanges/src/okx/market.hpp"

namespace qz_exchanges::okx::spot {

struct Rules {
  market::Market market;
  bool margin;                                  // the spot-margin column of the table above
  std::span<const orders::PassedExtra> extras;  // the extra parameters sent as they are
};

inline constexpr orders::PassedExtra kSpotExtras[] = {{"ccy", "ccy"},
                                                      {"tgtCcy", "tgtCcy"},
                                                      {"banAmend", "banAmend"},
                                                      {"auto_borrow", "quickMgnType"},
                                                      {"auto_repay", "quickMgnType"}};
inline constexpr orders::PassedExtra kSpotMarginExtras[] = {
    {"ccy", "ccy"}, {"tgtCcy", "tgtCcy"}, {"banAmend", "banAmend"}};

inline constexpr std::string_view kNoPositions = "Rest API does not support get open positions!";

inline constexpr Rules kSpotRules{.market = {.api = API::Spot,
                                                 .exchange = ent::Exchange::OkxSpot,
                                                 .log_target = "qz_exchanges::okx::spot::rest::client",
                                                 .second_listing = true,
                                                 .values_market_buys = true,
                                                 .no_positions = kNoPositions},
                                      .margin = false,
                                      .extras = kSpotExtras};

inline constexpr Rules kSpotMarginRules{.market = {.api = API::Spot,
                                                       .exchange = ent::Exchange::OkxSpotMargin,
                                                       .log_target = "qz_exchanges::okx::spotmargin::rest::client",
                                                       .second_listing = true,
                                                       .values_market_buys = true,
                                                       .no_positions = kNoPositions},
                                            .margin = true,
                                            .extras = kSpotMarginExtras};

// One placement object valued at `price` (the order's, or the best ask of a market buy without
// one).
Expected<market::Body> place_body(const Rules& rules, const records::Instruments& instruments,
                                  const ent::OrderRequest& order, double price);

class Client : public market::Client {
 public:
  Client(market::Record record, Rules rules) : market::Client(std::move(record)), rules_(rules) {}

 protected:
  Expected<market::Body> placement(const market::Listed& listed, const ent::OrderRequest& order,
                                   double price) const override {
    return place_body(rules_, listed.rows, order, price);
  }

  Rules rules_;
};

}  // namespace qz_exchanges::okx::spot
