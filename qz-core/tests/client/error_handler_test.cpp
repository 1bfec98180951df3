/*
 * Feeds hand-built REST replies to ExchangeErrorHandler::get_rest_error and checks the error that
 * comes back, the record that is logged and whether the venue's handler was asked. Fake venue
 * handlers override hooks such as check_error, status_refusal, refusal_text, rate_limit_wait and
 * body_first, so each test can show which rule wins for a status and a body. CodeBodies counts its
 * check_error calls, which is how a test tells a body that was read from one that was skipped.
 * Tests that read logs create a LogCapture before the logging call and, for DEBUG records, first
 * lower the level of the target. The remaining tests pin exact texts: response and header dumps,
 * request and response records, timeout messages and request ids.
 */
#include <gtest/gtest.h>

#include <regex>

#include "qz-core/src/client/error_handler.hpp"
#include "qz-core/src/client/rest/common.hpp"
#include "qz-core/src/client/rest/exchange_client.hpp"
#include "qz-core/src/utils/json.hpp"
#include "qz-core/testkit/log_capture.hpp"

namespace {

using namespace qz_core::client;
using qz_core::client::error_handler::ExchangeErrorHandler;
using qz_core::client::rest::common::HTTPMethod;
using qz_core::client::rest::common::RestResponse;
using qz_core::domain::exchanges::common::ExchangeError;
using qz_core::domain::exchanges::common::ExchangeErrorType;
using qz_core::domain::exchanges::entities::Exchange;
using qz_core::testkit::LogCapture;
using Kind = ExchangeErrorType::Kind;
using Level = qz_core::utils::log::Level;
// Both the level setting and the message lookup go by this target name, so it has to match the one
// the handler logs under.
constexpr const char* kTarget = "qz_core::domain::exchanges::common";
// A fixed id lets whole log lines be compared as text.
constexpr const char* kId = "0b4f1ab9-5b9e-4f0e-9a39-2f6f7f0f2a10";

// A venue handler that reports {"code":N} bodies and counts its calls.
class CodeBodies : public error_handler::ErrorHandler {
 public:
  // Mutable because check_error is const, yet has to count. Tests keep their own pointer to the
  // handler and read the count after the call.
  mutable int calls = 0;
  // The count rises before parsing, so an empty or non-JSON body still counts as asked. No JSON
  // object, no numeric "code", or code 0 all mean "no error here"; 110007 becomes
  // InsufficientFunds and other codes OrderNotFound, e.g. {"code":10003} gives OrderNotFound with
  // "venue says 10003".
  std::optional<ExchangeError> check_error(const RestResponse& r) const override {
    ++calls;
    auto v = qz_core::utils::json::parse(r.content);
    if (!v || !v->is_object()) return std::nullopt;
    auto* code = v->find("code");
    if (!code || !code->is_number() || code->to_i64() == 0) return std::nullopt;
    auto kind = *code->to_i64() == 110007 ? Kind::InsufficientFunds : Kind::OrderNotFound;
    return ExchangeError(kind, "venue says " + code->number_text(), code->to_i64());
  }
};

// A venue whose 418 is an IP ban (its `status_refusal`), over any handler.
template <class Base>
struct BansOn418 : Base {
  // Returning nullopt for other statuses hands them on to the shared rules, so a handler wrapped
  // in this template otherwise behaves as its Base.
  std::optional<ExchangeError> status_refusal(Exchange, const RestResponse& r) const override {
    if (r.status != 418) return std::nullopt;
    // Passing *this lets rate_limited ask this same handler for the venue's words. Over
    // CodeBodies, the body {"code":-1003} gives "IP banned by Binance: venue says -1003" with code
    // -1003.
    return error_handler::rate_limited(r, *this, "IP banned by Binance");
  }
};

// The header map starts empty; tests append to it where a rule or a record depends on headers.
RestResponse reply(std::uint16_t status, std::string body = "") {
  RestResponse r;
  r.status = status;
  r.content = std::move(body);
  return r;
}

TEST(RestCommon, MethodNames) {
  EXPECT_EQ(rest::common::method_name(HTTPMethod::GET), "GET");
  EXPECT_EQ(rest::common::method_name(HTTPMethod::POST), "POST");
  EXPECT_EQ(rest::common::method_name(HTTPMethod::PUT), "PUT");
  EXPECT_EQ(rest::common::method_name(HTTPMethod::DELETE), "DELETE");
  EXPECT_EQ(rest::common::method_name(HTTPMethod::PATCH), "PATCH");
}

// The limit is 1500 characters, not bytes: 1501 'x' lose the last one, while 800 two-byte
// characters (1600 bytes) stay whole. The cut leaves no mark in the text.
TEST(RestCommon, ResponseDebugCutsLongContentByCharacters) {
  auto r = reply(200, "ok");
  EXPECT_EQ(r.debug(), "status: 200, content: ok, header: {}");
  EXPECT_EQ(reply(200, std::string(1500, 'x')).debug(), "status: 200, content: " + std::string(1500, 'x') + ", header: {}");
  EXPECT_EQ(reply(200, std::string(1501, 'x')).debug(), "status: 200, content: " + std::string(1500, 'x') + ", header: {}");
  std::string two_byte;
  for (int i = 0; i < 800; ++i) two_byte += "\xC3\xA9";  // 1600 bytes, 800 characters
  EXPECT_EQ(reply(200, two_byte).debug(), "status: 200, content: " + two_byte + ", header: {}");
  std::string long_two_byte;
  for (int i = 0; i < 1501; ++i) long_two_byte += "\xC3\xA9";
  // 1501 characters of two bytes are cut to 1500, hence 1500 * 2 = 3000 bytes.
  EXPECT_EQ(rest::common::cut_content(long_two_byte).size(), 3000u);  // never splits a character
}

// Names are shown in lower case and found in any case. A repeated name keeps both values in the
// order they were appended: get returns the first, get_all returns both.
TEST(RestCommon, HeaderMapDebugEscapes) {
  RestResponse r = reply(200);
  r.header.append("Content-Type", "application/json");
  r.header.append("x-q", "a\"b");
  r.header.append("x-lf", "a\nb");
  r.header.append("x-q", "second");
  // The expected text is a raw string, so its backslashes are literal. In the x-lf value, \xab is
  // the escape \xa for the line feed followed by the letter b, not a single byte.
  EXPECT_EQ(r.header.debug(),
            R"({"content-type": "application/json", "x-q": "a\"b", "x-lf": "a\xab", "x-q": "second"})");
  EXPECT_EQ(r.header.get("X-Q"), "a\"b");
  EXPECT_EQ(r.header.get_all("x-q").size(), 2u);
}

