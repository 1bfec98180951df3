// What every Binance REST client holds and does the same way: its transport with a public and
// a signed endpoint on its family's host, its identity, its exchange information loaded once
// (shared cache or venue), and the public and signed calls.
//
// A signed call puts "timestamp" into its query, sends it percent-encoded with "signature"
// last (the signer signs exactly that text), and asks for the "X-MBX-APIKEY" header; a public
// call carries neither key nor signature. A query key or value with a control character is
// refused before anything is sent.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "qz-core/src/client/rest/instruments.hpp"
#include "qz-core/src/client/rest/request.hpp"
#include "qz-core/src/domain/exchanges/entities/market.hpp"
#include "qz-core/src/domain/exchanges/entities/mod.hpp"
#include "qz-core/src/domain/exchanges/entities/order.hpp"
#include "qz-core/src/utils/error.hpp"
#include "qz-exchanges/src/binance/headers_builder.hpp"
#include "qz-exchanges/src/binance/mod.hpp"
#include "qz-exchanges/src/client/config.hpp"

namespace qz_exchanges::binance::rest {

namespace ent = qz_core::domain::exchanges::entities;
namespace kit = qz_core::client::rest::request;
using boost::asio::awaitable;
using kit::Query;
using qz_core::client::rest::common::HTTPMethod;
using qz_core::client::rest::common::RestResponse;
using qz_core::utils::Expected;

// The fixed traits of one Binance market.
struct Market {
  API api;
  ent::Exchange exchange;
  std::string_view log_target;          // "qz_exchanges::binance::spot::rest::client"
  std::string_view exchange_info_path;  // "/api/v3/exchangeInfo"
};

// Signs the query of a private call: appends "signature", the hex HMAC-SHA256 of the encoded
// query text before it.
class QuerySignerBinance final : public kit::QuerySigner {
 public:
  explicit QuerySignerBinance(std::string_view secret) : key_(secret) {}
  void sign(qz_core::client::uri_builder::UriBuilder& query) const override;
  std::string debug() const override { return key_.debug(); }

 private:
  qz_core::client::rest::signing::HmacKey key_;
};

struct Connection {
  Market market;
  kit::Endpoint endpoint;         // public calls
  kit::Endpoint signed_endpoint;  // private calls: the same transport and host, with the signer
  std::string client_id;

  const std::string& host() const { return endpoint.host; }
  // rest_client: .., base_url: "..", client_id: "..", rkey: Key { algorithm: SHA256 }
  std::string debug() const;
};

// The transport, host and identity of a market's client: the configuration's client id or the
// family's text, the receive window (5000 by default, stored by the headers builder only).
// Demo has no Binance host: refused before anything else.
Expected<Connection> connect(const Market& market, qz_exchanges::client::config::RestConfigCachedWithAPI& config,
                             Environment environment);

// One call. `signed_call` adds "timestamp", the signature and the key header.
struct Call {
  HTTPMethod method = HTTPMethod::GET;
  std::string_view path{};
  Query query{};
  std::string description{};
  std::string_view operation{};
  bool signed_call = true;
};

awaitable<Expected<RestResponse>> send(const Connection& connection, Call call);

template <class R>
awaitable<Expected<R>> fetch(const Connection& connection, Call call, std::string_view parse_prefix) {
  auto r = co_await send(connection, std::move(call));
  if (!r) co_return std::unexpected(std::move(r.error()));
  co_return kit::read_reply<R>(*r, parse_prefix);
}

// The market's exchange information: the text cached under the family's key, or the unsigned
// GET of the market's path ("Get Exchange Info", "get_symbol_info"), whose record is stored.
template <class Info>
awaitable<Expected<Info>> load_exchange_info(const Connection& connection, const qz_core::cache::SharedTextCache& cache,
                                             Environment environment) {
  auto key = get_cache_key(connection.market.api, environment, EndpointKind::Rest, "symbol_info");
  if (!key) co_return std::unexpected(std::move(key.error()));
  qz_core::client::rest::instruments::FetchList<Info> fetch_info = [&connection]() -> awaitable<Expected<Info>> {
    Call call{.path = connection.market.exchange_info_path,
              .description = "Get Exchange Info",
              .operation = "get_symbol_info",
              .signed_call = false};
    co_return co_await fetch<Info>(connection, std::move(call), "Unable to parse symbol info: ");
  };
  co_return co_await qz_core::client::rest::instruments::load<Info>(cache, *key, std::move(fetch_info),
                                                                   connection.market.log_target);
}

// ---- Operations every Binance market answers alike -----------------------------------------

// The unified symbol information: all of it, or the one entry of a pair ("Unable to find symbol
// info for <BASEQUOTE>").
Expected<ent::SymbolInfoMap> symbol_info(const ent::SymbolInfoMap& all, const std::optional<ent::CurrencyPair>& pair);

// The public depth snapshot of a pair at `path` ("limit" from the extra parameters, unchecked,
// else the largest depth the market allows), as a unified book; the book takes the requested
// pair's symbol ("Symbol not found" when the client does not know it).
awaitable<Expected<ent::UnifiedOrderBook>> order_book(const Connection& connection, std::string_view path,
                                                      ent::CurrencyPair pair, std::optional<ent::Params> extra,
                                                      const ent::SymbolInfoMap& symbols);

// The price a market order of `side` would meet first: the best ask to buy, the best bid to
// sell, from the depth snapshot at `path`. None (with the reason logged) when the book cannot
// be read or is empty on that side.
awaitable<std::optional<double>> reference_price(const Connection& connection, std::string_view path,
                                                 ent::CurrencyPair pair, ent::OrderSide side);

}  // namespace qz_exchanges::binance::rest
