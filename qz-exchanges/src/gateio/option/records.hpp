// The Gate.io options records: the contract list (GET /options/contracts, per underlying) and
// the position (GET /options/positions), declared once, and their conversions. Order replies
// are Gate.io's futures order object (records::Order), converted by records::order_of with the
// contract's multiplier.
//
// What Gate.io sends: the documented contract has no best bid/ask, fee-rate or position-limit
// fields, and times may come as floats; numbers come as numbers or texts. A reader requires only
// what its conversion uses or what identifies the row.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "qz-core/src/domain/exchanges/entities/market.hpp"
#include "qz-core/src/domain/exchanges/entities/position.hpp"
#include "qz-exchanges/src/gateio/records.hpp"

namespace qz_exchanges::gateio::option::records {

namespace ent = qz_core::domain::exchanges::entities;
namespace json = qz_core::utils::json;
using ent::Exchange;
using qz_core::utils::Expected;

// One option contract: BTC_USDT-20211130-65000-C.
struct Contract {
  std::string name;
  std::string underlying;  // BTC_USDT
  bool is_call = false;
  double strike_price = 0;
  double multiplier = 0;  // underlying units per contract
  double order_price_round = 0;
  std::uint64_t order_size_min = 0;  // contracts
  std::uint64_t order_size_max = 0;  // contracts
  double expiration_time = 0;        // Unix seconds
  std::optional<std::string> tag;
  std::optional<double> mark_price;
  std::optional<double> create_time;
};

// The unified symbol information (kept under the contract name): the underlying's pair,
// precisions of the multiplier and the price step, the option (call or put, strike, settled in
// USDT, delivered at expiration), quantities in underlying units (contracts x multiplier),
// amounts in contracts, the multiplier. An underlying without "_", a multiplier of 0 or less, or
// an expiration out of range fails.
Expected<ent::UnifiedSymbolInfo> into_unified(const Contract& c, Exchange exchange);

// The order that would close a position.
struct CloseOrder {
  std::optional<std::uint64_t> id;
  std::optional<double> price;
  std::optional<bool> is_liq;
};

// One position of GET /options/positions: its sixteen fields. The contract and the size are the
// row; the rest is kept as the venue reports it, the implied volatility, the underlying's price,
// the orders pending and the greeks read leniently (missing, null or not a number: none), so that
// none of them ever leaves a position out.
struct Position {
  std::string contract;
  double size = 0;  // signed contracts
  std::optional<std::string> underlying;
  std::optional<double> entry_price;
  std::optional<double> realised_pnl;
  std::optional<double> unrealised_pnl;
  std::optional<double> mark_price;
  std::optional<double> mark_iv;
  std::optional<double> underlying_price;
  std::optional<std::uint64_t> pending_orders;
  std::optional<double> delta;
  std::optional<double> gamma;
  std::optional<double> vega;
  std::optional<double> theta;
  std::optional<CloseOrder> close_order;
  std::optional<std::uint64_t> user;
};

// The unified position: the contract's pair (BTC and "USDT-20211216-5000-P", so that its symbol
// is the contract name), quantity |size| x the multiplier of `symbols`' entry ("Cannot find
// symbol info for <contract> in exchange gate_io_option" without one), value = quantity x entry
// price, one-way long at size 0 or more, else short, the close order's price as liquidation
// price (0 without one), leverage 1.
Expected<ent::UnifiedPosition> into_unified(const Position& p, const ent::SymbolInfoMap& symbols, Exchange exchange);

}  // namespace qz_exchanges::gateio::option::records

namespace qz_core::utils::json {

namespace gop = qz_exchanges::gateio::option::records;

template <>
struct RecordInfo<gop::Contract> {
  using R = gop::Contract;
  static constexpr std::string_view type_name = "SymbolInfoResult";
  static constexpr auto fields = std::make_tuple(
      field("name", &R::name), field("underlying", &R::underlying), field("is_call", &R::is_call),
      field<gio::Number>("strike_price", &R::strike_price), field<gio::Number>("multiplier", &R::multiplier),
      field<gio::Number>("order_price_round", &R::order_price_round),
      field<gio::Count>("order_size_min", &R::order_size_min), field<gio::Count>("order_size_max", &R::order_size_max),
      field<gio::Number>("expiration_time", &R::expiration_time), field("tag", &R::tag),
      field<gio::OptNumber>("mark_price", &R::mark_price), field<gio::OptNumber>("create_time", &R::create_time));
};

template <>
struct RecordInfo<gop::CloseOrder> {
  using R = gop::CloseOrder;
  static constexpr std::string_view type_name = "PositionCloseOrder";
  static constexpr auto fields = std::make_tuple(field<gio::OptCount>("id", &R::id),
                                                 field<gio::OptNumber>("price", &R::price), field("is_liq", &R::is_liq));
};

template <>
struct RecordInfo<gop::Position> {
  using R = gop::Position;
  // A value that describes the position without being it: what does not read is none.
  using Lenient = qz_core::utils::deserializer::OrNone<gio::Number>;
  using LenientCount = qz_core::utils::deserializer::OrNone<gio::Count>;
  static constexpr std::string_view type_name = "Position";
  static constexpr auto fields = std::make_tuple(
      field("contract", &R::contract), field<gio::Number>("size", &R::size), field("underlying", &R::underlying),
      field<gio::OptNumber>("entry_price", &R::entry_price), field<gio::OptNumber>("realised_pnl", &R::realised_pnl),
      field<gio::OptNumber>("unrealised_pnl", &R::unrealised_pnl), field<gio::OptNumber>("mark_price", &R::mark_price),
      field<Lenient>("mark_iv", &R::mark_iv), field<Lenient>("underlying_price", &R::underlying_price),
      field<LenientCount>("pending_orders", &R::pending_orders), field<Lenient>("delta", &R::delta),
      field<Lenient>("gamma", &R::gamma), field<Lenient>("vega", &R::vega), field<Lenient>("theta", &R::theta),
      field("close_order", &R::close_order), field<gio::OptCount>("user", &R::user));
};

}  // namespace qz_core::utils::json
