#include "maranthex/src/datasource/client.hpp"

#include "qz-core/src/utils/text.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/status.hpp>

#include "maranthex/src/datasource/topic.hpp"
#include "qz-core/src/client/error_handler.hpp"
#include "qz-core/src/client/host_note.hpp"
#include "qz-core/src/client/ws/reconnecting_stream.hpp"
#include "qz-core/src/client/ws/transport.hpp"
#include "qz-core/src/client/http/client.hpp"
#include "qz-core/src/client/rest/common.hpp"
#include "qz-core/src/domain/exchanges/common.hpp"
#include "qz-core/src/utils/json.hpp"
#include "qz-core/src/utils/log.hpp"

namespace maranthex::datasource::client {

namespace asio = boost::asio;
namespace json = qz_core::utils::json;
namespace http = qz_core::client::http::client;
using qz_core::utils::make_error;
namespace ws_transport = qz_core::client::ws::transport;
using ws_transport::Frame;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// One page may take this long, reply body included.
constexpr auto kPageTimeout = std::chrono::seconds(120);
constexpr int kMaxRedirects = 10;
constexpr std::int64_t kCandlePage = 1000;
// Candle pages asked for before the page in hand is read (each on a connection of its own).
constexpr std::size_t kPagesAhead = 3;
constexpr std::int64_t kDataPage = 500;

// A double converted to a signed 64-bit integer with saturation (NaN gives 0).
std::int64_t saturate(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

// a + b, held at the ends of the 64-bit range.
std::int64_t sat_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out))
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return out;
}

// A row's start time as the log lines show it: "1641772800000 (2022-01-10T00:00:00Z)".
std::string start_text(std::int64_t ms) {
  auto t = qz_core::utils::time::get_datetime_from_millis(ms);
  return std::to_string(ms) + (t ? " (" + qz_core::utils::time::to_rfc3339(*t) + ")" : std::string());
}

std::optional<std::string> env_text(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}


json::Result<Row> read_row(const json::Value& v) {
  if (!v.is_object()) return json::invalid_type(v, "a map");
  Row row;
  for (const auto& [k, x] : v.as_object()) {
    if (!x.is_string()) return json::invalid_type(x, "a string");
    row.insert_or_assign(k, x.as_string());
  }
  return row;
}

std::string compact_topic_list(std::string_view topic) {
  json::Array a;
  a.emplace_back(std::string(topic));
  return json::serialize(json::Value(std::move(a)));
}

// ---- Replies --------------------------------------------------------------------------------

// Reads the common form of a reply: an object of topics, each a list of objects whose values
// are texts, all texts printable ASCII without escapes. Nothing when the text holds anything
// else (the general reader then reads it, with its own errors); what it reads is what the
// general reader would read.
class PlainReply {
 public:
  PlainReply(std::string_view text, rows::Builder& builder)
      : p_(text.data()), end_(text.data() + text.size()), builder_(builder) {}

  // Kept out of line: inlined into its caller, GCC lays the loop over the rows out with about a
  // quarter more instructions a row, on the path that sets the pace of a long window's download.
  [[gnu::noinline]] std::optional<TopicRows> read() {
    TopicRows out;
    if (!eat('{')) return std::nullopt;
    builder_.reserve_text(static_cast<std::size_t>(end_ - p_) / 2);
    if (!eat('}')) {
      for (;;) {
        std::string_view topic;
        if (!text(topic) || !eat(':') || !eat('[')) return fail();
        if (!eat(']')) {
          for (;;) {
            if (!row()) return fail();
            if (eat(',')) continue;
            if (eat(']')) break;
            return fail();
          }
        }
        out.insert_or_assign(std::string(topic), builder_.finish());
        if (eat(',')) continue;
        if (eat('}')) break;
        return fail();
      }
    }
    skip_blanks();
    if (p_ != end_) return fail();
    return out;
  }

 private:
  std::nullopt_t fail() {
    (void)builder_.finish();  // drops the rows of the list read last
    return std::nullopt;
  }
  void skip_blanks() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  // A reply of the service's own has no blanks between its tokens: the next byte is checked
  // first, and blanks skipped only where it is not the one expected.
  bool eat(char c) {
    if (p_ < end_ && *p_ == c) [[likely]] {
      ++p_;
      return true;
    }
    return eat_after_blanks(c);
  }
  [[gnu::noinline]] bool eat_after_blanks(char c) {
    skip_blanks();
    if (p_ < end_ && *p_ == c) {
      ++p_;
      return true;
    }
    return false;
  }
  bool text(std::string_view& out) {
    if (!eat('"')) return false;
    const char* from = p_;
    // Eight bytes at a time while none of them ends the plain text (a quote, a backslash, a
    // control or a non-ASCII byte), then byte by byte.
    constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
    while (end_ - p_ >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p_, 8);
      const std::uint64_t quote = w ^ (kOnes * '"'), slash = w ^ (kOnes * '\\');
      const std::uint64_t stop = ((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash) | (w - kOnes * 0x20) | w;
      if (stop & kHighs) break;
      p_ += 8;
    }
    while (p_ < end_ && kPlainByte[static_cast<unsigned char>(*p_)]) ++p_;
    if (p_ == end_ || *p_ != '"') return false;  // an escape, a control or non-ASCII byte, or the end
    out = std::string_view(from, static_cast<std::size_t>(p_ - from));
    ++p_;
    return true;
  }

