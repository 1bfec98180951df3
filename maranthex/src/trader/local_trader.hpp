// The simulated trader of back-tests.
//
// It keeps per-symbol order pools and stop orders, fills market, limit and stop orders against
// the candles it is given (limited by the candle volume), keeps the open trades, the balance
// history and the active-order list, and publishes order updates, trades and active-order
// snapshots on three event streams (`Publisher`). Nothing leaves the process; instrument
// precisions come from a `SymbolInfoSource` (the key-less Bybit linear client by default).
//
// The time model. A candle spans [start, close) of market time and is applied at its close (in a
// replay every candle closing at a moment before any handler of that moment runs); `set_now`
// gives the moment, which stamps every placement, fill and cancel.
// - A candle trades only the orders that existed when it began (and that were placed before its
//   pass): an order placed while its pair's candle is in progress (a pair of a longer interval)
//   waits for the next one.
// - A market order fills when placed, at its execution price (the last close, or "market_price")
//   held to the latest candle's range, when its pair's latest candle closed at the moment it is
//   placed; else at the open of the first candle that begins after it. What the candle's volume
//   left of it fills on later candles at their open. A cancel does not withdraw it.
// - A cancel at moment t withdraws the order from the candles that begin at or after t. An order
//   that existed when its pair's candle in progress at t began (before t) stays for that candle,
//   which trades it as any other; what is left of it is withdrawn once that candle is applied
//   (Cancelled then, or its fill and no Cancelled), or, where no candle of that start comes (a
//   missing candle), at the first moment past its close. Any other order no candle in progress
//   can trade (one placed after that candle began, or at a candle's start) is withdrawn at t. The
//   cancel itself touches only its own order.
// - Inside a candle the price follows one path: the open, then one extreme, then the other, then
//   the close. In one-way mode it is chosen once per symbol and candle, after the fills at the
//   open, against the position then held: a net long goes to the low first, a net short to the
//   high first, a flat symbol to the extreme nearer the open first (the low on a tie). In hedge
//   mode each leg is a position of its own on the path cautious for it whatever the other holds
//   (the long leg's orders, its opening buys and reduce-only sells, on the path to the low first,
//   the short leg's on the path to the high first), the fills of both taking the candle's volume
//   in the order of the distance their paths have travelled from the open. Every order the candle
//   reaches fills (a stop fires) at the first price of the path that reaches it, in the order the
//   path reaches them, whatever the order they were placed in: at the open when the open already
//   reaches it, else at its own price; at one price (in hedge mode, at one distance travelled on
//   either leg's path), stops fire before limit orders fill, each in placement order, whichever
//   leg they trade. A buy limit is reached by a price at or below its own, a sell at or above.
// - A stop fires only on candles that began after it was placed, where their path reaches its
//   trigger in its direction (Up: a price at or above it; Down: at or below); where the price was
//   when it was placed decides nothing. A stop-loss placed with an opening order guards its
//   position whatever its direction: a long's fires at or below its trigger, a short's at or
//   above. A fired stop-market fills at once at that price; a fired stop-limit becomes a limit
//   order placed at that moment (it trades from the next candle on). A trigger is put on the
//   price step, as an order's own price is: truncated to a multiple of the instrument's tick
//   size (to its decimal places where it has none).
// So no fill closes what another order bought later on the path, and a candle that reaches both
// exits of a long after its open reaches the stop-loss first (the cautious choice).
//
// Exits: the take-profit (a reduce-only limit) and the stop-loss (a reduce-only stop) placed
// with an opening order are bound to it by its id (`kExitsParam`, `kExitOfParam`). They rest
// until it fills and then cover what it has opened (in one-way mode a fill first closes the
// opposite position: only its excess opens) and still holds, following later fills: what they
// have not closed, less what other orders closed of it (a fill that leaves a leg with less than
// the opening orders with exits hold of it takes the difference from the oldest of them, by when
// they began to hold, the units of orders without exits going first, an ended one's whose exits
// are gone among them), whatever mix of partial fills, closes and cancels came first. A
// take-profit fills from the candle after the fill it covers, a stop-loss is active on the rest
// of the path of the candle that filled its order (at once, at the fill price, when that is
// already past its trigger: at the open, before the orders whose turn comes later there). A take-profit that fills while its opening order still fills closes what it fills, and
// the stop-loss goes on covering the rest; a stop-loss that fires withdraws the take-profit and
// what its opening order has not filled (nothing is bought after the stop). A reduce-only order
// whose position a fill closes is withdrawn, except the exits of an opening order still filling,
// which cover only what it fills next (one filled completely is not, in its own candle either:
// its exits go with the position it opened, never on to one opened later); the exits of an
// opening order that ends (filled, cancelled or withdrawn) cover what it still holds, and go
// when that is nothing or its position is closed. Any other reduce-only order (a fired stop too)
// that would fill while there is nothing to reduce is withdrawn, as a venue cancels it: it never
// fills against a position opened after it. A filled order is never withdrawn.
//
// Volume: every fill of one candle (its own pass and the orders placed while it is the latest)
// shares that candle's volume; a market order's rest fills on later candles at their open.
//
// Updates: each order's updates carry its placement as `order_time` and their own moment as
// `updated_time`, and say what happened: Created when placed, PartiallyFilled or Filled for a
// fill, Triggered for a stop's trigger, Cancelled for a cancellation or withdrawal (one each).
// Their `price` is the order's own (a market order's: its execution price when placed; a fired
// stop-market's: its trigger); the price of each fill is its trade's.
//
// Balance model: the available balance is the initial capital plus the profit realised against
// the position's average entry price, less what the open positions hold at that price and what
// the resting opening orders reserve, whatever its sign (the performance summary counts the
// realised profit first in, first out: the two agree once the position is flat). An opening
// order reserves its value (reference price x size) when it is registered; each opening fill
// releases its share of the reservation and takes the filled value; a closing fill of quantity q
// credits q x entry price plus its signed profit (q x (exit - entry) for a long, q x (entry -
// exit) for a short); a cancel or withdrawal releases what the order still reserves.
//
// Cost: a placement, cancellation or withdrawal touches only its own order (and the exits bound
// to it), in the pool and in its book (a logarithm of the book's size); a candle's pass visits
// only the orders its range reaches (and the market orders still to fill), through books sorted
// by price per side and kind. A bracket's exits are in the books only while their opening order
// holds something of what it opened: a candle never visits the exits of an entry still waiting to
// fill, nor of one whose part was closed while it waits to fill more. A fill that cuts what the
// opening orders with exits hold visits only those it cuts.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "maranthex/src/trader/id_set.hpp"
#include "maranthex/src/trader/mod.hpp"
#include "maranthex/src/trader/performance.hpp"
#include "qz-core/src/utils/log.hpp"

