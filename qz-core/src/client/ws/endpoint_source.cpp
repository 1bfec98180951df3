/*
 * Provides the address of a connection on demand, from one of three sources behind the same
 * interface: a stored URL, a stored error, or a REST call whose reply is read for the URL. The
 * factories at the end hand them out as shared pointers to const, and `next` changes no member.
 * The REST source builds the URI, sends the request and reads the reply, and it stops at the first
 * step that fails, with the prefix configured for that stage.
 */
#include "qz-core/src/client/ws/endpoint_source.hpp"

#include <utility>

namespace qz_core::client::ws::endpoint_source {

namespace {

class Fixed final : public EndpointSource {
 public:
  explicit Fixed(std::string url) : url_(std::move(url)) {}
  boost::asio::awaitable<utils::Expected<std::string>> next() const override { co_return url_; }

 private:
  std::string url_;
};

// Lets a setup error surface where the address is asked for: each `next` fails with a copy of the
// same stored error.
class Refused final : public EndpointSource {
 public:
  explicit Refused(utils::Error why) : why_(std::move(why)) {}
  boost::asio::awaitable<utils::Expected<std::string>> next() const override { co_return std::unexpected(why_); }

 private:
  utils::Error why_;
};

class ByRestCall final : public EndpointSource {
 public:
  explicit ByRestCall(RestCall call) : call_(std::move(call)) {}

  // The coroutine reads `call_` through this object after it resumes, so the source must be kept
  // alive until the awaited result arrives.
  boost::asio::awaitable<utils::Expected<std::string>> next() const override {
    // The client logs the failed attempt once, with these words.
    auto fail = [](const std::string& prefix, const std::string& why) {
      return std::unexpected(utils::Error(prefix + why));
    };
    // Built again on each call, so the endpoint's query signer, if there is one, signs each
    // request afresh instead of reusing an old signature.
    auto uri = rest::request::make_uri(call_.endpoint, call_.path, call_.query);
    if (!uri) co_return fail(call_.request_failure, uri.error().display());
    std::optional<utils::json::Value> payload;
    // A body configured for a GET is dropped here, as `Call` does in the request kit.
    if (call_.method != rest::request::HTTPMethod::GET) payload = call_.body;
    // Straight to the transport: its own log lines mask the reply's secrets, where the kit's
    // "Raw response" line would not.
    auto requesting = call_.endpoint.transport->request(call_.method, std::move(*uri), std::move(payload),
                                                        call_.description, call_.operation, call_.extra_headers,
                                                        call_.effect);
    auto reply = co_await std::move(requesting);
    if (!reply) co_return fail(call_.request_failure, reply.error().display());
    // With no reader set, the call fails as an unreadable reply does: the text is `reply_failure`
    // followed by the display of the "no reader" error.
    auto url = call_.address ? call_.address(reply->content) : utils::Expected<std::string>(utils::make_error("no reader"));
    if (!url) co_return fail(call_.reply_failure, url.error().display());
    co_return std::move(*url);
  }

 private:
  RestCall call_;
};

}  // namespace

std::shared_ptr<const EndpointSource> fixed(std::string url) { return std::make_shared<const Fixed>(std::move(url)); }

std::shared_ptr<const EndpointSource> refused(utils::Error why) {
  return std::make_shared<const Refused>(std::move(why));
}

std::shared_ptr<const EndpointSource> rest_call(RestCall call) {
  return std::make_shared<const ByRestCall>(std::move(call));
}

}  // namespace qz_core::client::ws::endpoint_source