  // The bytes a text holds as they are: printable ASCII but the quote and the backslash.
  static constexpr auto kPlainByte = [] {
    std::array<bool, 256> t{};
    for (int c = 0x20; c < 0x7f; ++c) t[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
    return t;
  }();
  bool row() {
    fields_.clear();
    if (!eat('{')) return false;
    if (!eat('}')) {
      for (;;) {
        std::string_view k, v;
        if (!text(k) || !eat(':') || !text(v)) return false;
        fields_.emplace_back(k, v);
        if (eat(',')) continue;
        if (eat('}')) break;
        return false;
      }
    }
    builder_.add(std::span<const rows::Builder::Field>(fields_));
    return true;
  }

  const char* p_;
  const char* end_;
  rows::Builder& builder_;
  std::vector<rows::Builder::Field> fields_;
};

std::optional<TopicRows> read_plain_reply(std::string_view text, rows::Builder& builder) {
  return PlainReply(text, builder).read();
}

// ---- HTTP ---------------------------------------------------------------------------------

bool same_origin(const http::Uri& a, const http::Uri& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

// The target of a redirect: an absolute URL, or a path on the same origin.
Expected<http::Uri> redirect_target(const http::Uri& from, std::string_view location) {
  if (location.starts_with("//")) return http::Uri::parse(from.scheme + ":" + std::string(location));
  if (location.starts_with("/")) {
    http::Uri u = from;
    u.target = std::string(location);
    if (!qz_core::client::http::uri::is_valid_target(u.target))
      return make_error("invalid redirect location");
    return u;
  }
  if (location.find("://") != std::string_view::npos) return http::Uri::parse(location);
  http::Uri u = from;
  std::string_view path = from.path();
  u.target = std::string(path.substr(0, path.rfind('/') + 1)) + std::string(location);
  if (!qz_core::client::http::uri::is_valid_target(u.target)) return make_error("invalid redirect location");
  return u;
}

// The endpoint of a download and what chose it, for the texts of its failures.
struct Endpoint {
  std::string url;
  bool from_env = false;

  static Endpoint of(std::string_view path) {
    return Endpoint{DataSourceClient::restful_endpoint(path), env_text(kRestfulHostVar).has_value()};
  }
  // " (host 127.0.0.1:8000, from DATASOURCE_RESTFUL_HOST)" for a request to `uri` (a host it
  // was redirected to stands alone).
  std::string note(const http::Uri& uri) const {
    auto origin = http::Uri::parse(url);
    if (!origin || !same_origin(*origin, uri)) return qz_core::client::host_note(uri);
    return qz_core::client::host_note(uri, qz_core::client::setting_source(kRestfulHostVar, from_env));
  }
};

// A request that got no reply: what failed, the host tried and the cause, carried as the service
// unreachable (or the call out of time). A reply larger than `limit` is none of those: asked
// again, it would be as large.
qz_core::utils::Error unanswered(const http::TransportError& e, const std::string& note, std::size_t limit) {
  using qz_core::domain::exchanges::common::ExchangeError;
  using Kind = qz_core::domain::exchanges::common::ExchangeErrorType::Kind;
  if (e.too_large)
    return qz_core::utils::Error("the data service's reply exceeds the limit of " + std::to_string(limit) +
                                     " bytes (" + std::to_string(limit >> 20) + " MiB) of one reply" + note,
                                 ReplyTooLarge{limit});
  std::string text = "request to the data service failed: " + e.display() + note;
  if (e.stage == http::TransportError::Stage::Build) return qz_core::utils::Error(std::move(text));
  ExchangeError kind(e.timed_out ? Kind::Timeout : Kind::ServiceUnavailable, text);
  return qz_core::utils::Error(std::move(text), std::move(kind));
}

// One GET of the service with the two credential headers and form-encoded query values.
// Redirects are followed (at most 10); the credentials go only to the origin first asked. A
// transport failure names the host tried; `sent_to` is the host of the last request, `status`
// the status of its reply and `wait` its "Retry-After".
asio::awaitable<Expected<std::string>> service_get(const http::HttpClient& client, const Endpoint& endpoint,
                                                   const std::vector<std::pair<std::string, std::string>>& query,
                                                   const std::string& api_key, const std::string& api_secret,
                                                   http::Uri& sent_to, unsigned& status,
                                                   std::optional<std::chrono::nanoseconds>& wait) {
  for (auto [name, value] : {std::pair{kApiKeyHeader, &api_key}, std::pair{kApiSecretHeader, &api_secret}}) {
    if (auto bad = http::check_header(name, *value)) co_return make_error(*bad);
  }
  std::string url = endpoint.url;
  char sep = url.find('?') == std::string::npos ? '?' : '&';
  for (const auto& [k, v] : query) {
    url += sep;
    url += form_encode(k) + "=" + form_encode(v);
    sep = '&';
  }
  auto uri = http::Uri::parse(url);
  if (!uri) {
    const std::string from = endpoint.from_env ? " (from " + std::string(kRestfulHostVar) + ")" : std::string();
    co_return std::unexpected(uri.error().context("builder error: invalid URL" + from));
  }
  const http::Uri origin = *uri;
  http::Request req;
  req.method = "GET";
  req.uri = *uri;
  req.headers.set(kApiKeyHeader, api_key);
  req.headers.set(kApiSecretHeader, api_secret);
  const auto deadline = http::Clock::now() + kPageTimeout;
  for (int hop = 0;; ++hop) {
    sent_to = req.uri;
    auto res = co_await client.send(req, deadline);
    if (!res) co_return std::unexpected(unanswered(res.error(), endpoint.note(req.uri), client.options().max_body_bytes));
    status = res->status;
    wait = qz_core::client::error_handler::retry_after_header(res->headers.get("retry-after"));
    const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    auto location = res->headers.get("location");
    if (!redirect || !location) co_return std::move(res->body);
    if (hop >= kMaxRedirects) co_return make_error("too many redirects");
    auto next = redirect_target(req.uri, *location);
    if (!next) co_return std::unexpected(next.error().context("redirect error"));
    req.uri = *next;
    if (!same_origin(origin, req.uri)) {
      req.headers.remove(kApiKeyHeader);
      req.headers.remove(kApiSecretHeader);
    }
  }
}

// "HTTP 502 Bad Gateway".
std::string status_text(unsigned status) {
  std::string text = "HTTP " + std::to_string(status);
  auto phrase = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
  if (phrase != "<unknown-status>") text += " " + std::string(phrase);
  return text;
}

// The kind of failure a reply of `status` tells, where it tells one: the service down (5xx, back
// after `wait` where it says), a rate limit (429, lifting after `wait`), the credentials refused
// (401, 403).
using FailureKind = qz_core::domain::exchanges::common::ExchangeErrorType;
std::optional<FailureKind> failure_kind(unsigned status, std::optional<std::chrono::nanoseconds> wait) {
  if (status >= 500 && status < 600) return FailureKind{FailureKind::Kind::ServiceUnavailable, wait};
  if (status == 429) return FailureKind::rate_limit(wait);
  if (status == 401 || status == 403) return FailureKind{FailureKind::Kind::Authentication, std::nullopt};
  return std::nullopt;
}

// Reads a reply body: the error body first, then the reply map. A well-formed reply is read at
// once into compact rows; anything else takes the general reader, whose errors are the call's,
// with `note` (the host that sent the reply) after them; for a failed status, the status and an
// excerpt of the body take the reader's error's place (under a success status, they go with it).
// A failed reply whose `status` tells a kind (`failure_kind`; `wait`: its "Retry-After") carries
// an `ExchangeError` of that kind (with the service's text, or the status and the excerpt),
// another error body its `DatasourceError` (with the status), and a reply that does not read
// under a success status (a captive portal's page) an `ExchangeError` of kind ParsingError. An
// error body's message is its debug form, caused by the service's text with the status and
// `note` (what `for_user` gives).
Expected<TopicRows> read_body(std::string_view body, unsigned status, std::optional<std::chrono::nanoseconds> wait,
                              rows::Builder& builder, const std::string& note) {
  if (auto plain = read_plain_reply(body, builder)) return std::move(*plain);
  const bool failed = status >= 300;
  const auto kind = failed ? failure_kind(status, wait) : std::nullopt;
  using qz_core::domain::exchanges::common::ExchangeError;
  if (auto err = DatasourceError::read(body)) {
    std::string text = err->error + (status ? " (" + status_text(status) + ")" : std::string()) + note;
    if (kind)
      return std::unexpected(
          qz_core::utils::Error(std::move(text), ExchangeError(*kind, err->error)).context(err->debug()));
    err->status = status;
    return std::unexpected(qz_core::utils::Error(std::move(text), *err).context(err->debug()));
  }
  auto reply = read_reply(body, builder);
  if (!reply) {
    // A failed reply whose body is no reply (a proxy's text or page): its status and an excerpt
    // of the body tell more than the reader's error; a successful one (a captive portal's page,
    // rows that do not read) gives both.
    const std::string excerpt =
        body.empty() ? std::string("an empty body") : qz_core::client::rest::common::body_excerpt(body);
    std::string text = failed ? status_text(status) + ": " + excerpt + note
                              : status_text(status) + " with a body that does not read (" + reply.error().display() +
                                    "): " + excerpt + note;
    if (kind) return std::unexpected(qz_core::utils::Error(text, ExchangeError(*kind, text)));
    if (!failed) return std::unexpected(qz_core::utils::Error(text, ExchangeError(FailureKind::Kind::ParsingError, text)));
    return make_error(std::move(text));
  }
  return reply;
}

// The pages of a candle download per reply key: their rows in one list in arrival order, and
// the size of each page. `take` puts each later (older) page in front of the earlier ones in
// place (the list reversed, then each page back in its own order), so the rows never stand in
// two lists at once; rows that may not run in time order then (a page not in time order, or
// not older than the pages before it) are sorted by their start.
class CandlePages {
 public:
  // `in_order`: the page's rows run in time order, all older than those held.
  void add(const std::string& key, std::vector<rows::Row> rows, bool in_order) {
    auto& k = pages_[key];
    k.in_order = k.in_order && in_order;
    k.sizes.push_back(rows.size());
    if (k.rows.empty())
      k.rows = std::move(rows);
    else
      k.rows.insert(k.rows.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
  }
  // The rows held so far under `key`, in arrival order.
  const std::vector<rows::Row>* held(const std::string& key) const {
    auto it = pages_.find(key);
    return it == pages_.end() ? nullptr : &it->second.rows;
  }
  TopicRows take() {
    TopicRows out;
    for (auto& [key, pages] : pages_) {
      std::reverse(pages.rows.begin(), pages.rows.end());
      auto at = pages.rows.begin();
      for (auto it = pages.sizes.rbegin(); it != pages.sizes.rend(); ++it) {
        const auto n = static_cast<std::ptrdiff_t>(*it);
        std::reverse(at, at + n);
        at += n;
      }
      if (!pages.in_order) rows::in_start_order(pages.rows);
      out.emplace(key, std::move(pages.rows));
    }
    pages_.clear();
    return out;
  }

 private:
  struct Pages {
    std::vector<rows::Row> rows;
    std::vector<std::size_t> sizes;
    bool in_order = true;
  };
  std::map<std::string, Pages> pages_;
};

// The pages of one candle topic, newest first. The first asks for `count` rows at or before
// its start; each later one for the rows at or before the oldest start time held so far, so the
// pages meet whatever gaps the data has (that row comes again: it is dropped quietly). Any other
// row whose start time is already held is dropped and counted. The pages end once `count` rows
// are held or, with a `reach`, once no row after it can be missing: a row starting at or
// before it is held, or the rows lie at least an interval apart and the oldest is within one
// interval of it (pages go beyond `count` when the rows lie closer); and at an empty list or a
// page without a row older than those held.
class CandlePaging {
  struct State {
    std::uint64_t wanted = 0;  // rows still wanted
    std::uint64_t pages = 0;   // pages taken
    std::int64_t anchor = 0;   // the start of the page asked last
    std::uint64_t asked = 0;   // and its count
    std::optional<std::int64_t> oldest;
    std::optional<std::uint64_t> closest;  // the least distance of two start times held
    bool done = false;
  };

 public:
  struct Ask {
    std::int64_t start = 0;
    std::uint64_t count = 0;
    bool operator==(const Ask&) const = default;
  };

  // Rows dropped for a start time already held (the pages' own overlap not counted) are counted
  // into `tally`.
  CandlePaging(std::int64_t first_start, std::uint64_t count, std::optional<std::int64_t> reach,
               std::int64_t interval, CandleTally& tally)
      : first_start_(first_start), reach_(reach), interval_(std::max<std::int64_t>(interval, 1)), tally_(tally) {
    state_.wanted = count;
  }

  std::optional<Ask> next() const { return next_of(state_); }
  // Whether the page taken last came back full (as many rows as it was asked for).
  bool last_full() const { return last_full_; }
  // The page `ask` is being asked for.
  void asking(const Ask& ask) {
    state_.anchor = ask.start;
    state_.asked = ask.count;
    asked_ = ask.count;
  }

  // What the pages would be after the pages taken and those foreseen: the next ask, and the state
  // it follows from.
  struct Foresight {
    Ask ask;

   private:
    friend class CandlePaging;
    State state;
  };

  // The page that would follow the one whose body is `body`, if that body reads as expected (its
  // "start" values read from the text alone): the next page is then asked for while this one is
  // read, and used when the page read leads to the same request.
  std::optional<Foresight> predict(std::string_view body) const {
    std::uint64_t rows = 0, anchor_seen = 0;
    std::optional<std::uint64_t> oldest, previous, closest;
    // Each row is an object (the first "{" is the reply's own); its "start" is read where it
    // stands, first in the row as the services write it, else found up to the row's end.
    const char* p = body.data();
    const char* const end = p + body.size();
    p = static_cast<const char*>(std::memchr(p, '{', static_cast<std::size_t>(end - p)));
    if (!p) return std::nullopt;
    constexpr std::string_view kKey = "\"start\"";
    while ((p = static_cast<const char*>(std::memchr(p + 1, '{', static_cast<std::size_t>(end - p - 1))))) {
      const char* row_end = static_cast<const char*>(std::memchr(p, '}', static_cast<std::size_t>(end - p)));
      if (!row_end) return std::nullopt;
      const char* at = p + 1;
      if (static_cast<std::size_t>(row_end - at) < kKey.size() || std::string_view(at, kKey.size()) != kKey) {
        at = static_cast<const char*>(
            memmem(at, static_cast<std::size_t>(row_end - at), kKey.data(), kKey.size()));
        if (!at) return std::nullopt;
      }
      at += kKey.size();
      while (at < row_end && (*at == ' ' || *at == ':')) ++at;
      if (at >= row_end || *at != '"') return std::nullopt;
      const char* const from = ++at;
      std::uint64_t v = 0;
      for (; at < row_end && *at >= '0' && *at <= '9'; ++at) {
        if (at - from >= 19) return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(*at - '0');
      }
      if (at == from || at >= row_end || *at != '"') return std::nullopt;
      if (previous && v < *previous) return std::nullopt;  // not in time order: told once read
      if (previous && v > *previous) closest = least(closest, v - *previous);
      previous = v;
      ++rows;
      if (state_.pages > 0 && static_cast<std::int64_t>(v) == state_.anchor) ++anchor_seen;
      oldest = oldest ? std::min(*oldest, v) : v;
      p = row_end;
    }
    if (!oldest) return std::nullopt;
    const std::uint64_t fresh = rows - std::min<std::uint64_t>(anchor_seen, 1);
    if (fresh == 0) return std::nullopt;  // nothing older: the pages end here
    // The gap to the rows held (the page's anchor is the oldest of them, and one of its rows).
    if (state_.oldest && *previous < static_cast<std::uint64_t>(*state_.oldest))
      closest = least(closest, static_cast<std::uint64_t>(*state_.oldest) - *previous);
    Foresight f;
    f.state = state_;
    record(f.state, fresh, static_cast<std::int64_t>(*oldest), closest);
    auto ask = next_of(f.state);
    if (!ask) return std::nullopt;
    f.ask = *ask;
    return f;
  }

  // The page that would follow the foreseen one, `f`, if that one came back as a regular page
  // does: as many rows as it asks for, an interval apart, the newest at its start (the row it
  // is asked at among them). Gaps or rows closer than the interval make the real pages differ;
  // the pages foreseen from there on are then dropped.
  std::optional<Foresight> after_regular(const Foresight& f) const {
    if (f.ask.count < 2) return std::nullopt;
    Foresight next;
    next.state = f.state;
    next.state.anchor = f.ask.start;
    next.state.asked = f.ask.count;
    const auto back = static_cast<double>(f.ask.count - 1) * static_cast<double>(interval_);
    if (static_cast<double>(f.ask.start) - back < -9.0e18) return std::nullopt;  // off the clock
    record(next.state, f.ask.count - 1, f.ask.start - static_cast<std::int64_t>(back),
           static_cast<std::uint64_t>(interval_));
    auto ask = next_of(next.state);
    if (!ask) return std::nullopt;
    next.ask = *ask;
    return next;
  }

  // Takes a read page: the rows to keep go into `result`, under their reply key.
  void take(TopicRows& reply, CandlePages& result) {
    std::uint64_t listed = 0;
    for (const auto& [key, list] : reply) listed += list.size();
    last_full_ = listed >= asked_;
    std::uint64_t fresh = 0;
    std::optional<std::int64_t> page_oldest;
    bool anchor_seen = false;
    for (auto& [key, list] : reply) {
      if (list.empty()) {
        state_.done = true;
        continue;
      }
      std::vector<rows::Row> kept;
      kept.reserve(list.size());
      page_starts_.clear();
      bool in_order = true;
      for (auto& row : list) {
        auto start = row.order_start();
        if (!start) {
          ++fresh;  // kept as it is; the replay refuses it
          in_order = false;
          kept.push_back(std::move(row));
          continue;
        }
        const auto s = static_cast<std::int64_t>(*start);
        if (state_.pages > 0 && s == state_.anchor && !anchor_seen) {
          anchor_seen = true;  // the row the page was asked at
          continue;
        }
        if (in_page(s) || (state_.oldest && s >= *state_.oldest && held(result, key, s))) {
          tally_.repeat(s);
          continue;
        }
        if (!page_starts_.empty() && s < page_starts_.back()) in_order = false;
        page_starts_.push_back(s);
        if (auto it = held_.find(key); it != held_.end()) it->second.insert(s);
        page_oldest = page_oldest ? std::min(*page_oldest, s) : s;
        ++fresh;
        kept.push_back(std::move(row));
      }
      if (state_.oldest && !page_starts_.empty() && page_starts_.back() >= *state_.oldest) in_order = false;
      if (!kept.empty()) result.add(key, std::move(kept), in_order);
    }
    if (fresh == 0) state_.done = true;
    // The closest two start times of the page, and of its newest to the rows held before it.
    std::optional<std::uint64_t> closest;
    if (!std::is_sorted(page_starts_.begin(), page_starts_.end())) std::sort(page_starts_.begin(), page_starts_.end());
    for (std::size_t i = 1; i < page_starts_.size(); ++i)
      closest = least(closest, static_cast<std::uint64_t>(page_starts_[i] - page_starts_[i - 1]));
    if (state_.oldest && !page_starts_.empty() && page_starts_.back() < *state_.oldest)
      closest = least(closest, static_cast<std::uint64_t>(*state_.oldest - page_starts_.back()));
    record(state_, fresh, page_oldest, closest);
  }

 private:
  static std::optional<std::uint64_t> least(std::optional<std::uint64_t> a, std::uint64_t b) {
    return a ? std::min(*a, b) : b;
  }

  // A page of `fresh` new rows, the oldest at `oldest`, the closest two `closest` apart, taken
  // into `s`.
  static void record(State& s, std::uint64_t fresh, std::optional<std::int64_t> oldest,
                     std::optional<std::uint64_t> closest) {
    s.wanted -= std::min(s.wanted, fresh);
    if (oldest) s.oldest = s.oldest ? std::min(*s.oldest, *oldest) : *oldest;
    if (closest) s.closest = least(s.closest, *closest);
    ++s.pages;
  }

  std::optional<Ask> next_of(State s) const {
    if (s.done) return std::nullopt;
    if (s.pages == 0) {
      if (s.wanted == 0) return std::nullopt;
      return Ask{first_start_, std::min<std::uint64_t>(s.wanted, kCandlePage)};
    }
    if (!s.oldest) return std::nullopt;  // no row to page from
    std::uint64_t need = s.wanted;
    if (reach_) {
      if (*s.oldest <= *reach_) return std::nullopt;
      // Rows an interval apart or more: the next older one starts at or before the reach.
      if (s.closest && *s.closest >= static_cast<std::uint64_t>(interval_) && *s.oldest - interval_ <= *reach_)
        return std::nullopt;
      if (need == 0) {
        const auto span = static_cast<std::uint64_t>(*s.oldest - *reach_);
        need = (span + static_cast<std::uint64_t>(interval_) - 1) / static_cast<std::uint64_t>(interval_);
      }
    }
    if (need == 0) return std::nullopt;
    // One more than needed: the row at the page's start is held already.
    constexpr auto kPage = static_cast<std::uint64_t>(kCandlePage);
    const Ask ask{*s.oldest, need >= kPage ? kPage : need + 1};
    // The page just read again (it held no row before its start, as a history that begins there
    // answers): it would bring nothing more.
    if (ask.start == s.anchor && ask.count <= s.asked) return std::nullopt;
    return ask;
  }

  // Whether this page has already given a row starting at `s` (a page's rows mostly run in
  // order: then only its latest row can be the same).
  bool in_page(std::int64_t s) const {
    if (page_starts_.empty() || s > page_starts_.back()) return false;
    return std::find(page_starts_.begin(), page_starts_.end(), s) != page_starts_.end();
  }
  // Whether a row of `key` starting at `s` is held from an earlier page. The start times held
  // are gathered the first time a row reaches back among them, which a well-behaved service
  // never does but for the row a page is asked at.
  bool held(const CandlePages& result, const std::string& key, std::int64_t s) {
    auto it = held_.find(key);
    if (it == held_.end()) {
      it = held_.emplace(key, std::unordered_set<std::int64_t>{}).first;
      if (const auto* rows = result.held(key))
        for (const auto& r : *rows)
          if (auto t = r.order_start()) it->second.insert(static_cast<std::int64_t>(*t));
      it->second.insert(page_starts_.begin(), page_starts_.end());  // this page's rows of `key` so far
    }
    return it->second.contains(s);
  }

  std::int64_t first_start_;
  std::uint64_t asked_ = 0;  // the count of the page asked last
  bool last_full_ = false;   // whether the page taken last held as many rows as it was asked for
  std::optional<std::int64_t> reach_;
  std::int64_t interval_;
  State state_;
  std::vector<std::int64_t> page_starts_;
  std::map<std::string, std::unordered_set<std::int64_t>> held_;
  CandleTally& tally_;
};

// Signs of life of a download: an INFO record per page and, while stderr is a terminal, a
// counter on one line there once the download has taken a second (a short one draws nothing).
bool stderr_is_terminal() {
  static const bool is_terminal = ::isatty(STDERR_FILENO) == 1;
  return is_terminal;
}

void put_stderr(const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    const auto n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

CandleTally::CandleTally(std::string topic, std::uint64_t wanted)
    : topic_(std::move(topic)), wanted_(wanted), began_(std::chrono::steady_clock::now()) {}

// A download that ended early (a stop, a failure) still tells the repeats it met.
CandleTally::~CandleTally() { finish(); }

void CandleTally::page(std::uint64_t rows) {
  received_ += rows;
  ++pages_;
  const std::string of = wanted_ ? " of " + std::to_string(wanted_) : std::string();
  QZ_INFO(kLogTarget, "Downloaded {}{} rows of {} ({} page{})", received_, of, topic_, pages_, pages_ == 1 ? "" : "s");
  if (!drawn_ && std::chrono::steady_clock::now() - began_ < std::chrono::seconds(1)) return;
  if (!stderr_is_terminal()) return;
  drawn_ = true;
  put_stderr("\rDownloading " + topic_ + ": " + std::to_string(received_) + of + " rows\x1b[K");
}

void CandleTally::repeat(std::int64_t start) {
  // The first in time: a piece's pages come newest first.
  if (repeated_++ == 0 || start < first_repeat_) first_repeat_ = start;
}

void CandleTally::outside(std::int64_t start) {
  if (outside_++ == 0 || start < first_outside_) first_outside_ = start;
}

void CandleTally::finish() {
  if (finished_) return;
  finished_ = true;
  if (drawn_) put_stderr("\n");
  drawn_ = false;
  if (repeated_)
    QZ_WARN(kLogTarget,
            "The service sent {} row(s) of {} whose start time it had sent before (the first: {}); each start time "
            "is kept once",
            repeated_, topic_, start_text(first_repeat_));
  if (outside_)
    QZ_WARN(kLogTarget,
            "The service sent {} row(s) of {} that start outside the page they came on (the first: {}); each row is "
            "kept from the page asked for its time only",
            outside_, topic_, start_text(first_outside_));
}

namespace {

// A page's reply body, its status, its "Retry-After" and the host that sent it.
struct PageBody {
  std::string body;
  http::Uri sent_to;
  unsigned status = 0;
  std::optional<std::chrono::nanoseconds> wait;
};

asio::awaitable<Expected<PageBody>> fetch_page(const http::HttpClient& client, const Endpoint& endpoint,
                                              const std::vector<std::pair<std::string, std::string>>& query,
                                              const std::string& api_key, const std::string& api_secret) {
  PageBody page;
  auto body =
      co_await service_get(client, endpoint, query, api_key, api_secret, page.sent_to, page.status, page.wait);
  if (!body) co_return std::unexpected(body.error());
  page.body = std::move(*body);
  co_return page;
}

// A page's reply read, its rows counted into `progress`.
Expected<TopicRows> read_page(const PageBody& page, const Endpoint& endpoint, rows::Builder& builder,
                              CandleTally& progress) {
  auto reply = read_body(page.body, page.status, page.wait, builder, endpoint.note(page.sent_to));
  if (!reply) return std::unexpected(reply.error());
  std::uint64_t rows = 0;
  for (const auto& [key, list] : *reply) rows += list.size();
  progress.page(rows);
  return reply;
}

// One page of `topic`: the reply read, its rows counted into `progress`.
asio::awaitable<Expected<TopicRows>> get_page(const http::HttpClient& client, const Endpoint& endpoint,
                                              std::vector<std::pair<std::string, std::string>> query,
                                              const std::string& api_key, const std::string& api_secret,
                                              rows::Builder& builder, CandleTally& progress) {
  auto page = co_await fetch_page(client, endpoint, query, api_key, api_secret);
  if (!page) co_return std::unexpected(page.error());
  co_return read_page(*page, endpoint, builder, progress);
}

// Whether a reply body surely holds rows in each of its lists: an object with at least one list
// and no "[" followed (after blanks) by "]" anywhere, in a text or not. A body that fails it may
// still hold rows; only one that passes lets the next page be asked for before it is read.
bool surely_rows_in_every_list(std::string_view body) {
  const auto blank = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; };
  std::size_t at = 0;
  while (at < body.size() && blank(body[at])) ++at;
  if (at == body.size() || body[at] != '{') return false;
  bool lists = false;
  while ((at = body.find('[', at)) != std::string_view::npos) {
    lists = true;
    ++at;
    while (at < body.size() && blank(body[at])) ++at;
    if (at == body.size() || body[at] == ']') return false;
  }
  return lists;
}

// The request of the next page, sent while the page before it is read. It runs on a strand of
// its own and owns what it uses, so it never depends on the frame of the paging coroutine; when
// the paging stops before it is used (an empty page, a failure, or the paging coroutine itself
// cancelled or destroyed), it is cancelled, and `drop` waits for its end.
class PageAhead {
 public:
  PageAhead(asio::any_io_executor ex, std::shared_ptr<const http::HttpClient> client, Endpoint endpoint,
            std::vector<std::pair<std::string, std::string>> query, std::string api_key, std::string api_secret)
      : s_(std::make_shared<State>(ex)) {
    auto op = [](std::shared_ptr<const http::HttpClient> client, Endpoint endpoint,
                 std::vector<std::pair<std::string, std::string>> query, std::string api_key,
                 std::string api_secret) -> asio::awaitable<Expected<PageBody>> {
      co_return co_await fetch_page(*client, endpoint, query, api_key, api_secret);
    };
    // Runs on the strand, as every use of the signal.
    auto finished = [s = s_](std::exception_ptr e, Expected<PageBody> page) {
      s->ended = true;
      s->thrown = e;
      s->page = std::move(page);
      (void)s->done.try_send(boost::system::error_code{});
    };
    asio::co_spawn(s_->strand,
                   op(std::move(client), std::move(endpoint), std::move(query), std::move(api_key),
                      std::move(api_secret)),
                   asio::bind_cancellation_slot(s_->signal.slot(), std::move(finished)));
  }
  // A request still running is cancelled (after `take` or `drop` this changes nothing).
  ~PageAhead() { cancel(); }
  PageAhead(const PageAhead&) = delete;
  PageAhead& operator=(const PageAhead&) = delete;

  // The page's body, or the failure of its request (what it threw is thrown here, as from a
  // request made in place). Once only.
  asio::awaitable<Expected<PageBody>> take() {
    auto [ec] = co_await s_->done.async_receive(kTuple);
    if (ec) co_return make_error("the page request was cancelled");
    if (s_->thrown) std::rethrow_exception(s_->thrown);
    co_return std::move(s_->page);
  }
  // Cancels the request and waits for its end. Once only, instead of `take`.
  asio::awaitable<void> drop() {
    cancel();
    (void)co_await s_->done.async_receive(kTuple);
  }

 private:
  struct State {
    explicit State(const asio::any_io_executor& ex) : strand(asio::make_strand(ex)), done(ex, 1) {}
    asio::strand<asio::any_io_executor> strand;
    asio::cancellation_signal signal;
    bool ended = false;  // on the strand
    std::exception_ptr thrown;  // set before the end is sent
    Expected<PageBody> page = make_error("the page request was cancelled");  // likewise
    asio::experimental::concurrent_channel<void(boost::system::error_code)> done;
  };
  void cancel() {
    asio::dispatch(s_->strand, [s = s_] {
      if (!s->ended) s->signal.emit(asio::cancellation_type::terminal);
    });
  }

  std::shared_ptr<State> s_;
};

// The query of one candle page.
std::vector<std::pair<std::string, std::string>> candle_query(const std::string& topic, std::uint64_t count,
                                                               std::int64_t start) {
  return {{"topics", compact_topic_list(topic)}, {"count", std::to_string(count)}, {"start", std::to_string(start)}};
}

// One data page (or a plain topic's one request); every list of the reply is appended under
// `topic` (an empty one adds nothing).
asio::awaitable<Expected<void>> fetch_data_page(const http::HttpClient& client, const Endpoint& endpoint,
                                                const std::string& topic, const std::string& page,
                                                const std::string& api_key, const std::string& api_secret,
                                                rows::Builder& builder, TopicRows& result, CandleTally& progress) {
  std::vector<std::pair<std::string, std::string>> query = {{"topics", compact_topic_list(page)}};
  auto reply = co_await get_page(client, endpoint, std::move(query), api_key, api_secret, builder, progress);
  if (!reply) co_return std::unexpected(reply.error());
  for (auto& [key, rows] : *reply) {
    if (rows.empty()) continue;
    auto& held = result[topic];
    held.insert(held.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
  }
  co_return Expected<void>{};
}

// A data page asked for the rows starting in [from, to) keeps those within it alone, from
// `before` on (a row without a readable start is left for the reader to judge), and a row at
// either edge once: a service may read a page's end as its own (sending the row that starts
// there on both pages) or its start as the page before's. A row on the seam is this page's own
// when this page sends it: the copy the page before kept (wherever it stood in that page, with
// whatever content it had as of that page) goes. Any other row outside is named by the tally's
// WARN. So each row of the series is kept once, from its own page, whatever a service sends.
// `last_page` is where the page before's rows begin (`before` for the first page); the result is
// where this page's rows begin once the seam is settled.
std::size_t keep_page_rows(TopicRows& result, const std::string& topic, std::size_t last_page, std::size_t before,
                    std::int64_t from, std::int64_t to, CandleTally& progress) {
  auto it = result.find(topic);
  if (it == result.end()) return before;
  auto& rows = it->second;
  const auto start_of = [](const rows::Row& r) -> std::optional<std::int64_t> {
    const auto start = r.order_start();
    if (!start) return std::nullopt;
    return static_cast<std::int64_t>(std::min<std::uint64_t>(*start, std::numeric_limits<std::int64_t>::max()));
  };
  std::size_t kept = before;
  bool sends_its_start = false;
  for (std::size_t k = before; k < rows.size(); ++k) {
    if (const auto at = start_of(rows[k])) {
      if (*at < from || *at > to) {
        progress.outside(*at);
        continue;
      }
      sends_its_start = sends_its_start || *at == from;
    }
    if (kept != k) rows[kept] = std::move(rows[k]);
    ++kept;
  }
  rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(kept), rows.end());
  if (sends_its_start && last_page < before) {
    const auto first = rows.begin() + static_cast<std::ptrdiff_t>(last_page);
    const auto end = rows.begin() + static_cast<std::ptrdiff_t>(before);
    const auto gone = std::remove_if(first, end, [&](const rows::Row& r) { return start_of(r) == from; });
    const auto dropped = static_cast<std::size_t>(end - gone);
    rows.erase(gone, end);
    return before - dropped;
  }
  return before;
}

// Takes the rows of `topic` kept from `begin` on into `reach`: the earliest and the latest start
// held, the least gap between two starts (counting the gaps from the earliest and the latest start
// `reach` held before to these), how many gaps were measured, and whether two rows share a start.
// Rows without a readable start are passed over.
struct PageReach {
  std::optional<std::int64_t> earliest;
  std::optional<std::int64_t> latest;
  std::optional<std::int64_t> closest;
  std::uint64_t gaps = 0;
  bool shared = false;
};
void reach_of(const TopicRows& result, const std::string& topic, std::size_t begin, PageReach& reach) {
  auto it = result.find(topic);
  if (it == result.end()) return;
  std::vector<std::int64_t> starts;
  for (std::size_t k = begin; k < it->second.size(); ++k)
    if (const auto at = it->second[k].order_start())
      starts.push_back(static_cast<std::int64_t>(std::min<std::uint64_t>(*at, std::numeric_limits<std::int64_t>::max())));
  if (starts.empty()) return;
  std::sort(starts.begin(), starts.end());
  auto closer = [&](std::int64_t gap) {
    if (gap == 0) reach.shared = true;
    if (gap <= 0) return;
    ++reach.gaps;
    if (!reach.closest || gap < *reach.closest) reach.closest = gap;
  };
  if (reach.latest) closer(starts.front() - *reach.latest);
  if (reach.earliest) closer(*reach.earliest - starts.back());
  for (std::size_t k = 1; k < starts.size(); ++k) closer(starts[k] - starts[k - 1]);
  reach.latest = reach.latest ? std::max(*reach.latest, starts.back()) : starts.back();
  reach.earliest = reach.earliest ? std::min(*reach.earliest, starts.front()) : starts.front();
}

// The rhythm of a windowed series, from the rows of the pages read so far: the least gap between
// two starts and how many gaps were measured.
struct SeriesRhythm {
  std::optional<std::int64_t> closest;
  std::uint64_t gaps = 0;
  bool shared = false;  // two rows shared a start
  void take(const PageReach& page) {
    if (page.closest && (!closest || *page.closest < *closest)) closest = page.closest;
    gaps += page.gaps;
  }
};

// Gaps measured before a series' rows are taken to keep their least gap where it is longer than
// the interval (a sparse series): fewer could all be outages.
inline constexpr std::uint64_t kRhythmGaps = 16;

// The span after a row (or before it) within which the series holds no other row: the interval
// the topic names, the least gap between the series' rows where that is shorter (rows closer than
// the interval), or longer once `kRhythmGaps` gaps show it (rows farther apart: 8h funding under
// m30). A least gap within 1% of a whole number of intervals is that number of intervals: rows
// stamped a few milliseconds off their grid (as funding rows are) keep the grid's spacing.
std::int64_t row_step(std::int64_t len, const SeriesRhythm& series, const PageReach& page) {
  std::optional<std::int64_t> least = series.closest;
  if (page.closest && (!least || *page.closest < *least)) least = page.closest;
  if (!least || len <= 0) return len;
  const std::int64_t g = *least;
  const std::int64_t times = (g + len / 2) / len;  // the nearest whole number of intervals
  const std::int64_t grid = times > 0 ? times * len : 0;
  const bool on_grid = grid > 0 && std::llabs(g - grid) <= grid / 100;
  if (g < len) return on_grid ? len : g;
  if (series.gaps + page.gaps < kRhythmGaps) return len;
  return on_grid ? grid : g;
}

// A plain topic whose one reply exceeds the limit: the limit, and the windowed form that asks
// for the series in pages (the topic written so where its path has a windowed twin).
qz_core::utils::Error too_long_for_one_reply(const std::string& topic, const qz_core::utils::Error& e) {
  const std::string path(topic::data_topic_path(topic));
  std::string form = "a windowed path (indicator/price_ohlc, indicator/funding_ohlc, ...) with an interval=<code>";
  if (const std::string twin = "indicator/" + path; !path.empty() && topic::is_windowed_path(twin)) {
    const auto at = topic.find("|" + path);
    if (at != std::string::npos && topic.find("interval=") != std::string::npos) {
      form = topic.substr(0, at + 1) + twin + topic.substr(at + 1 + path.size());
      constexpr std::string_view kSuffix = "|Normalized";  // the configuration writes it
      if (form.ends_with(kSuffix)) form.resize(form.size() - kSuffix.size());
    } else
      form = twin + " with an interval=<code>";
  }
  return qz_core::utils::Error(e.display() + ": a series this long is asked for in its windowed form, " + form +
                                   ", which comes in pages of 500 rows, or over a shorter span",
                               *e.payload_as<ReplyTooLarge>());
}

}  // namespace

// ---- Records --------------------------------------------------------------------------------

std::optional<DatasourceError> DatasourceError::read(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return std::nullopt;
  if (v->is_object()) {
    const json::Value* found = nullptr;
    for (const auto& [k, x] : v->as_object()) {
      if (k != "_error") continue;
      if (found) return std::nullopt;  // twice
      found = &x;
    }
    if (!found || !found->is_string()) return std::nullopt;
    return DatasourceError{found->as_string()};
  }
  if (v->is_array() && v->as_array().size() == 1 && v->as_array()[0].is_string())
    return DatasourceError{v->as_array()[0].as_string()};
  return std::nullopt;
}

std::string DatasourceError::debug() const { return "DatasourceError { _error: " + json::debug::str(error) + " }"; }

qz_core::utils::Error for_user(const qz_core::utils::Error& e) {
  const auto& messages = e.messages();
  // An error body's debug form, outermost, gives way to the text under it.
  if (messages.size() < 2 || !messages.front().starts_with("DatasourceError {")) return e;
  qz_core::utils::Error out(messages.back(), e.payload());
  for (std::size_t i = messages.size() - 1; i-- > 1;) out = std::move(out).context(messages[i]);
  return out;
}

namespace {

// A row's names and texts, hashed: rows equal in every field hash alike.
std::size_t row_hash(const rows::Row& r) {
  std::size_t h = r.size();
  const std::hash<std::string_view> of;
  for (std::size_t i = 0; i < r.size(); ++i) {
    h ^= of(r.name(i)) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    h ^= of(r.text(i)) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  }
  return h;
}

}  // namespace

std::size_t keep_distinct_rows(std::vector<rows::Row>& rows, const std::string& topic) {
  if (rows.size() < 2) return 0;
  std::vector<std::uint64_t> starts;
  starts.reserve(rows.size());
  for (const auto& r : rows) {
    const auto at = r.order_start();
    if (!at || (!starts.empty() && *at < starts.back())) return 0;  // not in start order
    starts.push_back(*at);
  }
  std::size_t kept = 0, dropped = 0;
  std::uint64_t first_twice = 0;
  // The rows kept at the start in hand, by their hash (a start holds a handful of rows as a rule:
  // each row is checked against those of its own start alone, through the hash).
  std::unordered_multimap<std::size_t, std::size_t> at_start;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const bool after = k > 0 && starts[k] == starts[k - 1];
    if (!after && !at_start.empty()) at_start.clear();
    // A start held by this row alone needs no look.
    const bool shared = after || (k + 1 < rows.size() && starts[k + 1] == starts[k]);
    bool again = false;
    std::size_t h = 0;
    if (shared) {
      h = row_hash(rows[k]);
      const auto [from, to] = at_start.equal_range(h);
      for (auto it = from; it != to && !again; ++it) again = rows[it->second] == rows[k];
    }
    if (again) {
      if (dropped++ == 0 || starts[k] < first_twice) first_twice = starts[k];
      continue;
    }
    if (kept != k) rows[kept] = std::move(rows[k]);
    if (shared) at_start.emplace(h, kept);
    ++kept;
  }
  rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(kept), rows.end());
  if (dropped)
    QZ_WARN(kLogTarget,
            "The service sent {} row(s) of {} whose start time it had sent before (the first: {}), each the same in "
            "every field as a row kept there: each such row is kept once",
            dropped, topic,
            start_text(static_cast<std::int64_t>(std::min<std::uint64_t>(first_twice, std::numeric_limits<std::int64_t>::max()))));
  return dropped;
}

std::string service_text(const qz_core::utils::Error& e) {
  if (const auto* refused = e.payload_as<DatasourceError>()) return refused->error;
  if (const auto* down = e.payload_as<qz_core::domain::exchanges::common::ExchangeError>()) return down->message;
  return e.display();
}

Expected<TopicRows> read_reply(std::string_view text) {
  rows::Builder builder;
  return read_reply(text, builder);
}

Expected<TopicRows> read_reply(std::string_view text, rows::Builder& builder) {
  if (auto plain = read_plain_reply(text, builder)) return std::move(*plain);
  auto v = json::parse(text);
  if (!v) return make_error(v.error().message);
  if (!v->is_object()) return make_error(json::invalid_type(*v, "a map").error().message);
  TopicRows out;
  for (const auto& [topic, list] : v->as_object()) {
    if (!list.is_array()) return make_error(json::invalid_type(list, "a sequence").error().message);
    for (const auto& r : list.as_array()) {
      auto row = read_row(r);
      if (!row) {
        (void)builder.finish();
        return make_error(row.error().message);
      }
      builder.add(*row);
    }
    out.insert_or_assign(topic, builder.finish());
  }
  return out;
}

Expected<std::pair<std::string, Row>> read_data_message(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return make_error(v.error().message);
  if (!v->is_array()) return make_error(json::invalid_type(*v, "a tuple of size 2").error().message);
  const auto& a = v->as_array();
  if (a.size() != 2) return make_error(json::invalid_length(a.size(), "a tuple of size 2").error().message);
  if (!a[0].is_string()) return make_error(json::invalid_type(a[0], "a string").error().message);
  auto row = read_row(a[1]);
  if (!row) return make_error(row.error().message);
  return std::pair{a[0].as_string(), std::move(*row)};
}

std::string form_encode(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size() * 3);
  for (unsigned char c : value) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string Error::display() const {
  switch (kind) {
    case Kind::SendWSMessage:
      return "Failed to send websocket message: " + message;
    case Kind::ConnectFailed:
      return "Failed to connect: " + message;
    case Kind::ConnectRejected: {
      auto phrase = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
      std::string p(phrase.data(), phrase.size());
      if (p == "<unknown-status>") p = "<unknown status code>";
      return "Connection rejected: [Code: " + std::to_string(status) + " " + p + "] " + reason;
    }
    case Kind::ConnectionClosed:
      return "Connection closed: " + reason;
    case Kind::Deserialization:
      return "Failed to deserialize message from server: " + message;
  }
  return message;
}

std::string Error::debug() const {
  switch (kind) {
    case Kind::SendWSMessage:
      return "SendWSMessage(" + json::debug::str(message) + ")";
    case Kind::ConnectFailed:
      return "ConnectFailed(" + json::debug::str(message) + ")";
    case Kind::ConnectRejected:
      return "ConnectRejected { status: " + std::to_string(status) + ", reason: " + json::debug::str(reason) + " }";
    case Kind::ConnectionClosed:
      return "ConnectionClosed { reason: " + json::debug::str(reason) + " }";
    case Kind::Deserialization:
      return "Deserialization(" + json::debug::str(message) + ")";
  }
  return message;
}

qz_core::utils::Error Error::boxed() const { return qz_core::utils::Error(display(), *this); }

// ---- Endpoints ------------------------------------------------------------------------------

std::string DataSourceClient::restful_endpoint(std::string_view path) {
  if (auto host = env_text(kRestfulHostVar)) return *host + std::string(path);
  return std::string(kDefaultRestfulHost) + std::string(path);
}

std::string DataSourceClient::ws_url() {
  if (auto url = env_text(kWsUrlVar)) return *url;
  return std::string(kDefaultWsUrl);
}

// ---- Historical candles ---------------------------------------------------------------------

namespace {

std::int64_t whole_seconds_ms(std::chrono::system_clock::time_point t) {
  return std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count() * 1000;
}

// The pages of one candle topic, the first asked at `first_start` (see CandlePaging), into
// `result`; their rows count into `tally`.
asio::awaitable<Expected<void>> fetch_candles(const std::string& topic, std::int64_t interval,
                                              std::int64_t first_start, std::uint64_t count,
                                              std::optional<std::int64_t> reach, const std::string& api_key,
                                              const std::string& api_secret, rows::Builder& builder,
                                              CandlePages& result, CandleTally& tally) {
  const Endpoint endpoint = Endpoint::of(kCandlesPath);
  const auto client = std::make_shared<const http::HttpClient>();
  const auto ex = co_await asio::this_coro::executor;
  CandlePaging paging(first_start, count, reach, interval, tally);
  auto query_of = [&](const CandlePaging::Ask& ask) { return candle_query(topic, ask.count, ask.start); };

  // The pages after the one in hand are asked for before it is read: the next one when its
  // request can be told from the body alone and the body surely holds no empty list (which
  // ends the topic's pages: no request follows it), and, after a full page, the ones after it
  // as far as regular pages (full, an interval apart) would lead. Whatever the pages read lead
  // to instead is dropped from the first page that differs (at the data's first candle, the
  // pages asked past it).
  std::deque<std::pair<CandlePaging::Foresight, PageAhead>> ahead;
  auto drop_ahead = [&]() -> asio::awaitable<void> {
    for (auto& [f, a] : ahead) co_await a.drop();
    ahead.clear();
  };
  auto foresee = [&](const CandlePaging::Foresight& f) {
    ahead.emplace_back(std::piecewise_construct, std::forward_as_tuple(f),
                       std::forward_as_tuple(ex, client, endpoint, query_of(f.ask), api_key, api_secret));
  };
  auto ask = paging.next();
  if (!ask) co_return Expected<void>{};
  paging.asking(*ask);
  auto page = co_await fetch_page(*client, endpoint, query_of(*ask), api_key, api_secret);
  for (;;) {
    if (!page) {
      co_await drop_ahead();
      co_return std::unexpected(page.error());
    }
    if (ahead.empty() && surely_rows_in_every_list(page->body))
      if (auto predicted = paging.predict(page->body)) foresee(*predicted);
    auto reply = read_page(*page, endpoint, builder, tally);
    if (!reply) {
      co_await drop_ahead();
      co_return std::unexpected(reply.error());
    }
    paging.take(*reply, result);
    auto following = paging.next();
    if (!ahead.empty() && (!following || ahead.front().first.ask != *following)) co_await drop_ahead();
    if (!following) break;
    paging.asking(*following);
    // After a full page the next ones are likely full too.
    while (!ahead.empty() && paging.last_full() && ahead.size() < kPagesAhead)
      if (auto after = paging.after_regular(ahead.back().first))
        foresee(*after);
      else
        break;
    if (!ahead.empty()) {
      page = co_await ahead.front().second.take();
      ahead.pop_front();
    } else {
      page = co_await fetch_page(*client, endpoint, query_of(*following), api_key, api_secret);
    }
  }
  co_return Expected<void>{};
}

}  // namespace

asio::awaitable<Expected<TopicRows>> DataSourceClient::retrieve_historical_candles(
    std::vector<std::string> topics, std::uint64_t count, std::optional<DateTime> start, std::string api_key,
    std::string api_secret) const {
  const auto now = std::chrono::system_clock::now();
  rows::Builder builder;
  CandlePages result;
  for (const auto& topic : topics) {
    auto interval = topic::parse_topic_interval(topic);
    if (!interval) co_return std::unexpected(interval.error());
    const std::int64_t L = topic::interval_millis(*interval);
    // count x L held at the range ends (a count near 2^64 asks for pages until one is empty).
    const double back = static_cast<double>(count) * static_cast<double>(L);
    const std::int64_t S = start ? whole_seconds_ms(*start) : sat_add(whole_seconds_ms(now), -saturate(back));
    CandleTally tally(topic, count);
    auto fetched =
        co_await fetch_candles(topic, L, S, count, std::nullopt, api_key, api_secret, builder, result, tally);
    if (!fetched) co_return std::unexpected(std::move(fetched.error()));
    tally.finish();
  }
  co_return result.take();
}

asio::awaitable<Expected<TopicRows>> DataSourceClient::retrieve_candle_piece(std::string topic, std::uint64_t count,
                                                                           DateTime start, std::string api_key,
                                                                           std::string api_secret, std::int64_t reach,
                                                                           CandleTally& tally) const {
  auto interval = topic::parse_topic_interval(topic);
  if (!interval) co_return std::unexpected(interval.error());
  rows::Builder builder;
  CandlePages result;
  auto fetched = co_await fetch_candles(topic, topic::interval_millis(*interval), whole_seconds_ms(start), count, reach,
                                        api_key, api_secret, builder, result, tally);
  if (!fetched) co_return std::unexpected(std::move(fetched.error()));
  co_return result.take();
}

// ---- Historical topic data ------------------------------------------------------------------

asio::awaitable<Expected<TopicRows>> DataSourceClient::retrieve_historical_data(std::vector<std::string> topics,
                                                                              std::string api_key,
                                                                              std::string api_secret) const {
  const Endpoint endpoint = Endpoint::of(kDataPath);
  rows::Builder builder;
  TopicRows result;
  for (const auto& topic : topics) {
    http::Options options;
    options.max_body_bytes = kDataReplyLimit;
    http::HttpClient client(std::move(options));
    if (!topic::is_windowed_path(topic::data_topic_path(topic))) {
      CandleTally progress(topic, 0);
      auto r = co_await fetch_data_page(client, endpoint, topic, topic, api_key, api_secret, builder, result, progress);
      if (!r && r.error().payload_as<ReplyTooLarge>()) co_return std::unexpected(too_long_for_one_reply(topic, r.error()));
      if (!r) co_return std::unexpected(r.error());
      continue;
    }

    auto window = topic::parse_data_window(topic);
    if (!window) co_return std::unexpected(window.error());
    const std::int64_t len = window->row_millis;
    std::int64_t R = saturate(std::ceil((static_cast<double>(window->end) - static_cast<double>(window->start)) /
                                        static_cast<double>(len)));
    const std::int64_t P = kDataPage * len;
    CandleTally progress(topic, static_cast<std::uint64_t>(std::max<std::int64_t>(R, 0)));
    std::int64_t s = window->start;
    std::int64_t e = sat_add(window->start, P);
    auto held = [&] {
      auto it = result.find(topic);
      return it == result.end() ? std::size_t{0} : it->second.size();
    };
    // Every page of the window is asked for: an empty one is a gap in the series (an outage, a
    // coin listed later than the window starts), not its end. A page whose rows stop short of its
    // end (a service that caps its replies below a page's rows) is asked again from after its last
    // row (from the last row on where two rows share a start, so that a cap between them loses
    // neither), until a reply is empty or reaches the page's end: no row of the series fits after
    // its last row (see `row_step`). A reply that brings no row past the last one held ends the
    // page too, so a service that ignores the cursor is asked once more, not for ever. So is a page
    // whose first row could follow another within it (a service that sends the newest rows of a
    // page when it caps them; a series that begins, or comes back from an outage, within the
    // page): what lies before its first row is asked for, until a reply is empty or brings nothing
    // before the first row held. A service that reads a page's end as its own answers that with
    // the first row held (or with it alone): the span is then asked for up to the millisecond
    // before it, and so are those of the later pages.
    // `last_page` is where the page before's rows begin; the result is where this page's do.
    SeriesRhythm rhythm;
    bool end_is_its_own = false;
    // The most rows a reply for this topic has brought: a reply of fewer cannot have been cut
    // short by a cap on the rows of a reply (one of as many may have been).
    std::size_t largest_reply = 0;
    auto may_be_cut = [&](std::size_t rows) {
      largest_reply = std::max(largest_reply, rows);
      return rows > 0 && rows == largest_reply;
    };
    // Drops from the rows from `begin` on those at `at` equal in every field to one held in
    // [`page_begins`, `begin`): rows asked for again, not sent twice.
    auto drop_held_again = [&](std::size_t page_begins, std::size_t begin, std::int64_t at) {
      auto it = result.find(topic);
      if (it == result.end()) return;
      auto& rows = it->second;
      const auto is_at = [&](const rows::Row& r) {
        const auto start = r.order_start();
        return start && *start == static_cast<std::uint64_t>(at);
      };
      std::vector<std::size_t> held_at;
      for (std::size_t k = page_begins; k < begin; ++k)
        if (is_at(rows[k])) held_at.push_back(k);
      if (held_at.empty()) return;
      const auto gone = std::remove_if(rows.begin() + static_cast<std::ptrdiff_t>(begin), rows.end(),
                                       [&](const rows::Row& r) {
                                         if (!is_at(r)) return false;
                                         for (std::size_t k : held_at)
                                           if (rows[k] == r) return true;
                                         return false;
                                       });
      rows.erase(gone, rows.end());
    };
    auto fetch_page_of_window = [&](std::int64_t from, std::int64_t to,
                                    std::size_t last_page) -> asio::awaitable<Expected<std::size_t>> {
      const std::int64_t from_page = from;
      std::size_t before = held();
      auto r =
          co_await fetch_data_page(client, endpoint, topic, topic::page_topic(topic, from, to), api_key, api_secret,
                                   builder, result, progress);
      if (!r) co_return std::unexpected(r.error());
      bool cut = may_be_cut(held() - before);
      bool first_cut = cut;  // of the reply that brought the earliest rows held
      const std::size_t page_begins = keep_page_rows(result, topic, last_page, before, from, to, progress);
      PageReach reach;
      reach_of(result, topic, page_begins, reach);
      // Whether the rows held at the latest start are all the service sends there: a reply that a
      // cap may have cut can have left some of them out, where the series holds several rows at
      // one start (at the page's end too), so the page is asked again from that start.
      bool latest_whole = false;
      for (;;) {
        if (!reach.latest) break;  // no row: nothing to go on from
        // Within the page, any series may hold a second row at a start (one revised or an event
        // series' other side) and a cap of more than a row may fall between them; at the page's
        // end only a series seen to share starts is asked again.
        const bool fits = sat_add(*reach.latest, row_step(len, rhythm, reach)) < to;
        const bool rest_at_latest =
            cut && !latest_whole && (fits ? largest_reply > 1 : reach.shared || rhythm.shared);
        if (!fits && !rest_at_latest) break;  // the page is whole
        const std::int64_t next = rest_at_latest ? *reach.latest : sat_add(*reach.latest, 1);
        if (next <= from) break;  // the cursor did not move
        from = next;
        before = held();
        r = co_await fetch_data_page(client, endpoint, topic, topic::page_topic(topic, from, to), api_key, api_secret,
                                     builder, result, progress);
        if (!r) co_return std::unexpected(r.error());
        cut = may_be_cut(held() - before);
        // The page's own rows run on: no seam within it.
        (void)keep_page_rows(result, topic, before, before, from, to, progress);
        if (next == *reach.latest) drop_held_again(page_begins, before, next);
        const auto latest = reach.latest;
        if (held() != before) reach_of(result, topic, before, reach);
        if (reach.latest == latest) {
          // Nothing past the last row held. Asked from that row's start, the reply held the rows
          // there alone: all there are (and nothing after them), or as many as a cap let come, the
          // span after them still to ask.
          if (next == *latest && fits && cut) {
            latest_whole = true;
            continue;
          }
          break;
        }
        latest_whole = false;
      }
      std::size_t page_at = page_begins;
      // As `latest_whole`, of the earliest start held (a service listing newest first cuts there).
      bool earliest_whole = false;
      for (;;) {
        if (!reach.earliest) break;
        const bool fits = *reach.earliest - from_page >= row_step(len, rhythm, reach);
        const bool rest_at_earliest =
            first_cut && !earliest_whole && (fits ? largest_reply > 1 : reach.shared || rhythm.shared);
        if (!fits && !rest_at_earliest) break;  // no row fits before the first held
        const std::int64_t until = *reach.earliest;
        // Where two rows share a start, the first start held is asked for again with the span, so
        // that a cap between its rows loses neither (its rows held already are dropped again).
        const bool through = !earliest_whole && (reach.shared || rest_at_earliest);
        const std::int64_t asked_to = through ? (end_is_its_own ? until : sat_add(until, 1))
                                              : (end_is_its_own ? until - 1 : until);
        before = held();
        r = co_await fetch_data_page(client, endpoint, topic, topic::page_topic(topic, from_page, asked_to), api_key,
                                     api_secret, builder, result, progress);
        if (!r) co_return std::unexpected(r.error());
        first_cut = may_be_cut(held() - before);
        // Rows in [from_page, until) alone: one at `until` is the first row held again (a service
        // that reads a page's end as its own), not a row outside; a row at the page's start
        // replaces the page before's copy, as on the page's first reply.
        bool sent_until = false;
        if (through) {
          drop_held_again(page_at, before, until);
        } else if (auto it = result.find(topic); it != result.end()) {
          auto& rows = it->second;
          const auto gone = std::remove_if(rows.begin() + static_cast<std::ptrdiff_t>(before), rows.end(),
                                           [&](const rows::Row& row) {
                                             const auto at = row.order_start();
                                             return at && *at == static_cast<std::uint64_t>(until);
                                           });
          sent_until = gone != rows.end();
          rows.erase(gone, rows.end());
        }
        const std::size_t kept =
            keep_page_rows(result, topic, last_page, before, from_page, through ? until : until - 1, progress);
        const std::size_t dropped = before - kept;
        page_at -= std::min(page_at - last_page, dropped);
        before = kept;
        if (held() == before) {
          // A reply of the first row held alone: the service reads the end as its own and, capping
          // its reply, kept that row. Asked again up to the millisecond before it.
          if (sent_until && !end_is_its_own) {
            end_is_its_own = true;
            continue;
          }
          // The rows at the first start held again alone: all there are (and nothing before), or
          // all a cap let come, what may lie before them to be asked for on its own.
          if (through && fits && first_cut) {
            earliest_whole = true;
            continue;
          }
          break;  // an empty reply: nothing before the first row
        }
        if (sent_until) end_is_its_own = true;
        reach_of(result, topic, before, reach);
        if (reach.earliest == until) {  // nothing before the first row held
          if (through && fits && first_cut) {
            earliest_whole = true;
            continue;
          }
          break;
        }
        earliest_whole = false;
      }
      rhythm.take(reach);
      rhythm.shared = rhythm.shared || reach.shared;
      co_return page_at;
    };
    std::size_t last_page = held();
    while (R > kDataPage) {
      auto page = co_await fetch_page_of_window(s, e, last_page);
      if (!page) co_return std::unexpected(page.error());
      last_page = *page;
      R -= kDataPage;
      s = e;
      e = sat_add(e, P);
    }
    // (A window that ends before it starts, one wholly after the present, asks for nothing.)
    if (R > 0) {
      auto page = co_await fetch_page_of_window(s, window->end, last_page);
      if (!page) co_return std::unexpected(page.error());
    }
  }
  co_return result;
}

// ---- Live subscription ----------------------------------------------------------------------

namespace detail {

using QueueChannel = asio::experimental::concurrent_channel<void(boost::system::error_code, Frame)>;
using StopChannel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
using ItemChannel = asio::experimental::concurrent_channel<void(boost::system::error_code, std::optional<LiveItem>)>;

// What a connection's owner wants to hear of it, from its reader.
struct ConnectionHooks {
  // An error message of the service before any row: the answer refusing the subscription. True
  // ends the connection (a reconnection attempt that failed); false keeps it, and the error
  // message becomes an item.
  std::function<bool(const std::string&)> on_refusal;
  // The first row came (before it is handed on).
  std::function<void()> on_first_row;
  // The handshake is done; the subscription goes next.
  std::function<void()> on_open;
  // The owner's clock (ms): each item is dated by it as it is read, so that one that waited for
  // its owner still tells when it came.
  std::function<std::int64_t()> clock;
};

// How many items a connection's reader keeps for its owner: the connection is read on while its
// owner is busy (a handler slower than the feed), so that its pongs and rows keep it from counting
// as silent. With this many waiting, the rows that come are dropped (still read, the connection
// kept) until the owner has taken half of them, each such stretch named in a WARN when it begins
// and, with how many, when it ends. Past
// `kItemsBehind` waiting, a WARN says the owner falls behind the feed (once a connection). The
// rows waiting are bounded by their size too: past `kBytesKept` (each row counted as the text the
// service sent and `kColumnBytes` a column, about what it holds in memory) the rows that come are
// dropped the same way, until half of those bytes have been taken.
inline constexpr std::size_t kItemsKept = 1 << 16;
inline constexpr std::size_t kItemsBehind = 1'000;
inline constexpr std::size_t kBytesKept = std::size_t{64} << 20;
inline constexpr std::size_t kColumnBytes = 64;

struct Connection {
  explicit Connection(std::shared_ptr<ws_transport::Transport> t, ConnectionHooks h = {})
      : hooks(std::move(h)),
        transport(std::move(t)),
        queue(transport->executor(), 100),
        stop(transport->executor(), 1),
        items(transport->executor(), kItemsKept) {}