namespace maranthex::trader::local_trader {

inline constexpr const char* kTarget = "maranthex::trader::local_trader";

// Extra parameters binding exits to their opening order: the opening order says how many exits
// follow it ("1" or "2"), and each exit names the opening order's client order id. An exit must
// be reduce-only, on the other side; each exit announced is awaited once, placed or refused.
inline constexpr const char* kExitsParam = "exits";
inline constexpr const char* kExitOfParam = "exit_of";

// Instrument data for one pair: a map from the venue's symbol text to its information.
using SymbolInfoSource =
    std::function<boost::asio::awaitable<Expected<entities::market::SymbolInfoMap>>(CurrencyPair)>;

// The back-test inputs the trader reads.
struct LocalTraderParams {
  std::vector<std::string> candle_topics;
  double initial_capital = 0.0;
  std::uint64_t active_order_interval = 1;  // minutes of market time between snapshots
  DateTime start_date{};
};

// An order of the pool that may be filled, as one execution pass sees it.
struct PendingOrder {
  std::string client_order_id;
  OrderRequest order;
  DateTime created_at{};
  double progress = 0.0;  // quantity filled so far
  std::string debug() const;
};

// ---- Event streams --------------------------------------------------------------------------

// One event stream of the trader. Every event published takes the next stamp of the stream's
// sequence and is handed at once, with that stamp, to each subscription: a channel of its own
// that the subscriber reads. A subscription takes nothing published once its shutdown signal
// has fired; its channel closes then, or when the trader is gone (what it holds stays
// readable). A subscriber whose channel nobody can read any more (no receiver, no keep-alive
// handle) is dropped, except from the active-order lists.
enum class StreamKind : std::uint8_t { OrderUpdates, Trades, Snapshots };

template <class T>
class Publisher {
 public:
  Publisher(StreamKind kind, std::shared_ptr<broadcast::Sequence> sequence);
  ~Publisher();
  Publisher(const Publisher&) = delete;
  Publisher& operator=(const Publisher&) = delete;

