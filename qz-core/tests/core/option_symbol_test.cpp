// The option symbol a caller names with a base and three extra parameters.
#include <gtest/gtest.h>

#include "qz-core/src/domain/exchanges/entities/option_symbol.hpp"

namespace {

namespace os = qz_core::domain::exchanges::entities::option_symbol;
namespace ent = qz_core::domain::exchanges::entities;

// No parameters and an empty map both leave the date, price and type parts empty. 1688083200000 is
// midnight UTC on 30 June 2023, written 30JUN23 or 230630 by venue; a one-digit day gets no
// leading zero, as in 5JAN24. The price text is copied as given, so "0500.50" keeps its zeros. The
// largest 64-bit value is a valid integer but still gets the date error.
TEST(OptionSymbol, TableOfExtraParameters) {
  struct Case {
    std::optional<ent::Params> extra;
    ent::Exchange venue;
    const char* symbol;  // or the error
  } cases[] = {
      {std::nullopt, ent::Exchange::BybitOption, "BTC---"},
      {ent::Params{}, ent::Exchange::BybitOption, "BTC---"},
      {ent::Params{{"option_delivery_date", "1688083200000"}, {"option_price", "500"}, {"option_type", "Call"}},
       ent::Exchange::BybitOption, "BTC-30JUN23-500-C"},
      {ent::Params{{"option_delivery_date", "1704412800000"}, {"option_price", "0500.50"}, {"option_type", "c"}},
       ent::Exchange::BybitOption, "BTC-5JAN24-0500.50-C"},
      {ent::Params{{"option_delivery_date", "1688083200000"}, {"option_price", "500"}, {"option_type", "Call"}},
       ent::Exchange::BinanceOption, "BTC-230630-500-C"},
      {ent::Params{{"option_type", "CALL"}}, ent::Exchange::BybitOption, "BTC---C"},
      {ent::Params{{"option_type", "put"}}, ent::Exchange::BybitOption, "BTC---P"},
      {ent::Params{{"option_type", "P"}}, ent::Exchange::BybitOption, "BTC---P"},
      {ent::Params{{"option_type", "x"}}, ent::Exchange::BybitOption, "BTC---P"},
      {ent::Params{{"option_type", ""}}, ent::Exchange::BybitOption, "BTC---P"},
      {ent::Params{{"Option_type", "c"}, {"other", "1"}}, ent::Exchange::BybitOption, "BTC---"},
      {ent::Params{{"option_delivery_date", "abc"}}, ent::Exchange::BybitOption,
       "Invalid option_delivery_date value: \"abc\", expected milliseconds since the epoch"},
      {ent::Params{{"option_delivery_date", "1.7e12"}}, ent::Exchange::BybitOption,
       "Invalid option_delivery_date value: \"1.7e12\", expected milliseconds since the epoch"},
      {ent::Params{{"option_delivery_date", ""}}, ent::Exchange::BybitOption,
       "Invalid option_delivery_date value: \"\", expected milliseconds since the epoch"},
      {ent::Params{{"option_delivery_date", "9223372036854775807"}}, ent::Exchange::BybitOption,
       "Invalid option_delivery_date value: \"9223372036854775807\", expected milliseconds since the epoch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.symbol);
    auto pair = os::option_pair("BTC", c.extra, c.venue);
    // The expected text itself selects the branch; no clash is possible, as every symbol in the
    // table starts with "BTC".
    if (std::string_view(c.symbol).starts_with("Invalid")) {
      ASSERT_FALSE(pair);
      EXPECT_EQ(pair.error().display(), c.symbol);
    } else {
      ASSERT_TRUE(pair) << pair.error().display();
      // The parameters must not leak into the base.
      EXPECT_EQ(pair->base, "BTC");
      // The symbol is asked for as BybitOption even in the BinanceOption row, so the venue's date
      // style must already be fixed by option_pair.
      EXPECT_EQ(pair->symbol_by_exchange(ent::Exchange::BybitOption), c.symbol);
    }
  }
}

}  // namespace