  void fire_stop() {
    if (!stop_fired.exchange(true)) stop.close();
  }
  void add_sender() { ++senders; }
  void drop_sender() {
    if (--senders == 0) queue.close();
  }

  // A row came on this connection: its first one has been told.
  void row_came() {
    if (!saw_row.exchange(true) && hooks.on_first_row) hooks.on_first_row();
  }

  const ConnectionHooks hooks;
  std::shared_ptr<ws_transport::Transport> transport;
  QueueChannel queue;
  StopChannel stop;
  ItemChannel items;
  std::atomic<bool> stop_fired{false};
  // Set before the owner's close reaches the socket: the ends that follow are not failures.
  std::atomic<bool> closed_by_owner{false};
  // Set before the owner drops the connection for a new one: its end is no failure either.
  std::atomic<bool> abandoned{false};
  std::atomic<bool> saw_row{false};  // a data message came on this connection
  std::atomic<int> senders{0};
  std::atomic<std::size_t> waiting{0};  // items read and not taken yet
  std::atomic<bool> told_behind{false};
  std::uint64_t dropped = 0;  // the rows dropped since the reader last kept one (the reader's own)
  std::size_t dropped_behind = 0;  // how many rows waited when the dropping began
  std::atomic<std::size_t> bytes{0};  // the size of the items waiting (see `kBytesKept`)
  // When each item waiting was read (by `hooks.clock`; 0 without one) and its size, in order; and
  // when the last one taken was.
  struct Waiting {
    std::int64_t at = 0;
    std::size_t bytes = 0;
  };
  std::mutex read_mu;
  std::deque<Waiting> read_at;
  std::atomic<std::int64_t> taken_read_at{0};
};

}  // namespace detail

namespace {

using detail::Connection;

asio::awaitable<void> sender_task(std::shared_ptr<Connection> c) {
  using namespace asio::experimental::awaitable_operators;
  for (;;) {
    // The stop signal is looked at first on every wake-up.
    if (c->stop_fired) break;
    auto r = co_await (c->stop.async_receive(kTuple) || c->queue.async_receive(kTuple));
    if (r.index() == 0 || c->stop_fired) break;
    auto [ec, msg] = std::get<1>(std::move(r));
    if (ec) {
      QZ_ERROR(kLogTarget, "Websocket sender exited unexpectedly");
      co_return;
    }
    QZ_DEBUG(kLogTarget, "Sending ws msg");
    auto w = co_await c->transport->write(std::move(msg));
    if (w) QZ_DEBUG(kLogTarget, "sent msg");
    else QZ_ERROR(kLogTarget, "Failed to send msg: {}", json::debug::str(w.error().display()));
  }
  // Later sends on the queue fail.
  c->queue.close();
  // Its connection has ended; the reader has said how.
  QZ_DEBUG(kLogTarget, "Websocket msg forwarder has exited");
}

// Turns a text frame into an item; nothing when it ends the connection: an error message of the
// service after rows have come (the session broke; a new one subscribes again), or one before
// any row that the owner takes for a failed attempt (a reconnection's subscription refused).
// Otherwise one before any row answers the subscription (a topic the service does not serve,
// refused credentials) and stays.
std::optional<LiveItem> text_item(Connection& c, const std::string& text) {
  auto msg = read_data_message(text);
  if (msg) {
    c.row_came();
    return LiveItem{std::move(*msg)};
  }
  QZ_DEBUG(kLogTarget, "Failed to deserialize msg: {}", msg.error().display());
  auto err = DatasourceError::read(text);
  if (!err) return LiveItem{};
  if (c.saw_row) {
    QZ_WARN(kLogTarget, "DataSource server error after rows: {}; reconnecting", err->error);
    return std::nullopt;
  }
  if (c.hooks.on_refusal && c.hooks.on_refusal(err->error)) return std::nullopt;
  QZ_ERROR(kLogTarget, "DataSource server error: {}", err->error);
  return LiveItem{std::pair{std::string(kServiceErrorTopic), Row{}}};
}

LiveItem binary_item(Connection& c, const std::string& bytes) {
  QZ_DEBUG(kLogTarget, "Received binary: {}", qz_core::utils::text::lossy_utf8(bytes));
  auto msg = read_data_message(bytes);
  if (msg) {
    c.row_came();
    return std::move(*msg);
  }
  QZ_DEBUG(kLogTarget, "Failed to deserialize bin: {}", msg.error().display());
  return std::nullopt;
}

// How many rows the live streams' readers have kept for their owners, all told (for tests that
// move a clock once a row sent has been read).
std::atomic<std::uint64_t> g_rows_read{0};

// The end of a stretch of rows the reader dropped, its owner behind: how many.
void name_dropped(Connection& c) {
  if (c.dropped == 0) return;
  QZ_WARN(kLogTarget,
          "{} rows of the DataSource stream were dropped while the run was {} rows behind it (its candles come from "
          "history; its other rows are lost)",
          c.dropped, c.dropped_behind);
  c.dropped = 0;
}

// The reader of one connection: one item per message, handed over one at a time.
asio::awaitable<void> reader_task(std::shared_ptr<Connection> c) {
  for (;;) {
    auto f = co_await c->transport->read();
    std::optional<LiveItem> item;
    if (!f) {
      // A connection its owner closed ends quietly, whatever the socket reports then.
      if (c->closed_by_owner) QZ_DEBUG(kLogTarget, "Connection closed by its owner: {}", f.error().message);
      else if (c->abandoned) QZ_DEBUG(kLogTarget, "Connection dropped for a new one: {}", f.error().message);
      else if (f.error().is_end_of_stream()) QZ_WARN(kLogTarget, "Connection unexpectedly closed");
      else if (f.error().is_silent())
        QZ_WARN(kLogTarget, "The DataSource stream is silent: {} (no data, no pong); reconnecting", f.error().message);
      else QZ_WARN(kLogTarget, "Connection closed: {}", f.error().message);
    } else if (f->kind == Frame::Kind::Text) {
      item = text_item(*c, f->payload);
    } else if (f->kind == Frame::Kind::Binary) {
      item = binary_item(*c, f->payload);
    } else if (f->kind == Frame::Kind::Close) {
      if (c->closed_by_owner || c->abandoned) QZ_DEBUG(kLogTarget, "Received close frame");
      else QZ_WARN(kLogTarget, "Received close frame");
    } else {
      continue;
    }
    if (!item) {
      c->fire_stop();
      name_dropped(*c);
      // After the items still waiting (the owner's read of this end closes the channel).
      const boost::system::error_code none;
      std::optional<LiveItem> end;
      co_await c->items.async_send(none, std::move(end), kTuple);
      co_return;
    }
    // Full, the reader does not wait for room: the connection would not be read meanwhile (its
    // pongs unread, it would count as silent) and what the service sent since would be lost
    // unsaid. It drops rows instead, until half of those waiting have been taken.
    if (const std::size_t n = c->waiting.load(), b = c->bytes.load();
        c->dropped ? n > detail::kItemsKept / 2 || b > detail::kBytesKept / 2
                   : n >= detail::kItemsKept || b >= detail::kBytesKept) {
      if (c->dropped++ == 0) {
        c->dropped_behind = n;
        QZ_WARN(kLogTarget,
                "The run is {} rows behind the DataSource stream: the rows that come are dropped until it has taken "
                "half of them",
                n);
      }
      continue;
    }
    name_dropped(*c);
    g_rows_read.fetch_add(1, std::memory_order_relaxed);
    {
      std::size_t size = f ? f->payload.size() : 0;
      if (*item) size += (*item)->first.size() + detail::kColumnBytes * (*item)->second.size();
      c->bytes += size;
      std::lock_guard lock(c->read_mu);
      c->read_at.push_back(detail::Connection::Waiting{c->hooks.clock ? c->hooks.clock() : 0, size});
    }
    if (const std::size_t n = ++c->waiting; n >= detail::kItemsBehind && !c->told_behind.exchange(true))
      QZ_WARN(kLogTarget,
              "The DataSource stream's rows come faster than the run takes them ({} wait): its handlers fall behind "
              "the feed; the rows are kept, in order",
              n);
    const boost::system::error_code none;
    auto [ec] = co_await c->items.async_send(none, std::move(item), kTuple);
    if (ec) {
      c->fire_stop();
      co_return;
    }
  }
}

}  // namespace

MessageStream::MessageStream(std::shared_ptr<detail::Connection> c) : c_(std::move(c)) { c_->add_sender(); }

MessageStream::~MessageStream() {
  shutdown();
  c_->drop_sender();
}

void MessageStream::shutdown() {
  // A connection that ended already (its end is logged) is only cleaned up.
  if (!c_->stop_fired) c_->closed_by_owner = true;
  c_->fire_stop();
  c_->items.close();
  c_->transport->shutdown();
}

asio::awaitable<void> MessageStream::close() {
  if (!c_->stop_fired) c_->closed_by_owner = true;
  // With the reader's read under way, that read takes the service's answer.
  auto closing = c_->transport->close();
  (void)co_await std::move(closing);
  shutdown();
}

bool MessageStream::delivered() const { return c_->saw_row; }

std::size_t MessageStream::waiting() const { return c_->waiting.load(); }

std::optional<std::int64_t> MessageStream::read_at() const {
  const std::int64_t at = c_->taken_read_at.load();
  return at ? std::optional(at) : std::nullopt;
}

std::uint64_t rows_read() { return g_rows_read.load(); }

std::optional<std::int64_t> MessageStream::next_read_at() const {
  std::lock_guard lock(c_->read_mu);
  if (c_->read_at.empty() || c_->read_at.front().at == 0) return std::nullopt;
  return c_->read_at.front().at;
}

bool MessageStream::abandon() {
  if (c_->stop_fired || c_->closed_by_owner) return false;
  c_->abandoned = true;
  c_->transport->shutdown();
  return true;
}

asio::awaitable<std::optional<LiveItem>> MessageStream::next() {
  auto [ec, item] = co_await c_->items.async_receive(kTuple);
  // A closed channel is the end; a cancelled wait takes nothing and yields an absent item.
  if (ec == asio::experimental::error::channel_closed) co_return std::nullopt;
  if (ec) co_return LiveItem{};
  // The end: later reads end at once.
  if (!item) {
    c_->items.close();
  } else {
    --c_->waiting;
    std::lock_guard lock(c_->read_mu);
    if (!c_->read_at.empty()) {
      c_->taken_read_at = c_->read_at.front().at;
      c_->bytes -= c_->read_at.front().bytes;
      c_->read_at.pop_front();
    }
  }
  co_return std::move(item);
}

QueueSender::QueueSender(std::shared_ptr<detail::Connection> c) : c_(std::move(c)) { c_->add_sender(); }
QueueSender::~QueueSender() { c_->drop_sender(); }

asio::awaitable<std::expected<void, Error>> QueueSender::send_text(std::string text) {
  const boost::system::error_code none;
  Frame msg = Frame::text(std::move(text));
  auto [ec] = co_await c_->queue.async_send(none, std::move(msg), kTuple);
  if (ec) co_return std::unexpected(Error{Error::Kind::SendWSMessage, "channel closed"});
  co_return std::expected<void, Error>{};
}

std::string DataSourceClient::create_subscription_message(const std::vector<std::string>& topics,
                                                          std::string_view api_key, std::string_view api_secret) {
  json::Value msg = json::Value::object();
  msg["api_key"] = json::Value(api_key);
  msg["api_secret"] = json::Value(api_secret);
  json::Array list;
  for (const auto& t : topics) list.emplace_back(t);
  msg["topics"] = json::Value(std::move(list));
  return json::serialize(msg);
}

namespace {

// One connection over `transport`: the subscription first, then the sender task and the reader,
// which tells `hooks` what they ask for.
asio::awaitable<std::expected<WsConnection, Error>> start_connection(std::shared_ptr<ws_transport::Transport> transport,
                                                                     std::string subscription,
                                                                     detail::ConnectionHooks hooks) {
  // The subscription goes first, before the sender task exists.
  Frame first = Frame::text(std::move(subscription));
  auto sent = co_await transport->write(std::move(first));
  if (!sent) {
    transport->shutdown();
    co_return std::unexpected(Error{Error::Kind::ConnectFailed, sent.error().display(), 0, {}});
  }
  transport->on_control([](ws_transport::Control c, std::string_view) {
    if (c == ws_transport::Control::Ping) QZ_DEBUG(kLogTarget, "Received ping");
    else QZ_DEBUG(kLogTarget, "Received pong frame");
  });
  auto c = std::make_shared<Connection>(transport, std::move(hooks));
  WsConnection out;
  out.sender = std::make_unique<QueueSender>(c);
  out.stream = std::make_unique<MessageStream>(c);
  asio::co_spawn(transport->executor(), sender_task(c), asio::detached);
  asio::co_spawn(transport->executor(), reader_task(c), asio::detached);
  co_return out;
}

asio::awaitable<std::expected<WsConnection, Error>> open_connection(std::string url, std::string subscription,
                                                                    StreamOptions options,
                                                                    detail::ConnectionHooks hooks) {
  const ws_transport::ConnectOptions bounds{.idle_timeout = options.idle_timeout,
                                            .close_timeout = options.close_timeout};
  auto t = co_await ws_transport::connect(std::move(url), bounds);
  if (!t) {
    if (t.error().kind == ws_transport::SocketError::Kind::Http)
      co_return std::unexpected(Error{Error::Kind::ConnectRejected, {}, t.error().status, t.error().body});
    co_return std::unexpected(Error{Error::Kind::ConnectFailed, t.error().display(), 0, {}});
  }
  QZ_INFO(kLogTarget, "Connected to DataSource server successfully");
  if (hooks.on_open) hooks.on_open();
  auto starting = start_connection(std::move(*t), std::move(subscription), std::move(hooks));
  co_return co_await std::move(starting);
}

}  // namespace

asio::awaitable<std::expected<WsConnection, Error>> DataSourceClient::websocket_conn(std::string url,
                                                                                     std::string subscription,
                                                                                     StreamOptions options) {
  auto opening = open_connection(std::move(url), std::move(subscription), options, {});
  co_return co_await std::move(opening);
}

asio::awaitable<std::expected<WsConnection, Error>> DataSourceClient::websocket_conn(
    std::shared_ptr<ws_transport::Transport> transport, std::string subscription) {
  auto starting = start_connection(std::move(transport), std::move(subscription), {});
  co_return co_await std::move(starting);
}

// ---- The self-reconnecting stream -----------------------------------------------------------

namespace detail {

// One connection as the reconnecting wrapper drives it: its items, `nullopt` once it ended.
struct LiveConnection {
  using Item = std::optional<LiveItem>;
  using Error = client::Error;