  void publish(T value);
  // A new subscription (events published from now on), its channel starting with `first` when
  // given. Its watch of `shutdown` runs on `ex`.
  Subscription<T> subscribe(boost::asio::any_io_executor ex, ShutdownReceiver shutdown,
                            std::optional<T> first = std::nullopt);

  struct Core;  // the subscriptions, shared with their watches

 private:
  std::shared_ptr<broadcast::Sequence> sequence_;
  std::shared_ptr<Core> core_;
  broadcast::Sender<std::monostate> alive_;  // dropped with the trader: the watches end
};

// ---- Order-pool operations -----------------------------------------------------------------

// Registers an unknown order (reserving the value of an opening order) or records the fill
// that the update reports for a known one: the update's `filled_size` is the cumulative filled
// quantity, the increment over the entry's `filled` is recorded as trade(s) at `fill_price`
// (the update's price when not given), the balance is adjusted and the entry moves on. Trades
// are appended to the symbol's list and published. An exit bound to an opening order
// (`bound_exit`) registers as closing without the hedge-mode check against the position: it
// covers what its opening order fills.
Expected<void> handle_order_pool_update(TraderState& state, OrderPool& pool, const UnifiedOrderUpdate& update,
                                        Publisher<Trade>& trades, std::optional<double> fill_price = std::nullopt,
                                        bool bound_exit = false);

// Removes filled entries (and their active orders); returns the removed ids.
std::vector<std::string> remove_completed_from_order_pool(OrderPool& pool, const TraderState* state = nullptr);

// One item per entry not yet filled, in pool order; progress is the entry's filled quantity.
std::vector<PendingOrder> list_pending_orders(const OrderPool& pool);

// ---- The trader ----------------------------------------------------------------------------

class LocalTrader final : public StatefulTrader {
 public:
  // Builds the trader: one instrument query per candle topic through `source`.
  static boost::asio::awaitable<Expected<std::unique_ptr<LocalTrader>>> create(LocalTraderParams params,
                                                                              SymbolInfoSource source);

  ~LocalTrader() override;
  LocalTrader(const LocalTrader&) = delete;
  LocalTrader& operator=(const LocalTrader&) = delete;

  std::string debug() const override;

  boost::asio::awaitable<Expected<void>> update(Exchange exchange, CurrencyPair symbol, Candle candle) override;
  // `update` with a stored candle row, at once: the market state moves and pending orders of
  // the symbol are matched against the candle.
  Expected<void> apply_candle(Exchange exchange, const CurrencyPair& symbol, market::CandleRow candle);
  boost::asio::awaitable<Expected<OrderResponse>> place_order(Exchange exchange, OrderRequest order) override;
  std::optional<Expected<OrderResponse>> place_order_now(Exchange /*exchange*/, OrderRequest& order) override {
    return place(std::move(order));
  }
  boost::asio::awaitable<Expected<OrderResponse>> cancel_order(Exchange exchange, CancelOrderRequest request) override;
  boost::asio::awaitable<Expected<Subscription<UnifiedOrderUpdate>>> subscribe_order_update(
      ShutdownReceiver shutdown) override;
  boost::asio::awaitable<Expected<Subscription<Trade>>> subscribe_trades(ShutdownReceiver shutdown) override;
  boost::asio::awaitable<Expected<Subscription<std::vector<ActiveOrder>>>> subscribe_active_order_interval(
      ShutdownReceiver shutdown) override;
  boost::asio::awaitable<Expected<double>> get_current_available_balance(Exchange exchange,
                                                                         CurrencyPair symbol) override;
  Expected<models::Position> position(Exchange exchange, CurrencyPair symbol) override;

