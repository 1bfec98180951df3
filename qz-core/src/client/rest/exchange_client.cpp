#include "qz-core/src/client/rest/exchange_client.hpp"

#include "qz-core/src/utils/ids.hpp"

#include <algorithm>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "qz-core/src/client/host_note.hpp"
#include "qz-core/src/utils/log.hpp"

namespace qz_core::client::rest::exchange_client {

namespace asio = boost::asio;
using http::client::Clock;
using http::client::Response;
using http::client::TransportError;
using Kind = ExchangeErrorType::Kind;
namespace json = utils::json;

namespace {

// What the send loop ends with.
struct CreationFailure {
  std::string message;
};
using LoopOutcome = std::variant<Response, TransportError, CreationFailure>;

std::string byte_literal(std::string_view bytes) {
  std::string out = "b\"";
  for (unsigned char c : bytes) {
    switch (c) {
      case 0: out += "\\0"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      default:
        if (c >= 0x20 && c <= 0x7E) out.push_back(static_cast<char>(c));
        else out += fmt::format("\\x{:02x}", c);
    }
  }
  out += "\"";
  return out;
}

// The body as a byte literal with `withheld` written "***", cut like the text excerpts of error
// messages (the cut made on the masked text, the size told the body's own).
std::string body_bytes(std::string_view body, const utils::withheld::Withheld& withheld) {
  if (body.size() <= common::kBodyExcerptBytes) return byte_literal(withheld.shown(body));
  const std::string shown = withheld.shown_head(body, common::kBodyExcerptBytes);
  return byte_literal(std::string_view(shown).substr(0, common::kBodyExcerptBytes)) + " ... (" +
         std::to_string(body.size()) + " bytes)";
}

struct Utf8Failure {
  std::size_t valid_up_to;
  std::optional<std::size_t> error_len;
};

// Strict UTF-8 validation with the position and length of the first bad sequence.
std::optional<Utf8Failure> validate_utf8(std::string_view s) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  auto cont = [](unsigned char c) { return (c & 0xC0) == 0x80; };
  std::size_t i = 0, n = s.size();
  while (i < n) {
    unsigned char c = b(i);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t width = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) width = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
      width = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      width = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return Utf8Failure{i, 1};
    }
    for (std::size_t k = 1; k < width; ++k) {
      if (i + k >= n) return Utf8Failure{i, std::nullopt};
      unsigned char d = b(i + k);
      bool ok = k == 1 ? (d >= lo && d <= hi) : cont(d);
      if (!ok) return Utf8Failure{i, k};
    }
    i += width;
  }
  return std::nullopt;
}

using utils::withheld::Withheld;

// A query value as sent, its percent escapes read.
std::string unescaped(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '%' && i + 2 < value.size() && hex(value[i + 1]) >= 0 && hex(value[i + 2]) >= 0) {
      out += static_cast<char>(hex(value[i + 1]) * 16 + hex(value[i + 2]));
      i += 2;
    } else {
      out += value[i];
    }
  }
  return out;
}

// The values of a request's credentials as sent: those of its headers and query pairs whose names
// tell one (`withheld::names_a_credential`; an authorization's after its scheme: the token of
// "Bearer <token>"). A reply that echoes the request (an error page quoting its URL or headers, a
// venue quoting the text it signed) is read as sent; the texts made of it withhold these.
Withheld credentials_of(const http::client::HeaderMap& headers, std::string_view query) {
  Withheld out;
  const auto take = [&out](std::string_view name, std::string_view value) {
    if (!utils::withheld::names_a_credential(name)) return;
    if (auto space = value.rfind(' '); space != std::string_view::npos) value.remove_prefix(space + 1);
    out.add(value);
  };
  for (const auto& [name, value] : headers.entries()) take(name, value);
  while (!query.empty()) {
    const auto end = query.find('&');
    const std::string_view pair = query.substr(0, end);
    if (const auto eq = pair.find('='); eq != std::string_view::npos)
      take(pair.substr(0, eq), unescaped(pair.substr(eq + 1)));
    query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
  }
  return out;
}

}  // namespace

std::string timeout_message(HTTPMethod method, std::chrono::nanoseconds limit) {
  return std::string(method == HTTPMethod::GET ? "Request" : "request") + " timed out in " +
         json::debug::duration(limit);
}

std::string creation_error_message(HTTPMethod method, std::string_view request_id) {
  return "Error during creation of http " + std::string(common::method_name(method)) + " request " +
         std::string(request_id);
}

std::string new_request_id() { return utils::ids::random_uuid_text(); }

std::string unknown_outcome_message(HTTPMethod method, std::string_view operation, std::string_view request_id,
                                    std::string_view cause) {
  return fmt::format("unknown outcome of {} request, request_id: {}: the request was sent and its reply not read ({}); {}",
                     common::method_name(method), request_id, cause, outcome_effect(operation));
}

ExchangeError unknown_reply(const RestResponse& reply, std::string_view operation, std::string_view what) {
  const std::string body = reply.content.empty() ? std::string("an empty body") : reply.excerpt();
  return domain::exchanges::common::unknown_answer(
      operation, std::to_string(reply.status) + " " + reply.shown(what) + ": " + body);
}

