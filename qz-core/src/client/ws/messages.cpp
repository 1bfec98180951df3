/*
 * Gives a subscription its log text and its hash. Both walk the parameters in the map's key order,
 * so equal subscriptions give equal results.
 */
#include "qz-core/src/client/ws/messages.hpp"

#include "qz-core/src/utils/json.hpp"

namespace qz_core::client::ws::messages {

std::string SubscriptionMessage::debug() const {
  namespace dbg = utils::json::debug;
  std::string out = "SubscriptionMessage { topic: " + dbg::str(topic) + ", currency_pair: " + currency_pair.debug() +
                    ", params: {";
  bool first = true;
  for (const auto& [k, v] : params) {
    out += first ? "" : ", ";
    out += dbg::str(k) + ": " + dbg::str(v);
    first = false;
  }
  return out + "} }";
}

}  // namespace qz_core::client::ws::messages

std::size_t std::hash<qz_core::client::ws::messages::SubscriptionMessage>::operator()(
    const qz_core::client::ws::messages::SubscriptionMessage& m) const noexcept {
  // Takes in nothing that operator== ignores; otherwise equal subscriptions could get different
  // hashes and be stored twice in an unordered set.
  std::size_t h = std::hash<std::string>{}(m.topic);
  // The running hash is shifted into each step, so the order of the mixed values matters.
  auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  mix(std::hash<qz_core::domain::exchanges::entities::CurrencyPair>{}(m.currency_pair));
  mix(m.params.size());
  for (const auto& [k, v] : m.params) {
    mix(std::hash<std::string>{}(k));
    mix(std::hash<std::string>{}(v));
  }
  return h;
}
