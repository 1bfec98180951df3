// The exchange trader of live runs: orders go to the venues through one unified REST client
// per exchange kind, the account's orders come back on Bybit's private order stream.
//
// `ExchangeTrader::create` builds one client per credential kind through the client factory
// (a seam: tests hand in fakes) and one TraderState per kind holding the candle topics' pairs
// and their instrument information. Every order, cancellation and account query goes through
// the client of its own kind. `subscribe_order_update` opens one private order stream per
// distinct credential (a later call reuses the running streams), turns each pushed order into
// a UnifiedOrderUpdate (the instrument looked up in the list of the order's kind) and
// publishes it; `handle_order_update` applies an update to the state of its kind and
// publishes the resulting trades. With an active-order interval above 0, one snapshot task per
// kind publishes the active orders every interval, and a new subscriber starts with the
// current lists. The streams, their openings under way, order tasks, snapshot tasks and
// forwarders all end with the trader. `subscribe_position_update` starts one position listener per credential (built by
// the client factory) and hands back their receivers; those streams end with the receivers, or
// with the trader (a pending receive then ends), and a reader's later subscription takes their
// place when both share `PositionLines`.
//
// This header also holds the trader's pure steps, each usable on its own:
//   complete_order       client order id, truncation to the instrument's precision, and for
//                        the Bybit kinds the broker code of BYBIT_BROKER_CODE under "Referer"
//   balance_query        the coin (and account type) whose balance a kind's pair trades on
//   order_topic          the private order topic of a kind
//   convert_order_to_order_update
//                        a pushed order record into a UnifiedOrderUpdate, with the
//                        instrument of its kind looked up by the record's own symbol text
#pragma once

#include <chrono>
#include <map>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "exchange/bybit/src/ws/client/private_.hpp"
#include "exchange/bybit/src/ws/models/private_.hpp"
#include "maranthex/src/trader/mod.hpp"
#include "qz-core/src/cache/cache.hpp"
#include "qz-core/src/client/ws/reconnect_policy.hpp"
#include "qz-core/src/domain/exchanges/position_aggregator.hpp"
#include "qz-exchanges/src/client/ws_config.hpp"

namespace qz_exchanges::ws::position_listener {
class Line;
}  // namespace qz_exchanges::ws::position_listener

