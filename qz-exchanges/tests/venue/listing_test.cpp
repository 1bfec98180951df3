// A client's instrument list read again for a symbol it lacks: one read serves every call waiting
// at that moment, what it brings is kept for the calls after it, a read (fresh or failed) answers
// every call of the second after it, a symbol a read was asked for is not read again for a while
// (but when a symbol's information is asked by itself), a failed read answers nothing after its
// second, and the read runs apart from its callers and ends with its listing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "qz-core/src/domain/exchanges/common.hpp"
#include "qz-core/src/utils/runtime.hpp"
#include "qz-core/testkit/log_capture.hpp"
#include "qz-core/testkit/testkit.hpp"
#include "qz-exchanges/src/venue/listing.hpp"

namespace venue_listing_test {

namespace ent = qz_core::domain::exchanges::entities;
namespace common = qz_core::domain::exchanges::common;
namespace venue = qz_exchanges::venue;
using namespace std::chrono_literals;
using qz_core::testkit::run;
using qz_core::utils::Expected;

struct Row {
  std::string name;
};
using Listing = venue::Listing<Row>;
using Listed = venue::Listed<Row>;

Listed listed_of(const std::vector<std::string>& names) {
  Listed out;
  for (const auto& name : names) {
    out.rows.emplace(name, Row{name});
    out.unified.emplace(name, ent::UnifiedSymbolInfo{});
  }
  return out;
}

template <class F>
bool eventually(F done) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// The venue's list: what it answers now, each read counted, a read held until released.
struct Venue {
  std::atomic<int> reads{0};
  std::atomic<int> ended{0};
  std::atomic<bool> held{false};
  std::atomic<bool> down{false};
  std::mutex mu;
  std::vector<std::string> names{"BTCUSDT"};