  const TraderState& state(const Exchange&) const override { return state_; }
  TraderState& state_mut(const Exchange&) override { return state_; }
  Expected<LocalStates> local_states() override {
    return LocalStates{order_pools_, stop_orders_, state_, performance_};
  }
  bool is_local() const override { return true; }

  // Applies one order update of this trader's own orders: registration or fill bookkeeping,
  // publication, what its fill changes (an order it completed leaves the pool), then a matching
  // pass for the order.
  boost::asio::awaitable<Expected<void>> handle_order_update(UnifiedOrderUpdate update);
  // One matching pass for the symbol against its latest candle.
  boost::asio::awaitable<Expected<void>> handle_order_execution(Exchange exchange, CurrencyPair symbol);

  // Takes an order out of the symbol's pool as a cancel at the current moment does (a market
  // order too): releases what it reserves, drops its stop entry and active order, and publishes
  // a Cancelled update, once the candle in progress has had its turn where it may fill it.
  // Strategies that clear orders should use this (or cancel_order) rather than erase pool
  // entries, which would leave their reservation held. No-op for an unknown id.
  Expected<void> withdraw(Exchange exchange, const CurrencyPair& symbol, const std::string& id,
                          const std::string& reason) override;

  // The moment of a back-test's replay: the close of the candle being applied, or the moment
  // the row being handled became known. Orders are stamped with it when placed or withdrawn,
  // fills when made, and an order trades only on candles that begin at or after it. Until it is
  // set, the latest candle start of the order's symbol stands in. A moment past the close of a
  // candle that a cancel waits for, which has not come, withdraws its order then.
  void set_now(DateTime now);

  // The performance record completed with the state's trades of every symbol.
  statistics::Performance performance_result() const;

  // The stamps of the published order updates and trades, in publication order; subscriptions
  // deliver each message with its stamp. The count of stamps drawn is the number of order
  // updates and trades published so far.
  std::shared_ptr<const broadcast::Sequence> event_sequence() const { return events_; }

  // The active-order lists published on market time so far (not the one each subscription
  // starts with): one when a candle applied at or past start_date + k x active_order_interval
  // (k = 1, 2, ...) reaches the next such point, after its matching pass. A candle that skips
  // several points publishes one list.
  std::shared_ptr<const std::atomic<std::uint64_t>> snapshots_published() const { return snapshots_published_; }

  const OrderPools& order_pools() const { return order_pools_; }
  const StopOrders& stop_orders() const { return stop_orders_; }

 private:
  LocalTrader();

  // The bodies of place_order and handle_order_update: nothing in them waits.
  Expected<OrderResponse> place(OrderRequest order);
  Expected<void> apply_order_update(UnifiedOrderUpdate update);
  // The orders a stretch of a path carries, by the leg they trade: a long leg's orders (its
  // opening buys, its reduce-only sells) and a short leg's; in one-way mode a path carries both.
  static constexpr std::uint8_t kLongLeg = 1, kShortLeg = 2, kBothLegs = 3;
  static std::uint8_t leg_of(const OrderRequest& r) {
    return (r.side == OrderSide::Buy) != r.reduce_only ? kLongLeg : kShortLeg;
  }

