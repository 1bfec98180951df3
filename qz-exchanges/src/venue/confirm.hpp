// The venue's own word that a call which changes orders was carried out, where its reply holds
// no record the caller reads (a cancel-all). The venue's refusals are the error handler's; a
// reply it lets through is a success only when it is the venue's success reply. Anything else
// (an HTML page under 200, `{}`, an empty or cut body) came after the request reached the venue,
// which may have acted on it: the call fails with kind UnknownOutcome, never as done.
//
//   auto sending = kit::send(endpoint, std::move(call));
//   co_return co_await venue::confirmed(std::move(sending), venue::SuccessReply::list(), "cancel_all_orders");
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "qz-exchanges/src/venue/prelude.hpp"

namespace qz_exchanges::venue {

// What the venue's success reply of a call looks like.
struct SuccessReply {
  enum class Shape : std::uint8_t {
    List,       // a JSON list (Gate.io, Binance spot: the cancelled orders)
    Code,       // an object whose `key` holds `code`, as a number or its text (KuCoin "200000")
    Flag,       // an object whose `key` holds true (MEXC's "success")
    NoContent,  // status 204, no body (Paradigm)
  };
  Shape shape = Shape::List;
  std::string_view key{};
  std::int64_t code = 0;

  static constexpr SuccessReply list() { return {Shape::List}; }
  static constexpr SuccessReply code_of(std::string_view key, std::int64_t code) { return {Shape::Code, key, code}; }
  static constexpr SuccessReply flag(std::string_view key) { return {Shape::Flag, key}; }
  static constexpr SuccessReply no_content() { return {Shape::NoContent}; }

  bool matches(const RestResponse& reply) const;
  // "a JSON list", "\"code\": 200000", "\"success\": true", "status 204 without a body"
  std::string describe() const;
};

// The failure of a call whose request reached the venue and whose 2xx reply does not say what
// it did: kind UnknownOutcome, no code, "unknown outcome of <operation>: the venue answered
// <status> <what>: <the body, cut, or "an empty body">; <what to check>" (the effect text of
// `exchange_client::outcome_effect`).
qz_core::utils::Error unconfirmed(const RestResponse& reply, std::string_view operation, std::string_view what);

// Done when `reply` is `success`; otherwise `unconfirmed` ("without its success reply (<shape>)").
Expected<void> confirm(const RestResponse& reply, const SuccessReply& success, std::string_view operation);

// The same for a call on its way: its failure is passed on unchanged.
awaitable<Expected<void>> confirmed(awaitable<Expected<RestResponse>> sending, SuccessReply success,
                                    std::string_view operation);

}  // namespace qz_exchanges::venue
