/*
 * Translates the order vocabulary between the program's types, venue texts, JSON and debug texts,
 * and checks the numbers of order requests. Outgoing words go through formats(), whose row for the
 * kind names a rule that each to_exchange_format switches on; incoming statuses and order types
 * are looked up in tables of exact spellings. The check_finite overloads for requests test their
 * numbers in a fixed order and return the first failure. Client order ids take their random part
 * from a per-thread pool of random bytes, the one piece of mutable state here.
 */
#include "qz-core/src/domain/exchanges/entities/order.hpp"

#include <array>
#include <charconv>
#include <cctype>
#include <cmath>
#include <iterator>
#include <stdexcept>

#include <boost/uuid/uuid_io.hpp>
#include <fmt/format.h>
#include <openssl/rand.h>

#include "qz-core/src/domain/exchanges/common.hpp"
#include "qz-core/src/utils/deserializer.hpp"
#include "qz-core/src/utils/time.hpp"

namespace qz_core::domain::exchanges::entities::order {

namespace json = utils::json;
using E = Exchange;

namespace {

// The names follow the order of OrderType::Kind, because order_type_kind_name uses the kind as an
// index without a bounds check. Each name also stands in kTypeTexts, so a type written to JSON can
// be read back.
constexpr std::array<std::string_view, 7> kTypeNames = {"Market",     "Limit",      "StopMarket",     "StopLimit",
                                                        "LimitMaker", "BlockTrade", "BlockTradeLimit"};

// The cast to unsigned char matters, since std::toupper is undefined for negative values other
// than EOF. Only letter case changes and no underscore is added: "StopMarket" becomes
// "STOPMARKET".
std::string upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

using kinds::CaseRule;
using kinds::MarginRule;
using kinds::TifRule;
using kinds::TypeRule;

// How one kind writes the order vocabulary: sides, order types, times in force and spot
// margin modes.
const kinds::Words& formats(E e) { return kinds::kind(e).words; }

// Indexed by the status value in debug() and in the JSON writer, so the order must follow
// OrderStatus. Each name needs an entry in kStatusTexts as well, or a written status could not be
// read back.
constexpr std::array<std::string_view, 14> kStatusNames = {
    "Created",   "PartiallyFilled", "PartiallyFilledCancelled", "Filled",         "Cancelled",
    "Untriggered", "Triggered",     "Deactivated",              "Active",         "Rejected",
    "Updated",   "CancelRejected",  "ReplaceRejected",          "UselessStatus"};

struct StatusText {
  std::string_view text;
  OrderStatus status;
};
// Folds the words of many venues into one status each: "live" and "OPEN" both read as Created,
// "EXPIRED" as Cancelled. Matching is exact, so each letter case that should be accepted needs a
// row of its own. No text appears twice, so the order of the rows does not affect the result.
constexpr StatusText kStatusTexts[] = {
    {"Created", OrderStatus::Created},
    {"CREATED", OrderStatus::Created},
    {"created", OrderStatus::Created},
    {"NEW", OrderStatus::Created},
    {"New", OrderStatus::Created},
    {"new", OrderStatus::Created},
    {"OPEN", OrderStatus::Created},
    {"open", OrderStatus::Created},
    {"live", OrderStatus::Created},
    {"OPENED", OrderStatus::Created},
    {"PENDING", OrderStatus::Created},
    {"ACCEPTED", OrderStatus::Created},
    {"PENDING_FILL", OrderStatus::Created},
    {"PartiallyFilled", OrderStatus::PartiallyFilled},
    {"PARTIALLY_FILLED", OrderStatus::PartiallyFilled},
    {"partially_filled", OrderStatus::PartiallyFilled},
    {"match", OrderStatus::PartiallyFilled},
    {"PartiallyFilledCancelled", OrderStatus::PartiallyFilledCancelled},
    {"PartiallyFilledCanceled", OrderStatus::PartiallyFilledCancelled},
    {"PARTIALLY_FILLED_CANCELLED", OrderStatus::PartiallyFilledCancelled},
    {"PARTIALLY_FILLED_CANCELED", OrderStatus::PartiallyFilledCancelled},
    {"partially_filled_cancelled", OrderStatus::PartiallyFilledCancelled},
    {"partially_filled_canceled", OrderStatus::PartiallyFilledCancelled},
    {"Filled", OrderStatus::Filled},
    {"FILLED", OrderStatus::Filled},
    {"filled", OrderStatus::Filled},
    {"CLOSED", OrderStatus::Filled},
    {"done", OrderStatus::Filled},
    {"Cancelled", OrderStatus::Cancelled},
    {"CANCELLED", OrderStatus::Cancelled},
    {"cancelled", OrderStatus::Cancelled},
    {"CANCELED", OrderStatus::Cancelled},
    {"canceled", OrderStatus::Cancelled},
    {"EXPIRED", OrderStatus::Cancelled},
    {"expired", OrderStatus::Cancelled},
    {"Untriggered", OrderStatus::Untriggered},
    {"UNTRIGGERED", OrderStatus::Untriggered},
    {"untriggered", OrderStatus::Untriggered},
    {"Triggered", OrderStatus::Triggered},
    {"TRIGGERED", OrderStatus::Triggered},
    {"triggered", OrderStatus::Triggered},
    {"Deactivated", OrderStatus::Deactivated},
    {"DEACTIVATED", OrderStatus::Deactivated},
    {"deactivated", OrderStatus::Deactivated},
    {"Active", OrderStatus::Active},
    {"ACTIVE", OrderStatus::Active},
    {"active", OrderStatus::Active},
    {"Rejected", OrderStatus::Rejected},
    {"REJECTED", OrderStatus::Rejected},
    {"PENDING_NEW", OrderStatus::Rejected},
    {"Updated", OrderStatus::Updated},
    {"UPDATED", OrderStatus::Updated},
    {"update", OrderStatus::Updated},
    {"updated", OrderStatus::Updated},
    {"CancelRejected", OrderStatus::CancelRejected},
    {"CANCEL_REJECTED", OrderStatus::CancelRejected},
    {"cancel_rejected", OrderStatus::CancelRejected},
    {"ReplaceRejected", OrderStatus::ReplaceRejected},
    {"REPLACE_REJECTED", OrderStatus::ReplaceRejected},
    {"replace_rejected", OrderStatus::ReplaceRejected},
    {"UselessStatus", OrderStatus::UselessStatus},
    {"USELESS_STATUS", OrderStatus::UselessStatus},
    {"useless_status", OrderStatus::UselessStatus},
};

struct TypeText {
  std::string_view text;
  OrderType::Kind kind;
};
// Accepted spellings of an order type, matched exactly. This is not the reverse of
// to_exchange_format: words such as "STOP" or "conditional" are written for venues but are not
// read here.
constexpr TypeText kTypeTexts[] = {
    {"Market", OrderType::Kind::Market},
    {"MARKET", OrderType::Kind::Market},
    {"market", OrderType::Kind::Market},
    {"Limit", OrderType::Kind::Limit},
    {"LIMIT", OrderType::Kind::Limit},
    {"limit", OrderType::Kind::Limit},
    {"StopMarket", OrderType::Kind::StopMarket},
    {"STOP_MARKET", OrderType::Kind::StopMarket},
    {"stop_market", OrderType::Kind::StopMarket},
    {"StopLimit", OrderType::Kind::StopLimit},
    {"STOP_LIMIT", OrderType::Kind::StopLimit},
    {"stop_limit", OrderType::Kind::StopLimit},
    {"LimitMaker", OrderType::Kind::LimitMaker},
    {"LIMIT_MAKER", OrderType::Kind::LimitMaker},
    {"post_only", OrderType::Kind::LimitMaker},
    {"BlockTrade", OrderType::Kind::BlockTrade},
    {"BlockTradeLimit", OrderType::Kind::BlockTradeLimit},
    {"Block trade-Limit", OrderType::Kind::BlockTradeLimit},
};

std::optional<OrderType::Kind> type_kind_from_text(std::string_view s) {
  for (const auto& t : kTypeTexts)
    if (t.text == s) return t.kind;
  return std::nullopt;
}

// The canonical names for an unknown-variant error; the other accepted spellings are not listed in
// it.
std::vector<std::string_view> type_names() { return {kTypeNames.begin(), kTypeNames.end()}; }

}  // namespace

std::string_view order_type_kind_name(OrderType::Kind k) { return kTypeNames[static_cast<std::size_t>(k)]; }

std::string OrderType::to_string() const { return std::string(order_type_kind_name(kind)); }

// The kind's row picks the rule and the rule picks the word. Trigger direction and price are never
// part of this text.
std::string OrderType::to_exchange_format(Exchange exchange) const {
  const std::string name = to_string();
  switch (formats(exchange).type) {
    case TypeRule::Name:
      return name;
    case TypeRule::Upper:
      return upper(name);
    case TypeRule::Lower:
      return lower(name);
    case TypeRule::Binance:
      // Upper-casing alone would give "STOPMARKET" and "STOPLIMIT", so the two stop kinds are
      // spelled out before the general case.
      if (kind == Kind::StopMarket) return "STOP_MARKET";
      if (kind == Kind::StopLimit) return "STOP";
      return upper(name);
    case TypeRule::Zoomex:
      // A stop order is written as the plain type it trades as, so the word alone does not show
      // that there is a trigger.
      if (kind == Kind::StopMarket) return "Market";
      if (kind == Kind::StopLimit) return "Limit";
      return name;
    case TypeRule::Okx:
      // Both stop kinds share one word, which therefore does not tell a stop-market order from a
      // stop-limit one.
      if (is_stop()) return "conditional";
      return lower(name);
    case TypeRule::Kucoin:
      // The same folding of stop kinds as under the Zoomex rule, but in lower case.
      if (kind == Kind::StopMarket) return "market";
      if (kind == Kind::StopLimit) return "limit";
      return lower(name);
  }
  // Reached only by a rule value outside the cases above; the plain name then serves as the text.
  return name;
}

std::string OrderType::debug() const {
  // Trigger fields are printed for stop types alone, as they carry no meaning for the others. The
  // doubled braces in the format print as single ones.
  if (!is_stop()) return to_string();
  return fmt::format("{} {{ trigger_direction: {}, trigger_price: {} }}", to_string(), order::debug(trigger_direction),
                     json::number::debug(trigger_price));
}

std::string to_string(OrderSide s) { return std::string(json::enum_name(s)); }
std::string to_string(TimeInForce t) { return std::string(json::enum_name(t)); }
std::string debug(OrderSide s) { return to_string(s); }
std::string debug(TimeInForce t) { return to_string(t); }
std::string debug(OrderStatus s) { return std::string(kStatusNames[static_cast<std::size_t>(s)]); }
std::string debug(Direction d) { return std::string(json::enum_name(d)); }
std::string debug(TriggerByType t) { return std::string(json::enum_name(t)); }
std::string as_string(Direction d) { return d == Direction::Up ? "up" : "down"; }

std::string to_exchange_format(OrderSide s, Exchange exchange) {
  const std::string name = to_string(s);
  switch (formats(exchange).side) {
    case CaseRule::Upper:
      return upper(name);
    case CaseRule::Lower:
      return lower(name);
    case CaseRule::Name:
      break;
  }
  return name;
}

std::string to_exchange_format(TimeInForce t, Exchange exchange) {
  switch (formats(exchange).tif) {
    case TifRule::Gtx:
      // Only PostOnly changes its word under this rule; the other times in force keep their names.
      return t == TimeInForce::PostOnly ? "GTX" : to_string(t);
    case TifRule::Paradigm:
      switch (t) {
        case TimeInForce::GTC:
        // PostOnly shares the word of GTC, so this text alone does not show that an order is
        // post-only.
        case TimeInForce::PostOnly:
          return "GOOD_TILL_CANCELED";
        case TimeInForce::IOC:
          return "IMMEDIATE_OR_CANCEL";
        case TimeInForce::FOK:
          return "FOK";
        case TimeInForce::UNKNOWN:
          return "UNKNOWN";
      }
      return to_string(t);
    case TifRule::Name:
      break;
  }
  return to_string(t);
}

std::string to_exchange_format(SpotMarginType t, Exchange exchange) {
  switch (formats(exchange).margin) {
    case MarginRule::Upper:
      return t == SpotMarginType::AutoBorrow ? "AUTO_BORROW" : "AUTO_REPAY";
    case MarginRule::Flag:
      // Under this rule the text is the same for borrowing and repaying, so the mode cannot be
      // read back from it.
      return "true";
    case MarginRule::Lower:
      break;
  }
  return t == SpotMarginType::AutoBorrow ? "auto_borrow" : "auto_repay";
}

// ---- Identifiers ---------------------------------------------------------------------------

std::string ExchangeOrderId::debug() const { return "ExchangeOrderId(" + json::debug::str(value) + ")"; }
// False for an id that is blank or a whole number of zero or less, once outer blanks are ignored:
// "", "0", "000" and " -1 " name no order, while "0012" and "abc" do.
bool ExchangeOrderId::names_an_order() const {
  const auto first = value.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return false;
  const auto last = value.find_last_not_of(" \t\r\n");
  std::string_view id(value.data() + first, last - first + 1);
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), n);
  // An id counts as a number only if the parse succeeds and reaches its end. Digits too long for
  // 64 bits give an error code and so still name an order, as does "0x1A", where the parse stops
  // at the x.
  return !(ec == std::errc() && end == id.data() + id.size() && n <= 0);
}
std::string ClientOrderId::debug() const { return "ClientOrderId(" + json::debug::str(value) + ")"; }
std::string OrderId::to_string() const {
  return std::visit([](const auto& i) { return i.value; }, id);
}
// Tells whether the pair of ids from one order record is the order asked for. An exchange id must
// name an order and be equal character for character, blanks included. A client id must not be
// blank and must be equal, and the record's exchange id must then be empty or name an order: with
// "0" there, an equal client id is still refused.
bool OrderId::named_by(const ExchangeOrderId& exchange, const ClientOrderId& client) const {
  if (const auto* e = exchange_id()) return e->names_an_order() && exchange == *e;
  // The dereference rests on an OrderId holding exactly one of the two ids, so without an exchange
  // id there is a client id.
  const ClientOrderId& asked = *client_id();
  return asked.value.find_first_not_of(" \t\r\n") != std::string::npos && client == asked &&
         (exchange.value.empty() || exchange.names_an_order());
}
std::string OrderId::debug() const {
  if (auto* e = exchange_id()) return "Exchange(" + e->debug() + ")";
  return "Client(" + client_id()->debug() + ")";
}