  // A resting order in one of its symbol's books: the price where a candle's path reaches it (a
  // limit order's own, a stop's trigger; 0 in the book of market orders, which keeps them in
  // placement order), its place in the order of placement, its id, and what says whether a candle
  // trades it at all. One that leaves the pool while a candle's pass holds the books is marked
  // gone (with the place of the order whose fill at the open was being made then, `gone_at`) and
  // erased when the pass ends.
  struct Booked {
    double price = 0.0;
    std::uint64_t seq = 0;
    std::string id;
    DateTime created_at{};
    std::uint8_t leg = kLongLeg;
    mutable bool gone = false;
    mutable std::uint64_t gone_at = 0;
  };
  // Where an entry sits in its book.
  struct Key {
    double price;
    std::uint64_t seq;
  };
  // By price, then placement.
  struct ByPrice {
    using is_transparent = void;
    static bool less(double pa, std::uint64_t sa, double pb, std::uint64_t sb) {
      return pa != pb ? pa < pb : sa < sb;
    }
    bool operator()(const Booked& a, const Booked& b) const { return less(a.price, a.seq, b.price, b.seq); }
    bool operator()(const Booked& a, const Key& b) const { return less(a.price, a.seq, b.price, b.seq); }
    bool operator()(const Key& a, const Booked& b) const { return less(a.price, a.seq, b.price, b.seq); }
  };
  using Book = std::set<Booked, ByPrice>;

  // The symbol's entries of the trader's maps, found once, with what the trader keeps per
  // symbol. Candles come for a few symbols, and a map keeps its entries where they are:
  // symbols are added at creation, never removed.
  struct SymbolEntries {
    CurrencyPair symbol;
    MarketData* market = nullptr;
    std::vector<Trade>* trades = nullptr;
    OrderPool* pool = nullptr;
    StopList* stops = nullptr;
    // The orders resting in the pool, by where a candle's path reaches them: limit buys and
    // sells by price, stops that fire on a fall and on a rise by trigger, and market orders still
    // to fill. A candle visits only what its range reaches.
    Book buys, sells, falling, rising, markets;
    // A candle's pass holds the books (entries leaving are erased once it ends: `gone`), and
    // while it makes the fills at the open, `turn` is the place of the order being filled.
    bool in_pass = false;
    std::uint64_t turn = 0;
    std::vector<std::pair<Book*, Book::const_iterator>> gone;
    // What the latest candle's volume still allows its fills (NaN: no limit).
    double volume_left = 0.0;
    // The moment the latest candle was applied (its close in a replay): a market order placed
    // later than that has no price of its pair from its own moment.
    DateTime candle_known{};
    // The length of the pair's candles, as the replay applies them (its close less its start);
    // zero until a candle has been applied at its close.
    DateTime::duration length{};
    // The reduce-only orders placed, in placement order (those that left the pool are dropped
    // when a leg closes or the list has doubled).
    std::vector<std::string> reduce_only;
    // The opening orders with exits that hold what they opened, per leg (0 the long, 1 the
    // short), in the order they began to hold (a leg that falls below what they hold takes the
    // difference from the oldest: `cut_holdings`), and what they hold of each leg together. One
    // that comes to hold nothing leaves its place (`Bracket::listed`), taking a new one, last,
    // when it opens again: an item whose ticket is not its order's is stale, dropped when it
    // comes first or the list has doubled. A fill costs the same however many orders hold.
    struct Holder {
      std::string id;
      std::uint64_t ticket = 0;
    };
    std::deque<Holder> holding[2];
    double held[2] = {0.0, 0.0};
    std::size_t holders[2] = {0, 0};  // the items of `holding` that are not stale
    // Cancels made while the symbol's candle in progress may still trade their order: settled by
    // that candle, or once it is known not to have come.
    struct Cancel {
      std::string id;
      DateTime at;
      std::string reason;
      bool market_too = false;  // a withdrawal, which takes a market order's rest as well
      DateTime until = DateTime::max();  // the close of the candle it waits for (max: not known)
    };
    std::vector<Cancel> cancels;
  };
  // Null while one of the maps lacks the symbol (the callers' own lookups then say which).
  SymbolEntries* entries_of(const CurrencyPair& symbol);
  // The same for a candle. The pairs' candles come in the same order moment after moment: the pair
  // after the one of the candle before is tried first, then the others in turn, so one comparison
  // finds a candle's entries however many pairs the run trades.
  SymbolEntries* candle_entries_of(const CurrencyPair& symbol);

