// The ids a cancellation's reply gives its order: those the reply carries, never replaced by the
// request's; the request's own only where the reply has no id of its kind; none where the exchange
// id it carries names no order. The state a reply's status text gives the order.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "qz-exchanges/src/venue/confirm.hpp"

namespace venue_cancelled_ids_test {

namespace ent = qz_core::domain::exchanges::entities;
namespace venue = qz_exchanges::venue;
using Text = std::optional<std::string>;

TEST(VenueCancelledIds, TheReplysIdsStandAndTheRequestsFillOnlyAKindTheReplyLacks) {
  struct Case {
    ent::OrderId asked;
    Text exchange, client;  // what the reply carries
    const char* want_exchange;
    const char* want_client;
  };
  const Case cases[] = {
      // Bitmart's `data {}`, Paradigm's 204: the order asked for.
      {ent::ExchangeOrderId("7"), std::nullopt, std::nullopt, "7", ""},
      {ent::ClientOrderId("c-1"), std::nullopt, std::nullopt, "", "c-1"},
      // The reply's ids stand, whatever they name.
      {ent::ExchangeOrderId("7"), "8", "c-1", "8", "c-1"},
      {ent::ExchangeOrderId("7"), "", std::nullopt, "", ""},
      {ent::ClientOrderId("c-1"), "7", "c-2", "7", "c-2"},
      {ent::ClientOrderId("c-1"), "7", "", "7", ""},
      // A reply naming the order by its exchange id alone (Zoomex, GMEX by client id).
      {ent::ClientOrderId("c-1"), "7", std::nullopt, "7", "c-1"},
      {ent::ExchangeOrderId("7"), std::nullopt, "c-1", "7", "c-1"},
      // ... but not when that id names no order.
      {ent::ClientOrderId("c-1"), "0", std::nullopt, "0", ""},
      {ent::ClientOrderId("c-1"), " ", std::nullopt, " ", ""},
      // A field the documented reply carries, missing: passed as "", it names no order.
      {ent::ClientOrderId("c-1"), "7", "", "7", ""},
      // An exchange id that names no order beside the client id asked for: the reply names none.
      {ent::ClientOrderId("c-1"), "", "c-1", "", ""},
      {ent::ClientOrderId("c-1"), "0", "c-1", "0", ""},
      {ent::ExchangeOrderId("7"), "0", "c-1", "0", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked.debug() + " answered " + c.exchange.value_or("(none)") + " / " + c.client.value_or("(none)"));
    auto ids = venue::cancelled_ids(c.asked, c.exchange, c.client);
    EXPECT_EQ(ids.exchange.value, c.want_exchange);
    EXPECT_EQ(ids.client.value, c.want_client);
  }
}

TEST(VenueCancelledIds, AStatusTextGivesTheOrdersStateByTheVenuesTable) {
  using K = ent::CancelState::Kind;
  static constexpr std::array<std::string_view, 2> kCancelled{"CANCELED", "PENDING_CANCEL"};
  static constexpr std::array<std::string_view, 1> kFilled{"FILLED"};
  struct Case {
    Text status;
    K kind;
    const char* words;
  };
  const Case cases[] = {
      {"CANCELED", K::Cancelled, "status \"CANCELED\""}, {"PENDING_CANCEL", K::Cancelled, "status \"PENDING_CANCEL\""},
      {"FILLED", K::Filled, "status \"FILLED\""},        {"NEW", K::Other, "status \"NEW\""},
      {"canceled", K::Other, "status \"canceled\""},     {"", K::Other, "status \"\""},
      {std::nullopt, K::Other, "no status"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    EXPECT_EQ(venue::cancel_state_of(c.status, kCancelled, kFilled), (ent::CancelState{c.kind, c.words}));
  }
  EXPECT_EQ(venue::cancel_state_of(std::nullopt, kCancelled, kFilled, "finish_as").status, "no finish_as");
}

TEST(VenueCancelledIds, AListOfCancelledIdsNamesTheOrderWhereItListsIt) {
  const std::vector<std::string> ids{"1", "2", "3"};
  EXPECT_EQ(venue::cancelled_among(ids, ent::ExchangeOrderId("2")), "2");
  EXPECT_EQ(venue::cancelled_among(ids, ent::ExchangeOrderId("4")), "1");
  EXPECT_EQ(venue::cancelled_among(ids, ent::ClientOrderId("2")), "1");
}

}  // namespace venue_cancelled_ids_test