ExchangeError unread_answer(const RestResponse& reply, ExchangeError failure) {
  if (failure.error_type.kind != Kind::ParsingError || reply.order_operation.empty() || reply.status < 200 ||
      reply.status > 299)
    return failure;
  return unknown_reply(reply, reply.order_operation, "with a reply that does not read (" + failure.message + ")");
}

utils::Error unread_answer(const RestResponse& reply, utils::Error failure) {
  const auto* record = failure.payload_as<ExchangeError>();
  if (!record || record->error_type.kind != Kind::ParsingError || reply.order_operation.empty()) return failure;
  ExchangeError answer = unread_answer(reply, *record);
  if (answer.error_type.kind == Kind::ParsingError) return failure;
  return answer.boxed();
}

ExchangeClient::ExchangeClient(ExchangeErrorHandler error_handler,
                               std::shared_ptr<const HeadersBuilder> headers_builder, ClientOptions options)
    : error_handler_(std::move(error_handler)),
      headers_builder_(headers_builder ? std::move(headers_builder) : std::make_shared<headers::NoHeaders>()),
      options_(std::move(options)),
      overrides_(endpoints::EndpointOverrides::from_env(options_.hosts)) {
  auto http_options = options_.http;
  http_options.allow_plain = false;
  client_ = std::make_shared<http::client::HttpClient>(std::move(http_options));
}

std::string ExchangeClient::debug() const {
  return "ExchangeClient { client: Client, error_handler: " + error_handler_.debug() +
         ", headers_builder: " + headers_builder_->debug() + " }";
}

namespace {

struct LoopInput {
  HTTPMethod method;
  const Uri& uri;
  const std::optional<json::Value>& payload;
  const std::optional<ExtraHeaders>& extra;
  const std::string& request_id;
  const std::string& operation;
  std::int64_t start;
  const std::string& body_text;
  std::shared_ptr<const std::string> body;
  Clock::time_point deadline;
  bool changes;                  // the request may change an order
  const std::string& host_note;  // where the call goes, for failure texts
  Withheld& sent;                // the credentials of the last attempt sent
};

TransportError refused_scheme(const Uri& uri) {
  TransportError e;
  e.stage = TransportError::Stage::Connect;
  e.message = "invalid URL, scheme is not https: " + uri.scheme;
  return e;
}

}  // namespace

// The one send routine of every method: up to five attempts, each assembled and signed
// afresh, under the call's deadline.
static asio::awaitable<LoopOutcome> send_loop(const ExchangeClient& self, LoopInput in) {
  const auto& options = self.options();
  if (in.uri.scheme != "https") {
    TransportError refused = refused_scheme(in.uri);
    co_return refused;
  }
  std::uint8_t attempts_left = 5;
  const bool changes = in.changes;
  while (true) {
    --attempts_left;
    http::client::Request req;
    req.method = std::string(common::method_name(in.method));
    req.uri = in.uri;
    headers::SignInput sign{in.uri, in.method, in.uri.path(), in.uri.query(), in.body_text, in.payload, in.extra};
    self.headers_builder().add_headers(req.headers, sign);
    req.headers.append("connection", "keep-alive");
    for (const auto& [name, value] : req.headers.entries()) {
      if (auto why = http::client::check_header(name, value)) {
        co_return CreationFailure{creation_error_message(in.method, in.request_id) + ": " + *why};
      }
    }
    req.body = in.body;
    req.changes_orders = changes;  // a ticket's POST ends with its caller, as a GET does
    in.sent = credentials_of(req.headers, in.uri.query());
    self.error_handler().request_log(in.operation, in.request_id, in.start, in.body_text, in.uri.path());
    http::client::SendResult r = co_await self.http_client().send(std::move(req), in.deadline);
    if (r) co_return std::move(*r);
    TransportError e = std::move(r.error());
    // The deadline, a failure after the reply head, or the last attempt end the loop.
    if (e.timed_out || e.after_head() || !e.retryable || attempts_left == 0) co_return e;
    // A request that can change an order is never sent twice once its bytes may be out.
    if (changes && e.request_may_have_been_sent()) co_return e;
    if (e.stage == TransportError::Stage::Build) co_return CreationFailure{creation_error_message(in.method, in.request_id) + ": " + e.message};
    // Details of the attempts: the call's own failure, if it comes to one, names the last.
    QZ_DEBUG(kLogTarget, "REQUEST: [{}] Failed to send request: {}{}", in.operation, e.display(), in.host_note);
    QZ_DEBUG(kLogTarget, "REQUEST: [{}] {} retries remaining", in.operation, attempts_left);
    auto now = Clock::now();
    if (now >= in.deadline) {
      e.timed_out = true;
      co_return e;
    }
    auto pause = std::min<Clock::duration>(std::chrono::duration_cast<Clock::duration>(options.retry_pause),
                                           in.deadline - now);
    auto ex = co_await asio::this_coro::executor;
    asio::steady_timer timer(ex);
    timer.expires_after(pause);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (Clock::now() >= in.deadline) {
      e.timed_out = true;
      co_return e;
    }
  }
}