  Listing::Read read() {
    return [this]() -> boost::asio::awaitable<Expected<Listed>> {
      ++reads;
      // Counted however the read ends: cancelled with its listing, a wait ends at once (or throws,
      // where the cancellation came between two waits).
      struct Ends {
        std::atomic<int>& ended;
        ~Ends() { ++ended; }
      } ends{ended};
      boost::asio::steady_timer poll(co_await boost::asio::this_coro::executor);
      while (held) {
        poll.expires_after(2ms);
        auto [ec] = co_await poll.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
        if (ec) co_return qz_core::utils::make_error("Connection refused: " + ec.message());
      }
      if (down)
        co_return std::unexpected(
            common::ExchangeError(common::ExchangeErrorType::Kind::ServiceUnavailable, "Server error 503").boxed());
      std::lock_guard lock(mu);
      co_return listed_of(names);
    };
  }
  void lists(std::vector<std::string> now) {
    std::lock_guard lock(mu);
    names = std::move(now);
  }
};

// `calls` calls for `name` started at once on the shared runtime, each with its own cancellation.
struct Calls {
  std::vector<std::shared_ptr<boost::asio::cancellation_signal>> signals;
  std::vector<std::future<Expected<Listing::Reading>>> results;
};
Calls start(const Listing& listing, const std::string& name, int calls) {
  Calls out;
  for (int i = 0; i < calls; ++i) {
    auto signal = std::make_shared<boost::asio::cancellation_signal>();
    out.results.push_back(boost::asio::co_spawn(
        qz_core::utils::runtime::executor(), listing.again(listing.lacking_keys({name}), "place_order"),
        boost::asio::bind_cancellation_slot(signal->slot(), boost::asio::use_future)));
    out.signals.push_back(std::move(signal));
  }
  return out;
}

// Whether a call ended with a reading (a cancelled one ends with an error, or with the
// cancellation's exception).
bool ended_with_a_value(std::future<Expected<Listing::Reading>>& result) {
  try {
    return result.get().has_value();
  } catch (const std::exception&) {
    return false;
  }
}

TEST(VenueListing, OneReadServesEveryCallWaitingAndWhatItBringsServesTheCallsAfter) {
  Venue venue;
  venue.held = true;
  venue.lists({"BTCUSDT", "NEWUSDT"});
  Listing listing(listed_of({"BTCUSDT"}), venue.read(), "test");
  auto first = start(listing, "NEWUSDT", 30);
  ASSERT_TRUE(eventually([&] { return venue.reads == 1; }));
  // Calls arriving while the read is under way share it, whatever they look for.
  auto later = start(listing, "LATEUSDT", 20);
  std::this_thread::sleep_for(20ms);
  venue.held = false;
  for (auto* calls : {&first, &later})
    for (auto& result : calls->results) {
      auto reading = result.get();
      ASSERT_TRUE(reading.has_value()) << reading.error().display();
      EXPECT_TRUE((*reading)->rows.contains("NEWUSDT"));
      EXPECT_FALSE((*reading)->rows.contains("LATEUSDT"));
    }
  EXPECT_EQ(venue.reads, 1);
  EXPECT_EQ(listing.reads(), 1u);
  // Kept: the calls after it find the symbol without a read, on both sides of the listing.
  EXPECT_TRUE(listing.lacking_keys({"NEWUSDT"}).empty());
  EXPECT_TRUE(listing.lacking({"NEWUSDT"}).empty());
  EXPECT_TRUE(listing.symbols()->contains("NEWUSDT"));
  auto again = run(listing.again(listing.lacking_keys({"NEWUSDT"}), "place_order"));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(venue.reads, 1);
}

TEST(VenueListing, ASymbolAReadDidNotBringIsNotReadAgainForAWhile) {
  Venue venue;
  {
    SCOPED_TRACE("within the answered time");
    Listing listing(listed_of({"BTCUSDT"}), venue.read(), "test", 1h, 0ms);
    for (int i = 0; i < 5; ++i) {
      auto reading = run(listing.again(listing.lacking_keys({"GONEUSDT"}), "get_open_orders"));
      ASSERT_TRUE(reading.has_value());
      EXPECT_FALSE((*reading)->rows.contains("GONEUSDT"));
    }
    EXPECT_EQ(venue.reads, 1);
    // Another symbol is looked for by a read of its own, and it answers for the first one too.
    venue.lists({"BTCUSDT", "LATEUSDT"});
    auto late = run(listing.again(listing.lacking_keys({"LATEUSDT", "GONEUSDT"}), "get_open_orders"));
    ASSERT_TRUE(late.has_value());
    EXPECT_TRUE((*late)->rows.contains("LATEUSDT"));
    EXPECT_EQ(venue.reads, 2);
  }
  {
    SCOPED_TRACE("after it: read again");
    venue.reads = 0;
    Listing listing(listed_of({"BTCUSDT"}), venue.read(), "test", 0ms, 0ms);
    for (int i = 0; i < 3; ++i) (void)run(listing.again(listing.lacking_keys({"GONEUSDT"}), "get_open_orders"));
    EXPECT_EQ(venue.reads, 3);
  }
}

TEST(VenueListing, AFailedReadAnswersNothingAfterItsSecondAndIsWordedForItsCaller) {
  qz_core::testkit::LogCapture logs;
  Venue venue;
  venue.down = true;
  Listing listing(listed_of({"BTCUSDT"}), venue.read(), "test", 1h, 0ms);
  auto reply = run(listing.symbols_for(listing.lacking({"NEWUSDT"}), "get_open_positions"));
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().display(),
            "Type: ServiceUnavailable Message: [get_open_positions] the venue's reply names NEWUSDT, which the "
            "instrument list lacks and could not be read again (Type: ServiceUnavailable Message: Server error 503 "
            "Code None) Code None");
  const auto* kind = reply.error().payload_as<common::ExchangeError>();
  ASSERT_NE(kind, nullptr);
  EXPECT_EQ(kind->error_type.kind, common::ExchangeErrorType::Kind::ServiceUnavailable);
  auto request = run(listing.again(listing.lacking_keys({"NEWUSDT"}), "place_order"));
  ASSERT_FALSE(request.has_value());
  EXPECT_NE(request.error().display().find("[place_order] the request names NEWUSDT, which the instrument list lacks "
                                           "and could not be read again ("),
            std::string::npos);
  EXPECT_EQ(venue.reads, 2);  // a failed read answered nothing
  venue.down = false;
  venue.lists({"BTCUSDT", "NEWUSDT"});
  auto listed = run(listing.again(listing.lacking_keys({"NEWUSDT"}), "place_order"));
  ASSERT_TRUE(listed.has_value());
  EXPECT_TRUE((*listed)->rows.contains("NEWUSDT"));
  // One INFO line per read; the failures are the callers' to tell.
  EXPECT_EQ(logs.messages("test", qz_core::utils::log::Level::Info).size(), 3u);
  EXPECT_TRUE(logs.messages("test", qz_core::utils::log::Level::Warn).empty());
}