  // An opening order with exits, kept until it and its exits have all left the pool.
  struct Bracket {
    CurrencyPair symbol;
    OrderSide side = OrderSide::Buy;  // the opening order's
    std::size_t expected = 0;         // exits it announced that are not placed yet
    double filled = 0.0;              // what its fills opened (in one-way mode, beyond the opposite position)
    bool traded = false;              // it has filled anything
    double closed = 0.0;              // what its exits have filled
    double lost = 0.0;                // what other orders closed of what it opened
    double filled_before = 0.0;       // what of `filled` was opened before `last_fill`
    DateTime last_fill{};             // the market time of its latest fill that opened
    bool done = false;                // it has left the pool
    bool listed = false;              // it holds something, in its symbol's `holding`
    std::uint64_t ticket = 0;         // its item there while listed
    std::string take_profit, stop_loss;  // its exits in the pool

    // What it opened and still holds: what its exits cover.
    double held() const;
    // What it still holds of what was filled before the candle of market time `now` (its
    // take-profit may close that): what other orders closed of it is taken from the oldest first.
    double held_before(const DateTime& now) const;
  };
  Bracket* bracket_of(const OrderState& entry, const std::string& id);

  // Where an order rests in its symbol's books (its kind and side, a stop's direction) and at
  // what price; no book for an order no candle trades from there (another kind).
  std::pair<Book*, double> shelf(SymbolEntries& e, const OrderState& entry) const;
  // Puts an order of the pool in its book, and takes it out. An exit is in its book while its
  // opening order holds something of what it opened (`book_exits` when it begins to hold,
  // `unbook_exits` when it comes to hold nothing while it may fill more): else no candle touches
  // it. An order taken out during a candle's pass and put back in it stays in its place.
  void book(SymbolEntries& e, const std::string& id, const OrderState& entry);
  void book_exits(SymbolEntries& e, const Bracket& b);
  void unbook_exits(SymbolEntries& e, const Bracket& b);
  void unbook(SymbolEntries& e, const OrderState& entry);

  // One matching pass: the candle's own (the resting orders its range reaches) or an order's
  // (the order alone, against the latest candle).
  struct Pass {
    Exchange exchange;
    SymbolEntries& e;
    DateTime now;
    bool debug = false;
    bool candle = false;
    std::vector<std::pair<std::string, double>> fired;  // stop-markets fired, at their fill price
    std::vector<std::string> fresh;                       // opening orders with exits filled by the candle
    std::vector<std::string> completed;                   // orders filled completely
    std::vector<std::pair<std::string, std::string>> stopped;  // (opening order, its stop-loss) fired

