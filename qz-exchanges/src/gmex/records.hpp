// GMEX spot records: the market list, the envelope of order replies and the open orders, with
// their conversions into unified records.
//
// Readers require only what a conversion uses or what identifies a row; a number may come as
// a JSON number or a text (a blank text reads as absent). Ids that come as texts stay texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qz-core/src/domain/exchanges/entities/market.hpp"
#include "qz-core/src/domain/exchanges/entities/mod.hpp"
#include "qz-core/src/domain/exchanges/entities/order.hpp"
#include "qz-core/src/utils/deserializer.hpp"
#include "qz-core/src/utils/error.hpp"
#include "qz-core/src/utils/json.hpp"

namespace qz_exchanges::gmex::records {

namespace json = qz_core::utils::json;
namespace ent = qz_core::domain::exchanges::entities;
using qz_core::utils::Expected;

using IdText = qz_core::utils::deserializer::IdText;        // "7" or 7
using OptIdText = qz_core::utils::deserializer::OptIdText;  // also null: absent

// ---- Market list ---------------------------------------------------------------------------

// One spot market ("pair_name" BTC/USDT). `min_qty` bounds and steps quantities.
struct Market {
  std::string pair_name;
  std::optional<std::string> symbol;
  std::optional<std::uint64_t> pair_id;
  std::uint64_t qty_decimals = 0;
  std::uint64_t price_decimals = 0;
  double min_qty = 0;
  std::optional<double> min_total;
  std::optional<double> last_price;
  double tick_size = 0;
  bool operator==(const Market&) const = default;
  std::string debug() const;
};

// One entry of the list reply's "data" (a coin with its markets).
struct Coin {
  std::optional<std::string> coin_name;
  std::vector<Market> markets;  // "marketInfoList"; an unreadable market is left out with a WARN
};

// GET /api/open/exchange/getMarketList.
struct MarketListReply {
  std::vector<Coin> data;
};

// The market list a client keeps (and the shared cache holds).
struct MarketList {
  std::vector<Market> markets;
  bool operator==(const MarketList&) const = default;
};

// The markets of a list reply: those of its first entry. A reply without an entry is an error.
Expected<MarketList> markets_of(MarketListReply reply);

// base/quote of "pair_name" (split at the first "/"; a name without one is an error), lot and
// tick: quantity precision `qty_decimals`, price precision `price_decimals` (low 8 bits),
// min_qty, tick size, min_amount = last price x min_qty (0 without a last price).
Expected<ent::UnifiedSymbolInfo> into_unified(const Market& market);

// ---- Orders --------------------------------------------------------------------------------

// The envelope of a placement or cancellation reply (its "code" is checked by the error
// handler before it is read). `data` is kept as the venue sent it.
struct OrderReply {
  std::optional<std::int64_t> code;
  std::optional<std::string> message;
  json::Value data;
  bool operator==(const OrderReply&) const = default;
};

// The venue's id of the order a reply's "data" names ("id", "entrust_id" or "OrdId", a text or
// an integer); empty when it names none.
std::string order_id_of(const OrderReply& reply);

// The client order id of the order a reply's "data" names ("COrdId", a text or an integer): none
// where it has none, "" where it is no id (null, an object, ...).
std::optional<std::string> client_order_id_of(const OrderReply& reply);

// A placement: the venue's order id, the client order id the reply names (the documented reply
// carries the order's "COrdId"; where the reply has none, "" for a request that gave its own, so
// the placement is no word on that order, else the one made for it and sent), and the request's
// terms.
ent::UnifiedOrder<OrderReply> into_unified(OrderReply reply, const ent::OrderRequest& order,
                                           const std::string& client_order_id);
// A cancellation: the ids of the order the reply carries ("OrdId", and "COrdId", its client order
// id: none where it is missing; venue::cancelled_ids), and the reply.
ent::UnifiedOrder<OrderReply> into_unified(OrderReply reply, const ent::CancelOrderRequest& request);
// The order's state in a cancellation's reply: closed ("Status" 4) without an error ("ErrTxt"
// "NOERROR") is cancelled; any other state (1 and 2 are the order still working), an error or a
// reply without them leaves the outcome open.
ent::CancelState cancel_state(const OrderReply& reply);

// One open order of GET /api/open/exchange/getCurrentEntrust.
struct OpenOrder {
  std::string id;
  std::optional<std::string> order_no;
  std::string symbol;
  std::uint64_t entrust_type = 0;  // 1 buy, 2 sell
  std::uint64_t type = 0;          // 1 limit, 2 market, 3 and 4 limit; 0: not told
  double entrust_price = 0;
  double amount = 0;
  std::optional<double> traded_amount;
  std::optional<std::uint64_t> status;
  std::optional<std::string> client_order_id;
  bool operator==(const OpenOrder&) const = default;
};

struct OpenOrderPage {
  std::vector<OpenOrder> data;  // an unreadable order is left out with a WARN
  std::optional<std::uint64_t> current_page;
};

struct OpenOrderReply {
  OpenOrderPage data;
};

// "Invalid order side from gmex-wsserver: <n>" for a side code outside the table; a type code
// outside it leaves the order type unknown.
Expected<ent::UnifiedOrder<OpenOrder>> into_unified(const OpenOrder& order);

}  // namespace qz_exchanges::gmex::records