// One row of the table: a reply from a venue, the error it must lead to, and whether check_error
// must have run on the way.
struct StatusCase {
  std::uint16_t status;
  Exchange exchange;
  std::string body;
  std::optional<ExchangeError> expected;  // nullopt: success
  // Compared with calls > 0, so it says whether the handler was asked, not how many times.
  bool handler_asked;
};

// Runs each row through the default order of rules, with a handler that has neither a
// status_refusal nor a body_first of its own.
TEST(ExchangeErrorHandler, StatusRules) {
  const std::string body503 = "<html>busy</html>";
  // For 500 and 502 the body decides: "{}" is JSON, so the handler is asked and, as it finds no
  // code, the fallback gives Unknown; an empty or HTML body gives ServiceUnavailable without
  // asking. 503 and 504 never reach the handler. When the handler finds no words, a 401 takes the
  // body as its message, but a 429 keeps an empty one.
  std::vector<StatusCase> cases = {
      // A refused key keeps the venue's code and message where its body has them, else the body.
      {401, Exchange::BybitLinear, R"({"code":10003})", ExchangeError(Kind::Authentication, "venue says 10003", 10003),
       true},
      {401, Exchange::BybitLinear, "", ExchangeError(Kind::Authentication, ""), true},
      {401, Exchange::OkxSpot, "bad key", ExchangeError(Kind::Authentication, "bad key"), true},
      // A rate limit keeps the venue's code and message where its body has them.
      {429, Exchange::BybitLinear, R"({"code":10006})",
       ExchangeError(ExchangeErrorType::rate_limit(), "venue says 10006", 10006), true},
      {429, Exchange::BybitLinear, "", ExchangeError(ExchangeErrorType::rate_limit(), ""), true},
      // A status no shared rule reads (418, 403) goes to the venue handler, then the 4xx fallback
      // applies; the venues' own readings of such statuses are their handlers' (status_refusal).
      {418, Exchange::BinanceOption, R"({"code":-1})",
       ExchangeError(Kind::OrderNotFound, "venue says -1", -1), true},
      {418, Exchange::BybitLinear, "teapot",
       ExchangeError(Kind::Unknown, "Unexpected HTTP status 418 with body: teapot"), true},
      {403, Exchange::OkxSpot, "x", ExchangeError(Kind::Unknown, "Unexpected HTTP status 403 with body: x"), true},
      {503, Exchange::BybitLinear, body503, ExchangeError(Kind::ServiceUnavailable, body503), false},
      {504, Exchange::GmexSpot, "gw", ExchangeError(Kind::ServiceUnavailable, "gw"), false},
      // The fallback: an error status the handler does not recognise is never a success.
      {400, Exchange::GmexSpot, "{}", ExchangeError(Kind::Unknown, "Unexpected HTTP status 400 with body: {}"), true},
      {500, Exchange::ParadigmFutureSpreadDashboard, "{}",
       ExchangeError(Kind::Unknown, "Unexpected HTTP status 500 with body: {}"), true},
      // A server error page that is no JSON is the server's failure, with its status.
      {500, Exchange::ParadigmFutureSpreadDashboard, "", ExchangeError(Kind::ServiceUnavailable, "Server error 500: "),
       false},
      {502, Exchange::OkxSpot, "<html><body>502 Bad Gateway</body></html>",
       ExchangeError(Kind::ServiceUnavailable, "Server error 502: <html><body>502 Bad Gateway</body></html>"), false},
      // A success status with an error body is the handler's error.
      {200, Exchange::BybitLinear, R"({"code":110007})", ExchangeError(Kind::InsufficientFunds, "venue says 110007", 110007),
       true},
      {200, Exchange::BybitLinear, R"({"code":0})", std::nullopt, true},
      {200, Exchange::BybitLinear, "", std::nullopt, true},
  };
  for (const auto& c : cases) {
    // A new handler for each row, so that its call count starts at zero.
    auto handler = std::make_shared<CodeBodies>();
    ExchangeErrorHandler eh("acct-1", c.exchange, handler);
    // Created inside the loop so that the count of one record below covers this row alone.
    LogCapture logs;
    // The error record is written at DEBUG, so the target must let that level through before
    // get_rest_error runs.
    qz_core::utils::log::set_target_level(kTarget, Level::Debug);
    auto err = eh.get_rest_error(reply(c.status, c.body), "symbol=BTCUSDT", kId);
    // Names the status and body of the row in any failure message below.
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    EXPECT_EQ(err, c.expected);
    EXPECT_EQ(handler->calls > 0, c.handler_asked);
    auto errors = logs.messages(kTarget);
    // A success must leave no record under this target, and the checks further down need at least
    // one, so the row ends here.
    if (!c.expected) {
      EXPECT_TRUE(errors.empty());
      continue;
    }
    // The error goes back to the caller, which raises it: its one record is a detail, at DEBUG.
    ASSERT_EQ(errors.size(), 1u);
    auto recs = logs.records();
    EXPECT_EQ(recs.back().level, Level::Debug);
    // Only the start is compared: the quote opened after log_msg= belongs to the quoted field, and
    // the rest of the text varies by row. ErrorRecordText checks a record in full.
    EXPECT_TRUE(errors.back().starts_with("log_msg=\"Request_id: " + std::string(kId) + ". Message: Response has an error "));
  }
}