    // Whether the latest candle can trade an order placed (or a stop fired) at `placed`: the
    // candle began no earlier and the pass comes after the placement, so an order never
    // trades on prices from before it existed.
    bool after(const DateTime& placed) const { return e.market->current_time >= placed && now > placed; }
  };
  Expected<void> candle_pass(Exchange exchange, SymbolEntries& e, bool debug);
  Expected<void> order_pass(Exchange exchange, SymbolEntries& e, const std::string& id, bool debug);
  // A stop as the candle's path sees it: whether it fires on a falling price (its direction; a
  // stop-loss's position); nothing when it takes no part in this candle (placed after it began, a
  // stop-loss whose opening order has opened nothing it has not closed).
  std::optional<bool> stop_falls(const Pass& p, const StopOrder& stop) const;
  // One stretch of a path through the candle, from `from` to `to`, which the path reaches after
  // travelling `offset` from the open; `legs` says whose orders it carries.
  struct Stretch {
    double from = 0.0;
    double to = 0.0;
    double offset = 0.0;
    std::uint8_t legs = kBothLegs;
    bool down() const { return to < from; }
    // How far the path has travelled from the open when it reaches `price` on this stretch.
    double distance(double price) const { return offset + (down() ? from - price : price - from); }
  };
  // The stretches of the candle's paths: the limit orders and stops each reaches, in the order of
  // the distance travelled from the open when it reaches them (all the fills share the volume).
  Expected<void> walk(Pass& p, std::span<const Stretch> path);
  // Whether the book holds a limit order left for the candle's path, as a pass through the whole
  // pool in placement order finds one: a live order below the open (for sells: above it;
  // anywhere without an open) still resting, or one that went during the fills at the open after
  // its own turn had come.
  bool left_for_the_path(const Pass& p, const Book& book, bool buys, std::optional<double> open) const;
  // The stop-losses of opening orders filled since `seen` in this pass: one already past at
  // `price` fires and fills there at once (the opening orders of stop-losses fired are withdrawn
  // then, or with `withdraw` false by the caller), one the rest of the stretch `in` reaches joins
  // it (`reach` from `next` on).
  Expected<void> fresh_stop_losses(Pass& p, std::size_t& seen, double price, const Stretch* in, std::uint8_t s,
                                   std::size_t next, bool withdraw = true);
  Expected<void> fire(Pass& p, const std::string& id, double fill_at);
  // Where the latest candle fills a market order in an order's own pass; nothing when it waits.
  std::optional<double> fill_price(const Pass& p, const std::string& id, const OrderState& entry) const;
  // Fills what the order may take of the candle, at `fill_at`.
  Expected<void> take(Pass& p, const std::string& id, double fill_at);
  Expected<void> try_fill(Pass& p, const std::string& id);
  Expected<void> fill_step(Pass& p, const std::string& id, double new_filled, double price);
  // The long and short legs of the symbol, where a leg's fall has reduce-only orders to withdraw
  // or exits' openings to cut.
  std::optional<std::pair<double, double>> legs_to_watch(const SymbolEntries& e) const;
  // After a fill that took the legs from `before` to `after`: the opening orders with exits hold
  // together no more than their leg has left (other orders closed the rest, the oldest first;
  // whatever opens there later is none of theirs); the exits of one that has ended then cover no
  // more than it holds. It visits only the orders it cuts (and stale items before them).
  void cut_holdings(Exchange exchange, SymbolEntries& e, std::pair<double, double> before,
                    std::pair<double, double> after);
  // An opening order with exits opened `opened` more: it is listed (last) if it held nothing.
  void hold(SymbolEntries& e, const std::string& id, Bracket& b, double opened);
  // What an opening order holds changed from `before` (its exits closed some, or other orders
  // did): its leg's sum follows, and one that holds nothing leaves its place.
  void held_changed(SymbolEntries& e, Bracket& b, double before);
  // What an opening order with exits may close of the opposite position before it opens any (0
  // for another order, and in hedge mode).
  double opposite_of(const SymbolEntries& e, const OrderState& entry) const;
  // What a fill of `id` from `filled_before` on changes beside the pool: its exits' bracket (what
  // it opened beyond `against`, the opposite position it closed first), the pass's completed
  // orders, the reduce-only orders of a leg it closed.
  void after_fill(Pass& p, const std::string& id, double filled_before, double price,
                  std::optional<std::pair<double, double>> legs_before, double against);
  void remove_completed(Pass& p);
  // The opening orders whose stop-loss fired are withdrawn: nothing fills after the stop.
  void withdraw_stopped(Pass& p);
  // The end of a pass: the opening orders whose stop-loss fired are withdrawn, the orders it
  // filled leave the pool.
  void end_pass(Pass& p);