namespace qz_core::utils::json {

namespace gxr = qz_exchanges::gmex::records;
namespace gxd = qz_core::utils::deserializer;

template <>
struct RecordInfo<gxr::Market> {
  using T = gxr::Market;
  static constexpr std::string_view type_name = "SymbolInfoResult";
  static constexpr auto fields = std::make_tuple(
      field("pair_name", &T::pair_name), field("symbol", &T::symbol),
      field<gxd::StringOrU64Opt>("pair_id", &T::pair_id), field<gxd::StringOrU64>("qty_decimals", &T::qty_decimals),
      field<gxd::StringOrU64>("price_decimals", &T::price_decimals), field<gxd::StringOrFloat>("min_qty", &T::min_qty),
      field<gxd::StringOrFloatOpt>("min_total", &T::min_total),
      field<gxd::StringOrFloatOpt>("lastPrice", &T::last_price), field<gxd::StringOrFloat>("tickSize", &T::tick_size));
};

template <>
struct RecordInfo<gxr::Coin> {
  using T = gxr::Coin;
  static constexpr std::string_view type_name = "SymbolInfoData";
  static constexpr auto fields = std::make_tuple(
      field("coin_name", &T::coin_name), field<SkipUnreadableRows<gxr::Market>>("marketInfoList", &T::markets));
};

template <>
struct RecordInfo<gxr::MarketListReply> {
  using T = gxr::MarketListReply;
  static constexpr std::string_view type_name = "SymbolInfoResponse";
  static constexpr auto fields = std::make_tuple(field("data", &T::data));
};

template <>
struct RecordInfo<gxr::MarketList> {
  using T = gxr::MarketList;
  static constexpr std::string_view type_name = "MarketList";
  static constexpr auto fields = std::make_tuple(field<SkipUnreadableRows<gxr::Market>>("markets", &T::markets));
};

template <>
struct RecordInfo<gxr::OrderReply> {
  using T = gxr::OrderReply;
  static constexpr std::string_view type_name = "OrderReply";
  static constexpr auto fields = std::make_tuple(field("code", &T::code), field("message", &T::message),
                                                 field("data", &T::data, Opt::Default));
};

template <>
struct RecordInfo<gxr::OpenOrder> {
  using T = gxr::OpenOrder;
  static constexpr std::string_view type_name = "OpenOrderDataResult";
  static constexpr auto fields = std::make_tuple(
      field<gxr::IdText>("id", &T::id, Opt::Key), field<gxr::OptIdText>("order_no", &T::order_no),
      field("symbol", &T::symbol, Opt::Key), field<gxd::StringOrU64>("entrust_type", &T::entrust_type, Opt::Key),
      field<gxd::StringOrU64>("type", &T::type), field<gxd::StringOrFloat>("entrust_price", &T::entrust_price),
      field<gxd::StringOrFloat>("amount", &T::amount, Opt::Key),
      field<gxd::StringOrFloatOpt>("traded_amount", &T::traded_amount),
      field<gxd::StringOrU64Opt>("status", &T::status), field<gxr::OptIdText>("client_order_id", &T::client_order_id));
};

template <>
struct RecordInfo<gxr::OpenOrderPage> {
  using T = gxr::OpenOrderPage;
  static constexpr std::string_view type_name = "OpenOrderData";
  static constexpr auto fields =
      std::make_tuple(field<SkipUnreadableRows<gxr::OpenOrder>>("data", &T::data),
                      field<gxd::StringOrU64Opt>("current_page", &T::current_page));
};

template <>
struct RecordInfo<gxr::OpenOrderReply> {
  using T = gxr::OpenOrderReply;
  static constexpr std::string_view type_name = "OpenOrderResult";
  static constexpr auto fields = std::make_tuple(field("data", &T::data));
};

}  // namespace qz_core::utils::json