namespace maranthex::trader::exchange_trader {

inline constexpr const char* kTarget = "maranthex::trader::exchange_trader";
inline constexpr const char* kBrokerCodeVar = "BYBIT_BROKER_CODE";

inline constexpr const char* kNoState = "MULTISYMBOL TODO";
inline constexpr const char* kNoLinearClient = "MULTIEXCHANGE TODO";
inline constexpr const char* kNoSymbolInfo = "Initalized on startup";
inline constexpr const char* kNoClient =
    "Attempted to place order on exchange that had no api credentials passed in by exchange-keys.json";
inline constexpr const char* kNoClientStop = "Attempted to create order on an exchange that had no api credentials passed in";
inline constexpr const char* kNoBalance = "Available balance should exist before placing order";
// An order through the trader of a run that has ended (its streams are stopped: nothing would
// report the order's fills).
inline constexpr const char* kRunEnded =
    "The run has ended: its trader places no more orders (no stream is left to report their fills)";
inline constexpr const char* kNotLocal =
    "Exchange Trader does not maintain an order-pool nor does it maintain user's stop-orders.";

using entities::Params;
using entities::market::SymbolInfoMap;
using PrivateOrder = bybit::ws::models::private_::Order;
using RestClient = qz_core::domain::exchanges::rest_caller::UnifiedRestClient;
// One REST client per exchange kind; fixed once the trader is built.
using RestClients = std::map<Exchange, std::unique_ptr<RestClient>>;

// The kinds of the venue Bybit (their rows'): BybitSpot, BybitLinear, BybitOption,
// BybitInverse, BybitCopyTrade, BybitSpotMargin.
bool is_bybit(Exchange exchange);

// The order as it is sent for `exchange`, from the kind's state: the client order id kept or
// made from the state's bot id; quantity, price and a stop's trigger price truncated toward
// zero to the pair's precisions; extra parameters present; for the Bybit kinds "Referer" set
// to BYBIT_BROKER_CODE (read now; the empty text when unset). Fails with "Initalized on
// startup" for a pair without instrument information and with "Available balance should
// exist before placing order" for a state without balance history.
Expected<OrderRequest> complete_order(OrderRequest order, Exchange exchange, const TraderState& state);

// What the available balance of a pair is asked for: the coin (the quote of spot and linear
// kinds, the base of inverse kinds: the market of the kind's row) and the account type the row
// names (Bybit: "UNIFIED", or "CONTRACT" for inverse). Other kinds fail with "Invalid exchange
// <kind> (cannot be inverse and spot/linear at the same time)".
struct BalanceQuery {
  std::string coin;
  std::optional<Params> params;
};
Expected<BalanceQuery> balance_query(Exchange exchange, const CurrencyPair& symbol);

// "order.spot", "order.linear", "order.inverse", "order.option": "order." and the category of
// the kind's row (`order_stream`); none for other kinds.
std::optional<bybit::ws::models::private_::Topic> order_topic(Exchange exchange);

// The exchange kind whose row follows an order record's category ("spot", "linear", "inverse",
// "option").
std::optional<Exchange> category_exchange(std::string_view category);

// One pushed order as a unified order update. `instruments` is the instrument list of the
// record's kind (venue symbol text -> information); the record's `symbol` is looked up in it.
// Fails, naming the record, for a category outside the four, an unknown symbol, an order
// type UNKNOWN, a positionIdx above 2, an option without option information, a spot market
// buy without a positive price, and times out of range.
Expected<UnifiedOrderUpdate> convert_order_to_order_update(const PrivateOrder& order, const SymbolInfoMap& instruments);

// The instrument lists of the trader's kinds, as pushed orders need them: a kind's list is
// fetched through its client (`unified_symbol_info` without a symbol) when first needed and
// kept. A symbol missing from a kept list is asked of the client by itself each time it is
// looked up (an instrument listed since, which the client's list, read again, brings; the
// client reads its list at most once a second, answering the asks of that second with that
// read) and added to the kept list when found. A symbol the client does not find by its text
// (a kind that cannot name an instrument by its text alone, Bybit's options, or one the venue
// does not list) takes the client's whole list as it stands after that ask: what the client's
// reads brought meanwhile (the ask's own, or a placement's) is kept too. A lookup that failed or
// found nothing is not remembered. Safe to use from several tasks.
class InstrumentLists {
 public:
  explicit InstrumentLists(std::shared_ptr<const RestClients> clients) : clients_(std::move(clients)) {}

  // The list of `exchange`, holding `symbol` if the venue lists it now; an error when the kind
  // has no client or the list cannot be read.
  boost::asio::awaitable<Expected<std::shared_ptr<const SymbolInfoMap>>> lookup(Exchange exchange, std::string symbol);
  // The kept list of `exchange`, fetched first when none is kept.
  boost::asio::awaitable<Expected<std::shared_ptr<const SymbolInfoMap>>> list(Exchange exchange);
  // The list kept now for `exchange` (none before the first fetch), without waiting.
  std::shared_ptr<const SymbolInfoMap> kept(Exchange exchange) const;

 private:
  boost::asio::awaitable<Expected<std::shared_ptr<const SymbolInfoMap>>> fetch(Exchange exchange);
  // `found` added onto the list kept now for `exchange` (another lookup may have added to it
  // meanwhile), which it replaces.
  std::shared_ptr<const SymbolInfoMap> merged(Exchange exchange, const std::shared_ptr<const SymbolInfoMap>& kept,
                                              SymbolInfoMap found);