// The wait comes from the handler's rate_limit_wait if it gives one, otherwise from "Retry-After".
// With neither, the error is a rate limit without a wait.
TEST(ExchangeErrorHandler, TooManyRequestsKeepsTheVenuesResetTime) {
  struct WaitFromHeader : error_handler::ErrorHandler {
    std::optional<ExchangeError> check_error(const RestResponse&) const override { return std::nullopt; }
    std::optional<std::chrono::nanoseconds> rate_limit_wait(const RestResponse& r) const override {
      // The header counts whole seconds, which convert implicitly to the nanoseconds of the return
      // type: "7" becomes 7,000,000,000 ns. The lower-case name finds the header although the test
      // appends it in mixed case.
      if (auto h = r.header.get("x-reset-in-seconds")) return std::chrono::seconds(std::stoi(std::string(*h)));
      return std::nullopt;
    }
  };
  ExchangeErrorHandler eh("acct", Exchange::BybitLinear, std::make_shared<WaitFromHeader>());
  RestResponse with = reply(429);
  with.header.append("X-Reset-In-Seconds", "7");
  EXPECT_EQ(eh.get_rest_error(with, "", kId), ExchangeError(ExchangeErrorType::rate_limit(std::chrono::seconds(7)), ""));
  EXPECT_EQ(eh.get_rest_error(reply(429), "", kId), ExchangeError(ExchangeErrorType::rate_limit(), ""));

  // Without a venue rule the wait is the "Retry-After" seconds, on a ban (418) as on a 429.
  ExchangeErrorHandler plain("acct", Exchange::BinanceSpot, std::make_shared<BansOn418<CodeBodies>>());
  // The two statuses take different paths to the same wait: 418 goes through status_refusal of
  // BansOn418, 429 through the shared rule.
  for (std::uint16_t status : {418, 429}) {
    RestResponse r = reply(status, R"({"code":-1003})");
    r.header.append("Retry-After", "3");
    auto e = plain.get_rest_error(r, "", kId);
    ASSERT_TRUE(e) << status;
    // Type and code are compared one by one because the messages differ: only the 418 one starts
    // with "IP banned by Binance: ".
    EXPECT_EQ(e->error_type, ExchangeErrorType::rate_limit(std::chrono::seconds(3))) << status;
    EXPECT_EQ(e->code, -1003) << status;
  }
  // retry_after takes whole, non-negative seconds only. An empty value, a fraction, a negative
  // number, an HTTP date and 86401 (one second over a day) all count as no wait given.
  for (const char* header : {"", "3.5", "-1", "Wed, 21 Oct 2015 07:28:00 GMT", "86401"}) {
    RestResponse r = reply(429);
    r.header.append("Retry-After", header);
    EXPECT_EQ(error_handler::retry_after(r), std::nullopt) << header;
  }
}

