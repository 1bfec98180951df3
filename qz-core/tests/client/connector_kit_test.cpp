// The connector kit: pager, instrument cache, order checks, signing keys and the
// send-and-read helpers against the loopback fake venue.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qz-core/src/client/rest/instruments.hpp"
#include "qz-core/src/client/rest/order_checks.hpp"
#include "qz-core/src/client/rest/pager.hpp"
#include "qz-core/src/client/rest/request.hpp"
#include "qz-core/src/client/rest/signing.hpp"
#include "qz-core/src/domain/exchanges/common.hpp"
#include "qz-core/testkit/log_capture.hpp"
#include "qz-core/testkit/testkit.hpp"

namespace {

namespace kit = qz_core::client::rest;
namespace json = qz_core::utils::json;
namespace tk = qz_core::testkit;
using boost::asio::awaitable;
using qz_core::domain::exchanges::common::ExchangeError;
using qz_core::domain::exchanges::common::ExchangeErrorType;
using qz_core::domain::exchanges::entities::Environment;
using qz_core::domain::exchanges::entities::Exchange;
using qz_core::utils::Expected;
using kit::pager::Page;

// A listed row. In the duplicate test `n` holds the number of the page a copy came from, which
// tells two copies with the same id apart.
struct Row {
  std::string id;
  int n = 0;
};

// ---- Pager ---------------------------------------------------------------------------------

// A venue's pages by cursor ("" for the first); records the cursors asked for.
struct PagedVenue {
  std::map<std::string, Page<Row>> pages{};
  std::vector<std::string> asked{};

  // The returned function holds a pointer to this venue, so the venue has to outlive the listing;
  // tk::run sees to that by blocking until the coroutine is done.
  kit::pager::FetchPage<Row> fetcher() {
    return [this](std::optional<std::string> cursor) -> awaitable<Expected<Page<Row>>> {
      asked.push_back(cursor.value_or(""));
      auto it = pages.find(cursor.value_or(""));
      // A cursor the venue does not know is an error rather than an empty page, so a pager that
      // follows a wrong cursor fails its test instead of ending quietly.
      if (it == pages.end()) co_return qz_core::utils::make_error("no page " + cursor.value_or(""));
      co_return it->second;
    };
  }
};

std::vector<std::string> ids(const std::vector<Row>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.id);
  return out;
}

