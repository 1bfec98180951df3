// What every Bitmart market client (linear and inverse futures, spot) holds and does alike: its
// market constant, the one venue descriptor with the factory rows, the record a built client
// holds and its construction, and the calls in their three kinds: public, keyed (the key
// header) and signed (key, timestamp and the memo signature). A signed call of a client whose
// credentials carry no memo is refused before anything is sent.
//
// Every reply comes in Bitmart's envelope; the transport has refused every code but 1000
// (error.hpp), so a call reads the envelope's data.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qz-core/src/domain/exchanges/entities/order.hpp"
#include "qz-exchanges/src/bitmart/error.hpp"
#include "qz-exchanges/src/bitmart/hosts.hpp"
#include "qz-exchanges/src/bitmart/records.hpp"
#include "qz-exchanges/src/venue/confirm.hpp"
#include "qz-exchanges/src/venue/convert.hpp"
#include "qz-exchanges/src/venue/descriptor.hpp"

namespace qz_exchanges::bitmart::market {

// One Bitmart market: one constant per kind (its client's header holds it).
using Market = qz_exchanges::venue::ApiMarket<API>;

// The receive window of the signer when the configuration gives none (milliseconds; kept, not
// sent).
inline constexpr std::uint64_t kRecvWindow = 5000;

// The Bitmart venue: the spot and futures REST hosts (Mainnet only), the key / memo signer, the
// envelope's code check, cache keys naming the listing and the environment, and the factory
// rows of its four kinds (BitmartSpotMargin: "This exchange is has no support yet").
QZ_VENUE_MARKET(kBitmart);

// How a call is authenticated.
enum class Access : std::uint8_t { Public, Keyed, Signed };

// "Unable to sign [place_order] for BitmartLinear: the credentials carry no API memo (the
// \"api_memo\" of a Bitmart key)".
std::string no_memo_text(ent::Exchange exchange, std::string_view operation);

// Sends the call with its access (a signed call without a memo is refused, nothing is sent).
awaitable<Expected<RestResponse>> send(const Connection& connection, bool has_memo, kit::Call call, Access access);

// send, then the envelope's data read as T (by D); a reply that does not read is a ParsingError
// "<prefix><reader error>".
template <class T, class D = json::Codec<T>>
awaitable<Expected<T>> fetch_data(const Connection& connection, bool has_memo, kit::Call call, Access access,
                                  std::string_view prefix) {
  auto sending = send(connection, has_memo, std::move(call), access);
  auto sent = co_await std::move(sending);
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  auto reply = kit::read_reply<records::Response<T, D>>(*sent, prefix);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return std::move(reply->data);
}

// The unified records of a reply's rows, in reply order: a row that does not convert is left
// out with a WARN naming the operation, the row's symbol and the reason (none of `withheld`, the
// client's credentials, shown).
template <class Out, class Row, class Convert>
std::vector<Out> convert_rows(std::vector<Row>&& rows, Convert convert, std::string_view log_target,
                              std::string_view operation, const qz_core::utils::withheld::Withheld& withheld) {
  return qz_exchanges::venue::convert_rows<Out>(
      std::move(rows), [](const Row& row) { return row.symbol; }, std::move(convert),
      [&](const std::string& symbol, const qz_core::utils::Error& e) {
        QZ_WARN(log_target, "[{}] Left out a row of {}: {}", operation, withheld.shown(symbol),
                withheld.shown(e.display()));
      });
}

// A market client's base: identity, the record, whether its credentials carry a memo, the
// symbol information and the calls.
template <class Row>
class Client : public qz_exchanges::venue::Held<Record<Row>> {
 public:
  Client(Record<Row> record, bool has_memo) : qz_exchanges::venue::Held<Record<Row>>(std::move(record)), has_memo_(has_memo) {}

  // From the listing, under the kind's symbol text of the pair (read again where its rows lack it).
  awaitable<Expected<ent::SymbolInfoMap>> get_symbol_info(std::optional<ent::CurrencyPair> pair,
                                                          std::optional<ent::Params> /*extra*/) const {
    const auto& listing = this->record_.listing;
    if (!pair) co_return *listing.symbols();
    const std::string symbol = pair->symbol_by_exchange(this->exchange());
    auto reading = listing.again(listing.lacking_keys({symbol}), "get_symbol_info", qz_exchanges::venue::Named::Request,
                                 qz_exchanges::venue::Recall::Fresh);
    auto listed = co_await std::move(reading);
    if (!listed) co_return std::unexpected(std::move(listed.error()));
    co_return qz_exchanges::venue::lookup_symbol_info((*listed)->unified, symbol);
  }

 protected:
  // The symbol information of a venue symbol a call names: the listing read again where its rows
  // lack it ("Unable to find symbol info for <symbol>" where the venue still does not list it, or
  // lists it for the other futures market).
  awaitable<Expected<ent::UnifiedSymbolInfo>> info_of(std::string symbol, std::string_view operation) const {
    const auto& listing = this->record_.listing;
    auto reading = listing.again(listing.lacking_keys({symbol}), operation);
    auto listed = co_await std::move(reading);
    if (!listed) co_return std::unexpected(std::move(listed.error()));
    auto info = qz_exchanges::venue::find_symbol_info((*listed)->unified, symbol);
    if (!info) co_return std::unexpected(std::move(info.error()));
    co_return **info;
  }
  awaitable<Expected<RestResponse>> send_call(kit::Call call, Access access) const {
    return send(this->record_, has_memo_, std::move(call), access);
  }
  // A call whose reply says no more than success: done on the envelope's success code only (a
  // refusal is the error handler's; any other reply is an unknown outcome).
  awaitable<Expected<void>> confirm_call(kit::Call call, Access access) const {
    namespace venue = qz_exchanges::venue;
    const std::string_view operation = call.operation;
    return venue::confirmed(send_call(std::move(call), access), venue::SuccessReply::code_of("code", error::kSuccess),
                            operation);
  }
  template <class T, class D = json::Codec<T>>
  awaitable<Expected<T>> fetch(kit::Call call, Access access, std::string_view prefix) const {
    return fetch_data<T, D>(this->record_, has_memo_, std::move(call), access, prefix);
  }

  bool has_memo_ = false;
};

// Builds a client C of a market whose list is `List` (a Response with data.symbols): connect
// (the memo noted before the configuration goes), the list from the shared cache or the venue,
// its unified conversion, the rows by symbol.
template <class C, class List>
awaitable<Expected<C>> create(const Market& market, qz_exchanges::client::config::RestConfigCachedWithAPI config,
                              Environment environment, qz_exchanges::venue::FetchList<Market, List> fetch,
                              qz_exchanges::venue::UnifyList<Market, List> unify) {
  const bool has_memo = !config.api_passphrase.empty();
  auto loading = qz_exchanges::venue::load<List>(kBitmart, market, std::move(config), environment, fetch, unify);
  auto loaded = co_await std::move(loading);
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  using Row = typename decltype(loaded->list.data.symbols)::value_type;
  auto record = qz_exchanges::venue::record_of(
      std::move(*loaded), [](List& list) -> std::vector<Row>& { return list.data.symbols; },
      +[](const Row& row) { return row.symbol; });
  co_return C(std::move(record), has_memo);
}

}  // namespace qz_exchanges::bitmart::market
