// A market client's instrument list as the client reads it now, and read again where a reply
// row or a call names a symbol it lacks (a symbol the venue listed since the client was built):
//
//   auto symbols = co_await record_.listing.symbols_for(record_.listing.lacking_named(rows, &Row::symbol),
//                                                       "get_open_positions");
//   if (!symbols) co_return std::unexpected(std::move(symbols.error()));
//   ... convert the rows with **symbols; a row of a symbol still missing is left out with a WARN ...
//
// One read serves every call waiting at that moment: a call that finds a read under way waits
// for it (whatever it looks for), so fifty calls naming a new symbol make one download. What
// that read brings replaces the client's list for every later call (the download stores it in
// the shared symbol-information cache too, as the construction did). A read, fresh or failed,
// answers every call that comes within `kFresh` (a second) of its end, whatever it names: the
// replies of a burst arriving after a read failed get its failure, and placements one after
// another naming new symbols cost one download a second at most. A symbol a read was asked for
// is not read again for `kAnswered` (10 s) after that read: a call naming a symbol the venue
// still does not list costs one download per ten seconds at most, whatever the number of calls
// (it finds the symbol missing, and leaves its row out or refuses the order); a symbol's
// information asked by itself (`lookup`, `Recall::Fresh`: the order stream looking up a pushed
// order's symbol) is read again once the last read is a second old, and its read leaves nothing
// for the others to recall. A read that fails answers nothing after its second: the next call
// naming the symbol reads again.
//
// The read runs on the shared runtime, apart from its callers: a caller cancelled while it waits
// leaves the read to the others; the read ends with the last copy of the listing.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "qz-core/src/domain/exchanges/entities/currency_pair.hpp"
#include "qz-core/src/domain/exchanges/entities/market.hpp"
#include "qz-core/src/domain/exchanges/entities/mod.hpp"
#include "qz-core/src/utils/error.hpp"
#include "qz-core/src/utils/withheld.hpp"

namespace qz_exchanges::venue {

// The unified records of one reading of a market's instrument list.
struct ListedInfo {
  qz_core::domain::exchanges::entities::SymbolInfoMap unified;
};

// One reading of a market's instrument list: the unified records and the venue's rows under the
// market's key of a row.
template <class Row>
struct Listed : ListedInfo {
  std::unordered_map<std::string, Row> rows;
};

// What answers a call, besides a read under way or one that ended within `listing::kFresh`.
enum class Recall : std::uint8_t {
  Names,  // a read asked for each of its names within `listing::kAnswered` (not listed then)
  Fresh,  // nothing else: a symbol's information asked by itself; its read is not recalled
};

// What names the symbols a read is made for, in the failure of that read.
enum class Named : std::uint8_t {
  // "[<operation>] the venue's reply names <symbol>, which the instrument list lacks and could
  // not be read again (<why>)", of the read's kind (Unknown where it has none)
  Reply,
  Request,  // "[<operation>] the request names <symbol>, ..."
  Raw,      // the read's own failure, for the caller to word
};

namespace listing {

using Clock = std::chrono::steady_clock;

// How long a read answers for the symbols it was asked for.
inline constexpr Clock::duration kAnswered = std::chrono::seconds(10);
// How long a read, fresh or failed, answers every call after its end.
inline constexpr Clock::duration kFresh = std::chrono::seconds(1);

// The shared state of a listing and its reads, whatever the row type (compiled once).
class Shelf {
 public:
  using Reading = std::shared_ptr<const ListedInfo>;
  using Read = std::function<boost::asio::awaitable<qz_core::utils::Expected<Reading>>()>;

  // `read` downloads the list again (none: the list is never read again); `log_target` heads the
  // INFO line of a read, which names the symbols asked without `withheld` (the client's
  // credentials, which a reply naming a symbol may quote).
  Shelf(Reading first, Read read, std::string log_target, Clock::duration answered, Clock::duration fresh,
        qz_core::utils::withheld::Withheld withheld = {});
  // Ends a read under way (its callers get its failure).
  ~Shelf();
  Shelf(const Shelf&) = delete;
  Shelf& operator=(const Shelf&) = delete;

  Reading now() const;
  // Completes once a read made for `names` (or shared with the calls before) has ended: at once
  // when `names` is empty, when a read ended within `fresh`, or (`Recall::Names`) when each of
  // them was asked of a read lately; with the read's failure, worded as `named` says for the
  // first of `names` under `operation`.
  boost::asio::awaitable<qz_core::utils::Expected<void>> again(std::vector<std::string> names,
                                                               std::string_view operation, Named named,
                                                               Recall recall = Recall::Names) const;
  // How many reads were started.
  std::size_t reads() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace listing

// The unified side of a market's listing: what converting the rows of a reply, or answering
// for a symbol's information, reads (compiled once, whatever the venue's rows).
class SymbolListing {
 public:
  using Symbols = std::shared_ptr<const qz_core::domain::exchanges::entities::SymbolInfoMap>;