// A venue's own reading of a status comes before the shared rules (the body is not asked), is
// recorded as any error (at DEBUG), and a 418 refusal also gets its ban line; other statuses meet
// the shared rules as before.
TEST(ExchangeErrorHandler, AVenuesStatusRefusalComesFirst) {
  // Built on CodeBodies so that the call count shows whether the body was read despite the
  // refusal.
  struct Forbidden : CodeBodies {
    std::optional<ExchangeError> status_refusal(Exchange exchange, const RestResponse& r) const override {
      // Status and exchange must both match. The exchange argument is what lets one handler object
      // refuse for OkxSpot below and stay silent for OkxLinear.
      if (r.status != 403 || exchange != Exchange::OkxSpot) return std::nullopt;
      return ExchangeError(ExchangeErrorType::rate_limit(std::chrono::seconds(5)), "forbidden here");
    }
  };
  auto handler = std::make_shared<Forbidden>();
  ExchangeErrorHandler eh("acct", Exchange::OkxSpot, handler);
  LogCapture logs;
  qz_core::utils::log::set_target_level(kTarget, Level::Debug);
  EXPECT_EQ(eh.get_rest_error(reply(403, R"({"code":1})"), "", kId),
            ExchangeError(ExchangeErrorType::rate_limit(std::chrono::seconds(5)), "forbidden here"));
  // The body holds a code that check_error would have turned into OrderNotFound; zero calls prove
  // that the refusal was returned first.
  EXPECT_EQ(handler->calls, 0);
  ASSERT_EQ(logs.messages(kTarget, Level::Debug).size(), 1u);
  // Another kind over the same handler: the body speaks, the shared fallback after it.
  ExchangeErrorHandler other("acct", Exchange::OkxLinear, handler);
  // The same status and body with OkxLinear: status_refusal gives nullopt, so check_error reads
  // code 1.
  EXPECT_EQ(other.get_rest_error(reply(403, R"({"code":1})"), "", kId),
            ExchangeError(Kind::OrderNotFound, "venue says 1", 1));
  // A 401 is not refused by this handler and "no" is not JSON, so the shared rule takes the body
  // as the message.
  EXPECT_EQ(eh.get_rest_error(reply(401, "no"), "", kId), ExchangeError(Kind::Authentication, "no"));

  ExchangeErrorHandler banning("acct", Exchange::BinanceSpot, std::make_shared<BansOn418<CodeBodies>>());
  // The calls above have already logged under this target; without clearing, the count of two
  // lines would be wrong.
  logs.clear();
  EXPECT_EQ(banning.get_rest_error(reply(418, R"({"code":-1003})"), "", kId),
            ExchangeError(ExchangeErrorType::rate_limit(), "IP banned by Binance: venue says -1003", -1003));
  const auto lines = logs.messages(kTarget);
  // One line for the ban, which comes first, and one for the error record.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], R"(Binance ip banned response status: 418, content: {"code":-1003}, header: {})");
}