namespace {

// Appends the 7-character random part of a client order id to `out`.
void append_random_part(std::string& out) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // Random bytes are drawn from the system generator in blocks, per thread, and each byte is
  // used once.
  struct Pool {
    std::array<unsigned char, 4096> bytes{};
    // Starting at the full size marks the pool as used up, so the first call on each thread fills
    // it.
    std::size_t used = 4096;
  };
  thread_local Pool pool;
  Pool& p = pool;
  // Counts accepted characters and not draws, so a rejected draw simply leads to another one.
  for (int taken = 0; taken < 7;) {
    // Each draw takes 4 bytes and 4096 is a multiple of 4, so a refill happens exactly when the
    // block is used up and no bytes are left over.
    if (p.used + 4 > p.bytes.size()) {
      // RAND_bytes returns 1 on success. On failure the position stays at the end, so the next
      // call tries to fill the pool again and never reads bytes that failed to arrive.
      if (RAND_bytes(p.bytes.data(), static_cast<int>(p.bytes.size())) != 1)
        throw std::runtime_error("the system random generator failed");
      p.used = 0;
    }
    const unsigned char* b = p.bytes.data() + p.used;
    std::uint32_t word = (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) |
                         std::uint32_t(b[3]);
    p.used += 4;
    // The top 6 bits give 0 to 63. Dropping 62 and 63 keeps the 62 characters equally likely,
    // where a modulo would favour the first two. A word of 0x04000000 gives index 1, the letter
    // 'B'.
    std::uint32_t index = word >> 26;
    if (index < 62) {
      out.push_back(kAlphabet[index]);
      ++taken;
    }
  }
}

}  // namespace