// Turns the loop's outcome into the call's result.
// A transport failure's text ends with the host tried (`host_note`).
// The reply is read as the venue sent it; the texts made of it (its log lines, the error) withhold
// the credentials of the request (`sent`).
static RestResult handle_response(const ExchangeClient& self, LoopOutcome outcome, const std::string& params,
                                  HTTPMethod method, const std::string& operation, std::int64_t start,
                                  const std::string& request_id, bool changes, const std::string& host_note,
                                  Withheld sent) {
  auto method_text = common::method_name(method);
  if (auto* c = std::get_if<CreationFailure>(&outcome)) return std::unexpected(ExchangeError(Kind::Unknown, c->message));
  if (auto* e = std::get_if<TransportError>(&outcome)) {
    sent.hide(e->message);
    // An order request that went out and whose reply was not read may have been carried out:
    // it is never sent again, and the caller is told the outcome is unknown.
    if (changes && e->request_may_have_been_sent()) {
      std::string cause = e->timed_out ? timeout_message(method, self.options().timeout) : e->display();
      ExchangeError unknown(Kind::UnknownOutcome,
                            unknown_outcome_message(method, operation, request_id, cause) + host_note);
      QZ_DEBUG(kLogTarget, "REQUEST: [{}] {}", operation, unknown.message);  // the raised error tells it
      return std::unexpected(std::move(unknown));
    }
    if (e->timed_out)
      return std::unexpected(ExchangeError(Kind::Timeout, timeout_message(method, self.options().timeout) + host_note));
    if (e->after_head())
      return std::unexpected(ExchangeError(Kind::ParsingError, "Unable to convert response body to bytes, request_id: " +
                                                                   request_id + ": " + e->display() + host_note));
    utils::Error boxed("Unable to send " + std::string(method_text) + " request, request_id: " + request_id + ": " +
                       e->display() + host_note);
    return std::unexpected(ExchangeError::send(boxed));
  }
  auto& resp = std::get<Response>(outcome);
  if (auto bad = validate_utf8(resp.body)) {
    std::string len = bad->error_len ? "Some(" + std::to_string(*bad->error_len) + ")" : std::string("None");
    ExchangeError unreadable(Kind::ParsingError, "Unable to convert response content from utf8: " +
                                                     body_bytes(resp.body, sent) + ", request_id: " + request_id +
                                                     ": Utf8Error { valid_up_to: " + std::to_string(bad->valid_up_to) +
                                                     ", error_len: " + len + " }");
    if (changes && resp.status >= 200 && resp.status <= 299)  // the text above shows the body's bytes
      return std::unexpected(domain::exchanges::common::unknown_answer(
          operation, std::to_string(resp.status) + " with a reply that does not read (" + unreadable.message + ")"));
    return std::unexpected(std::move(unreadable));
  }
  RestResponse rest{resp.status, std::move(resp.body), std::move(resp.headers)};
  if (changes) rest.order_operation = operation;
  rest.withheld = std::move(sent);
  self.error_handler().response_log(operation, params, rest, request_id, start);
  // A success status whose body the venue's check cannot read answers an order request the venue
  // may have carried out.
  if (auto err = self.error_handler().get_rest_error(rest, params, request_id))
    return std::unexpected(unread_answer(rest, std::move(*err)));
  return rest;
}

asio::awaitable<RestResult> ExchangeClient::request(HTTPMethod method, Uri uri, std::optional<json::Value> payload,
                                                    std::string params, std::string_view operation_name,
                                                    std::optional<ExtraHeaders> extra_headers, Effect effect) const {
  std::string operation(operation_name);
  const std::int64_t start = error_handler::now_ns();
  const std::string request_id = new_request_id();
  std::string body_text;
  std::shared_ptr<const std::string> body;
  if (method != HTTPMethod::GET) {
    if (payload) body_text = json::serialize(*payload);
    body = std::make_shared<const std::string>(body_text);
  }
  if (!overrides_) {
    // A bad endpoint setting is the caller's to fix: no call goes anywhere (never to the real host).
    // The error returned is its one account.
    QZ_DEBUG(kLogTarget, "Invalid configuration: {}", overrides_.error().display());
    co_return RestResult(std::unexpected(
        ExchangeError(ExchangeErrorType::Kind::Unknown, "Invalid configuration: " + overrides_.error().display())));
  }
  const bool moved = overrides_->base_for(uri.host).has_value();
  uri = overrides_->apply(std::move(uri));
  const std::string note = host_note(uri, moved ? "from " + std::string(endpoints::kEnvVar) : std::string());
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(options_.timeout);
  const bool changes = effect == Effect::ByMethod && common::changes_state(method);
  Withheld sent;
  LoopInput input{method, uri,  payload, extra_headers, request_id, operation, start, body_text, body, deadline,
                  changes, note, sent};
  LoopOutcome outcome = co_await send_loop(*this, input);
  sent.add(options_.account);
  RestResult result = handle_response(*this, std::move(outcome), params, method, operation, start, request_id,
                                      changes, note, std::move(sent));
  co_return result;
}

}  // namespace qz_core::client::rest::exchange_client
