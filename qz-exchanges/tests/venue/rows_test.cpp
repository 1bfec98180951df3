// The kit's conversions of outside rows: a row that does not convert is left out with the
// venue's WARN, and never costs the rest of the list.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qz-core/testkit/log_capture.hpp"
#include "qz-exchanges/src/venue/convert.hpp"
#include "qz-exchanges/src/venue/symbols.hpp"

namespace venue_rows_test {

namespace ent = qz_core::domain::exchanges::entities;
namespace venue = qz_exchanges::venue;
using qz_core::utils::Expected;
using qz_core::utils::log::Level;

constexpr std::string_view kTarget = "qz_exchanges::venue::rows_test";

struct Row {
  std::string symbol;
  double lot = 0;
};

// A row converts when it has a lot.
Expected<ent::UnifiedSymbolInfo> unify(const Row& row) {
  if (row.lot <= 0) return qz_core::utils::make_error("no lot for " + row.symbol);
  ent::UnifiedSymbolInfo info;
  info.min_qty = row.lot;
  return info;
}

TEST(VenueRows, AnInstrumentThatDoesNotConvertIsLeftOutWithAWarnAndALaterRowReplacesAnEarlierOne) {
  qz_core::testkit::LogCapture logs;
  const std::vector<Row> rows{{"BTC", 1}, {"BAD", 0}, {"ETH", 2}, {"BTC", 3}};
  auto map = venue::unify_rows(rows, &Row::symbol, &unify, "market", kTarget);
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map.at("BTC").min_qty, 3);
  EXPECT_EQ(map.at("ETH").min_qty, 2);
  EXPECT_EQ(logs.messages(kTarget, Level::Warn),
            std::vector<std::string>{"Skipping the market BAD: no lot for BAD"});
}

// The client's credentials a row quotes in place of its symbol or id (a venue echoing the key).
qz_core::utils::withheld::Withheld credentials() {
  qz_core::utils::withheld::Withheld w;
  w.add("acct-key-0001");
  return w;
}

TEST(VenueRows, ARowThatDoesNotConvertIsLeftOutInReplyOrderWithAWarnNamingItsSymbol) {
  qz_core::testkit::LogCapture logs;
  std::vector<Row> rows{{"ETH", 2}, {"BAD", 0}, {"BTC", 1}, {"acct-key-0001", 0}};
  auto converted = venue::convert_symbol_rows(
      std::move(rows), [](Row&& row) { return unify(row); }, "open order", kTarget, credentials());
  ASSERT_EQ(converted.size(), 2u);
  EXPECT_EQ(converted[0].min_qty, 2);
  EXPECT_EQ(converted[1].min_qty, 1);
  EXPECT_EQ(logs.messages(kTarget, Level::Warn),
            (std::vector<std::string>{"Skipping the open order of BAD: no lot for BAD",
                                      "Skipping the open order of ***: no lot for ***"}));
}

// An order row named by its id; it converts when it has a lot.
struct IdRow {
  std::string id;
  double lot = 0;
};

TEST(VenueRows, AnOrderThatDoesNotConvertIsLeftOutInReplyOrderWithAWarnNamingItsId) {
  qz_core::testkit::LogCapture logs;
  std::vector<IdRow> rows{{"7", 2}, {"8", 0}, {"9", 1}, {"acct-key-0001", 0}};
  auto converted = venue::convert_id_rows(
      std::move(rows), [](const IdRow& row) { return unify(Row{.symbol = row.id, .lot = row.lot}); }, "open order",
      kTarget, credentials());
  ASSERT_EQ(converted.size(), 2u);
  EXPECT_EQ(converted[0].min_qty, 2);
  EXPECT_EQ(converted[1].min_qty, 1);
  EXPECT_EQ(logs.messages(kTarget, Level::Warn),
            (std::vector<std::string>{"Skipping the open order 8: no lot for 8",
                                      "Skipping the open order ***: no lot for ***"}));
}

}  // namespace venue_rows_test