TEST(Pager, FollowsCursorsUntilTheVenueGivesNone) {
  // Each page is its rows and the cursor of the next: "" leads to "c2", "c2" to "c3", and the
  // empty cursor on the last page ends the listing after three fetches.
  PagedVenue venue{{{"", {{{"a"}, {"b"}}, "c2"}}, {"c2", {{{"c"}}, "c3"}}, {"c3", {{{"d"}}, ""}}}};
  auto rows = tk::run(kit::pager::collect(venue.fetcher(), {.too_long = "Rows exceed"}));
  ASSERT_TRUE(rows) << rows.error().display();
  EXPECT_EQ(ids(*rows), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(venue.asked, (std::vector<std::string>{"", "c2", "c3"}));
}

TEST(Pager, StopsOnARepeatedCursorALastPageOrAFailure) {
  // Page "c2" names itself as the next one. The pager notices after the second fetch and returns
  // the rows it has, without an error and without reading the page again.
  PagedVenue loop{{{"", {{{"a"}}, "c2"}}, {"c2", {{{"b"}}, "c2"}}}};
  auto looped = tk::run(kit::pager::collect(loop.fetcher(), {.too_long = "Rows exceed"}));
  ASSERT_TRUE(looped);
  EXPECT_EQ(ids(*looped), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(loop.asked.size(), 2u);

  // The third member marks the last page, and it wins over the cursor beside it: following "c2"
  // would have failed here, as the venue has no such page.
  PagedVenue last{{{"", {{{"a"}}, "c2", true}}}};
  EXPECT_EQ(tk::run(kit::pager::collect(last.fetcher(), {.too_long = "Rows exceed"}))->size(), 1u);
  EXPECT_EQ(last.asked.size(), 1u);

  // The first page was read, but the failure of the second replaces the whole result, so the
  // caller never takes row "a" for the full list.
  PagedVenue broken{{{"", {{{"a"}}, "gone"}}}};
  auto failed = tk::run(kit::pager::collect(broken.fetcher(), {.too_long = "Rows exceed"}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "no page gone");
}

TEST(Pager, RefusesAListingLongerThanItsCap) {
  int served = 0;
  // Every page gives a cursor not seen before, so the stop on a repeated cursor cannot end this
  // listing and only max_pages can.
  kit::pager::FetchPage<Row> endless = [&](std::optional<std::string>) -> awaitable<Expected<Page<Row>>> {
    ++served;
    co_return Page<Row>{{{"x"}}, "cursor-" + std::to_string(served)};
  };
  auto rows = tk::run(kit::pager::collect(std::move(endless), {.too_long = "Open orders exceed", .max_pages = 3}));
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().display(), "Open orders exceed 3 pages; refusing a partial list");
  // The third page still names a next one, which is enough to refuse; no fourth request is sent to
  // find out.
  EXPECT_EQ(served, 3);
}

TEST(Pager, ARowSeenOnTwoPagesIsReturnedOnce) {
  // "b" moved from the first to the second page while they were read; rows without an
  // identity are all kept.
  PagedVenue venue{{{"", {{{"a", 1}, {"b", 1}, {"", 1}}, "c2"}}, {"c2", {{{"b", 2}, {"c", 2}, {"", 2}}, ""}}}};
  kit::pager::RowKey<Row> key = [](const Row& r) { return r.id; };
  auto rows = tk::run(kit::pager::collect(venue.fetcher(), {.too_long = "Rows exceed"}, key));
  ASSERT_TRUE(rows);
  // The second "b" is dropped and the order of first sight is kept. The two rows with an empty id
  // both stay, since an empty key does not count as a match.
  EXPECT_EQ(ids(*rows), (std::vector<std::string>{"a", "b", "", "c", ""}));
  // The copy from the first page is the one kept, not the later one with n = 2.
  EXPECT_EQ((*rows)[1].n, 1);
}

// ---- Instrument cache ----------------------------------------------------------------------

struct Instruments {
  std::vector<std::string> symbols;
  // Lets the cache test compare a list read from the cache with the one that was fetched.
  bool operator==(const Instruments&) const = default;
};

}  // namespace

template <>
struct json::RecordInfo<Instruments> {
  // This name appears in the text of reading errors, so the unreadable-reply test below depends on
  // it.
  static constexpr std::string_view type_name = "Instruments";
  static constexpr auto fields = std::make_tuple(field("symbols", &Instruments::symbols));
};

namespace {

// Counts its fetches, so a test can tell a cached answer from a fetched one, and fails on request.
// The fetcher points back at this object, which has to outlive the load.
struct InstrumentVenue {
  int fetches = 0;
  bool fail = false;
  kit::instruments::FetchList<Instruments> fetcher() {
    return [this]() -> awaitable<Expected<Instruments>> {
      ++fetches;
      if (fail) co_return qz_core::utils::make_error("venue down");
      co_return Instruments{{"BTCUSDT", "ETHUSDT"}};
    };
  }
};

TEST(InstrumentCache, FetchesOnAMissStoresAndThenReadsTheCache) {
  auto cache = qz_core::cache::make_text_cache(10);
  InstrumentVenue venue;
  auto first = tk::run(kit::instruments::load<Instruments>(cache, "k", venue.fetcher(), "test"));
  ASSERT_TRUE(first);
  EXPECT_EQ(cache->get("k"), R"({"symbols":["BTCUSDT","ETHUSDT"]})");
  auto second = tk::run(kit::instruments::load<Instruments>(cache, "k", venue.fetcher(), "test"));
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
  // Equal lists alone would not prove a cache hit, because the venue gives the same list each
  // time; the count shows that the second load never asked it.
  EXPECT_EQ(venue.fetches, 1);
}

TEST(InstrumentCache, AnUnreadableEntryIsAMissAndIsOverwritten) {
  auto cache = qz_core::cache::make_text_cache(10);
  // This is valid JSON with a number where the record wants a string, so the entry is found and
  // parsed but does not read as Instruments.
  ASSERT_TRUE(cache->insert("k", R"({"symbols":[1]})"));
  InstrumentVenue venue;
  tk::LogCapture logs;
  auto list = tk::run(kit::instruments::load<Instruments>(cache, "k", venue.fetcher(), "test::target"));
  ASSERT_TRUE(list);
  EXPECT_EQ(venue.fetches, 1);
  EXPECT_EQ(cache->get("k"), R"({"symbols":["BTCUSDT","ETHUSDT"]})");
  EXPECT_TRUE(logs.contains("Cached symbol info under k does not read"));
}

TEST(InstrumentCache, FailuresStoreNothing) {
  InstrumentVenue venue;
  // Without a cache the load fails before it asks the venue, hence the zero fetches below.
  auto no_cache = tk::run(kit::instruments::load<Instruments>(nullptr, "k", venue.fetcher(), "test"));
  ASSERT_FALSE(no_cache);
  EXPECT_EQ(no_cache.error().display(), "No symbol-information cache was given");
  EXPECT_EQ(venue.fetches, 0);

  auto cache = qz_core::cache::make_text_cache(10);
  venue.fail = true;
  auto down = tk::run(kit::instruments::load<Instruments>(cache, "k", venue.fetcher(), "test"));
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().display(), "venue down");
  // A failed fetch leaves the key absent, so no error text or empty list can be served as a hit
  // later.
  EXPECT_FALSE(cache->get("k"));
}

// ---- Order checks and signing keys ---------------------------------------------------------

TEST(OrderChecks, QuantityWithinTheLotAndTruncated) {
  // Smallest quantity, largest quantity and decimals kept. With 3 decimals 0.0129 is cut to 0.012,
  // and 100 itself still passes because the bounds are inclusive.
  const kit::order_checks::LotSize lot{0.001, 100, 3};
  EXPECT_EQ(kit::order_checks::quantity_text(lot, 0.0123456), "0.012");
  EXPECT_EQ(kit::order_checks::quantity_text(lot, 0.0129), "0.012");  // never rounded up
  EXPECT_EQ(kit::order_checks::quantity_text(lot, 100), "100");
  // The message names the amount as given and not its truncated form, which would be zero.
  EXPECT_EQ(kit::order_checks::quantity_text(lot, 0.0001).error().display(),
            "The quantity is invalid: 0.0001, quantity must be within: 0.001, and: 100.0");
  EXPECT_FALSE(kit::order_checks::quantity_text(lot, std::nan("")));
  EXPECT_FALSE(kit::order_checks::quantity_text(lot, 100.5));
  // The truncated number itself, for venues that compute with it.
  EXPECT_EQ(kit::order_checks::quantity(lot, 0.0129).value(), 0.012);
  EXPECT_FALSE(kit::order_checks::quantity(lot, 0.0001));
  // The bounds alone, for a venue that sends the quantity as given.
  EXPECT_TRUE(kit::order_checks::within(lot, 0.0123456));
  EXPECT_EQ(kit::order_checks::within(lot, 100.5).error().display(),
            "The quantity is invalid: 100.5, quantity must be within: 0.001, and: 100.0");
  // A market naming a step but no maximum: as far as a double holds each multiple of the step apart.
  const double largest = kit::order_checks::largest_exact(0.1);
  // This is 2^52 steps: 4503599627370496 * 0.1.
  EXPECT_EQ(largest, 450359962737049.6);
  // Between 2^48 and 2^49, where this number lies, neighbouring doubles are 0.0625 apart, which is
  // less than the step of 0.1.
  EXPECT_LT(largest - std::nextafter(largest, 0.0), 0.1);  // the doubles there lie closer than a step
  // A step that is zero, negative, NaN or infinite gives no usable limit, so the result is the
  // largest double and in effect no upper bound.
  for (double none : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()})
    EXPECT_EQ(kit::order_checks::largest_exact(none), std::numeric_limits<double>::max()) << none;
}