  LiveConnection(WsConnection c, std::int64_t made) : conn(std::move(c)), made_at(made) {}
  asio::awaitable<Item> read() { return conn.stream->next(); }
  asio::awaitable<std::expected<void, Error>> close() {
    co_await conn.stream->close();
    co_return std::expected<void, Error>{};
  }
  void shutdown() { conn.stream->shutdown(); }
  // A connection that delivered rows: the service was there, whatever ended it.
  bool proven() const { return conn.stream->delivered(); }
  static bool is_disconnect_item(const Item& item) { return !item.has_value(); }
  static Error exhausted_error() { return Error{Error::Kind::ConnectionClosed, {}, 0, "Exhausted from retries"}; }
  static std::string debug_text(const Error& e) { return e.debug(); }

  WsConnection conn;
  // When it was made (the options' clock): its handshake done, before its subscription went.
  std::int64_t made_at = 0;
};

using Reconnecting = qz_core::client::ws::reconnecting_stream::ReconnectingStream<LiveConnection>;

// What the stream's callbacks and attempts share.
struct LiveStats {
  explicit LiveStats(StreamOptions o) : options(o) {}
  using Clock = std::chrono::steady_clock;
  const StreamOptions options;
  std::atomic<std::uint64_t> failed{0};
  std::atomic<bool> connected{false};
  // A connection is up: made, and not lost since.
  std::atomic<bool> up{false};
  // The current (or last) outage, from the loss of a connection that had delivered rows to the
  // first row of a later one: when it began and the failures before it.
  std::mutex mu;
  bool down = false;
  Clock::time_point lost_at{};
  std::uint64_t failed_before = 0;
  SubscribePersistStream::Outage last;
  // The service's answer refusing the first connection's subscription.
  std::optional<std::string> refusal;
  // The latest connection made (the one a loss ends).
  std::weak_ptr<LiveConnection> current;