  // The unified map every call starts from.
  Symbols symbols() const;
  // The names among `names` that the unified map now lacks (each once, in order; "" names none).
  std::vector<std::string> lacking(std::vector<std::string> names) const;
  // The names the rows of a reply give (`name(row)`: a text, or a pointer to one, null where the
  // row names none) that the unified map now lacks.
  template <class Rows, class Name>
  std::vector<std::string> lacking_named(const Rows& rows, Name name) const {
    return lacking(names_of(rows, name));
  }
  // The unified map now when `names` is empty; else the one a read made for `names` brings (once
  // for every call waiting; not again for a name asked of a read lately), or that read's failure,
  // worded as `named` says.
  boost::asio::awaitable<qz_core::utils::Expected<Symbols>> symbols_for(std::vector<std::string> names,
                                                                        std::string_view operation,
                                                                        Named named = Named::Reply,
                                                                        Recall recall = Recall::Names) const;
  // The whole map without a key, else the one entry under `key` (the list read again where it
  // lacks it, `Recall::Fresh`; still missing: "Unable to find symbol info for <key>"), as
  // `get_symbol_info` gives.
  boost::asio::awaitable<qz_core::utils::Expected<qz_core::domain::exchanges::entities::SymbolInfoMap>> lookup(
      std::optional<std::string> key) const;
  // The same for the pair's symbol on `exchange`'s wire.
  boost::asio::awaitable<qz_core::utils::Expected<qz_core::domain::exchanges::entities::SymbolInfoMap>> lookup(
      std::optional<qz_core::domain::exchanges::entities::CurrencyPair> pair,
      qz_core::domain::exchanges::entities::Exchange exchange) const;
  // How many reads were started.
  std::size_t reads() const { return shelf_->reads(); }

 protected:
  explicit SymbolListing(std::shared_ptr<const listing::Shelf> shelf) : shelf_(std::move(shelf)) {}

  // The names the rows give (`name(row)`: a text, or a pointer to one, null where none).
  template <class Rows, class Name>
  static std::vector<std::string> names_of(const Rows& rows, Name name) {
    std::vector<std::string> names;
    for (const auto& row : rows) {
      const auto& named = std::invoke(name, row);
      if constexpr (std::is_pointer_v<std::decay_t<decltype(named)>>) {
        if (named) names.push_back(*named);
      } else {
        names.push_back(named);
      }
    }
    return names;
  }

  std::shared_ptr<const listing::Shelf> shelf_;
};

// A market's instrument list, shared by the copies of a client's record.
template <class Row>
class Listing : public SymbolListing {
 public:
  using Reading = std::shared_ptr<const Listed<Row>>;
  using Read = std::function<boost::asio::awaitable<qz_core::utils::Expected<Listed<Row>>>()>;

  // An empty list never read again (a market built without one).
  Listing() : Listing(Listed<Row>{}, nullptr, {}) {}
  Listing(Listed<Row> first, Read read, std::string log_target,
          listing::Clock::duration answered = listing::kAnswered, listing::Clock::duration fresh = listing::kFresh,
          qz_core::utils::withheld::Withheld withheld = {})
      : SymbolListing(std::make_shared<const listing::Shelf>(std::make_shared<const Listed<Row>>(std::move(first)),
                                                              erase(std::move(read)), std::move(log_target),
                                                              answered, fresh, std::move(withheld))) {}

  // The reading every call starts from.
  Reading now() const { return std::static_pointer_cast<const Listed<Row>>(shelf_->now()); }
  // The keys among `keys` that the rows now lack (each once, in order; "" names none).
  std::vector<std::string> lacking_keys(std::vector<std::string> keys) const {
    const auto listed = now();
    std::vector<std::string> out;
    for (auto& key : keys)
      if (!key.empty() && !listed->rows.contains(key) && std::find(out.begin(), out.end(), key) == out.end())
        out.push_back(std::move(key));
    return out;
  }
  // The reading for a request naming the rows under `keys`: now where it holds them all, else the
  // one a read made for the keys it lacks brings ("[<operation>] the request names ..." where that
  // read fails).
  boost::asio::awaitable<qz_core::utils::Expected<Reading>> for_request(std::vector<std::string> keys,
                                                                        std::string_view operation) const {
    return again(lacking_keys(std::move(keys)), operation, Named::Request);
  }
  // The reading for the rows of a reply, which name rows of the list by their keys (`name(row)`,
  // as lacking_named takes it): now where it holds them all, else the one a read made for the keys
  // it lacks brings ("[<operation>] the venue's reply names ..." where that read fails).
  template <class Rows, class Name>
  boost::asio::awaitable<qz_core::utils::Expected<Reading>> for_reply(const Rows& rows, Name name,
                                                                      std::string_view operation) const {
    return again(lacking_keys(names_of(rows, name)), operation, Named::Reply);
  }
  // The reading now when `names` is empty; else the one a read made for `names` brings, or that
  // read's failure (see symbols_for).
  boost::asio::awaitable<qz_core::utils::Expected<Reading>> again(std::vector<std::string> names,
                                                                  std::string_view operation,
                                                                  Named named = Named::Request,
                                                                  Recall recall = Recall::Names) const {
    if (!names.empty()) {
      auto reading = shelf_->again(std::move(names), operation, named, recall);
      auto read = co_await std::move(reading);
      if (!read) co_return std::unexpected(std::move(read.error()));
    }
    co_return now();
  }

 private:
  static boost::asio::awaitable<qz_core::utils::Expected<listing::Shelf::Reading>> erased(Read read) {
    auto reading = read();
    auto listed = co_await std::move(reading);
    if (!listed) co_return std::unexpected(std::move(listed.error()));
    co_return std::make_shared<const Listed<Row>>(std::move(*listed));
  }
  static listing::Shelf::Read erase(Read read) {
    if (!read) return nullptr;
    return [read = std::move(read)] { return erased(read); };
  }
};

}  // namespace qz_exchanges::venue
