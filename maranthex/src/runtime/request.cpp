/*
 * Builds, prints and sends the requests that travel through a request channel. Requests and
 * responses are variants whose alternatives each carry an id; names come from the variant's index,
 * while ids, debug text and errors come from visiting it. `RuntimeChannels::create` makes the two
 * ends, and the coroutines at the bottom await the sending end with a request under a new random
 * id, then reduce the outcome to success or an error.
 */
#include "maranthex/src/runtime/request.hpp"

#include <boost/uuid/uuid_io.hpp>
#include <fmt/format.h>

#include "qz-core/src/utils/ids.hpp"
#include "qz-core/src/utils/json.hpp"

namespace maranthex::runtime::request {

namespace {

namespace j = qz_core::utils::json;
namespace entities = qz_core::domain::exchanges::entities;

std::string num(double d) { return j::number::debug(d); }
std::string opt_num(const std::optional<double>& d) { return j::debug::opt(d, num); }
std::string ex(Exchange e) { return entities::debug(e); }
std::string side(OrderSide s) { return entities::order::debug(s); }
// Entries keep the row's own iteration order, and keys and values are both formatted by
// `debug::str`. An empty row gives `{}`.
std::string row(const Row& r) {
  std::string out = "{";
  bool first = true;
  for (const auto& [k, v] : r) {
    if (!first) out += ", ";
    first = false;
    out += j::debug::str(k) + ": " + j::debug::str(v);
  }
  return out + "}";
}

// Merges several lambdas into one visitor. `debug` passes one lambda per request type and no
// generic fallback, so a new alternative fails to compile there until it gets its own.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};

}  // namespace

RequestId new_request_id() { return qz_core::utils::ids::random_uuid(); }

// The generic lambda needs an `id` member of the same type in every alternative.
RequestId StrategyRequest::id() const {
  return std::visit([](const auto& r) { return r.id; }, value);
}

std::string_view StrategyRequest::name() const {
  // Looked up by variant index, so the order must match the alternatives of `value`: index 0 gives
  // `Update`, index 10 `Shutdown`. An alternative added without an entry here would read past the
  // end of the array.
  static constexpr std::string_view names[] = {"Update",
                                               "HandleOrderUpdate",
                                               "Open",
                                               "Order",
                                               "Cancel",
                                               "Close",
                                               "GetCurrentAvailableBalance",
                                               "GetCurrentPrice",
                                               "Position",
                                               "WriteBacktestResult",
                                               "Shutdown"};
  return names[value.index()];
}

std::string StrategyRequest::debug() const {
  auto id_text = boost::uuids::to_string(id());
  std::string fields = std::visit(
      Overload{
          [&](const Update& r) {
            return fmt::format("id: {}, update: {}, exchange: {}, symbol: {}", id_text, row(r.update), ex(r.exchange),
                               r.symbol.debug());
          },
          [&](const HandleOrderUpdate& r) { return fmt::format("id: {}, update: {}", id_text, r.update.debug()); },
          [&](const Open& r) {
            return fmt::format(
                "id: {}, side: {}, quantity: {}, limit: {}, take_profit: {}, stop_loss: {}, symbol: {}, exchange: {}",
                id_text, side(r.side), num(r.quantity), opt_num(r.limit), opt_num(r.take_profit),
                opt_num(r.stop_loss), r.symbol.debug(), ex(r.exchange));
          },
          [&](const Order& r) { return fmt::format("id: {}, params: {}", id_text, r.params.debug()); },
          [&](const Cancel& r) {
            return fmt::format("id: {}, order_id: {}, exchange: {}, symbol: {}", id_text, j::debug::str(r.order_id),
                               ex(r.exchange), r.symbol.debug());
          },
          [&](const Close& r) {
            return fmt::format("id: {}, order_side: {}, quantity: {}, exchange: {}, symbol: {}", id_text,
                               side(r.order_side), num(r.quantity), ex(r.exchange), r.symbol.debug());
          },
          [&](const GetCurrentAvailableBalance& r) {
            return fmt::format("id: {}, exchange: {}, symbol: {}", id_text, ex(r.exchange), r.symbol.debug());
          },
          [&](const GetCurrentPrice& r) {
            return fmt::format("id: {}, exchange: {}, symbol: {}", id_text, ex(r.exchange), r.symbol.debug());
          },
          [&](const Position& r) {
            return fmt::format("id: {}, exchange: {}, symbol: {}", id_text, ex(r.exchange), r.symbol.debug());
          },
          [&](const WriteBacktestResult&) { return fmt::format("id: {}", id_text); },
          [&](const Shutdown&) { return fmt::format("id: {}", id_text); },
      },
      value);
  // Doubled braces are fmt's escape for literal ones, so a shutdown request prints as `Shutdown {
  // id: ... }`.
  return fmt::format("{} {{ {} }}", name(), fields);
}

RequestId StrategyResponse::id() const {
  return std::visit([](const auto& r) { return r.id; }, value);
}

std::string_view StrategyResponse::name() const {
  // This order differs from the request table: index 6 is `GetCurrentPrice` here but
  // `GetCurrentAvailableBalance` there. An index taken from one variant must not be used with the
  // other.
  static constexpr std::string_view names[] = {
      "Update",          "HandleOrderUpdate",          "Open",     "Order",
      "Cancel",          "Close",                      "GetCurrentPrice",
      "GetCurrentAvailableBalance", "Position",        "WriteBacktestResult"};
  return names[value.index()];
}

// Gives a copy of the failure held inside the response, or nullopt when it holds a success, so the
// text does not depend on the response staying alive.
std::optional<std::string> StrategyResponse::error_text() const {
  return std::visit(
      [](const auto& r) -> std::optional<std::string> {
        using R = std::decay_t<decltype(r)>;
        // Price and position answers keep their outcome in a field named after the value, the
        // others in `result`. An alternative with a different field name needs a branch of its
        // own.
        if constexpr (std::is_same_v<R, GetCurrentPrice>) {
          if (!r.price) return r.price.error();
        } else if constexpr (std::is_same_v<R, Position>) {
          if (!r.position) return r.position.error();
        } else {
          if (!r.result) return r.result.error();
        }
        return std::nullopt;
      },
      value);
}

RuntimeChannels RuntimeChannels::create(boost::asio::any_io_executor ex, std::size_t capacity,
                                        std::chrono::steady_clock::duration timeout) {
  // The sending function goes behind a shared pointer to const, so copies of the handle call the
  // same function object; the receiver is moved out as it is.
  auto ch = make_request_channel<StrategyRequest, StrategyResponse>(std::move(ex), capacity, timeout);
  return RuntimeChannels{std::make_shared<const StrategyRequestFunction>(std::move(ch.send)),
                         std::move(ch.receiver)};
}

// Asio coroutines start lazily: no id is drawn and nothing is sent until the returned awaitable is
// awaited or spawned. The parameters are taken by value so that the coroutine frame owns them,
// including the handle to the sending function, across the suspension.
boost::asio::awaitable<qz_core::utils::Expected<void>> strategy_update(SendStrategyRequest send, Row update,
                                                                       Exchange exchange, CurrencyPair symbol) {
  StrategyRequest request = StrategyRequest::Update{new_request_id(), std::move(update), exchange, std::move(symbol)};
  auto r = co_await (*send)(std::move(request));
  if (!r) co_return std::unexpected(std::move(r.error()));
  // Success carries no value; the response itself is dropped.
  co_return qz_core::utils::Expected<void>{};
}

// Follows the same path as `strategy_update`, with a request that carries only its id.
boost::asio::awaitable<qz_core::utils::Expected<void>> shutdown(SendStrategyRequest send) {
  StrategyRequest request = StrategyRequest::Shutdown{new_request_id()};
  auto r = co_await (*send)(std::move(request));
  if (!r) co_return std::unexpected(std::move(r.error()));
  co_return qz_core::utils::Expected<void>{};
}

}  // namespace maranthex::runtime::request