// Within the second after a read, every call of the listing takes its answer, whatever it names
// (a burst's replies arriving after a failed read, placements one after another naming new
// symbols): the read's failure, worded for each call's own symbol, or its list. A symbol's
// information asked by itself (`lookup`) is read again once that second is over, however lately
// a read was asked for it, and what its read did not bring is not taken as answered by the others.
TEST(VenueListing, AReadAnswersEveryCallOfTheSecondAfterItFreshOrFailed) {
  {
    SCOPED_TRACE("failed");
    Venue venue;
    venue.down = true;
    Listing listing(listed_of({"BTCUSDT"}), venue.read(), "test", 0ms, 1h);
    for (const std::string name : {"AUSDT", "BUSDT", "CUSDT"}) {
      auto reply = run(listing.symbols_for(listing.lacking({name}), "get_open_positions"));
      ASSERT_FALSE(reply.has_value());
      EXPECT_NE(reply.error().display().find("the venue's reply names " + name + ", which the instrument list lacks and "
                                             "could not be read again (Type: ServiceUnavailable"),
                std::string::npos)
          << reply.error().display();
      const auto* kind = reply.error().payload_as<common::ExchangeError>();
      ASSERT_NE(kind, nullptr);
      EXPECT_EQ(kind->error_type.kind, common::ExchangeErrorType::Kind::ServiceUnavailable);
    }
    venue.down = false;
    EXPECT_FALSE(run(listing.lookup(std::optional<std::string>("AUSDT"))).has_value());
    EXPECT_EQ(venue.reads, 1);
  }
  {
    SCOPED_TRACE("fresh");
    Venue venue;
    Listing listing(listed_of({"BTCUSDT"}), venue.read(), "test", 0ms, 1h);
    venue.lists({"BTCUSDT", "AUSDT"});
    auto first = run(listing.again(listing.lacking_keys({"AUSDT"}), "place_order"));
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE((*first)->rows.contains("AUSDT"));
    venue.lists({"BTCUSDT", "AUSDT", "BUSDT"});
    for (const std::string name : {"BUSDT", "CUSDT"}) {
      auto reading = run(listing.again(listing.lacking_keys({name}), "place_order"));
      ASSERT_TRUE(reading.has_value());
      EXPECT_FALSE((*reading)->rows.contains(name));
    }
    auto looked_up = run(listing.lookup(std::optional<std::string>("BUSDT")));
    ASSERT_FALSE(looked_up.has_value());
    EXPECT_EQ(looked_up.error().display(), "Unable to find symbol info for BUSDT");
    EXPECT_EQ(venue.reads, 1);
  }
  {
    SCOPED_TRACE("a symbol's information asked by itself");
    Venue venue;
    Listing listing(listed_of({"BTCUSDT"}), venue.read(), "test", 1h, 0ms);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(run(listing.lookup(std::optional<std::string>("LATEUSDT"))).has_value());
    EXPECT_EQ(venue.reads, 3);
    // Its reads leave nothing answered for the others: a call naming the symbol reads again, and
    // finds it once the venue lists it.
    venue.lists({"BTCUSDT", "LATEUSDT"});
    auto reading = run(listing.again(listing.lacking_keys({"LATEUSDT"}), "place_order"));
    ASSERT_TRUE(reading.has_value());
    EXPECT_TRUE((*reading)->rows.contains("LATEUSDT"));
    EXPECT_EQ(venue.reads, 4);
    // A read another call asked for the symbol is not recalled by it either.
    (void)run(listing.again(listing.lacking_keys({"GONEUSDT"}), "place_order"));
    EXPECT_FALSE(run(listing.lookup(std::optional<std::string>("GONEUSDT"))).has_value());
    EXPECT_EQ(venue.reads, 6);
  }
}

TEST(VenueListing, ACallerCancelledWhileItWaitsLeavesTheReadToTheOthers) {
  Venue venue;
  venue.held = true;
  venue.lists({"BTCUSDT", "NEWUSDT"});
  Listing listing(listed_of({"BTCUSDT"}), venue.read(), "test");
  auto calls = start(listing, "NEWUSDT", 3);
  ASSERT_TRUE(eventually([&] { return venue.reads == 1; }));
  std::this_thread::sleep_for(20ms);
  calls.signals[0]->emit(boost::asio::cancellation_type::terminal);
  // A failure, never the cancellation's exception, says that the request it was read for was not
  // sent (its caller tells nothing of it).
  try {
    auto cancelled = calls.results[0].get();
    ASSERT_FALSE(cancelled.has_value());
    EXPECT_TRUE(qz_core::domain::exchanges::common::cancelled_unsent(cancelled.error())) << cancelled.error().display();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "the cancelled call threw: " << e.what();
  }
  venue.held = false;
  for (std::size_t i = 1; i < calls.results.size(); ++i) {
    auto reading = calls.results[i].get();
    ASSERT_TRUE(reading.has_value());
    EXPECT_TRUE((*reading)->rows.contains("NEWUSDT"));
  }
  EXPECT_EQ(venue.reads, 1);
}

TEST(VenueListing, AReadUnderWayEndsWithItsListing) {
  Venue venue;
  venue.held = true;
  auto listing = std::make_unique<Listing>(listed_of({"BTCUSDT"}), venue.read(), "test");
  auto calls = start(*listing, "NEWUSDT", 1);
  ASSERT_TRUE(eventually([&] { return venue.reads == 1; }));
  calls.signals[0]->emit(boost::asio::cancellation_type::terminal);
  EXPECT_FALSE(ended_with_a_value(calls.results[0]));
  listing.reset();
  EXPECT_TRUE(eventually([&] { return venue.ended == 1; }));
}

TEST(VenueListing, AListingWithoutAReadNeverReads) {
  Listing empty;
  auto reading = run(empty.again(empty.lacking_keys({"BTCUSDT"}), "place_order"));
  ASSERT_TRUE(reading.has_value());
  EXPECT_TRUE((*reading)->rows.empty());
  EXPECT_EQ(empty.reads(), 0u);
}

}  // namespace venue_listing_test