std::string random_client_order_id_part() {
  std::string out;
  out.reserve(7);
  append_random_part(out);
  return out;
}

ClientOrderId ClientOrderId::construct(const boost::uuids::uuid& uuid, Exchange exchange) {
  // The last 8 characters of the uuid's text (its last 4 bytes in lowercase hex), the current
  // epoch milliseconds and the random part; built in place, as ClientOrderIdBuilder would.
  static constexpr std::string_view kHex = "0123456789abcdef";
  std::string id;
  id.reserve(48);
  // The kind's prefix first: Gate.io takes a client order id only as "t-" and at most 28 more
  // characters, on every market.
  id = kinds::kind(exchange).client_order_id_prefix;
  for (std::size_t i = uuid.size() - 4; i < uuid.size(); ++i) {
    id.push_back(kHex[uuid.data[i] >> 4]);
    id.push_back(kHex[uuid.data[i] & 0x0f]);
  }
  // A 64-bit integer needs at most 20 characters with its sign, so 24 leave room and the error
  // code needs no test.
  char millis[24];
  auto written = std::to_chars(millis, millis + sizeof millis, utils::time::get_current_milliseconds());
  id.append(millis, written.ptr);
  // With 13-digit milliseconds the parts after the prefix come to 8 + 13 + 7 = 28 characters,
  // exactly what Gate.io allows after "t-". Lengthening any part would go over that limit.
  append_random_part(id);
  return ClientOrderId(std::move(id));
}