// A rate limit keeps the venue's own words: its code and message where its error record has a
// code (a body the handler answers with a codeless parsing error adds nothing), or the words a
// venue that names errors by label gives (label and message, no code).
TEST(ExchangeErrorHandler, ARateLimitKeepsTheVenuesWords) {
  // Answers any body with an error that has no code. On a 429 such an error must not supply the
  // message, so the HTML row expects an empty one.
  struct Parsing : error_handler::ErrorHandler {
    std::optional<ExchangeError> check_error(const RestResponse& r) const override {
      return ExchangeError(Kind::ParsingError, "Unable to parse response.content: " + r.content);
    }
  };
  // Has no code to give either, so its words reach a rate limit through refusal_text. The bare
  // label from check_error is not used: the row with an empty body expects an empty message.
  struct Labels : error_handler::ErrorHandler {
    std::optional<ExchangeError> check_error(const RestResponse&) const override {
      return ExchangeError(Kind::Unknown, "TOO_MANY_REQUESTS");
    }
    std::optional<ExchangeError> refusal_text(const RestResponse& r) const override {
      // With nullopt the rate limit still stands, only without words.
      if (r.content.empty()) return std::nullopt;
      return ExchangeError(Kind::Unknown, "TOO_MANY_REQUESTS: " + r.content);
    }
  };
  struct Case {
    std::shared_ptr<const error_handler::ErrorHandler> handler;
    Exchange exchange;
    std::uint16_t status;
    std::string body;
    ExchangeError expected;
  };
  // Matches the "Retry-After" of 2 that the loop puts on each reply, so every row also checks that
  // the wait survives next to the words.
  const auto wait = ExchangeErrorType::rate_limit(std::chrono::seconds(2));
  // In the last row two hooks combine: refusal_text turns "banned" into "TOO_MANY_REQUESTS:
  // banned", and status_refusal puts "IP banned by Binance: " in front of it.
  const std::vector<Case> cases = {
      {std::make_shared<CodeBodies>(), Exchange::BybitLinear, 429, R"({"code":10006})",
       ExchangeError(wait, "venue says 10006", 10006)},
      {std::make_shared<Parsing>(), Exchange::OkxSpot, 429, "<html>slow down</html>", ExchangeError(wait, "")},
      {std::make_shared<Labels>(), Exchange::GateIoLinear, 429, "Request Rate limit Exceeded",
       ExchangeError(wait, "TOO_MANY_REQUESTS: Request Rate limit Exceeded")},
      {std::make_shared<Labels>(), Exchange::GateIoLinear, 429, "", ExchangeError(wait, "")},
      {std::make_shared<BansOn418<Labels>>(), Exchange::BinanceSpot, 418, "banned",
       ExchangeError(wait, "IP banned by Binance: TOO_MANY_REQUESTS: banned")},
  };
  for (const auto& c : cases) {
    ExchangeErrorHandler eh("acct", c.exchange, c.handler);
    RestResponse r = reply(c.status, c.body);
    r.header.append("Retry-After", "2");
    EXPECT_EQ(eh.get_rest_error(r, "", kId), c.expected) << c.body;
  }
}

