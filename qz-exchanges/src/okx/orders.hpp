// The request pieces every OKX market client builds alike, all checked before anything is
// sent: the instrument an order names, the order-id member, the cancellation object, the
// stop-loss/take-profit members, and the open-orders and balance queries.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qz-core/src/client/rest/request.hpp"
#include "qz-core/src/domain/exchanges/entities/order.hpp"
#include "qz-core/src/utils/error.hpp"
#include "qz-exchanges/src/okx/records.hpp"

namespace qz_exchanges::okx::orders {

namespace ent = qz_core::domain::exchanges::entities;
namespace json = qz_core::utils::json;
using qz_core::utils::Expected;
// An object of a request body, and a query (both written in key order by the kit).
using Body = qz_core::client::rest::request::Body;
using Query = qz_core::client::rest::request::Query;

json::Value text(std::string s);

// The instrument under `instrument_id`, or "This currency pair is invalid: <pair debug>" (the
// pair the caller named).
Expected<const records::SymbolInfoResult*> instrument(const records::Instruments& instruments,
                                                     const std::string& instrument_id, const ent::CurrencyPair& pair);

// "ordId" for an exchange order id, "clOrdId" for a client order id.
void put_order_id(Body& body, const ent::OrderId& id);

// One cancellation object: the order id and "instId".
Body cancel_body(const std::string& instrument_id, const ent::OrderId& id);

// The stop-loss ("stopLossPrice": "slTriggerPx" and "slOrdPx") or take-profit
// ("takeProfitPrice": "tpTriggerPx" and "tpOrdPx") members of an extra parameter, the value
// sent as given. With `checked`, the value must read as a finite number on the right side of
// the order's price (a stop-loss strictly: below a buy, above a sell; a take-profit or equal),
// else "The sl price is invalid: \"<value>\"" / "The tp price is invalid: ...".
Expected<void> put_trigger(Body& body, std::string_view key, const std::string& value, ent::OrderSide side,
                           double price, bool checked);

// An extra parameter of a placement that a market sends, under the body key `sent_as`.
struct PassedExtra {
  std::string_view key;
  std::string_view sent_as;
};

// The extra parameters of a placement: those the market passes (`passed`), the trigger types
// ("stopLossTriggerType" as "slTriggerPxType", "takeProfitTriggerType" as "tpTriggerPxType")
// and the stop-loss and take-profit prices (put_trigger, checked against `price` when
// `check_triggers`). A later key replaces what an earlier member set; other keys are not sent.
Expected<void> put_extras(Body& body, const ent::OrderRequest& order, std::span<const PassedExtra> passed, double price,
                          bool check_triggers);

// The open-orders query: "instId" when given, "instType", and the accepted extras ("uly",
// "instFamily", "ordType", "state", "after", "before" as given; "limit" as given once it reads
// as 1 to 100). Other extras are not sent.
Expected<Query> open_orders_query(std::string_view inst_type, const std::optional<std::string>& instrument_id,
                                  const std::optional<ent::Params>& params);
// The balance query: "ccy" = the coins joined by "," when a list is given.
Query balance_query(const std::optional<std::vector<std::string>>& coins);

}  // namespace qz_exchanges::okx::orders
