// maranthex.trader: the `Trader` class, the exchange trader without the runtime.
//
// `Trader.connect` takes the account's credential from an exchange-keys file, or fetches it
// from the management service, and builds an exchange trader for it: any kind the unified
// client factory builds. Failures raise the maranthex.errors class of their cause. Awaitable
// methods run their bodies on a context of their own (like a Runtime's) and the trader's work
// on the shared pool. Order updates are read from one receiver
// that `subscribe_order_update` makes and the object keeps, so an update that arrives while no
// `listen_order_update` is pending waits for the next call. The subscriptions are awaitables
// like the rest (the caller's event loop goes on while the stream is opened); a listen made
// while its subscription is under way waits for it, and raises its failure.
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <nanobind/nanobind.h>

#include "bindings/python/src/bridge.hpp"
#include "bindings/python/src/describe.hpp"
#include "bindings/python/src/errors.hpp"
#include "bindings/python/src/models_common.hpp"
#include "bindings/python/src/modules.hpp"
#include "bindings/python/src/runtime_py.hpp"
#include "maranthex/src/models/convert_enums.hpp"
#include "maranthex/src/models/convert_order.hpp"
#include "maranthex/src/models/convert_unified.hpp"
#include "maranthex/src/models/records.hpp"
#include "maranthex/src/runtime/live.hpp"
#include "maranthex/src/runtime/log_err.hpp"
#include "maranthex/src/runtime/loop_context.hpp"
#include "maranthex/src/trader/exchange_trader.hpp"
#include "qz-core/src/utils/log.hpp"
#include "qz-core/src/utils/runtime.hpp"
#include "qz-core/src/utils/sync/broadcast.hpp"
#include "qz-core/src/utils/sync/event.hpp"
#include "qzapi/qzapi-management-exchange/src/fetch.hpp"

namespace maranthex_py {

namespace {

namespace nb = nanobind;
namespace asio = boost::asio;
namespace mm = maranthex::models;
namespace ent = qz_core::domain::exchanges::entities;
namespace xt = maranthex::trader::exchange_trader;
namespace bc = qz_core::utils::sync::broadcast;
using bridge::PyResult;
using maranthex::runtime::loop_context::LoopContext;
using maranthex::runtime::loop_context::on_pool;
using maranthex::runtime::loop_context::PoolCancel;
using models_py::arg;
using models_py::to_py;
using qz_core::utils::Expected;

constexpr const char* kTarget = "maranthex::trader";
constexpr const char* kConstructor =
    "call the 'connect' static method to initialise this class, the constructor is not meant to be used.";
constexpr const char* kNoCancelClient = "Attempted to cancel order on exchange with no api credentials";
constexpr const char* kNoOrderId = "either one of exchange_order_id or client_order_id must be specified";
constexpr const char* kNotSubscribedOrders =
    "Have not subscribed to order update yet, make sure to call `subscribe_order_update` first";
constexpr const char* kNotSubscribedPositions =
    "Have not subscribed to position update yet, make sure to call `subscribe_position_update` first";
constexpr const char* kNoCredentialSource =
    "Trader.connect needs an exchange-keys file (exchange_keys), or a secret_id and an access_token of the "
    "management service";
constexpr const char* kNoWalletStream =
    "The Trader offers no wallet updates (there is no wallet stream): listen_wallet_update always raises";

// The context of a Trader's awaitables, returned for reuse when the last holder is gone.
struct Context {
  LoopContext* ctx = take_context();
  ~Context() { release_context(ctx); }
};

using qz_core::utils::sync::event::Event;
using OrderUpdate = ent::market::UnifiedOrderUpdate;

// The receiver of order updates that the listens read in turn, its updates stamped by the
// trader's channel, every one stamped from `from` on among them. A feed that replaces another (a
// subscription made again) first returns the updates the other had not returned: the receivers
// it replaced stay, oldest first, each read until it has passed every update stamped below the
// next one's `from` (published before that subscription), then dropped (its forwarding ends);
// what two receivers both carry is returned once. So each update reaches the listens once, in
// order, and none is lost, however the forwarders lag behind each other.
struct OrderFeed {
  using Receiver = bc::Receiver<OrderUpdate>;
  struct Older {
    Receiver rx;
    std::uint64_t until = 0;  // the `from` of the receiver after it: it is read for the stamps below
  };
  Receiver rx;
  std::uint64_t from = 0;
  std::deque<Older> older;                         // of the feeds it replaced, oldest first
  std::deque<bc::Stamped<OrderUpdate>> carried;    // given back by a cancelled listen: returned first
  std::optional<std::uint64_t> taken_through;      // the latest stamp returned (also by the replaced feeds)
  std::vector<std::shared_ptr<Event>> waiting;     // the listens waiting on it, woken when it is replaced
  Receiver* watched = nullptr;                     // where the next update comes from, when `take` found none

  // The next update not yet returned, or the current receiver's error (Empty: wait on `watched`).
  std::expected<bc::Stamped<OrderUpdate>, bc::RecvError> take() {
    watched = nullptr;
    if (!carried.empty()) {
      auto out = std::move(carried.front());
      carried.pop_front();
      return out;
    }
    drop_passed();
    if (!older.empty()) {
      // The updates published before the next receiver's subscription come through this one.
      auto r = older.front().rx.try_recv_stamped();
      if (!r) {
        watched = &older.front().rx;
        return std::unexpected(bc::RecvError{bc::RecvErrorKind::Empty});
      }
      return taken(std::move(r));
    }
    (void)fresh_stamp(rx);
    auto r = rx.try_recv_stamped();
    if (!r && r.error().kind == bc::RecvErrorKind::Empty) watched = &rx;
    return taken(std::move(r));
  }
  // Drops the older receivers that have passed everything they are read for: the next one
  // carries the rest.
  void drop_passed() {
    while (!older.empty()) {
      Older& first = older.front();
      auto at = fresh_stamp(first.rx);
      const bool passed = at ? *at >= first.until
                             : at.error().kind != bc::RecvErrorKind::Empty ||  // closed or lagged
                                   first.until == 0 || (taken_through && *taken_through + 1 >= first.until);
      if (!passed) return;
      older.pop_front();
    }
  }
  void wake() {
    for (auto& w : std::exchange(waiting, {})) w->set();
  }