// A venue whose body speaks under any status is asked first; a body that is no error record
// still meets the status rules, and a handler that does not ask keeps them first.
TEST(ExchangeErrorHandler, BodyFirstKeepsTheVenuesCodeUnderAnyStatus) {
  struct Always : CodeBodies {
    // Ignores the status, so check_error runs before the status rules for every reply.
    bool body_first(std::uint16_t) const override { return true; }
  };
  auto always = std::make_shared<Always>();
  ExchangeErrorHandler first("acct", Exchange::BitmartLinear, always);
  // Under the default order, 401 would give Authentication and 503 would give ServiceUnavailable
  // without asking the handler. Here all three statuses give the venue's own error.
  for (std::uint16_t status : {200, 401, 503}) {
    auto e = first.get_rest_error(reply(status, R"({"code":30005})"), "", kId);
    ASSERT_TRUE(e) << status;
    EXPECT_EQ(*e, ExchangeError(Kind::OrderNotFound, "venue says 30005", 30005)) << status;
  }
  // A 429 is a rate limit whatever the code: the venue's code and message stay.
  EXPECT_EQ(first.get_rest_error(reply(429, R"({"code":30005})"), "", kId),
            ExchangeError(ExchangeErrorType::rate_limit(), "venue says 30005", 30005));
  // "denied" is not JSON, so check_error finds nothing and the 401 rule applies, with the body as
  // its message.
  EXPECT_EQ(first.get_rest_error(reply(401, "denied"), "", kId), ExchangeError(Kind::Authentication, "denied"));
  // An object without a code is no error record either, so the 429 rule applies and the message
  // stays empty.
  EXPECT_EQ(first.get_rest_error(reply(429, "{}"), "", kId), ExchangeError(ExchangeErrorType::rate_limit(), ""));
  EXPECT_FALSE(first.get_rest_error(reply(200, R"({"code":0})"), "", kId));
  // The calls above have already raised the count, so only the difference made by the next call is
  // checked.
  const int calls = always->calls;
  first.get_rest_error(reply(200, R"({"code":0})"), "", kId);
  EXPECT_EQ(always->calls, calls + 1);  // one look at a body, not two

  // Read after the status rules, a 401 is a refused key, with the venue's code and message.
  ExchangeErrorHandler rules_first("acct", Exchange::BybitLinear, std::make_shared<CodeBodies>());
  EXPECT_EQ(rules_first.get_rest_error(reply(401, R"({"code":30005})"), "", kId),
            ExchangeError(Kind::Authentication, "venue says 30005", 30005));
}

// With no venue handler (nullptr) the status rules still work on their own. Error messages hold a
// short excerpt of a large body, followed by its full size.
TEST(ExchangeErrorHandler, ErrorTextsCarryAnExcerptOfTheBody) {
  ExchangeErrorHandler eh("acct", Exchange::BybitLinear, nullptr);
  // 15 * 1024 * 1024 = 15728640 bytes, the number expected in the suffix.
  std::string page(15u * 1024u * 1024u, 'x');
  for (std::uint16_t status : {401, 500, 503}) {
    auto e = eh.get_rest_error(reply(status, page), "", kId);
    ASSERT_TRUE(e);
    // The limit of 600 leaves room for the excerpt, the size suffix and a prefix such as "Server
    // error 500: ".
    EXPECT_LT(e->message.size(), 600u) << status;
    EXPECT_TRUE(e->message.ends_with(" ... (15728640 bytes)")) << status;
  }
  // 400 characters of two bytes make 800 bytes, and the suffix counts bytes. The body has to be
  // longer than kBodyExcerptBytes to be cut; a short one comes back unchanged, with no suffix.
  std::string two_byte;
  for (int i = 0; i < 400; ++i) two_byte += "\xC3\xA9";
  const std::string cut = rest::common::body_excerpt(two_byte);
  EXPECT_EQ(cut, two_byte.substr(0, rest::common::kBodyExcerptBytes) + " ... (800 bytes)");
  EXPECT_EQ(rest::common::body_excerpt("short"), "short");
}