// ---- Debug texts ---------------------------------------------------------------------------

namespace {
// Absent parameters and an empty map print differently: the map gives "{}", and the absent case is
// left to json::debug::opt. Entries appear in the map's own iteration order.
std::string params_debug(const std::optional<Params>& p) {
  return json::debug::opt(p, [](const Params& m) {
    std::string out = "{";
    bool first = true;
    for (const auto& [k, v] : m) {
      out += first ? "" : ", ";
      first = false;
      out += json::debug::str(k) + ": " + json::debug::str(v);
    }
    return out + "}";
  });
}
std::string bool_text(bool b) { return b ? "true" : "false"; }
}  // namespace

namespace {

// The price parameters an order may carry as texts, and what their refusal calls them.
constexpr std::pair<std::string_view, std::string_view> kOrderPriceParams[] = {{"stop_price", "stop price"},
                                                                               {"takeProfit", "tp price"},
                                                                               {"stopLoss", "sl price"},
                                                                               {"market_price", "market price"}};

utils::Expected<void> invalid(std::string_view what, double value) {
  return std::unexpected(invalid_value(what, value));
}

// Checks the price texts among the extra parameters. With positive set, as for a new order, each
// must be finite and above zero; without it, as for a replacement, finite is enough. Absent keys
// pass.
utils::Expected<void> check_finite_params(const std::optional<Params>& params, bool positive) {
  if (!params) return {};
  for (const auto& [key, what] : kOrderPriceParams) {
    auto it = params->find(std::string(key));
    if (it == params->end()) continue;
    auto value = utils::deserializer::parse_f64(it->second);
    // Only texts that parse as a number are judged here; the check has nothing to say about the
    // others.
    if (!value) continue;
    if (auto ok = positive ? check_price(what, *value) : check_finite(what, *value); !ok) return ok;
  }
  return {};
}

// Order types whose price is the limit they trade at.
bool limit_priced(OrderType::Kind k) {
  using K = OrderType::Kind;
  // For these kinds a new order needs a price above zero. For the rest a finite price will do, so
  // a market order may carry 0.
  return k == K::Limit || k == K::StopLimit || k == K::LimitMaker || k == K::BlockTradeLimit;
}

}  // namespace

