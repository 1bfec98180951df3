// A loopback venue: one or more REST hosts (FakeServer with the test CA), the venue's accounts,
// and routes whose every request first passes the venue's check (key, signature, time stamp...).
// A venue's fake derives from it, gives its check and adds its routes:
//
//   class FakeX : public VenueFake {
//    public:
//     FakeX() : VenueFake([this](const RecordedRequest& r, Access a) { return refusal(r, a); },
//                         {.data = DataDir{"qz-exchanges/tests/data/x/"}}) {
//       answer_for({"api.x.com"});                              // MARANTHEX_ENDPOINTS, test CA
//       serve_file("GET", "/api/v1/symbols", "symbols.json", Access::Public);
//     }
//     std::optional<Refusal> refusal(const RecordedRequest& r, Access a) const {
//       if (a == Access::Public) return std::nullopt;
//       auto account = this->account(r.header("x-key"));
//       if (!account) return Refusal(Reply::json(R"({"code":401})", 401), kBadKey);
//       if (r.header("x-sign") != hmac_sha256_hex(account->secret, r.query)) return Refusal(..., kBadSignature);
//       return std::nullopt;
//     }
//   };
//   fake.script("GET", "/api/v1/orders", Reply::json("...", 500));  // the next accepted request only
//
// A request the check refuses gets its refusal and counts in `refused()` (and under the
// refusal's reason); an accepted one gets the route's scripted replies first, in order, then the
// route's answer. A one-shot reply queued on a server (`server().enqueue`) comes before the
// check. Requests are recorded per host.
//
// The signature helpers below compute what a venue computes with OpenSSL, independently of the
// signers under test: a fake never checks a request with the code that made it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qz-core/testkit/fake_server.hpp"

namespace qz_core::testkit {

class TrustTestCa;

// A venue's folder of recorded replies in the source tree; `data_file("x.json")` reads one:
//   inline constexpr DataDir data_file{"qz-exchanges/tests/data/okx/"};
struct DataDir {
  std::string_view folder;
  std::string operator()(std::string_view name) const;
};

// What a route asks of a request: nothing, a known key, or a key and a valid signature. The
// venue's check reads it; a venue with other kinds of routes tells them apart by path.
enum class Access : std::uint8_t { Public, Keyed, Signed };

// A venue's refusal of a request: its reply and the reason it counts under.
struct Refusal {
  // Implicit: a check returns a venue reply as a refusal of no particular reason.
  Refusal(Reply reply, std::string reason = {}) : reply(std::move(reply)), reason(std::move(reason)) {}  // NOLINT
  Reply reply;
  std::string reason;
};

struct VenueFakeOptions {
  std::size_t hosts = 1;  // servers, one per venue host a test tells apart
  DataDir data;           // the venue's recorded replies
};

class VenueFake {
 public:
  // The venue's refusal of a request to a route of `access`, or nothing when it passes.
  using Check = std::function<std::optional<Refusal>(const RecordedRequest&, Access)>;
  using Answer = std::function<Reply(const RecordedRequest&)>;

  // An account of the venue: its secret, and what else its requests must show.
  struct Account {
    Account(std::string secret, std::string passphrase = {}, bool demo = false)  // NOLINT: {"secret"} reads well
        : secret(std::move(secret)), passphrase(std::move(passphrase)), demo(demo) {}
    std::string secret;
    std::string passphrase;  // a passphrase or memo, when the venue has one
    bool demo = false;       // a key of the venue's demo trading
  };

  using Options = VenueFakeOptions;

  // The reasons the common refusals count under.
  static constexpr const char* kBadKey = "key";
  static constexpr const char* kBadSignature = "signature";
  // Noted (not refused): a public route that was sent a key.
  static constexpr const char* kKeyOnPublic = "key on public";

  // Starts the servers.
  explicit VenueFake(Check check, Options options = {});
  ~VenueFake();  // stops the servers first
  VenueFake(const VenueFake&) = delete;
  VenueFake& operator=(const VenueFake&) = delete;