  std::shared_ptr<const RestClients> clients_;
  mutable std::mutex mutex_;
  std::map<Exchange, std::shared_ptr<const SymbolInfoMap>> lists_;
};

// How a pushed order whose symbol cannot be had yet (its list read failed, does not show it yet,
// or has not answered) waits for it: the symbol is looked up at once, then again `every` after
// each answer, and a record is skipped with a WARN once it has waited `(times + 1) * every` (six
// seconds by default) without its symbol, whatever the list read does meanwhile (a read that
// hangs is left to end by itself). The later records of its symbol wait behind it, in order, each
// for as long; the other symbols flow. A skipped record's order is not forgotten: the symbols of
// skipped orders are looked up again `every` after a skip, the pause doubling to a minute while
// they cannot be had.
struct LookupRetry {
  std::chrono::nanoseconds every = std::chrono::seconds(1);
  int times = 5;
  // The longest wait of one record.
  std::chrono::nanoseconds bound() const { return every * (times > 0 ? times + 1 : 1); }
};

// A placement the client refused because its instrument list lacks the pair ("This currency pair
// is invalid: <pair>", "Unable to find symbol info for <symbol>", Paradigm's "Unable to find
// strategy_id for strategy_name: <name>", InvalidOrder) is told with what
// that means: the list as read at that moment lacked it (a list read answers every call of the
// second after it, and those naming a symbol it was read for during ten seconds, so a symbol
// listed just after a read is refused until the list is read again), and a later call reads the
// list again. The refusal's text gets `kUnlistedNote` after it; any other error is returned as it
// is. Both ways of placing apply it (ExchangeTrader::place_order, the Python Trader's).
inline constexpr std::string_view kUnlistedNote =
    " (the venue's instrument list as read at that moment lacks it: a list read answers every call of the second "
    "after it, and those naming a symbol it was read for during ten seconds; a later call reads the list again)";
qz_core::domain::exchanges::rest_caller::UnifiedRestClientError told_unlisted(
    qz_core::domain::exchanges::rest_caller::UnifiedRestClientError error);

// ---- The trader ----------------------------------------------------------------------------

using entities::ExchangeCredentials;
using entities::UnifiedGetOrder;
using entities::UnifiedPosition;
using entities::order::CancelAllOrdersRequest;
using SharedTextCache = qz_core::cache::SharedTextCache;
using PositionReceiver = qz_core::domain::exchanges::position_aggregator::PositionReceiver;
using PositionCloser =
    qz_core::utils::sync::unbounded_queue::Closer<qz_core::domain::exchanges::position_aggregator::PositionBatch>;

// The position streams of one reader's subscriptions (a Python Trader's), a line per credential
// (see qz-exchanges/src/ws/position_listener.hpp, `Line`): the streams of a subscription made with
// them start waiting and `admit` lets those of the subscription the reader takes up go; they then
// take the place of the streams of its earlier subscriptions, which stop and hand on what their
// receivers hold unread, the positions delivered open and the venue's stamps of the states
// handed, so that the reader's batches go on in order, none older than one before. A stream of a
// kind whose listener keeps no line (Paradigm's) is closed once a later subscription is admitted.
// Safe to use from any thread.
class PositionLines {
 public:
  PositionLines();
  ~PositionLines();
  PositionLines(const PositionLines&) = delete;
  PositionLines& operator=(const PositionLines&) = delete;

  // Lets the streams of subscription `subscription` (numbers grow with the subscriptions) go, and
  // stops those of earlier ones.
  void admit(std::uint64_t subscription);
  // The line of the trader's `credential`-th credential.
  std::shared_ptr<qz_exchanges::ws::position_listener::Line> line(std::size_t credential);
  // The channel of a stream of `subscription` without a line: closed once a later one is admitted.
  void add_unlined(std::uint64_t subscription, PositionCloser channel);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Builds the REST client of a credential's kind over the shared symbol-information cache.
using RestClientFactory = std::function<boost::asio::awaitable<Expected<std::unique_ptr<RestClient>>>(
    ExchangeCredentials, SharedTextCache)>;
// The unified client factory of qz-exchanges.
RestClientFactory venue_rest_clients();

// The length of the active-order interval's unit (a minute; tests shorten it). Read when a
// trader is built.
std::chrono::nanoseconds snapshot_minute();
void set_snapshot_minute(std::chrono::nanoseconds length);

// The settings of the position streams of a trader built with the default options: the
// listeners' (`WsConnectionSettings::listener()`), with the receiver bound, the time between REST
// reads, the time between instrument-list refreshes and how long they look for a contract that
// `set_position_pace` set last (256 batches, a second, a second, five seconds; tests shorten
// them).
qz_exchanges::client::ws_config::WsConnectionSettings position_settings();
void set_position_pace(std::size_t receiver_cap, std::chrono::nanoseconds rest_read_interval,
                       std::chrono::nanoseconds instrument_refresh_interval,
                       std::chrono::nanoseconds instrument_retry_for);

// The order stream's lookups of a trader built with the default options: what
// `set_order_lookup_retry` set last (a second apart, five after the first: a push waits six
// seconds at most; tests shorten them).
LookupRetry order_lookup_retry();
void set_order_lookup_retry(LookupRetry retry);

struct ExchangeTraderParams {
  std::vector<std::string> candle_topics;      // "<exchange>-<interval>-<BASE>/<QUOTE>"
  std::vector<std::string> datasource_topics;  // kept for the run
  std::uint64_t active_order_interval = 0;     // minutes between snapshots; 0: none
};

struct ExchangeTraderOptions {
  RestClientFactory rest_clients;  // empty: venue_rest_clients()
  bybit::ws::client::private_::StreamSettings stream;
  // The position streams: the listeners' settings and their long-lived reconnect policy.
  qz_exchanges::client::ws_config::WsConnectionSettings positions = position_settings();
  qz_core::client::ws::reconnect_policy::ReconnectPolicy position_reconnect;
  // The order stream's lookups of a pushed order's symbol that cannot be had yet.
  LookupRetry order_lookup = order_lookup_retry();
};

class ExchangeTrader final : public StatefulTrader {
 public:
  // Fails with "Failed creating an exchange rest client: <error>" (also logged at ERROR) or
  // "Failed to retrieve symbol info for <BASE/QUOTE>[: <error>]". Without a cache, one of
  // capacity 1000 is made.
  static boost::asio::awaitable<Expected<std::unique_ptr<ExchangeTrader>>> create(
      std::vector<ExchangeCredentials> credentials, ExchangeTraderParams params,
      std::optional<SharedTextCache> cache = std::nullopt, ExchangeTraderOptions options = {});