utils::Expected<void> check_finite(std::string_view what, double value) {
  if (std::isfinite(value)) return {};
  return invalid(what, value);
}

// Builds the error without deciding anything, so the range checks share one wording: "The stop
// price is invalid: " followed by the number.
utils::Error invalid_value(std::string_view what, double value) {
  return common::invalid_order("The " + std::string(what) + " is invalid: " + utils::json::number::debug(value));
}

utils::Expected<void> check_price(std::string_view what, double value) {
  // Both tests are needed, because infinity is above 0.0 and would pass the second one alone. NaN
  // fails the first, zero the second.
  if (std::isfinite(value) && value > 0.0) return {};
  return invalid(what, value);
}

// Checks a new order in the order quantity, price, trigger price, extra parameters, total value.
// The last step multiplies quantity and price and relies on both having been found finite. The
// quantity's sign is not judged here.
utils::Expected<void> check_finite(const OrderRequest& r) {
  if (auto ok = check_finite("quantity", r.quantity); !ok) return ok;
  if (auto ok = limit_priced(r.order_type.kind) ? check_price("price", r.price) : check_finite("price", r.price); !ok)
    return ok;
  // The trigger price is looked at for stop types only, since the other types do not use that
  // field.
  if (r.order_type.is_stop())
    if (auto ok = check_price("stop price", r.order_type.trigger_price); !ok) return ok;
  if (auto ok = check_finite_params(r.extra_params, true); !ok) return ok;
  // A quantity whose value at the order's price is no number.
  if (r.price > 0.0 && !std::isfinite(r.quantity * r.price)) return invalid("quantity", r.quantity);
  return {};
}