  // The number of the reconnection attempt under way in the current outage.
  std::uint64_t attempt() {
    std::lock_guard lock(mu);
    return failed - failed_before + 1;
  }
};

struct LiveStream {
  std::shared_ptr<Reconnecting> stream;
  std::shared_ptr<LiveStats> stats;
};

}  // namespace detail

namespace {

// A failure to connect names the host and port tried and the setting that chose them; so does a
// handshake the first connection's service refused (`rejected_too`).
Error with_host_note(Error e, const std::string& url, bool rejected_too = false) {
  const bool from_env = env_text(kWsUrlVar).has_value();
  auto uri = http::Uri::parse(url);
  if (!uri) return e;
  const std::string note = qz_core::client::host_note(*uri, qz_core::client::setting_source(kWsUrlVar, from_env));
  if (e.kind == Error::Kind::ConnectFailed) e.message += note;
  else if (rejected_too && e.kind == Error::Kind::ConnectRejected) e.reason += note;
  return e;
}

// What a connection of the live stream tells its stream: a reconnection whose subscription the
// service refuses is a failed attempt (logged here, the waits go on); the first connection's
// refusal is kept for the caller. The first row of a connection ends the outage.
detail::ConnectionHooks live_hooks(std::shared_ptr<detail::LiveStats> stats, bool reconnection) {
  detail::ConnectionHooks hooks;
  hooks.on_refusal = [stats, reconnection](const std::string& text) {
    if (!reconnection) {
      std::lock_guard lock(stats->mu);
      stats->refusal = text;
      return false;
    }
    // Counted with its loss, as every connection that ends before a row.
    QZ_ERROR(kLogTarget, "[DataSourceClient] Reconnection attempt #{} failed: DataSource server error: {}",
             stats->attempt(), text);
    return true;
  };
  hooks.on_first_row = [stats] {
    std::lock_guard lock(stats->mu);
    if (!std::exchange(stats->down, false)) return;
    stats->last = SubscribePersistStream::Outage{detail::LiveStats::Clock::now() - stats->lost_at,
                                                 stats->failed - stats->failed_before};
  };
  return hooks;
}

// One attempt; a failed reconnection attempt is logged here (the first connection's failure is
// the caller's).
asio::awaitable<std::expected<std::shared_ptr<detail::LiveConnection>, Error>> live_connect(
    std::string url, std::string subscription, std::shared_ptr<detail::LiveStats> stats) {
  const bool reconnection = stats->connected;
  auto hooks = live_hooks(stats, reconnection);
  auto made = std::make_shared<std::int64_t>(0);
  hooks.clock = stats->options.clock;
  hooks.on_open = [made, clock = stats->options.clock] {
    *made = clock ? clock()
                  : std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  };
  auto opening = open_connection(url, std::move(subscription), stats->options, std::move(hooks));
  auto conn = co_await std::move(opening);
  if (!conn) {
    if (reconnection)
      QZ_ERROR(kLogTarget, "[DataSourceClient] Reconnection attempt #{} failed: {}", stats->attempt(),
               with_host_note(conn.error(), url).display());
    co_return std::unexpected(std::move(conn.error()));
  }
  auto live = std::make_shared<detail::LiveConnection>(std::move(*conn), *made);
  {
    std::lock_guard lock(stats->mu);
    stats->current = live;
  }
  co_return live;
}

// After a loss: an attempt at once, then the waits of the reconnect policy, for ever; the first
// connection is tried once.
qz_core::client::ws::reconnect_config::Config live_config(std::shared_ptr<detail::LiveStats> stats) {
  using Clock = detail::LiveStats::Clock;
  qz_core::client::ws::reconnect_config::Config c;
  c.exit_if_first_connect_fails = true;
  c.log_events = false;
  c.held_after = stats->options.policy.held_after;
  c.retry_schedule = [stats] {
    return [waits = stats->options.policy.waits(), first = true]() mutable -> std::optional<std::chrono::nanoseconds> {
      if (std::exchange(first, false)) return std::chrono::nanoseconds::zero();
      return waits();
    };
  };
  c.on_disconnect = [stats] {
    stats->up = false;
    {
      // A connection that delivered no row leaves the outage it came in going, as a failed
      // attempt.
      std::lock_guard lock(stats->mu);
      if (!std::exchange(stats->down, true)) {
        stats->lost_at = Clock::now();
        stats->failed_before = stats->failed;
      } else if (auto lost = stats->current.lock(); lost && !lost->proven()) {
        ++stats->failed;
      }
    }
    QZ_DEBUG(kLogTarget, "[DataSourceClient] Disconnected, attempting reconnection.");
  };
  c.on_connect_fail = [stats] { ++stats->failed; };
  c.on_connect = [stats] {
    stats->up = true;
    if (!stats->connected.exchange(true)) return;
    QZ_DEBUG(kLogTarget, "[DataSourceClient] Successfully reconnected.");
  };
  return c;
}

}  // namespace

asio::awaitable<std::expected<std::unique_ptr<SubscribePersistStream>, Error>> DataSourceClient::subscribe_persist(
    std::string api_key, std::string api_secret, std::vector<std::string> topics, StreamOptions options) const {
  std::string url = ws_url();
  std::string message = create_subscription_message(topics, api_key, api_secret);
  auto stats = std::make_shared<detail::LiveStats>(options);
  detail::Reconnecting::Establish attempt = [url, message, stats] { return live_connect(url, message, stats); };
  auto connecting = detail::Reconnecting::connect(std::move(attempt), live_config(stats));
  auto stream = co_await std::move(connecting);
  if (!stream) co_return std::unexpected(with_host_note(std::move(stream.error()), url, true));
  auto live = std::make_shared<detail::LiveStream>(detail::LiveStream{std::move(*stream), std::move(stats)});
  co_return std::make_unique<SubscribePersistStream>(std::move(live), std::move(topics), std::move(url));
}

SubscribePersistStream::SubscribePersistStream(std::shared_ptr<detail::LiveStream> live,
                                               std::vector<std::string> topics, std::string url)
    : live_(std::move(live)), topics_(std::move(topics)), url_(std::move(url)) {}

SubscribePersistStream::~SubscribePersistStream() { close(); }

void SubscribePersistStream::close() {
  if (live_) live_->stream->shutdown();
}

asio::awaitable<void> SubscribePersistStream::finish() {
  auto stream = live_->stream;
  auto closing = stream->close();
  (void)co_await std::move(closing);
}

std::uint64_t SubscribePersistStream::connections() const { return live_->stream->generation(); }

std::optional<std::int64_t> SubscribePersistStream::made_at(std::uint64_t connection) const {
  auto current = live_->stream->connection(connection);
  if (!current) return std::nullopt;
  return current->made_at;
}

SubscribePersistStream::Outage SubscribePersistStream::last_outage() const {
  std::lock_guard lock(live_->stats->mu);
  return live_->stats->last;
}

SubscribePersistStream::Outage SubscribePersistStream::outage() const {
  const auto& stats = *live_->stats;
  std::lock_guard lock(live_->stats->mu);
  if (!stats.down) return stats.last;
  return Outage{detail::LiveStats::Clock::now() - stats.lost_at, stats.failed - stats.failed_before};
}

bool SubscribePersistStream::down() const {
  std::lock_guard lock(live_->stats->mu);
  return live_->stats->down;
}

bool SubscribePersistStream::connected() const { return live_->stats->up.load(); }

std::uint64_t SubscribePersistStream::failed_attempts() const { return live_->stats->failed.load(); }

std::optional<std::string> SubscribePersistStream::refusal() const {
  std::lock_guard lock(live_->stats->mu);
  return live_->stats->refusal;
}

std::optional<std::int64_t> SubscribePersistStream::read_at(std::uint64_t connection) const {
  auto current = live_->stream->connection(connection);
  return current ? current->conn.stream->read_at() : std::nullopt;
}

std::optional<std::int64_t> SubscribePersistStream::next_read_at(std::uint64_t connection) const {
  auto current = live_->stream->connection(connection);
  return current ? current->conn.stream->next_read_at() : std::nullopt;
}

std::size_t SubscribePersistStream::waiting(std::uint64_t connection) const {
  auto current = live_->stream->connection(connection);
  return current ? current->conn.stream->waiting() : 0;
}

bool SubscribePersistStream::reconnect(std::uint64_t connection) {
  auto current = live_->stream->connection(connection);
  return current && current->conn.stream->abandon();
}

asio::awaitable<LiveItem> SubscribePersistStream::next() {
  using Kind = detail::Reconnecting::Result::Kind;
  auto reading = live_->stream->read();
  auto r = co_await std::move(reading);
  if (r.kind == Kind::Item && r.item->has_value()) co_return std::move(**r.item);
  // A new connection (or a cancelled wait) yields an absent item.
  co_return LiveItem{};
}

}  // namespace maranthex::datasource::client