// The last constructor argument makes an empty 200 body a success without calling check_error;
// without it, StatusRules shows that the handler is asked. An empty 502 is an error all the same.
TEST(ExchangeErrorHandler, EmptyBodyFlagSkipsTheHandlerForSuccessOnly) {
  auto handler = std::make_shared<CodeBodies>();
  ExchangeErrorHandler eh("acct", Exchange::BybitLinear, handler, true);
  EXPECT_EQ(eh.get_rest_error(reply(200, ""), "", kId), std::nullopt);
  EXPECT_EQ(handler->calls, 0);
  auto e = eh.get_rest_error(reply(502, ""), "", kId);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->error_type, Kind::ServiceUnavailable);
}

// Checks the text from error_log_text by itself first, then that the logged record is exactly this
// text as a quoted field.
TEST(ExchangeErrorHandler, ErrorRecordText) {
  RestResponse r = reply(429);
  r.header.append("content-type", "application/json");
  auto err = ExchangeError(ExchangeErrorType::rate_limit(), "");
  // The request id appears twice, once at the start and once before the error dump. A rate limit
  // without a wait prints as RateLimit(None).
  EXPECT_EQ(error_handler::error_log_text(err, "acct-1", kId, "symbol=BTCUSDT", r),
            std::string("Request_id: ") + kId +
                ". Message: Response has an error RateLimit(None), on exchange_account_id acct-1, request_id: " + kId +
                ": ExchangeError { error_type: RateLimit(None), message: \"\", code: None }, params: symbol=BTCUSDT. "
                "Response: status: 429, content: , header: {\"content-type\": \"application/json\"}");
  // The record reaches the sink as the bridge writes a field: log_msg= and the quoted text.
  ExchangeErrorHandler eh("acct-1", Exchange::BybitLinear, nullptr);
  LogCapture logs;
  qz_core::utils::log::set_target_level(kTarget, Level::Debug);
  // The returned error is ignored here; only the record it leaves behind is checked.
  eh.get_rest_error(r, "symbol=BTCUSDT", kId);
  auto msgs = logs.messages(kTarget, Level::Debug);
  ASSERT_EQ(msgs.size(), 1u);
  // debug::str adds the outer quotes and escapes the inner ones, so the expected text goes through
  // it too instead of being escaped by hand.
  EXPECT_EQ(msgs[0], "log_msg=" + qz_core::utils::json::debug::str(error_handler::error_log_text(
                                      err, "acct-1", kId, "symbol=BTCUSDT", r)));
}

// Pins the exact wording of both kinds of record, which are written at INFO, in the order of the
// calls.
TEST(ExchangeErrorHandler, RequestAndResponseRecords) {
  ExchangeErrorHandler eh("acct-1", Exchange::BybitLinear, nullptr);
  LogCapture logs;
  eh.request_log("get_positions", kId, 1700000000000000000, "", "/v5/position/list");
  // The timestamp is printed as it was passed, even when negative.
  eh.request_log("place_order", kId, -5, R"({"a":1})", "/");
  RestResponse r = reply(200, "{}");
  r.header.append("x-a", "1");
  // The last argument is the start time. Passing 1 makes the duration easy to check against the
  // end time: end minus 1.
  eh.response_log("get_positions", "Get positions", r, kId, 1);
  auto msgs = logs.messages(kTarget, Level::Info);
  ASSERT_EQ(msgs.size(), 3u);
  EXPECT_EQ(msgs[0], std::string("REQUEST: [get_positions] on acct-1, with body: , uri: /v5/position/list, request_id: ") +
                         kId + " at 1700000000000000000");
  EXPECT_EQ(msgs[1], std::string("REQUEST: [place_order] on acct-1, with body: {\"a\":1}, uri: /, request_id: ") + kId +
                         " at -5");
  // The end time comes from the clock, so digits are matched and captured instead of fixed text.
  // Brackets, braces and the bar are escaped because they are regex operators; kId needs no
  // escaping, as it holds only hex digits and hyphens.
  std::regex re(std::string(R"(RESPONSE: \[get_positions\] on acct-1, status: 200, content: \{\}, header: \{"x-a": "1"\}, \| params Get positions, request_id: )") +
                kId + R"( at (\d+) took (\d+)ns)");
  // The match holds iterators into msgs[2], so msgs must stay alive and unchanged while m is read.
  std::smatch m;
  ASSERT_TRUE(std::regex_match(msgs[2], m, re)) << msgs[2];
  // Captured are the end time and the duration, both counted from the start time of 1: an end at
  // 1001 must say "took 1000ns".
  EXPECT_EQ(std::stoll(m[1]) - 1, std::stoll(m[2]));
}