// Every refusal is an InvalidOrder naming the amount as given and the bound it broke, in the
// amount's unit; a value that is no number names none.
TEST(OrderChecks, RefusalsNameTheAmountAndTheBoundItBroke) {
  namespace oc = kit::order_checks;
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  // The checks run while this table is being built, and the loop below only compares their
  // results. Both bounds are inclusive: 0.5 and 2 pass between 0.5 and 2. An infinite amount
  // breaks the bound on its side, while NaN breaks neither and so is reported without one.
  const struct {
    qz_core::utils::Expected<void> checked;
    const char* text;  // "": passes
  } cases[] = {
      {oc::bounded("quantity", 0.5, 0.5, 2), ""},
      {oc::bounded("quantity", 2, 0.5, 2), ""},
      {oc::bounded("quantity", 0.4, 0.5, 2), "The quantity is invalid: 0.4, quantity must be at least: 0.5"},
      {oc::bounded("order value", 2.5, 0.5, 2), "The order value is invalid: 2.5, order value must be at most: 2.0"},
      {oc::bounded("quantity", -inf, 0.5, 2), "The quantity is invalid: -inf, quantity must be at least: 0.5"},
      {oc::bounded("quantity", nan, 0.5, 2), "The quantity is invalid: NaN"},
      // A market listing no largest order: as many steps as a double counts (1e-5: about 4.5e10).
      {oc::unlisted_maximum("quantity", 45035996273.70496, 1e-5, 1e-5), ""},
      {oc::unlisted_maximum("quantity", 1e15, 1e-5, 1e-5),
       "The quantity is invalid: 1000000000000000.0, quantity must be at most: 45035996273.70496 (2^52 steps of "
       "1e-5: the market lists no maximum)"},
      {oc::unlisted_maximum("order value", inf, 1e-5, 1e-5),
       "The order value is invalid: inf, order value must be at most: 45035996273.70496 (2^52 steps of 1e-5: the "
       "market lists no maximum)"},
      {oc::unlisted_maximum("quantity", 0, 1e-5, 1e-5),
       "The quantity is invalid: 0.0, quantity must be at least: 1e-5"},
  };
  for (const auto& c : cases) {
    if (!*c.text) {
      EXPECT_TRUE(c.checked) << c.checked.error().display();
      continue;
    }
    ASSERT_FALSE(c.checked) << c.text;
    EXPECT_EQ(c.checked.error().display(), c.text);
    // payload_as gives a null pointer when the error carries another kind of payload, so it is
    // asserted before the kind is read.
    const auto* e = c.checked.error().payload_as<qz_core::domain::exchanges::common::ExchangeError>();
    ASSERT_TRUE(e) << c.text;
    EXPECT_EQ(e->error_type.kind, qz_core::domain::exchanges::common::ExchangeErrorType::Kind::InvalidOrder);
  }
  // The builders behind these messages, called directly: the bare form, the form with one named
  // bound, and the form with a range. Whole numbers print with ".0", as in 10.0.
  EXPECT_EQ(oc::invalid("price", nan).display(), "The price is invalid: NaN");
  EXPECT_EQ(oc::invalid("order value", 0.1, "greater than", 10).display(),
            "The order value is invalid: 0.1, order value must be greater than: 10.0");
  EXPECT_EQ(oc::invalid_within("order cont value", 0.5, 1, 1000).display(),
            "The order cont value is invalid: 0.5, order cont value must be within: 1.0, and: 1000.0");
}

