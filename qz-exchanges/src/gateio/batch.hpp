// The unified orders of a Gate.io batch-placement reply, read element by element (futures and
// spot alike): every element is returned in reply order. A refused element keeps its verdict
// (and a WARN) and no exchange order id; a placed element that does not convert keeps its ids
// (and a WARN), so an order the venue placed is never lost from the result.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "qz-core/src/client/rest/batch.hpp"
#include "qz-core/src/client/rest/request.hpp"
#include "qz-core/src/utils/error.hpp"
#include "qz-core/src/utils/json.hpp"
#include "qz-core/src/utils/log.hpp"
#include "qz-exchanges/src/gateio/records.hpp"

namespace qz_exchanges::gateio::batch {

namespace ent = qz_core::domain::exchanges::entities;

// The POST of a placement batch to `path`: one entry per order (`entry(order)`, the order's
// body); the first order it refuses refuses the batch before anything is sent.
template <class Entry>
qz_core::utils::Expected<qz_core::client::rest::request::Call> placement(std::string_view path,
                                                                       const std::vector<ent::OrderRequest>& requests,
                                                                       const Entry& entry) {
  namespace kit = qz_core::client::rest::request;
  namespace json = qz_core::utils::json;
  auto elements = kit::batch_entries(requests, entry);
  if (!elements) return std::unexpected(std::move(elements.error()));
  return kit::post_call(path, json::Value(std::move(*elements)),
                        "Place batch order for " + json::debug::value(requests), "place_batch_order");
}

// `convert(record, request)` gives the unified order of a placed element (`request`: the order
// of the same position, or null); `ids(record)` its exchange and client order ids. The WARNs
// quoting the reply withhold the request's credentials (`withheld`: the reply's).
template <class R, class Convert, class Ids>
std::vector<ent::UnifiedOrder<records::BatchEntry<R>>> placed(std::vector<records::BatchEntry<R>> reply,
                                                              const std::vector<ent::OrderRequest>& requests,
                                                              ent::Exchange exchange, std::string_view log_target,
                                                              const qz_core::utils::withheld::Withheld& withheld,
                                                              Convert convert, Ids ids) {
  std::vector<ent::UnifiedOrder<records::BatchEntry<R>>> out;
  out.reserve(reply.size());
  for (std::size_t i = 0; i < reply.size(); ++i) {
    auto& entry = reply[i];
    const ent::OrderRequest* request = i < requests.size() ? &requests[i] : nullptr;
    ent::UnifiedOrder<records::BatchEntry<R>> o;
    o.exchange = exchange;
    if (entry.record) {
      auto converted = convert(*entry.record, request);
      if (converted) {
        static_cast<ent::order::UnifiedOrderBase&>(o) = *converted;
        o.price = converted->price;
        o.quantity = converted->quantity;
        o.is_reduce_only = converted->is_reduce_only;
      } else {
        auto [exchange_id, client_id] = ids(*entry.record);
        QZ_WARN(log_target, "{}",
                withheld.shown(fmt::format("[place_batch_order] entry {} (order {}) was placed but does not "
                                           "convert: {}",
                                           i, exchange_id, converted.error().display())));
        o.exchange_order_id = ent::ExchangeOrderId(std::move(exchange_id));
        o.client_order_id = ent::ClientOrderId(std::move(client_id));
      }
    } else if (request && request->client_order_id) {
      o.client_order_id = *request->client_order_id;
      o.symbol = request->currency_pair.symbol("_");
    }
    o.orig = std::move(entry);
    out.push_back(std::move(o));
  }
  qz_core::client::rest::batch::warn_rejections(log_target, "place_batch_order", out, withheld);
  return out;
}

}  // namespace qz_exchanges::gateio::batch