 private:
  // The stamp of the receiver's next update not returned yet, past those returned already.
  std::expected<std::uint64_t, bc::RecvError> fresh_stamp(Receiver& r) {
    for (;;) {
      auto s = r.peek_stamp();
      if (!s || !taken_through || *s > *taken_through) return s;
      (void)r.try_recv_stamped();
    }
  }
  using Taken = std::expected<bc::Stamped<OrderUpdate>, bc::RecvError>;
  Taken taken(Taken u) {
    if (u && (!taken_through || u->stamp > *taken_through)) taken_through = u->stamp;
    return u;
  }
};

// The position batches of the trader's credentials (a Trader has one); listens take them in
// turn from the first. A feed made again takes the place of the one before on the Trader's
// position lines (`lines`, subscription `number`): the old streams stop and hand on what their
// receivers hold unread to the new ones, which deliver it before what comes since. Until they
// have, the new feed reads what the old receivers (`older`, oldest first) still give, each until
// it ends; the listens waiting on the old feed go on with the new one.
struct PositionFeed {
  std::vector<xt::PositionReceiver> rx;
  std::deque<xt::PositionReceiver> older;
  std::shared_ptr<xt::PositionLines> lines;
  std::uint64_t number = 0;
  bool replaced = false;

  // Drops the older receivers that have ended (nothing queued, nothing more to come).
  void drop_ended() {
    while (!older.empty() && older.front().ready() && older.front().size() == 0) older.pop_front();
  }
  // The receiver the next batch comes from.
  xt::PositionReceiver& head() { return older.empty() ? rx.front() : older.front(); }
};

// One kind of updates of a Trader: the feed of the latest subscription that succeeded, the
// subscriptions under way (the event of each is set when it ends, however it ends) and the
// failure of the latest one that failed. Touched on the Trader's context (its bodies) and by the
// methods, all on the loop's thread.
template <class Feed>
struct Updates {
  std::shared_ptr<Feed> feed;
  std::uint64_t fed_by = 0;  // the number of the subscription whose feed `feed` is (0: none)
  std::uint64_t made = 0;    // subscriptions called so far (each has the next number)
  std::vector<std::shared_ptr<Event>> under_way;  // oldest first
  std::optional<qz_core::utils::Error> failure;
  std::string failure_text;
};

// The end of one subscription for the listens waiting on it, on every way out of its body: its
// outcome, its failure, its cancellation (also before it ran: the body's frame is dropped then)
// or the drop of its context. Held by the body as a parameter, so that its frame ends it.
template <class Feed>
struct Settle {
  std::shared_ptr<Updates<Feed>> updates;
  std::shared_ptr<Event> done;
  Settle(std::shared_ptr<Updates<Feed>> u, std::shared_ptr<Event> d) : updates(std::move(u)), done(std::move(d)) {}
  Settle(Settle&&) noexcept = default;
  Settle& operator=(Settle&&) = delete;
  ~Settle() {
    if (!done) return;  // moved from
    std::erase(updates->under_way, done);
    done->set();
  }
};

// The subscription calls of a Trader (weak references to their Futures): those still under way
// when the Trader is dropped are cancelled, and their work with them (the openings of streams
// they started are given up), so a dropped Trader connects and logs in no more.
struct SubscribeCalls {
  std::vector<nb::object> refs;
  SubscribeCalls() = default;
  SubscribeCalls(SubscribeCalls&&) noexcept = default;
  SubscribeCalls& operator=(SubscribeCalls&&) noexcept = default;
  ~SubscribeCalls() {
    if (refs.empty()) return;
    if (!Py_IsInitialized() || !PyGILState_Check()) {  // at exit: leak the references
      for (auto& r : refs) r.release();
      return;
    }
    // Through its loop, whichever thread drops the Trader (a collection may run on any).
    for (auto& r : std::exchange(refs, {})) {
      try {
        nb::object fut = r();
        if (!fut.is_none() && !nb::cast<bool>(fut.attr("done")()))
          fut.attr("get_loop")().attr("call_soon_threadsafe")(fut.attr("cancel"));
      } catch (nb::python_error&) {
        // A Future of a loop that has closed: nothing of it runs any more.
      }
    }
  }
  void add(const nb::object& fut) {
    static PyObject* weakref = nb::object(nb::module_::import_("weakref").attr("ref")).release().ptr();  // kept to exit
    std::erase_if(refs, [](const nb::object& r) {
      nb::object fut = r();
      return fut.is_none() || nb::cast<bool>(fut.attr("done")());
    });
    refs.push_back(nb::handle(weakref)(fut));
  }
};

// Stops the trader's streams when the Trader is dropped, whoever still holds the trader (a
// subscription call's work under way, until its cancellation reaches it): the listens waiting
// raise at once and the connections close.
struct StreamsStop {
  std::function<void()> stop;
  StreamsStop() = default;
  explicit StreamsStop(std::function<void()> s) : stop(std::move(s)) {}
  StreamsStop(StreamsStop&& o) noexcept : stop(std::exchange(o.stop, nullptr)) {}
  StreamsStop& operator=(StreamsStop&& o) noexcept {
    if (this != &o) {
      if (stop) stop();
      stop = std::exchange(o.stop, nullptr);
    }
    return *this;
  }
  ~StreamsStop() {
    if (stop) stop();
  }
};

struct PyTrader {
  std::shared_ptr<xt::ExchangeTrader> trader;
  std::shared_ptr<Context> context;
  std::shared_ptr<Updates<OrderFeed>> orders = std::make_shared<Updates<OrderFeed>>();
  std::shared_ptr<Updates<PositionFeed>> positions = std::make_shared<Updates<PositionFeed>>();
  std::shared_ptr<xt::PositionLines> position_lines = std::make_shared<xt::PositionLines>();
  SubscribeCalls subscribing;  // cancelled once the streams are stopped (the members go in reverse)
  StreamsStop streams{trader ? trader->stopper() : std::function<void()>()};
};

using ent::CurrencyPair;
using ent::Exchange;

template <class T>
asio::awaitable<T> pooled(asio::awaitable<T> aw) {
  co_return co_await on_pool(std::move(aw));
}

// An exchange call's work on the pool: a cancelled await cancels it too, so that a call cancelled
// before its request left (a placement waiting for the instrument list read again) sends nothing.
template <class T>
asio::awaitable<T> called(asio::awaitable<T> aw) {
  co_return co_await on_pool(std::move(aw), PoolCancel::PassedOn);
}

// A body keeps its context: it is not handed to another object while the body runs.
asio::awaitable<PyResult> holding(std::shared_ptr<Context> c, asio::awaitable<PyResult> body) {
  auto result = co_await std::move(body);
  c.reset();
  co_return result;
}

nb::object spawn(const std::shared_ptr<Context>& c, asio::awaitable<PyResult> body, bool returnable = false) {
  nb::object loop = bridge::running_loop();
  return bridge::spawn(c->ctx, loop, holding(c, std::move(body)), returnable);
}

// ---- connect -------------------------------------------------------------------------------

struct Built {
  Expected<std::unique_ptr<xt::ExchangeTrader>> trader{std::unexpected(qz_core::utils::Error("not built"))};
};

// Where the credential comes from: the keys file when one is named, else the management service.
struct Source {
  std::optional<std::string> keys_file;
  std::string secret_id;
  std::string token;
  std::optional<std::string> api_url;
};

asio::awaitable<Expected<ent::ExchangeCredentials>> credential_of(Source source, Exchange exchange,
                                                                  ent::Environment env) {
  if (source.keys_file) co_return maranthex::runtime::live::keys_file_credential(*source.keys_file, exchange, env);
  auto fetching = qzapi_management_exchange::fetch::fetch_exchange_credential(
      std::move(source.secret_id), std::move(source.token), exchange, env, std::move(source.api_url));
  co_return co_await std::move(fetching);
}

asio::awaitable<Built> build_trader(Source source, Exchange exchange, ent::Environment env) {
  Built out;
  auto reading = credential_of(std::move(source), exchange, env);
  auto credential = co_await std::move(reading);
  if (!credential) {
    out.trader = std::unexpected(std::move(credential.error()));
    co_return out;
  }
  // No candle topics and no active-order interval: no snapshot task; instrument information
  // is looked up when an order update needs it.
  auto creating = xt::ExchangeTrader::create({std::move(*credential)}, xt::ExchangeTraderParams{});
  out.trader = co_await std::move(creating);
  co_return out;
}

asio::awaitable<PyResult> connect_body(std::shared_ptr<Context> c, Source source, Exchange exchange,
                                       ent::Environment env) {
  auto building = build_trader(std::move(source), exchange, env);
  auto built = co_await pooled(std::move(building));
  if (!built.trader)
    co_return PyResult::raised(errors_py::exception("Failed creating a Trader: " + built.trader.error().display(),
                                                    &built.trader.error()));
  PyTrader t{std::shared_ptr<xt::ExchangeTrader>(std::move(*built.trader)), std::move(c)};
  co_return PyResult::ok(nb::cast(std::move(t), nb::rv_policy::move));
}

// ---- orders --------------------------------------------------------------------------------

using OrderResult = qz_core::domain::exchanges::rest_caller::UnifiedResult<
    qz_core::domain::exchanges::rest_caller::OrderResponse>;

// One order call through the client of `kind`: `send` is the client's operation.
template <class Request>
using ClientCall = qz_core::domain::exchanges::rest_caller::UnifiedTask<
    qz_core::domain::exchanges::rest_caller::OrderResponse> (xt::RestClient::*)(Request);

template <class Request>
asio::awaitable<OrderResult> through_client(std::shared_ptr<const xt::RestClients> clients, Exchange kind,
                                            Request request, ClientCall<Request> send) {
  auto sending = (clients->at(kind).get()->*send)(std::move(request));
  auto sent = co_await std::move(sending);
  // A placement refused for a pair the client's list lacks tells what the list was then.
  if constexpr (std::is_same_v<Request, ent::order::OrderRequest>)
    if (!sent) co_return std::unexpected(xt::told_unlisted(std::move(sent.error())));
  co_return sent;
}

// A failure as the exception of its cause, with the error's text.
PyResult failed(const qz_core::utils::Error& e) { return PyResult::raised(errors_py::exception(e.display(), &e)); }

// An order-changing call: its noun in the refusal of a kind the Trader holds no key of, the
// method's name, and what the venue did where it succeeded.
struct Change {
  const char* what;
  const char* call;
  const char* done;
};
constexpr Change kPlacement{"order", "place_order", "placed the order"};
constexpr Change kCancellation{"cancellation", "cancel_order", "cancelled the order"};
constexpr Change kCancelAll{"cancellation", "cancel_all_orders", "cancelled the orders"};

// What an order-changing call asked for, as a log line names it: "the order: symbol XRP/USDT,
// side Buy, quantity 10.5, client order id "c-1"", "the cancellation: symbol XRP/USDT, exchange
// order id "123"", "the cancellation: symbol XRP/USDT".
std::string request_text(const ent::order::OrderRequest& r) {
  return fmt::format("the order: symbol {}, side {}, quantity {}, {}", r.currency_pair.to_string(),
                     ent::order::to_string(r.side), r.quantity,
                     r.client_order_id ? "client order id \"" + r.client_order_id->to_string() + "\""
                                       : std::string("no client order id given"));
}
std::string request_text(const ent::order::CancelOrderRequest& r) {
  std::string out = "the cancellation: symbol " + (r.currency_pair ? r.currency_pair->to_string() : "none given");
  if (const auto* e = r.order_id.exchange_id()) out += ", exchange order id \"" + e->to_string() + "\"";
  if (const auto* c = r.order_id.client_id()) out += ", client order id \"" + c->to_string() + "\"";
  return out;
}
std::string request_text(const ent::order::CancelAllOrdersRequest& r) {
  return "the cancellation: symbol " + r.currency_pair.to_string();
}

// The outcome of an order-changing call as a log line tells it: what the venue did, with the
// order's ids, or the failure, with what the call asked for (`asked`, see `request_text`).
template <class R>
std::string outcome_text(const Change& change, const R& r, const std::string& asked) {
  if (!r) return "it failed: " + r.error().display() + " (" + asked + ")";
  std::string out = std::string("the venue ") + change.done;
  if constexpr (requires { r->exchange_order_id; }) {
    out += ": exchange order id \"" + r->exchange_order_id.to_string() + "\"";
    if (!r->client_order_id.to_string().empty()) out += ", client order id \"" + r->client_order_id.to_string() + "\"";
  }
  return out;
}

std::string outcome_text(std::exception_ptr e, const std::string& asked) {
  try {
    std::rethrow_exception(e);
  } catch (std::exception& x) {
    return std::string("it failed: ") + x.what() + " (" + asked + ")";
  } catch (...) {
    return "it failed (" + asked + ")";
  }
}

// An order-changing call whose awaitable was cancelled once it was under way: no caller reads
// the outcome, which may be an order live at the venue, so one WARNING tells it.
void tell_unread(const Change& change, Exchange kind, const std::string& outcome) {
  QZ_WARN(kTarget, "{} on {} was cancelled by its caller before its outcome came; {}", change.call,
          ent::exchange_name(kind), outcome);
}

// True when the call failed for its caller's cancellation before its request left (a placement
// waiting for the instrument list read again): nothing went to the venue.
template <class R>
bool sent_nothing(const R& r) {
  if (r) return false;
  if constexpr (requires { r.error().exchange_error(); }) {
    const auto* held = r.error().exchange_error();
    return held && qz_core::domain::exchanges::common::cancelled_unsent(*held);
  } else {
    return qz_core::domain::exchanges::common::cancelled_unsent(r.error());
  }
}

// Runs an order-changing call on the shared pool. Its outcome is never dropped unread: a caller
// that stopped waiting meanwhile (`on_pool`'s `unclaimed`), whose Future was cancelled before the
// outcome could be set, or whose task was cancelled before it resumed with it (the result's
// `give_back`), has it told by `tell_unread`. A call cancelled before its request left has nothing
// to tell (as one cancelled before it ran): it is told at DEBUG only.
template <class R>
asio::awaitable<PyResult> changing(Change change, Exchange kind, std::string asked, asio::awaitable<R> sending,
                                   std::move_only_function<PyResult(R)> answer) {
  maranthex::runtime::loop_context::Unclaimed<R> unread = [change, kind, asked](std::exception_ptr e, R r) {
    if (!e && sent_nothing(r)) {
      QZ_DEBUG(kTarget, "{} on {} was cancelled by its caller before its request left: nothing was sent", change.call,
               ent::exchange_name(kind));
      return;
    }
    tell_unread(change, kind, e ? outcome_text(e, asked) : outcome_text(change, r, asked));
  };
  auto waiting = on_pool(std::move(sending), PoolCancel::PassedOn, std::move(unread));
  auto sent = co_await std::move(waiting);
  const bool told = !sent_nothing(sent);
  auto outcome = outcome_text(change, sent, asked);
  PyResult out = answer(std::move(sent));
  if (told) out.give_back = [change, kind, outcome = std::move(outcome)] { tell_unread(change, kind, outcome); };
  co_return out;
}

PyResult order_response(OrderResult r) {
  if (!r) return PyResult::raised(errors_py::exception(r.error().display(), r.error()));
  auto converted = mm::order_response_from(std::move(*r));
  if (!converted) return PyResult::fail(converted.error());
  return PyResult::ok(to_py(*converted));
}

// The refusal of an order or cancellation naming a kind the Trader holds no key of: "The order
// names OkxLinear, but this Trader was connected to BinanceLinear: connect a Trader for
// OkxLinear"; a cancellation's starts with the trader's own words, the rest in parentheses
// ("Attempted to cancel order on exchange with no api credentials (the cancellation names ...)").
std::string other_kind(const xt::ExchangeTrader& t, const char* what, Exchange kind) {
  const std::string named(ent::exchange_name(kind));
  std::string held;
  for (const auto& c : t.credentials())
    held += (held.empty() ? "" : ", ") + std::string(ent::exchange_name(c.exchange()));
  const std::string why = std::string(what) + " names " + named + ", but this Trader was connected to " +
                          (held.empty() ? "no exchange" : held) + ": connect a Trader for " + named;
  if (std::string_view(what) == "cancellation") return std::string(kNoCancelClient) + " (the " + why + ")";
  return "The " + why;
}

template <class Request>
asio::awaitable<PyResult> order_body(std::shared_ptr<xt::ExchangeTrader> trader, Exchange kind, Request request,
                                     ClientCall<Request> send, Change change) {
  auto clients = trader->rest_clients();
  if (!clients->contains(kind)) co_return PyResult::fail(other_kind(*trader, change.what, kind));
  if constexpr (std::is_same_v<Request, ent::order::OrderRequest>) {
    // An order holding a value that is no finite number never reaches the venue's client; it is
    // refused the way the clients refuse what they cannot send.
    if (auto ok = ent::order::check_finite(request); !ok)
      co_return order_response(std::unexpected(
          qz_core::domain::exchanges::rest_caller::UnifiedRestClientError::exchange(std::move(ok.error()))));
  }
  std::string asked = request_text(request);
  auto sending = through_client(clients, kind, std::move(request), send);
  auto calling = changing<OrderResult>(change, kind, std::move(asked), std::move(sending), order_response);
  co_return co_await std::move(calling);
}

// The account queries serve the trader's own kind (its one credential).
Exchange own_kind(const xt::ExchangeTrader& t) {
  return t.credentials().empty() ? Exchange::BybitLinear : t.credentials().front().exchange();
}

asio::awaitable<Expected<void>> cancel_all(std::shared_ptr<xt::ExchangeTrader> t,
                                           ent::order::CancelAllOrdersRequest request) {
  auto asking = t->cancel_all_orders(own_kind(*t), std::move(request));
  co_return co_await std::move(asking);
}

asio::awaitable<Expected<std::vector<ent::UnifiedGetOrder>>> open_orders(std::shared_ptr<xt::ExchangeTrader> t,
                                                                        std::optional<CurrencyPair> symbol,
                                                                        std::optional<ent::Params> extra) {
  auto asking = t->get_open_orders(own_kind(*t), std::move(symbol), std::move(extra));
  co_return co_await std::move(asking);
}

asio::awaitable<Expected<std::vector<ent::UnifiedPosition>>> open_positions(std::shared_ptr<xt::ExchangeTrader> t,
                                                                           Exchange kind,
                                                                           std::optional<CurrencyPair> symbol,
                                                                           std::optional<ent::Params> extra) {
  auto asking = t->get_open_positions(kind, std::move(symbol), std::move(extra));
  co_return co_await std::move(asking);
}

// A list converted one by one; a row holding a value the data model has no name for (an order
// type LimitMaker, an exchange kind without a class) is left out with a WARN ("Skipping <what>:
// <reason>"), so it never costs the rest of the list.
template <class T, class F>
PyResult list_of(std::vector<T> items, F convert, std::string_view what) {
  using Out = typename std::invoke_result_t<F&, T&&>::value_type;
  nb::list out;
  for (auto& row : mm::convert_all<Out>(std::move(items), convert, what)) out.append(to_py(row));
  return PyResult::ok(std::move(out));
}

// ---- order updates -------------------------------------------------------------------------

// A subscription to order updates: its receiver, and the stamp from which on every update comes
// through it (see `ExchangeTrader::order_updates_issued`).
struct OrderSubscription {
  maranthex::trader::Subscription<OrderUpdate> rx;
  std::uint64_t from = 0;
};

asio::awaitable<Expected<OrderSubscription>> subscribe_orders(std::shared_ptr<xt::ExchangeTrader> t) {
  // A shutdown receiver whose sender is gone at once: nothing of this class ever signals it.
  auto [tx, rx] = bc::channel<maranthex::trader::Shutdown>(1);
  tx = bc::Sender<maranthex::trader::Shutdown>();
  auto subscribing = t->subscribe_order_update(std::move(rx));
  auto made = co_await std::move(subscribing);
  if (!made) co_return std::unexpected(std::move(made.error()));
  co_return OrderSubscription{std::move(*made), t->order_updates_issued()};
}

std::shared_ptr<OrderFeed> new_feed(OrderSubscription s) {
  auto feed = std::make_shared<OrderFeed>();
  feed->rx = std::move(s.rx);
  feed->from = s.from;
  return feed;
}

// A position subscription: its receivers, as subscription `number` on the Trader's lines.
struct PositionSubscription {
  std::vector<xt::PositionReceiver> rx;
  std::shared_ptr<xt::PositionLines> lines;
  std::uint64_t number = 0;
};

std::shared_ptr<PositionFeed> new_feed(PositionSubscription s) {
  auto feed = std::make_shared<PositionFeed>();
  feed->rx = std::move(s.rx);
  feed->lines = std::move(s.lines);
  feed->number = s.number;
  return feed;
}

// Puts `fresh` in the place of the feed `updates` holds, if any. The order feed it replaces hands
// its receivers to the new one (see `OrderFeed`; one that has passed every update published
// before the new subscription is dropped at once), and the listens waiting on it go on with the
// new one.
void replace_feed(Updates<OrderFeed>& updates, const std::shared_ptr<OrderFeed>& fresh) {
  if (auto old = updates.feed) {
    fresh->older = std::move(old->older);
    fresh->older.push_back(OrderFeed::Older{std::move(old->rx), fresh->from});
    fresh->carried = std::move(old->carried);
    fresh->taken_through = old->taken_through;
    fresh->drop_passed();
    old->wake();
  }
  updates.feed = fresh;
}

// The position feed it replaces hands its receivers on as the new one's older ones, and its
// streams stop once the new feed's streams are admitted on the Trader's lines (handing on what
// they hold unread): a listen waiting on the old feed goes on with the new one.
void replace_feed(Updates<PositionFeed>& updates, const std::shared_ptr<PositionFeed>& fresh) {
  if (auto old = updates.feed) {
    old->replaced = true;
    fresh->older = std::move(old->older);
    for (auto& rx : old->rx) fresh->older.push_back(std::move(rx));
  }
  updates.feed = fresh;
  if (fresh->lines) fresh->lines->admit(fresh->number);
}

// A subscription made on the shared pool as the new feed of `updates`, the `number`-th called;
// a failure raises "Failed to subscribe to <what> update: <error>" (StreamError, unless its cause
// names another class) and leaves the feed as it was. A subscription that ends after one called
// later has succeeded leaves that one's feed in place. A cancelled call stops waiting at once,
// and its work on the pool is cancelled too (an order stream's opening it started is given up):
// the listens waiting on it read the feed that stands, or raise as without it. One whose
// subscription was made as the cancellation came leaves that subscription standing (the call
// reads as cancelled; a listen reads the new feed).
template <class Feed, class T>
asio::awaitable<PyResult> subscribe_body(Settle<Feed> settle, std::uint64_t number,
                                         asio::awaitable<Expected<T>> subscribing, const char* what) {
  auto subscribed = co_await called(std::move(subscribing));
  auto& updates = *settle.updates;
  if (subscribed) {
    if (number > updates.fed_by) {
      replace_feed(updates, new_feed(std::move(*subscribed)));
      updates.fed_by = number;
      updates.failure.reset();
    }
    co_return PyResult::ok(nb::none());
  }
  std::string text = std::string("Failed to subscribe to ") + what + " update: " + subscribed.error().display();
  PyResult out = PyResult::raised(errors_py::exception(text, &subscribed.error(), "StreamError"));
  if (number > updates.fed_by) {
    updates.failure_text = std::move(text);
    updates.failure = std::move(subscribed.error());
  }
  co_return out;
}

template <class Feed, class T>
nb::object subscribe(PyTrader& self, const std::shared_ptr<Updates<Feed>>& updates,
                     asio::awaitable<Expected<T>> subscribing, const char* what) {
  auto done = Event::make();
  updates->under_way.push_back(done);
  // Without a running loop the body is dropped unstarted, and its Settle takes it off the list.
  nb::object fut =
      spawn(self.context, subscribe_body(Settle<Feed>(updates, done), ++updates->made, std::move(subscribing), what));
  self.subscribing.add(fut);
  return fut;
}

// Raises at the call when no subscription of `updates` was ever asked for.
template <class Feed>
void require_subscription(const Updates<Feed>& updates, const char* not_subscribed) {
  if (!updates.feed && updates.under_way.empty() && !updates.failure) models_py::raise(PyExc_Exception, not_subscribed);
}

// The feed a listen reads: after the subscriptions under way, if any (each waited for in turn,
// the latest first, until none is left); the latest subscription's failure when there is no
// feed.
template <class Feed>
asio::awaitable<Expected<std::shared_ptr<Feed>>> feed_of(std::shared_ptr<Updates<Feed>> updates) {
  while (!updates->under_way.empty()) {
    auto latest = updates->under_way.back();
    auto waiting = latest->wait();
    if (!co_await std::move(waiting)) co_return std::unexpected(qz_core::utils::Error("cancelled"));
  }
  if (updates->feed) co_return updates->feed;
  co_return std::unexpected(updates->failure.value_or(qz_core::utils::Error()));
}

template <class Feed>
PyResult no_feed(const Updates<Feed>& updates, const qz_core::utils::Error& e, const char* not_subscribed) {
  if (!updates.failure) return PyResult::fail(not_subscribed);
  return PyResult::raised(errors_py::exception(updates.failure_text, &e, "StreamError"));
}

// Waits on the context for the next update of the feed that stands (or a closed or lagging
// channel); a listen waiting while the feed is replaced goes on with the new one.
asio::awaitable<PyResult> listen_body(std::shared_ptr<Context> c, std::shared_ptr<Updates<OrderFeed>> updates) {
  auto found = co_await feed_of(updates);
  if (!found) co_return no_feed(*updates, found.error(), kNotSubscribedOrders);
  for (;;) {
    std::shared_ptr<OrderFeed> feed = updates->feed;
    auto r = feed->take();
    if (r) {
      auto converted = mm::order_update_from(r->value);
      if (!converted) co_return PyResult::fail("Failed to receive order update: " + converted.error());
      PyResult out = PyResult::ok(to_py(*converted));
      // Taken for a call whose await was cancelled as it came: the next call returns it, from the
      // feed that stands then.
      out.give_back = [weak = std::weak_ptr<Updates<OrderFeed>>(updates), taken = std::move(*r)]() mutable {
        auto u = weak.lock();
        if (!u || !u->feed) return;
        u->feed->carried.push_front(std::move(taken));
        u->feed->wake();
      };
      co_return out;
    }
    if (r.error().kind != bc::RecvErrorKind::Empty)
      co_return PyResult::fail("Failed to receive order update: " + r.error().text());
    // A cancelled wait leaves the next update in the feed for a later call.
    auto arrived = Event::make();
    auto w = std::make_shared<bc::WaitState>();
    if (!feed->watched || !feed->watched->watch(w)) continue;
    LoopContext* ctx = c->ctx;
    w->set([ctx, arrived] { ctx->post([arrived] { arrived->set(); }); });
    struct Waiting {
      std::shared_ptr<OrderFeed> feed;
      std::shared_ptr<Event> arrived;
      ~Waiting() { std::erase(feed->waiting, arrived); }
    } waiting{feed, arrived};
    feed->waiting.push_back(arrived);
    auto woken = arrived->wait();
    if (!co_await std::move(woken)) co_return PyResult::fail("Failed to receive order update: cancelled");
  }
}

asio::awaitable<Expected<PositionSubscription>> subscribe_positions(std::shared_ptr<xt::ExchangeTrader> t,
                                                                   std::shared_ptr<xt::PositionLines> lines,
                                                                   std::uint64_t number) {
  auto subscribing = t->subscribe_position_update(lines, number);
  auto made = co_await std::move(subscribing);
  if (!made) co_return std::unexpected(std::move(made.error()));
  co_return PositionSubscription{std::move(*made), std::move(lines), number};
}

// The next batch of the feed that stands; a listen waiting while the feed is replaced goes on
// with the new one (also when the old receiver ends just before the new feed is in place).
asio::awaitable<PyResult> listen_positions_body(std::shared_ptr<Updates<PositionFeed>> updates) {
  using qz_core::utils::sync::wait_list::RecvError;
  auto found = co_await feed_of(updates);
  if (!found) co_return no_feed(*updates, found.error(), kNotSubscribedPositions);
  for (;;) {
    std::shared_ptr<PositionFeed> feed = updates->feed;
    if (feed->rx.empty()) co_return PyResult::fail("Failed to receive position update");
    feed->drop_ended();
    const bool older = !feed->older.empty();
    auto receiving = feed->head().recv();
    auto batch = co_await std::move(receiving);
    if (!batch && batch.error() != RecvError::Cancelled) {
      if (older || feed->replaced) continue;  // the next receiver
      if (!updates->under_way.empty()) {
        auto waiting = feed_of(updates);
        auto now = co_await std::move(waiting);
        if (now && *now != feed) continue;
      }
    }
    if (!batch) co_return PyResult::fail("Failed to receive position update");
    PyResult out = list_of(
        *batch, [](ent::UnifiedPosition p) { return mm::exchange_position_from(std::move(p)); }, "position");
    // Taken for a call whose await was cancelled as it came: back at the head of the receiver of
    // the feed that stands then, ahead of the batches pushed since, where the next call takes it.
    out.give_back = [weak = std::weak_ptr<Updates<PositionFeed>>(updates), taken = std::move(*batch)]() mutable {
      auto u = weak.lock();
      if (u && u->feed && !u->feed->rx.empty()) u->feed->head().put_back(std::move(taken));
    };
    co_return out;
  }
}

}  // namespace

void build_trader(nb::module_& m) {
  auto cls = nb::class_<PyTrader>(m, "Trader");
  cls.def("__init__", [](PyTrader*) { models_py::raise(PyExc_Exception, kConstructor); });
  cls.def_static(
      "connect",
      [](nb::handle secret_id, nb::handle access_token, nb::handle exchange, nb::handle environment,
         nb::handle hedge_mode, nb::handle api_url, nb::handle exchange_keys) {
        refresh_log_levels();  // also a level assigned to a logger without setLevel
        Source source;
        auto id = arg<std::optional<std::string>>(secret_id, "secret_id");
        auto token = arg<std::optional<std::string>>(access_token, "access_token");
        auto kind = mm::to_engine(arg<mm::Exchange>(exchange, "exchange"));
        auto env = mm::to_engine(arg<mm::Environment>(environment, "environment"));
        (void)arg<bool>(hedge_mode, "hedge_mode");  // orders carry their own flag
        source.api_url = arg<std::optional<std::string>>(api_url, "api_url");
        source.keys_file = arg<std::optional<std::string>>(exchange_keys, "exchange_keys");
        if (!source.keys_file && !(id && token)) errors_py::raise(errors_py::config_error(kNoCredentialSource));
        source.secret_id = id.value_or("");
        source.token = token.value_or("");
        auto c = std::make_shared<Context>();
        return spawn(c, connect_body(c, std::move(source), kind, env));
      },
      nb::arg("secret_id").none(), nb::arg("access_token").none(), nb::arg("exchange").none(),
      nb::arg("environment").none(), nb::arg("hedge_mode").none(), nb::arg("api_url") = nb::none(),
      nb::arg("exchange_keys") = nb::none());
  cls.def(
      "place_order",
      [](PyTrader& self, nb::handle exchange, nb::handle symbol, nb::handle side, nb::handle order_type,
         nb::handle time_in_force, nb::handle quantity, nb::handle price, nb::handle reduce_only,
         nb::handle post_only, nb::handle hedge_mode, nb::handle client_order_id, nb::handle extra_params) {
        auto kind = mm::to_engine(arg<mm::Exchange>(exchange, "exchange"));
        ent::order::OrderRequest r;
        r.currency_pair = mm::to_currency_pair(arg<mm::Symbol>(symbol, "symbol"));
        r.side = mm::to_engine(arg<mm::OrderSide>(side, "side"));
        r.order_type = mm::to_engine(arg<mm::OrderType>(order_type, "order_type"));
        r.time_in_force = mm::to_engine(arg<mm::TimeInForce>(time_in_force, "time_in_force"));
        r.quantity = arg<double>(quantity, "quantity");
        auto coid = arg<std::optional<std::string>>(client_order_id, "client_order_id");
        if (coid) r.client_order_id = ent::order::ClientOrderId(std::move(*coid));
        r.price = arg<double>(price, "price");
        r.reduce_only = arg<bool>(reduce_only, "reduce_only");
        r.post_only = arg<bool>(post_only, "post_only");
        r.hedge_mode = arg<bool>(hedge_mode, "hedge_mode");
        r.extra_params = arg<std::optional<ent::Params>>(extra_params, "extra_params");
        return spawn(self.context,
                     order_body(self.trader, kind, std::move(r), &xt::RestClient::unified_create_order, kPlacement),
                     true);
      },
      nb::arg("exchange").none(), nb::arg("symbol").none(), nb::arg("side").none(), nb::arg("order_type").none(),
      nb::arg("time_in_force").none(), nb::arg("quantity").none(), nb::arg("price").none(),
      nb::arg("reduce_only").none(), nb::arg("post_only").none(), nb::arg("hedge_mode").none(),
      nb::arg("client_order_id") = nb::none(), nb::arg("extra_params") = nb::none());
  cls.def(
      "cancel_order",
      [](PyTrader& self, nb::handle exchange, nb::handle symbol, nb::handle exchange_order_id,
         nb::handle client_order_id, nb::handle extra_params) {
        auto kind = mm::to_engine(arg<mm::Exchange>(exchange, "exchange"));
        auto sym = arg<std::optional<mm::Symbol>>(symbol, "symbol");
        auto eid = arg<std::optional<std::string>>(exchange_order_id, "exchange_order_id");
        auto cid = arg<std::optional<std::string>>(client_order_id, "client_order_id");
        auto extra = arg<std::optional<ent::Params>>(extra_params, "extra_params");
        ent::order::CancelOrderRequest r;
        if (sym) r.currency_pair = mm::to_currency_pair(*sym);
        if (eid) r.order_id = ent::order::ExchangeOrderId(std::move(*eid));
        else if (cid) r.order_id = ent::order::ClientOrderId(std::move(*cid));
        else models_py::raise(PyExc_Exception, kNoOrderId);
        r.extra_params = std::move(extra);
        return spawn(self.context,
                     order_body(self.trader, kind, std::move(r), &xt::RestClient::unified_cancel_order, kCancellation),
                     true);
      },
      nb::arg("exchange").none(), nb::arg("symbol") = nb::none(), nb::arg("exchange_order_id") = nb::none(),
      nb::arg("client_order_id") = nb::none(), nb::arg("extra_params") = nb::none());
  cls.def(
      "cancel_all_orders",
      [](PyTrader& self, nb::handle symbol, nb::handle extra_params) {
        ent::order::CancelAllOrdersRequest r;
        r.currency_pair = mm::to_currency_pair(arg<mm::Symbol>(symbol, "symbol"));
        r.extra_params = arg<std::optional<ent::Params>>(extra_params, "extra_params");
        std::string asked = request_text(r);
        auto asking = cancel_all(self.trader, std::move(r));
        auto answer = [](Expected<void> done) { return done ? PyResult::ok(nb::none()) : failed(done.error()); };
        const Exchange kind = own_kind(*self.trader);
        return spawn(self.context,
                     changing<Expected<void>>(kCancelAll, kind, std::move(asked), std::move(asking), answer), true);
      },
      nb::arg("symbol").none(), nb::arg("extra_params") = nb::none());
  cls.def(
      "get_open_orders",
      [](PyTrader& self, nb::handle symbol, nb::handle extra_params) {
        auto sym = arg<std::optional<mm::Symbol>>(symbol, "symbol");
        auto extra = arg<std::optional<ent::Params>>(extra_params, "extra_params");
        std::optional<CurrencyPair> pair;
        if (sym) pair = mm::to_currency_pair(*sym);
        auto body = [](std::shared_ptr<xt::ExchangeTrader> t, std::optional<CurrencyPair> pair,
                       std::optional<ent::Params> extra) -> asio::awaitable<PyResult> {
          auto asking = open_orders(std::move(t), std::move(pair), std::move(extra));
          auto orders = co_await called(std::move(asking));
          if (!orders) co_return failed(orders.error());
          co_return list_of(
              std::move(*orders), [](ent::UnifiedGetOrder o) { return mm::order_from(std::move(o)); }, "open order");
        };
        return spawn(self.context, body(self.trader, std::move(pair), std::move(extra)));
      },
      nb::arg("symbol") = nb::none(), nb::arg("extra_params") = nb::none());
  cls.def(
      "get_open_positions",
      [](PyTrader& self, nb::handle exchange, nb::handle symbol, nb::handle extra_params) {
        auto kind = mm::to_engine(arg<mm::Exchange>(exchange, "exchange"));
        auto sym = arg<std::optional<mm::Symbol>>(symbol, "symbol");
        auto extra = arg<std::optional<ent::Params>>(extra_params, "extra_params");
        std::optional<CurrencyPair> pair;
        if (sym) pair = mm::to_currency_pair(*sym);
        auto body = [](std::shared_ptr<xt::ExchangeTrader> t, Exchange kind, std::optional<CurrencyPair> pair,
                       std::optional<ent::Params> extra) -> asio::awaitable<PyResult> {
          auto asking = open_positions(std::move(t), kind, std::move(pair), std::move(extra));
          auto positions = co_await called(std::move(asking));
          if (!positions) co_return failed(positions.error());
          co_return list_of(
              std::move(*positions), [](ent::UnifiedPosition p) { return mm::exchange_position_from(std::move(p)); },
              "open position");
        };
        return spawn(self.context, body(self.trader, kind, std::move(pair), std::move(extra)));
      },
      nb::arg("exchange"), nb::arg("symbol") = nb::none(), nb::arg("extra_params") = nb::none());
  cls.def("subscribe_order_update",
          [](PyTrader& self) { return subscribe(self, self.orders, subscribe_orders(self.trader), "order"); });
  cls.def("listen_order_update", [](PyTrader& self) {
    require_subscription(*self.orders, kNotSubscribedOrders);
    return spawn(self.context, listen_body(self.context, self.orders), true);
  });
  cls.def("subscribe_position_update", [](PyTrader& self) {
    const std::uint64_t number = self.positions->made + 1;  // the number `subscribe` gives the call
    return subscribe(self, self.positions, subscribe_positions(self.trader, self.position_lines, number), "position");
  });
  cls.def("listen_position_update", [](PyTrader& self) {
    require_subscription(*self.positions, kNotSubscribedPositions);
    return spawn(self.context, listen_positions_body(self.positions), true);
  });
  cls.def("listen_wallet_update", [](PyTrader&) -> nb::object {
    errors_py::raise(errors_py::exception(kNoWalletStream, nullptr, "NotSupportedError"));
  });

  nb::object t = m.attr("Trader");
  describe_class(t,
                 "Direct access to one exchange account without the runtime: orders, cancellations, open orders\n"
                 "and positions, order and position updates (order updates: the Bybit kinds). Made by\n"
                 "`await Trader.connect(...)` (the constructor raises Exception) for any Exchange kind.\n"
                 "Quantities are in the base coin, prices in the quote currency. A failure raises the\n"
                 "maranthex.errors class of its cause (RateLimitError, InsufficientFundsError, ...; all of\n"
                 "them Exceptions), a plain Exception otherwise.");
  describe_method(t, "connect",
                  "(secret_id: str | None, access_token: str | None, exchange: Exchange, environment: Environment, "
                  "hedge_mode: bool, api_url: str | None = None, exchange_keys: str | None = None) "
                  "-> Awaitable[Trader]",
                  "Takes the account's credential for `exchange` on `environment` from the exchange-keys file\n"
                  "`exchange_keys` (a JSON list of credentials, as a live run reads it) or, without one, fetches\n"
                  "it from the management service with `secret_id` and `access_token`: MANAGEMENT_API_URL must\n"
                  "then be set, also when `api_url` is given, which replaces its value as the service's address.\n"
                  "Then connects to the exchange. Raises ConfigError for a missing credential source or a\n"
                  "refused keys file; the awaitable raises \"Failed creating a Trader: ...\" (ManagementError\n"
                  "for a failure of the management service).",
                  true);
  describe_method(t, "place_order",
                  "(self, exchange: Exchange, symbol: Symbol, side: OrderSide, order_type: OrderType, "
                  "time_in_force: TimeInForce, quantity: SupportsFloat, price: SupportsFloat, reduce_only: bool, "
                  "post_only: bool, hedge_mode: bool, client_order_id: str | None = None, "
                  "extra_params: dict[str, str] | None = None) -> Awaitable[OrderResponse]",
                  "Places an order at the exchange as given (`extra_params` go to the venue unchanged). Raises\n"
                  "Exception with the exchange's error.");
  describe_method(t, "cancel_order",
                  "(self, exchange: Exchange, symbol: Symbol | None = None, exchange_order_id: str | None = None, "
                  "client_order_id: str | None = None, extra_params: dict[str, str] | None = None) "
                  "-> Awaitable[OrderResponse]",
                  "Cancels an order by its exchange order id or, without one, by its client order id. Raises\n"
                  "Exception when neither is given or the exchange refuses.");
  describe_method(t, "cancel_all_orders",
                  "(self, symbol: Symbol, extra_params: dict[str, str] | None = None) -> Awaitable[None]",
                  "Cancels every open order of `symbol` on the connected exchange. Raises Exception on failure.");
  describe_method(t, "get_open_orders",
                  "(self, symbol: Symbol | None = None, extra_params: dict[str, str] | None = None) "
                  "-> Awaitable[list[Order]]",
                  "The account's open orders (of `symbol` only, when given). Raises Exception on failure.");
  describe_method(t, "get_open_positions",
                  "(self, exchange: Exchange, symbol: Symbol | None = None, extra_params: dict[str, str] | None = None) "
                  "-> Awaitable[list[ExchangePosition]]",
                  "The account's open positions on `exchange` (of `symbol` only, when given). Raises Exception on\n"
                  "failure.");
  describe_method(t, "subscribe_order_update", "(self) -> Awaitable[None]",
                  "Subscribes to the account's order updates: the subscription starts at the call and the\n"
                  "awaitable ends once it is made (the event loop runs meanwhile); updates are kept from then\n"
                  "on. Raises StreamError \"Failed to subscribe to order update: ...\" (NotSupportedError for a\n"
                  "kind without an order stream); a listen_order_update made meanwhile waits for it.");
  describe_method(t, "listen_order_update", "(self) -> Awaitable[OrderUpdate]",
                  "The next order update not yet returned (after a subscription under way). Raises Exception\n"
                  "when not subscribed, the subscription's failure when it failed.");
  describe_method(t, "subscribe_position_update", "(self) -> Awaitable[None]",
                  "Subscribes to the account's position updates, as subscribe_order_update does for orders.\n"
                  "Raises StreamError \"Failed to subscribe to position update: ...\" (NotSupportedError for a\n"
                  "kind without a position stream).");
  describe_method(t, "listen_position_update", "(self) -> Awaitable[list[ExchangePosition]]",
                  "The next pushed batch of positions, oldest first (after a subscription under way). Raises\n"
                  "Exception when not subscribed, the subscription's failure when it failed.");
  describe_method(t, "listen_wallet_update", "(self) -> Any",
                  "Not offered: there is no wallet stream, so it always raises NotSupportedError.");
}

}  // namespace maranthex_py