TEST(OrderChecks, PriceTruncatedToTheTick) {
  EXPECT_EQ(kit::order_checks::price_text(30100.57, 0.5), "30100.5");
  // In doubles 0.29 / 0.01 comes out just below 29, so cutting the plain quotient would lose a
  // whole tick and give 0.28. A price already on the tick has to stay as it is.
  EXPECT_EQ(kit::order_checks::price_text(0.29, 0.01), "0.29");
  EXPECT_EQ(kit::order_checks::price_text(27000.99, 1), "27000");
}

// Both texts encode the same 32-byte code, as 64 hex digits and as 44 Base64 characters. The last
// check looks for the key followed by a quote in the debug text, where it must not appear.
TEST(Signing, HmacSha256InHexAndBase64) {
  kit::signing::HmacKey key("key");
  const std::string text = "The quick brown fox jumps over the lazy dog";
  EXPECT_EQ(key.sign_hex(text), "f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8");
  EXPECT_EQ(key.sign_base64(text), "97yD9DBThCSxMpjmqm+xQ+9NWaFJRhdZl0edvC0aPNg=");
  EXPECT_EQ(key.debug().find("key\""), std::string::npos);
}

// ---- Send and read -------------------------------------------------------------------------

// A query signer in Binance's shape: a timestamp, then the signature over the query so far.
class QuerySignerForTest : public kit::request::QuerySigner {
 public:
  void sign(qz_core::client::uri_builder::UriBuilder& query) const override {
    query.add_kv("timestamp", "1700000000000");
    // The argument is computed before add_kv runs, so the signature covers the query up to and
    // including the timestamp but not itself. The fixed timestamp makes the result repeatable.
    query.add_kv("signature", kit::signing::HmacKey("s").sign_hex(query.query()));
  }
  std::string debug() const override { return "QuerySignerForTest"; }
};