  FakeServer& server(std::size_t host = 0) { return *servers_.at(host); }
  const FakeServer& server(std::size_t host = 0) const { return *servers_.at(host); }
  std::string base_url(std::size_t host = 0) const { return server(host).base_url(); }
  // Points venue host names at a server of the fake (MARANTHEX_ENDPOINTS) and trusts the test CA
  // for the fake's life; `point` names another base URL (a WebSocket fake). Names add up.
  void answer_for(const std::vector<std::string>& names, std::size_t host = 0);
  void point(const std::string& name, const std::string& base_url);

  void add_account(const std::string& key, Account account);
  std::optional<Account> account(const std::string& key) const;

  void serve(const std::string& method, const std::string& path, Answer answer, Access access = Access::Signed,
             std::size_t host = 0);
  void serve_body(const std::string& method, const std::string& path, std::string body,
                  Access access = Access::Signed, std::size_t host = 0);
  void serve_file(const std::string& method, const std::string& path, const std::string& file,
                  Access access = Access::Signed, std::size_t host = 0);
  // The text of one of the venue's replies (Options::data).
  std::string file(const std::string& name) const;
  // An answer that is always `body` with `status`.
  static Answer reply(std::string body, std::uint16_t status = 200);

  // The next accepted request of the route gets `reply` (replies queue up in order).
  void script(const std::string& method, const std::string& path, Reply reply);
  void script_body(const std::string& method, const std::string& path, std::string body, std::uint16_t status = 200);

  // Refused requests: all of them, or those of one reason.
  int refused() const;
  int refused(std::string_view reason) const;
  int bad_keys() const { return refused(kBadKey); }
  int bad_signatures() const { return refused(kBadSignature); }
  // Counts an event a check saw without refusing (`kKeyOnPublic`...).
  void note(std::string_view event);
  int noted(std::string_view event) const;
  int key_on_public() const { return noted(kKeyOnPublic); }

  // The requests of one route on every host, in host order; the last of them (empty when none).
  std::vector<RecordedRequest> requests(const std::string& method, const std::string& path) const;
  std::size_t count(const std::string& method, const std::string& path) const;
  RecordedRequest last(const std::string& method, const std::string& path) const;
  // Every request of every host; forgets them.
  std::size_t total() const;
  void clear();

 protected:
  // Stops the servers: a fake whose routes read its own members calls it in its destructor.
  void stop();

 private:
  Check check_;
  Options options_;
  mutable std::mutex mutex_;
  std::map<std::string, Account> accounts_;
  std::map<std::string, std::deque<Reply>> scripted_;
  std::map<std::string, int, std::less<>> counts_;
  int refused_ = 0;
  std::map<std::string, std::string> endpoints_;
  std::unique_ptr<TrustTestCa> trust_;
  std::vector<std::unique_ptr<FakeServer>> servers_;  // last: stopped before the members its routes use go
};

// Signatures as venues compute them, with OpenSSL: HMAC-SHA256 in lower-case hex or Base64,
// HMAC-SHA512 and SHA-512 in lower-case hex.
std::string hmac_sha256_hex(std::string_view secret, std::string_view text);
std::string hmac_sha256_base64(std::string_view secret, std::string_view text);
std::string hmac_sha512_hex(std::string_view secret, std::string_view text);
std::string sha512_hex(std::string_view text);

// Whether `text` is a time stamp (decimal digits alone) in `unit` since the epoch within
// `tolerance` of now.
bool near_now(std::string_view text, std::chrono::milliseconds unit, std::chrono::milliseconds tolerance);

// The time a fake venue stamps a change with, as a venue's update time and update number do:
// milliseconds since the epoch, each call later than the one before (in the whole process), so
// that a row made later (a push after a read, a read after a push) is stamped later.
std::int64_t venue_clock_ms();

}  // namespace qz_core::testkit