  // Takes an order out of the pool with a Cancelled update, releasing its reservation.
  void withdraw_order(Exchange exchange, SymbolEntries& e, const std::string& id, const std::string& reason);
  // A cancel (or the strategy's withdrawal) at the current moment: at once, unless the symbol's
  // candle in progress may trade the order (it began before the cancel, and once the order
  // existed), which then waits for that candle.
  void withdraw_at_now(Exchange exchange, SymbolEntries& e, const std::string& id, const std::string& reason,
                       bool market_too);
  // Where the symbol's candle in progress at `now` began: the latest start on the grid of its
  // candles at or before `now` (the latest close where their length is not known yet).
  DateTime in_progress_start(const SymbolEntries& e, const DateTime& now) const;
  // The cancels waiting for a candle that has not come by its close: their orders go now.
  void settle_missed_cancels();
  // The cancels waiting for the candle just applied: `before` those it did not begin before
  // (they go ahead of its pass), else the others (after it).
  void settle_cancels(Exchange exchange, SymbolEntries& e, bool before);
  // What goes with an order that left the pool: its stop entry, its active order, and its
  // place in a bracket (an opening order's exits are settled).
  void forget(Exchange exchange, SymbolEntries& e, const std::string& id, const OrderState& entry);
  // The exits of an opening order that left the pool.
  void settle_exits(Exchange exchange, SymbolEntries& e, const std::string& entry_id);
  void settle_exit(Exchange exchange, SymbolEntries& e, const std::string& entry_id, const std::string& exit_id);
  void drop_bracket_when_done(const std::string& entry_id);
  // A fill closed the leg that orders of `side` reduce: its reduce-only orders go.
  void leg_closed(Exchange exchange, SymbolEntries& e, OrderSide side);
  void publish_snapshot_at(const DateTime& market_time);
  DateTime now_for(const MarketData& market) const { return now_.value_or(market.current_time); }

  // Order updates and trades are stamped in one publication order.
  std::shared_ptr<broadcast::Sequence> events_ = std::make_shared<broadcast::Sequence>();
  Publisher<UnifiedOrderUpdate> order_updates_{StreamKind::OrderUpdates, events_};
  Publisher<Trade> trades_{StreamKind::Trades, events_};
  Publisher<std::vector<ActiveOrder>> snapshots_{StreamKind::Snapshots, std::make_shared<broadcast::Sequence>()};
  std::int64_t snapshot_period_ms_ = 0;
  std::int64_t next_snapshot_ms_ = 0;
  std::shared_ptr<std::atomic<std::uint64_t>> snapshots_published_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  TraderState state_;
  StopOrders stop_orders_;
  OrderPools order_pools_;
  statistics::Performance performance_;
  id_set::IdSet used_client_order_ids_;
  // The next order's place in the order of placement.
  std::uint64_t seq_ = 0;
  // The orders a candle's open reaches (and the market orders), and the stops it fires, kept
  // between passes so that their lists are not allocated anew for every candle.
  std::vector<const Booked*> open_;
  // What a stretch of a candle's path reaches: a limit order or a stop (`order`), at `price`, `at`
  // from the open along the path; `s` is the stretch's index, `k` its place among its kind (its
  // placement, or after every other for a stop-loss joining during the pass).
  struct Reach {
    double price = 0.0;
    double at = 0.0;
    std::uint64_t k = 0;
    const Booked* order = nullptr;
    bool stop = false;
    std::uint8_t s = 0;
  };
  static bool reached_before(const Reach& a, const Reach& b);
  std::vector<Reach> reach_;
  std::uint64_t joined_ = 0;  // stop-losses that joined a pass's path
  std::deque<SymbolEntries> entries_;
  std::vector<SymbolEntries*> entry_list_;  // the same, in a list that indexes cheaply
  std::size_t candle_entries_ = 0;          // the last candle's in `entry_list_`
  std::unordered_map<std::string, Bracket> brackets_;
  std::uint64_t tickets_ = 0;  // the latest `Bracket::ticket` given
  // Whether the trader's DEBUG records are kept, asked for every candle.
  qz_core::utils::log::Gate debug_gate_;
  std::optional<DateTime> now_;
  // The earliest close a waiting cancel's candle is due by (max: none waits on a known close).
  DateTime cancels_due_ = DateTime::max();
};

}  // namespace maranthex::trader::local_trader