// With the target at Warn, neither the request record nor the response record may reach the
// capture.
TEST(ExchangeErrorHandler, RecordsAreNotFormattedWhenInfoIsOff) {
  ExchangeErrorHandler eh("acct-1", Exchange::BybitLinear, nullptr);
  LogCapture logs;
  qz_core::utils::log::set_target_level(kTarget, Level::Warn);
  eh.request_log("op", kId, 1, "", "/");
  eh.response_log("op", "", reply(200), kId, 1);
  // Puts the filter back so that the Warn level does not stay set for later tests, some of which
  // read INFO records without setting a level.
  qz_core::utils::log::reset_filter();
  EXPECT_TRUE(logs.records().empty());
}

// Values under "listenKey" and "token" must be replaced by "***", at the top level and inside
// "data" alike, while the rest of the body stays readable.
TEST(ExchangeErrorHandler, LoginRepliesAreMaskedInTheResponseRecord) {
  ExchangeErrorHandler eh("acct-1", Exchange::BinanceLinear, nullptr);
  LogCapture logs;
  eh.response_log("get_listen_key", "", reply(200, R"({"listenKey": "pqia91ma19a5s61cv6a81va65sdf19v8a65a1a5s61cv6a81va65sdf19v8a65a1"})"), kId, 1);
  eh.response_log("get_token", "", reply(200, R"({"code":"200000","data":{"token":"2neAiuYvAU61ZDXANAGAsiL4-iAExhsBXZxftpOeh_5","instanceServers":[]}})"), kId, 1);
  auto text = logs.all_text();
  // Searching for the first characters of the value also catches a value that was merely
  // shortened.
  EXPECT_EQ(text.find("pqia91ma19"), std::string::npos);
  EXPECT_EQ(text.find("2neAiuYvAU61"), std::string::npos);
  // The masked text keeps the spacing of its own body: this one has a space after the colon, the
  // token body has none.
  EXPECT_NE(text.find(R"("listenKey": "***")"), std::string::npos);
  EXPECT_NE(text.find(R"("token":"***")"), std::string::npos);
  EXPECT_NE(text.find(R"("instanceServers":[])"), std::string::npos);
}

// The texts must match letter by letter: a GET timeout starts with a capital "Request", the other
// four methods with a small "request".
TEST(ExchangeClientTexts, TimeoutAndCreationMessages) {
  using rest::exchange_client::creation_error_message;
  using rest::exchange_client::timeout_message;
  EXPECT_EQ(timeout_message(HTTPMethod::GET, std::chrono::seconds(10)), "Request timed out in 10s");
  for (auto m : {HTTPMethod::POST, HTTPMethod::PUT, HTTPMethod::DELETE, HTTPMethod::PATCH})
    EXPECT_EQ(timeout_message(m, std::chrono::seconds(10)), "request timed out in 10s");
  EXPECT_EQ(creation_error_message(HTTPMethod::GET, kId), std::string("Error during creation of http GET request ") + kId);
}

TEST(ExchangeClientTexts, RequestIdsAreFreshV4Uuids) {
  auto a = rest::exchange_client::new_request_id();
  auto b = rest::exchange_client::new_request_id();
  EXPECT_NE(a, b);
  // The third group must start with 4, the UUID version, and the fourth with 8, 9, a or b, the
  // variant bits. Only lower-case hex digits are accepted.
  EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
}

}  // namespace