TEST(Request, QuerySignerSignsTheEncodedQueryWhenTheUriIsBuilt) {
  kit::request::Endpoint plain{nullptr, "api.example.com", "test", nullptr};
  // The pairs go in as b, a and come out sorted by key, with the ampersand inside the value
  // escaped. Building an address needs no client, so the endpoint's first member can stay null
  // here.
  auto bare = kit::request::make_uri(plain, "/v1/x", {{"b", "2"}, {"a", "x&y"}});
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->to_string(), "https://api.example.com/v1/x?a=x%26y&b=2");
  // With no pairs the address also has no "?".
  EXPECT_EQ(kit::request::make_uri(plain, "/v1/x", {})->to_string(), "https://api.example.com/v1/x");

  kit::request::Endpoint signing{nullptr, "api.example.com", "test", std::make_shared<QuerySignerForTest>()};
  auto uri = kit::request::make_uri(signing, "/v1/order", {{"symbol", "BTCUSDT"}});
  ASSERT_TRUE(uri);
  // The signer's additions come after the caller's pairs, and the expected signature is computed
  // over exactly this text, so any change in order or encoding breaks the match.
  const std::string expected_query = "symbol=BTCUSDT&timestamp=1700000000000";
  EXPECT_EQ(std::string(uri->query()),
            expected_query + "&signature=" + kit::signing::HmacKey("s").sign_hex(expected_query));
}

// A running server, the variables that lead "api.example.com" to it, and an endpoint with a real
// client. Members are destroyed in reverse order, so the endpoint lets go of its client before the
// variables are restored and the server goes.
struct Venue : ::testing::Test {
  tk::FakeServer server;
  std::unique_ptr<tk::TrustTestCa> trust;
  kit::request::Endpoint endpoint;

  void SetUp() override {
    server.start();
    // Set before the client below is made, because clients have to be built after the test CA and
    // the endpoint map are in place.
    trust = std::make_unique<tk::TrustTestCa>(std::map<std::string, std::string>{{"api.example.com", server.base_url()}});
    qz_core::client::error_handler::ExchangeErrorHandler handler("acct", Exchange::BybitLinear, nullptr);
    endpoint = {std::make_shared<const kit::exchange_client::ExchangeClient>(std::move(handler), nullptr),
                "api.example.com", "venue::target", nullptr};
  }
};

TEST_F(Venue, FetchSendsTheCallAndReadsTheReply) {
  server.route("POST", "/v1/lists", tk::Reply::json(R"([{"symbols":["BTCUSDT"]}])"));
  kit::request::Call call{.method = kit::common::HTTPMethod::POST,
                          .path = "/v1/lists",
                          .query = {{"type", "limit"}},
                          .body = kit::request::body_value({{"symbol", json::Value("BTCUSDT")}}),
                          .description = "Place orders",
                          .operation = "place_order"};
  // Sends the call, checks the answer and reads it as a list of records in one step. The last
  // argument is the text that starts the error message when the reply does not read.
  auto lists = tk::run(kit::request::fetch<std::vector<Instruments>>(endpoint, std::move(call), "Unable to parse: "));
  ASSERT_TRUE(lists) << lists.error().display();
  ASSERT_EQ(lists->size(), 1u);
  EXPECT_EQ((*lists)[0].symbols, std::vector<std::string>{"BTCUSDT"});
  // The recorder shows what really went over the wire: the pair in the query string and the symbol
  // in the JSON body, not mixed.
  auto sent = server.requests().at(0);
  EXPECT_EQ(sent.query, "type=limit");
  EXPECT_EQ(sent.body, R"({"symbol":"BTCUSDT"})");
}

