// The MEXC venue: its market constant, its descriptor (hosts, signers, error tables, cache
// keys, factory rows) and the calls every MEXC market client makes.
//
// Three kinds: MexcLinear and MexcInverse on the contract interface (one client code base,
// contract/client), MexcSpot on the Binance-shaped spot interface (spot/client).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "qz-core/src/client/rest/request.hpp"
#include "qz-core/src/domain/exchanges/entities/mod.hpp"
#include "qz-core/src/utils/error.hpp"
#include "qz-core/src/utils/json.hpp"
#include "qz-core/src/utils/log.hpp"
#include "qz-exchanges/src/mexc/hosts.hpp"
#include "qz-exchanges/src/mexc/records.hpp"
#include "qz-exchanges/src/venue/descriptor.hpp"

namespace qz_exchanges::mexc::market {

namespace ent = qz_core::domain::exchanges::entities;
namespace kit = qz_core::client::rest::request;
using boost::asio::awaitable;
using qz_core::client::rest::common::HTTPMethod;
using qz_core::client::rest::common::RestResponse;
using qz_core::utils::Expected;

// The fixed traits of one MEXC market client.
struct Market {
  API api;
  ent::Exchange exchange;
  std::string_view log_target;  // "qz_exchanges::mexc::linear::rest::client"
  bool inverse = false;         // unified quantities in contracts (else base currency)

  records::Contracts contracts() const { return {exchange, inverse}; }
};

// The MEXC venue: Mainnet hosts only (Testnet and Demo refused), the contract signer or the
// spot key header with the Binance query signer, the contract or spot error table, cache keys
// naming the listing, environment and host, and the factory rows of its kinds.
extern const qz_exchanges::venue::Descriptor<Market> kMexc;

template <class Row>
using Record = qz_exchanges::venue::Record<Market, Row>;
using Connection = qz_exchanges::venue::Connection<Market>;

// One call. A private call is signed: on the contract interface by the headers of each
// attempt, on the spot interface by "timestamp" and "signature" in its query (and the key
// header). `path` holds any dynamic segment already encoded (encode_path_segment).
struct Call {
  HTTPMethod method = HTTPMethod::GET;
  std::string path{};
  kit::Query query{};
  std::optional<qz_core::utils::json::Value> body{};
  std::string description{};
  std::string_view operation{};
  bool private_call = true;
};

awaitable<Expected<RestResponse>> send(const Connection& connection, Call call);

template <class R>
awaitable<Expected<R>> fetch(const Connection& connection, Call call, std::string_view parse_prefix) {
  auto r = co_await send(connection, std::move(call));
  if (!r) co_return std::unexpected(std::move(r.error()));
  co_return kit::read_reply<R>(*r, parse_prefix);
}

// The converted rows; a row whose conversion fails is left out with a WARN naming `what`, so
// one row never costs the whole list.
template <class Row, class Convert>
auto convert_rows(std::string_view log_target, std::vector<Row> rows, Convert convert, std::string_view what) {
  using Out = typename std::invoke_result_t<Convert, Row&&>::value_type;
  std::vector<Out> out;
  out.reserve(rows.size());
  for (auto& row : rows) {
    const std::string symbol = row.symbol;
    auto converted = convert(std::move(row));
    if (converted) out.push_back(std::move(*converted));
    else QZ_WARN(log_target, "Skipping the {} of {}: {}", what, symbol, converted.error().display());
  }
  return out;
}

// The symbol information: all of it, or the entry of `key` ("Unable to find symbol info for
// <key>").
Expected<ent::SymbolInfoMap> symbol_info(const ent::SymbolInfoMap& all, const std::optional<std::string>& key);

// "limit" of a depth query: the extra parameter as given, else the largest depth of the kind.
Expected<std::string> depth_limit(ent::Exchange exchange, const std::optional<ent::Params>& extra);

}  // namespace qz_exchanges::mexc::market

namespace qz_exchanges::mexc {
std::span<const qz_exchanges::client::rows::Row> factory_rows();
}  // namespace qz_exchanges::mexc
