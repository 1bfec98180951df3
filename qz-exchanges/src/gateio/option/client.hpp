// The Gate.io options REST client (GateIoOption): the contracts of the BTC_USDT and ETH_USDT
// underlyings (an underlying whose list fails is left out with a WARN while the other lists
// contracts), orders by contract name (place, cancel, cancel all, open orders), positions, the
// cross-margin balances (spot host, reported as GateIoSpot) and the symbol lookup by pair and
// option extras. The contracts of every underlying (one download without an underlying) serve
// the position stream.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qz-core/src/domain/exchanges/rest_caller.hpp"
#include "qz-exchanges/src/gateio/market.hpp"
#include "qz-exchanges/src/gateio/option/orders.hpp"
#include "qz-exchanges/src/venue/operations.hpp"

namespace qz_exchanges::gateio::option::client {

namespace gr = gateio::records;
using market::Environment;

inline constexpr market::Market kOption{.api = gateio::API::Option,
                                        .exchange = ent::Exchange::GateIoOption,
                                        .log_target = "qz_exchanges::gateio::option::rest::client"};

// The options' own contract records of one download of the whole list (GET /options/contracts
// with no underlying: every underlying Gate.io lists), by name; a contract that does not read is
// left out with a WARN.
awaitable<Expected<orders::Contracts>> native_contracts(const market::Connection& connection);
// Their unified map, under the contract names (a contract that does not convert is left out with
// a WARN).
ent::SymbolInfoMap unified_contracts(const orders::Contracts& contracts);

class Client final : public venue::Held<market::Record<records::Contract>> {
 public:
  // "GateIoOption does not support replace_order" / "... get_order_book_snapshot"; the other
  // operations it lacks have yet to be implemented.
  static constexpr std::array kUnsupported{qz_core::domain::exchanges::rest_caller::Operation::ReplaceOrder,
                                           qz_core::domain::exchanges::rest_caller::Operation::GetOrderBookSnapshot};

  Client(market::Record<records::Contract> record, kit::Endpoint spot)
      : Held(std::move(record)), spot_endpoint_(std::move(spot)) {}
  static venue::operation::Create<Client> create;

  QZ_VENUE_ORDER_OPERATIONS(gr::CreateOrderResult, gr::CancelOrderResult, gr::GetOrderResult);
  QZ_VENUE_ACCOUNT_OPERATIONS;
  venue::operation::SymbolInfo get_symbol_info;
  // The contracts of every underlying, as Gate.io lists them (native_contracts).
  awaitable<Expected<orders::Contracts>> get_native_symbol_info() const;

  std::uint64_t user_id() const { return market::kUserId; }
  // "Client { rest_client: .., ..., unified_symbol_info: {..}, user_id: 10000001 }"
  std::string debug() const;

 private:
  kit::Endpoint spot_endpoint_;
};

}  // namespace qz_exchanges::gateio::option::client