TEST_F(Venue, AnUnreadableReplyNamesTheRecordTheFieldAndThePlace) {
  // The line breaks matter, as the error gives a place in the text: the 7 is the 20th character of
  // the third line. The path counts from zero, so [1].symbols[1] is the second entry of the second
  // record.
  server.route("GET", "/v1/lists", tk::Reply::json("[\n  {\"symbols\":[]},\n  {\"symbols\":[\"A\", 7]}\n]"));
  kit::request::Call call{.path = "/v1/lists", .description = "Get lists", .operation = "get_lists"};
  auto lists = tk::run(kit::request::fetch<std::vector<Instruments>>(endpoint, std::move(call), "Unable to parse: "));
  ASSERT_FALSE(lists);
  const auto* e = lists.error().payload_as<ExchangeError>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->error_type.kind, ExchangeErrorType::Kind::ParsingError);
  EXPECT_EQ(e->message,
            "Unable to parse: Error(\"invalid type: integer `7`, expected a string, in field `symbols` of "
            "Instruments at [1].symbols[1]\", line: 3, column: 20)");
}

TEST_F(Venue, LogsAndErrorsCarryAnExcerptOfAHugeBody) {
  // 6 bytes of opening tag, 200000 of filler and 7 of closing tag make the 200013 that the
  // shortened message reports.
  const std::string page = "<html>" + std::string(200000, 'x') + "</html>";
  server.route("GET", "/v1/page", tk::Reply::with_status(503, page));
  tk::LogCapture logs;
  // DEBUG is switched on for the endpoint's own log target, so that the size check at the end
  // covers its detailed lines as well.
  qz_core::utils::log::set_target_level("venue::target", qz_core::utils::log::Level::Debug);
  kit::request::Call call{.path = "/v1/page", .description = "Get page", .operation = "get_page"};
  auto r = tk::run(kit::request::send(endpoint, std::move(call)));
  // Placed ahead of the first ASSERT, which leaves the test at once when it fails and would skip
  // the reset.
  qz_core::utils::log::reset_filter();
  ASSERT_FALSE(r);
  const auto* e = r.error().payload_as<ExchangeError>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->error_type.kind, ExchangeErrorType::Kind::ServiceUnavailable);
  EXPECT_LT(e->message.size(), 600u);
  EXPECT_TRUE(e->message.ends_with(" ... (200013 bytes)")) << e->message;
  for (const auto& rec : logs.records()) EXPECT_LT(rec.message.size(), 2000u) << rec.message.substr(0, 200);
}