// Looser than the check of a new order: prices, trigger price and price parameters need only be
// finite, so a price of 0 passes. The order type is optional here, and its trigger price is
// checked only when a stop type is given.
utils::Expected<void> check_finite(const ReplaceOrderRequest& r) {
  if (auto ok = check_finite("quantity", r.quantity); !ok) return ok;
  if (auto ok = check_finite("price", r.price); !ok) return ok;
  if (r.order_type && r.order_type->is_stop())
    if (auto ok = check_finite("stop price", r.order_type->trigger_price); !ok) return ok;
  return check_finite_params(r.extra_params, false);
}

std::string OrderRequest::debug() const {
  // Placeholders and arguments pair up by position, so a new field must be added at the same place
  // in both lists. The other debug() methods below follow the same pattern.
  return fmt::format(
      "OrderRequest {{ currency_pair: {}, side: {}, order_type: {}, time_in_force: {}, quantity: {}, "
      "client_order_id: {}, price: {}, reduce_only: {}, post_only: {}, hedge_mode: {}, extra_params: {} }}",
      currency_pair.debug(), order::debug(side), order_type.debug(), order::debug(time_in_force),
      json::number::debug(quantity), json::debug::opt(client_order_id, [](const auto& c) { return c.debug(); }),
      json::number::debug(price), bool_text(reduce_only), bool_text(post_only), bool_text(hedge_mode),
      params_debug(extra_params));
}

std::string ReplaceOrderRequest::debug() const {
  return fmt::format(
      "ReplaceOrderRequest {{ currency_pair: {}, side: {}, quantity: {}, order_id: {}, client_order_id: {}, "
      "price: {}, reduce_only: {}, order_type: {}, post_only: {}, time_in_force: {}, hedge_mode: {}, "
      "extra_params: {} }}",
      currency_pair.debug(), order::debug(side), json::number::debug(quantity), order_id.debug(),
      json::debug::opt(client_order_id, [](const auto& c) { return c.debug(); }), json::number::debug(price),
      bool_text(reduce_only), json::debug::opt(order_type, [](const auto& t) { return t.debug(); }),
      json::debug::opt(post_only, [](bool b) { return bool_text(b); }),
      json::debug::opt(time_in_force, [](TimeInForce t) { return order::debug(t); }), bool_text(hedge_mode),
      params_debug(extra_params));
}