  ~ExchangeTrader() override;
  // Stops the trader's private streams and snapshot tasks, from any thread, while the trader
  // itself may live on (a stream opened later closes at once); does nothing once the trader is
  // gone. An owner that cannot destroy the trader itself (a run whose strategy task outlives
  // it) ends the trader's background work with this; the trader then refuses orders
  // (`kRunEnded`), whose fills no stream would report.
  std::function<void()> stopper() const;
  ExchangeTrader(const ExchangeTrader&) = delete;
  ExchangeTrader& operator=(const ExchangeTrader&) = delete;

  // ExchangeTrader { rest: {..}, credential: [..], cache: "..", state: "TraderState" } (no secret)
  std::string debug() const override;

  boost::asio::awaitable<Expected<void>> update(Exchange exchange, CurrencyPair symbol, Candle candle) override;
  boost::asio::awaitable<Expected<OrderResponse>> place_order(Exchange exchange, OrderRequest order) override;
  boost::asio::awaitable<Expected<OrderResponse>> cancel_order(Exchange exchange, CancelOrderRequest request) override;
  // A receiver of the account's order updates from now on, each carrying the stamp of the
  // trader's channel. The credentials' streams are opened once: a call that finds a stream being
  // opened waits for that opening. The call that started it, cancelled before it ends, gives it
  // up, as does the last call waiting for it: the opening is cancelled (a stream it still opens
  // is closed at once), and the calls still waiting, or made next, open the stream anew rather
  // than take its failure. A stopped trader opens none ("The trader has stopped: ...").
  boost::asio::awaitable<Expected<Subscription<UnifiedOrderUpdate>>> subscribe_order_update(
      ShutdownReceiver shutdown) override;
  // How many order updates the trader has published so far: the stamp its next one takes. Read
  // once a subscription is made, every update stamped from it on comes through that
  // subscription, and every one stamped below it has been published already.
  std::uint64_t order_updates_issued() const { return order_update_stamps_->issued(); }
  boost::asio::awaitable<Expected<Subscription<Trade>>> subscribe_trades(ShutdownReceiver shutdown) override;
  boost::asio::awaitable<Expected<Subscription<std::vector<ActiveOrder>>>> subscribe_active_order_interval(
      ShutdownReceiver shutdown) override;
  // One position stream per credential, in the credential order: the factory's listener of
  // the credential's kind (the trader's symbol-information cache, the listeners' standard
  // settings) and one receiver of unified position batches from it. Each call starts new
  // streams; a stream ends when its receiver is dropped, its connection is gone for good or the
  // trader stops (its receiver then ends: a receive waiting gets its end). With `lines`, the
  // streams are those of the reader's subscription `subscription` (see PositionLines): they
  // wait until it is admitted. Fails with "Failed creating a position listener: <error>" (a
  // kind without a listener, demo credentials, a refused login) or "Failed creating a position
  // listener channel: <error>" (a refused subscription), each logged once at ERROR; the
  // credentials after it are not looked at, and the streams started before it end with their
  // dropped receivers. A stopped trader opens none ("The trader has stopped: ...").
  boost::asio::awaitable<Expected<std::vector<PositionReceiver>>> subscribe_position_update(
      std::shared_ptr<PositionLines> lines = nullptr, std::uint64_t subscription = 0);
  boost::asio::awaitable<Expected<double>> get_current_available_balance(Exchange exchange,
                                                                         CurrencyPair symbol) override;
  Expected<models::Position> position(Exchange exchange, CurrencyPair symbol) override;