// A value that only describes a row and has no name here (a venue's newer time in force or order
// type) reads as unknown or none, with a DEBUG line; the row around it still reads.
TEST(Deserializer, UnnamedDescriptiveValuesReadAsUnknownOrNone) {
  namespace ent = qz_core::domain::exchanges::entities;
  using Tif = ent::TimeInForce;
  using Kind = ent::OrderType::Kind;
  qz_core::testkit::LogCapture logs;
  qz_core::utils::log::set_target_level("qz_core::utils::deserializer", qz_core::utils::log::Level::Debug);
  struct Case {
    const char* text;
    Tif tif;                   // as TimeInForceOrUnknown reads it
    std::optional<Kind> type;  // as OrNone<Codec<OrderType>> reads it
  };
  const std::vector<Case> cases = {
      {R"("GTC")", Tif::GTC, std::nullopt},       {R"("GTX")", Tif::PostOnly, std::nullopt},
      {R"("GTD")", Tif::UNKNOWN, std::nullopt},   {R"("Limit")", Tif::UNKNOWN, Kind::Limit},
      {R"("RPI")", Tif::UNKNOWN, std::nullopt},   {"7", Tif::UNKNOWN, std::nullopt},
      {R"({"a":1})", Tif::UNKNOWN, std::nullopt},
  };
  for (const auto& c : cases) {
    // Each case counts its own lines, so those of the case before have to go first.
    logs.clear();
    const auto tif = ent::order::TimeInForceOrUnknown::read(json::parse(c.text).value());
    // Reading succeeds even for a number or an object: the value becomes UNKNOWN instead of an
    // error.
    ASSERT_TRUE(tif) << c.text;
    EXPECT_EQ(*tif, c.tif) << c.text;
    const auto type =
        qz_core::utils::deserializer::OrNone<json::Codec<ent::OrderType>>::read(json::parse(c.text).value());
    ASSERT_TRUE(type) << c.text;
    EXPECT_EQ(type->has_value(), c.type.has_value()) << c.text;
    if (c.type && *type) {
      EXPECT_EQ((*type)->kind, *c.type) << c.text;
    }
    // One DEBUG line per value read as unknown or none, naming it.
    const auto lines = logs.messages("qz_core::utils::deserializer");
    // Each text is read twice, and each reading that finds no name logs once. "GTC" is a time in
    // force but no order type, which makes 1; "GTD" is neither, which makes 2.
    const std::size_t unnamed = (c.tif == Tif::UNKNOWN) + !c.type.has_value();
    EXPECT_EQ(lines.size(), unnamed) << c.text;
    for (const auto& l : lines)
      EXPECT_NE(l.find(std::string("The value ") + c.text + " has no name here"), std::string::npos) << l;
  }
  // Null is no value: none, without a line.
  logs.clear();
  // Unlike the unnamed values above, null gives none silently, so a venue that leaves the field
  // empty does not fill the log.
  EXPECT_EQ(*qz_core::utils::deserializer::OrNone<json::Codec<ent::OrderType>>::read(json::Value()), std::nullopt);
  EXPECT_TRUE(logs.messages("qz_core::utils::deserializer").empty());
}

}  // namespace

namespace {
// An open order as a venue lists it: what identifies it (Opt::Key) and what only describes it.
struct ListedRow {
  std::string id;
  std::string symbol;
  qz_core::domain::exchanges::entities::OrderSide side = qz_core::domain::exchanges::entities::OrderSide::Buy;
  double qty = 0;
  double price = 0;
  std::string status;
  // Optional, so that "not told" stays distinct from false; price and status have no such state
  // and fall back to 0 and "".
  std::optional<bool> reduce_only;
};
}  // namespace

template <>
struct qz_core::utils::json::RecordInfo<ListedRow> {
  static constexpr std::string_view type_name = "ListedRow";
  // The first four fields are keys, set either as an option or through key(), and a row without a
  // usable value for one of them does not read. The other three may be missing or wrong.
  static constexpr auto fields = std::make_tuple(
      field("id", &ListedRow::id, Opt::Key), field("symbol", &ListedRow::symbol, Opt::Key),
      field("side", &ListedRow::side, Opt::Key), field("qty", &ListedRow::qty).key(), field("price", &ListedRow::price),
      field("status", &ListedRow::status), field("reduceOnly", &ListedRow::reduce_only));
};