std::string CancelOrderRequest::debug() const {
  return fmt::format("CancelOrderRequest {{ currency_pair: {}, order_id: {}, extra_params: {} }}",
                     json::debug::opt(currency_pair, [](const auto& p) { return p.debug(); }), order_id.debug(),
                     params_debug(extra_params));
}

std::string UnifiedGetOrder::debug() const {
  return fmt::format(
      "UnifiedGetOrder {{ exchange_order_id: {}, client_order_id: {}, symbol: {}, time_in_force: {}, side: {}, "
      "order_type: {}, exchange: {}, price: {}, quantity: {}, is_reduce_only: {} }}",
      exchange_order_id.debug(), client_order_id.debug(),
      json::debug::opt(symbol, [](const std::string& s) { return json::debug::str(s); }),
      json::debug::opt(time_in_force, [](TimeInForce t) { return order::debug(t); }),
      json::debug::opt(side, [](OrderSide s) { return order::debug(s); }),
      json::debug::opt(order_type, [](const OrderType& t) { return t.debug(); }), exchange_name(exchange),
      json::number::debug(price), json::number::debug(quantity),
      json::debug::opt(is_reduce_only, [](bool b) { return bool_text(b); }));
}

}  // namespace qz_core::domain::exchanges::entities::order

// ---- JSON ----------------------------------------------------------------------------------
namespace qz_core::utils::json {

using namespace domain::exchanges::entities::order;

// Once the key is extracted, any spelling in kStatusTexts is accepted. A failure lists only the
// canonical names, not each spelling that would have been read.
Result<OrderStatus> Codec<OrderStatus>::read(const Value& v) {
  auto key = detail::variant_key(v, "OrderStatus");
  if (!key) return std::unexpected(key.error());
  for (const auto& t : kStatusTexts)
    if (t.text == *key) return t.status;
  return unknown_variant(*key, {kStatusNames.begin(), kStatusNames.end()});
}
Value Codec<OrderStatus>::write(OrderStatus s) { return Value(std::string(kStatusNames[static_cast<std::size_t>(s)])); }

namespace {
// Reads the trigger of a stop type from an object with both named fields or from an array holding
// direction, then price. In an object, unknown members are skipped, a repeated field fails at
// once, and absent fields are reported after all members have been read.
Result<OrderType> read_stop_fields(OrderType::Kind kind, const Value& v) {
  const std::string what = fmt::format("struct variant OrderType::{}", order_type_kind_name(kind));
  // Optionals tell a field not yet met from one already read, which serves both the duplicate and
  // the missing checks.
  std::optional<Direction> dir;
  std::optional<double> price;
  auto read_price = [](const Value& p) -> Result<double> {
    // Only a JSON number will do; a price written as a string is refused.
    if (!p.is_number()) return invalid_type(p, "f64");
    return p.to_double();
  };
  if (v.is_object()) {
    for (const auto& [k, val] : v.as_object()) {
      if (k == "trigger_direction") {
        if (dir) return duplicate_field("trigger_direction");
        auto d = Codec<Direction>::read(val);
        if (!d) return std::unexpected(d.error());
        dir = *d;
      } else if (k == "trigger_price") {
        if (price) return duplicate_field("trigger_price");
        auto p = read_price(val);
        if (!p) return std::unexpected(p.error());
        price = *p;
      }
    }
    if (!dir) return missing_field("trigger_direction");
    if (!price) return missing_field("trigger_price");
  } else if (v.is_array()) {
    const auto& a = v.as_array();
    if (a.size() < 2) return invalid_length(a.size(), what + " with 2 elements");
    auto d = Codec<Direction>::read(a[0]);
    if (!d) return std::unexpected(d.error());
    auto p = read_price(a[1]);
    if (!p) return std::unexpected(p.error());
    // Too few elements are refused before anything is read, too many only after the first two have
    // been read. Of three elements with a bad price, the price is therefore reported.
    if (a.size() > 2) return invalid_length(a.size(), "2 elements in sequence");
    dir = *d;
    price = *p;
  } else {
    return invalid_type(v, what);
  }
  // Every path that gets here has set both dir and price, so the dereferences below hold.
  OrderType t(kind);
  t.trigger_direction = *dir;
  t.trigger_price = *price;
  return t;
}
}  // namespace

// Non-stop types come as "Limit" or {"Limit": null}. Stop types need the object form, whose value
// goes to read_stop_fields.
Result<OrderType> Codec<OrderType>::read(const Value& v) {
  if (v.is_string()) {
    auto k = type_kind_from_text(v.as_string());
    if (!k) return unknown_variant(v.as_string(), type_names());
    // A bare string has no room for the trigger fields, so a stop type in this form is an error
    // and is not given default ones.
    if (*k == OrderType::Kind::StopMarket || *k == OrderType::Kind::StopLimit)
      return fail("invalid type: unit variant, expected struct variant");
    return OrderType(*k);
  }
  if (v.is_object()) {
    const auto& o = v.as_object();
    if (o.size() != 1) return invalid_value("map", "map with a single key");
    auto k = type_kind_from_text(o[0].first);
    if (!k) return unknown_variant(o[0].first, type_names());
    if (*k == OrderType::Kind::StopMarket || *k == OrderType::Kind::StopLimit) return read_stop_fields(*k, o[0].second);
    if (!o[0].second.is_null()) return invalid_type(o[0].second, "unit variant");
    return OrderType(*k);
  }
  return invalid_type(v, "enum OrderType");
}

// Writes the shapes that read accepts: a bare name, or for a stop type one key holding an object
// such as {"StopMarket": {"trigger_direction": ..., "trigger_price": 100}}.
Value Codec<OrderType>::write(const OrderType& t) {
  if (!t.is_stop()) return Value(t.to_string());
  Object inner;
  inner.emplace_back("trigger_direction", Codec<Direction>::write(t.trigger_direction));
  inner.emplace_back("trigger_price", Value(t.trigger_price));
  Object outer;
  outer.emplace_back(t.to_string(), Value(std::move(inner)));
  return Value(std::move(outer));
}

// Adds no check on the content beyond reading a string; whether the id stands for an order is for
// names_an_order to decide.
Result<ExchangeOrderId> Codec<ExchangeOrderId>::read(const Value& v) {
  auto s = Codec<std::string>::read(v);
  if (!s) return std::unexpected(s.error());
  return ExchangeOrderId(std::move(*s));
}
Result<ClientOrderId> Codec<ClientOrderId>::read(const Value& v) {
  auto s = Codec<std::string>::read(v);
  if (!s) return std::unexpected(s.error());
  return ClientOrderId(std::move(*s));
}

// The single key says which id follows, as in {"Exchange": "123"} or {"Client": "abc"}. The keys
// are matched exactly, and a bare string is refused because it would not tell which id is meant.
Result<OrderId> Codec<OrderId>::read(const Value& v) {
  if (!v.is_object()) return invalid_type(v, "enum OrderId");
  const auto& o = v.as_object();
  if (o.size() != 1) return invalid_value("map", "map with a single key");
  if (o[0].first == "Exchange") {
    auto id = Codec<ExchangeOrderId>::read(o[0].second);
    if (!id) return std::unexpected(id.error());
    return OrderId(std::move(*id));
  }
  if (o[0].first == "Client") {
    auto id = Codec<ClientOrderId>::read(o[0].second);
    if (!id) return std::unexpected(id.error());
    return OrderId(std::move(*id));
  }
  return unknown_variant(o[0].first, {"Exchange", "Client"});
}
Value Codec<OrderId>::write(const OrderId& id) {
  Object o;
  // The else branch may dereference client_id() because an OrderId without an exchange id holds a
  // client id.
  if (auto* e = id.exchange_id()) o.emplace_back("Exchange", Value(e->value));
  else o.emplace_back("Client", Value(id.client_id()->value));
  return Value(std::move(o));
}

}  // namespace qz_core::utils::json