  // The state of a kind the trader holds credentials for; for any other kind an empty state
  // that belongs to no kind (the trader's operations on such a kind fail with "MULTISYMBOL TODO").
  const TraderState& state(const Exchange& exchange) const override;
  TraderState& state_mut(const Exchange& exchange) override;
  Expected<LocalStates> local_states() override { return qz_core::utils::make_error(kNotLocal); }
  bool is_local() const override { return false; }
  bool has_state(Exchange exchange) const { return states_.contains(exchange); }

  // Applies an order update of the account: Created, PartiallyFilled, PartiallyFilledCancelled,
  // Filled, Cancelled and Triggered are recorded in the state of the update's kind (trades
  // published on the trade channel); other statuses fail without a change. With
  // `order_updates` given, the applied update is then sent on it, and a failed send is the
  // error (the live strategy gives none). `local` is the simulated trader's input of the same
  // operation; this trader does not read it.
  boost::asio::awaitable<Expected<void>> handle_order_update(
      UnifiedOrderUpdate update, std::optional<LocalStates> local = std::nullopt,
      std::optional<broadcast::Sender<UnifiedOrderUpdate>> order_updates = std::nullopt);

  // Account queries, each through the client of `exchange`.
  boost::asio::awaitable<Expected<void>> cancel_all_orders(Exchange exchange, CancelAllOrdersRequest request);
  boost::asio::awaitable<Expected<std::vector<UnifiedGetOrder>>> get_open_orders(Exchange exchange,
                                                                                 std::optional<CurrencyPair> symbol,
                                                                                 std::optional<Params> extra_params);
  boost::asio::awaitable<Expected<std::vector<UnifiedPosition>>> get_open_positions(Exchange exchange,
                                                                                    std::optional<CurrencyPair> symbol,
                                                                                    std::optional<Params> extra_params);

  // The clients by kind (shared: a caller may keep them while it waits).
  std::shared_ptr<const RestClients> rest_clients() const { return rest_; }
  const std::vector<ExchangeCredentials>& credentials() const { return credentials_; }
  const std::vector<std::string>& candle_topics() const { return candle_topics_; }
  const std::vector<std::string>& datasource_topics() const { return datasource_topics_; }

  struct Tasks;

 private:
  ExchangeTrader() = default;
  TraderState* state_of(Exchange exchange);
  template <class T, class Call>
  boost::asio::awaitable<Expected<T>> through_client(Exchange exchange, Call call) const;
  RestClient* client_of(Exchange exchange) const;

  std::shared_ptr<const RestClients> rest_;
  std::vector<ExchangeCredentials> credentials_;
  SharedTextCache cache_;
  std::map<Exchange, TraderState> states_;
  TraderState detached_;
  std::vector<std::string> candle_topics_;
  std::vector<std::string> datasource_topics_;
  bool unified_account_ = true;
  ExchangeTraderOptions options_;
  std::shared_ptr<broadcast::Sequence> order_update_stamps_ = std::make_shared<broadcast::Sequence>();
  broadcast::Sender<UnifiedOrderUpdate> order_update_tx_;
  broadcast::KeepAlive<UnifiedOrderUpdate> order_update_keep_;
  broadcast::Sender<Trade> trade_tx_;
  broadcast::KeepAlive<Trade> trade_keep_;
  broadcast::Sender<std::vector<ActiveOrder>> active_order_tx_;
  broadcast::KeepAlive<std::vector<ActiveOrder>> active_order_keep_;
  bool snapshots_running_ = false;
  std::shared_ptr<InstrumentLists> instruments_;
  std::shared_ptr<Tasks> tasks_;  // streams and snapshot tasks, stopped by the destructor
};

}  // namespace maranthex::trader::exchange_trader