namespace {

// A row reads whatever its describing fields hold (missing, null, of another type: their empty
// value, with a DEBUG line each where the record would have refused it); it fails only without
// its id, symbol, side or quantity (missing, null or ""), and a list then leaves it out.
TEST(JsonRows, OnlyWhatIdentifiesARowIsRequired) {
  qz_core::testkit::LogCapture logs;
  qz_core::utils::log::set_target_level("qz_core::utils::json", qz_core::utils::log::Level::Debug);
  const std::string keys = R"("id": "1", "symbol": "BTCUSDT", "side": "Sell", "qty": 2)";
  struct Case {
    std::string describing;  // the members after the keys
    double price;
    std::string status;
    std::optional<bool> reduce_only;
    std::size_t unknown;  // DEBUG lines
  };
  // A missing or null price and status count as one line each, while a missing or null reduceOnly
  // counts none because it is optional. With the wrong type it does count, which makes 3 in the
  // fourth case.
  const std::vector<Case> read = {
      {R"("price": 5, "status": "New", "reduceOnly": true)", 5, "New", true, 0},
      {"", 0, "", std::nullopt, 2},
      {R"("price": null, "status": null, "reduceOnly": null)", 0, "", std::nullopt, 2},
      {R"("price": "", "status": 7, "reduceOnly": "yes")", 0, "", std::nullopt, 3},
      {R"("price": {"a": 1}, "status": [], "reduceOnly": false)", 0, "", false, 2},
  };
  for (const auto& c : read) {
    logs.clear();
    // The comma is added only when members follow, since a trailing one would make the text
    // invalid JSON and fail the empty case for the wrong reason.
    const std::string text = "{" + keys + (c.describing.empty() ? "" : ", " + c.describing) + "}";
    auto row = json::from_str<ListedRow>(text);
    ASSERT_TRUE(row) << text << ": " << row.error().display();
    EXPECT_EQ(std::tie(row->id, row->symbol, row->qty), std::make_tuple("1", "BTCUSDT", 2.0)) << text;
    EXPECT_EQ(row->side, qz_core::domain::exchanges::entities::OrderSide::Sell) << text;
    EXPECT_EQ(std::tie(row->price, row->status, row->reduce_only), std::tie(c.price, c.status, c.reduce_only)) << text;
    const auto lines = logs.messages("qz_core::utils::json", qz_core::utils::log::Level::Debug);
    EXPECT_EQ(lines.size(), c.unknown) << text;
    for (const auto& l : lines) EXPECT_TRUE(l.starts_with("A ListedRow row reads with the field unknown: ")) << l;
  }

  // One fault per row. Keys get no leniency: a side without a name here ("Hold") and a quantity
  // sent as the string "2" are refused just like a missing one.
  const std::vector<std::string> unidentified = {
      R"({"symbol": "BTCUSDT", "side": "Sell", "qty": 2})",
      R"({"id": null, "symbol": "BTCUSDT", "side": "Sell", "qty": 2})",
      R"({"id": "", "symbol": "BTCUSDT", "side": "Sell", "qty": 2})",
      R"({"id": "1", "symbol": "", "side": "Sell", "qty": 2})",
      R"({"id": "1", "symbol": "BTCUSDT", "side": "", "qty": 2})",
      R"({"id": "1", "symbol": "BTCUSDT", "side": "Hold", "qty": 2})",
      R"({"id": "1", "symbol": "BTCUSDT", "side": "Sell"})",
      R"({"id": "1", "symbol": "BTCUSDT", "side": "Sell", "qty": "2"})",
      R"({"id": "1", "symbol": "BTCUSDT", "side": "Sell", "qty": null})",
  };
  for (const auto& text : unidentified) EXPECT_FALSE(json::from_str<ListedRow>(text)) << text;

  // In a list of outside rows, the rows without what identifies them (and what is no row) are left
  // out, each with a WARN; the rest is listed.
  std::string rows = "[{" + keys + R"(}, "text", 5, null, [], {},)" +
                     R"({"id": "2", "symbol": "BTCUSDT", "side": "Sell", "qty": 2, "price": null})";
  for (const auto& text : unidentified) rows += ", " + text;
  // Drops what the single reads above logged, so that the count at the end belongs to the list
  // alone.
  logs.clear();
  auto listed = json::SkipUnreadableRows<ListedRow>::read(json::parse(rows + "]").value());
  ASSERT_TRUE(listed) << listed.error().display();
  std::vector<std::string> ids;
  for (const auto& r : *listed) ids.push_back(r.id);
  // The readable rows keep their order, and one bad neighbour does not cost the whole list.
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "2"}));
  // One line per row left out: 5 values that are no rows and 9 rows without identity make 14.
  EXPECT_EQ(logs.starting_with("Skipped the unreadable row ").size(), 5 + unidentified.size());
}

}  // namespace
