/*
 * Runs a fake venue on loopback servers and computes signatures and time stamps for its checks. A
 * request to a route added with serve goes through the check first; a refusal is counted and
 * returned, and an accepted request takes the oldest scripted reply of its route or, when none
 * waits, the route's own answer. Handlers run on server threads while the test reads counters and
 * adds accounts or scripts, so mutex_ guards the accounts, the scripted replies and the counts.
 * The endpoint map and the trust object are changed without that lock, by the thread that sets the
 * fake up.
 */
#include "qz-core/testkit/venue_fake.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <utility>

#include "qz-core/testkit/testkit.hpp"

namespace qz_core::testkit {

std::string DataDir::operator()(std::string_view name) const {
  // Folder and name are joined as they are, so the folder has to end in a slash: "a/" and "x.json"
  // give "a/x.json".
  return source_file(std::string(folder) + std::string(name));
}

VenueFake::VenueFake(Check check, Options options) : check_(std::move(check)), options_(std::move(options)) {
  for (std::size_t i = 0; i < options_.hosts; ++i) {
    servers_.push_back(std::make_unique<FakeServer>());
    servers_.back()->start();
  }
}

VenueFake::~VenueFake() { stop(); }

void VenueFake::stop() {
  // A fake that stops its servers in its own destructor gets here a second time from ~VenueFake,
  // so FakeServer::stop has to bear repeated calls.
  for (auto& server : servers_) server->stop();
}

void VenueFake::answer_for(const std::vector<std::string>& names, std::size_t host) {
  for (const auto& name : names) point(name, base_url(host));
}

void VenueFake::point(const std::string& name, const std::string& base_url) {
  endpoints_[name] = base_url;
  // The old object has to go first: assigning over it would build the new one before destroying
  // the old, whose destructor would then put back the earlier variables and undo the new ones.
  trust_.reset();  // the variables as they were before the fake, then set again
  trust_ = std::make_unique<TrustTestCa>(endpoints_);
}

void VenueFake::add_account(const std::string& key, Account account) {
  std::lock_guard lock(mutex_);
  accounts_.insert_or_assign(key, std::move(account));
}

std::optional<VenueFake::Account> VenueFake::account(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = accounts_.find(key);
  if (it == accounts_.end()) return std::nullopt;
  // Returned by value, so the caller's copy stays valid after the lock is released, whatever
  // add_account does next.
  return it->second;
}

void VenueFake::serve(const std::string& method, const std::string& path, Answer answer, Access access,
                      std::size_t host) {
  server(host).route(method, path, [this, access, key = method + " " + path, answer = std::move(answer)](
                                       const RecordedRequest& r) {
    // The check runs without the lock because it may call account() or note(), which take the same
    // non-recursive mutex_. The route's answer below runs unlocked for the same reason. A refused
    // request leaves the scripted replies in place for the next accepted one.
    if (auto refusal = check_(r, access)) {
      std::lock_guard lock(mutex_);
      ++refused_;
      if (!refusal->reason.empty()) ++counts_[refusal->reason];
      return std::move(refusal->reply);
    }
    {
      std::lock_guard lock(mutex_);
      auto& queue = scripted_[key];
      if (!queue.empty()) {
        auto reply = std::move(queue.front());
        queue.pop_front();
        return reply;
      }
    }
    return answer(r);
  });
}

void VenueFake::serve_body(const std::string& method, const std::string& path, std::string body, Access access,
                           std::size_t host) {
  serve(method, path, reply(std::move(body)), access, host);
}

VenueFake::Answer VenueFake::reply(std::string body, std::uint16_t status) {
  // The body is not moved out of the closure, since one answer serves every request of its route.
  return [body = std::move(body), status](const RecordedRequest&) { return Reply::json(body, status); };
}

void VenueFake::serve_file(const std::string& method, const std::string& path, const std::string& file_name,
                           Access access, std::size_t host) {
  // The file is read while the route is being added, so a missing one throws in the test's setup
  // rather than on a server thread.
  serve_body(method, path, file(file_name), access, host);
}

std::string VenueFake::file(const std::string& name) const { return options_.data(name); }

void VenueFake::script(const std::string& method, const std::string& path, Reply reply) {
  std::lock_guard lock(mutex_);
  scripted_[method + " " + path].push_back(std::move(reply));
}

void VenueFake::script_body(const std::string& method, const std::string& path, std::string body,
                            std::uint16_t status) {
  script(method, path, Reply::json(std::move(body), status));
}

int VenueFake::refused() const {
  std::lock_guard lock(mutex_);
  return refused_;
}

// Refusal reasons and noted events share counts_, so an event noted under the text of a reason
// would also show up here.
int VenueFake::refused(std::string_view reason) const { return noted(reason); }

void VenueFake::note(std::string_view event) {
  std::lock_guard lock(mutex_);
  ++counts_[std::string(event)];
}

int VenueFake::noted(std::string_view event) const {
  std::lock_guard lock(mutex_);
  auto it = counts_.find(event);
  return it == counts_.end() ? 0 : it->second;
}

std::vector<RecordedRequest> VenueFake::requests(const std::string& method, const std::string& path) const {
  std::vector<RecordedRequest> out;
  for (const auto& server : servers_) {
    auto some = server->requests(method, path);
    out.insert(out.end(), std::make_move_iterator(some.begin()), std::make_move_iterator(some.end()));
  }
  return out;
}

std::size_t VenueFake::count(const std::string& method, const std::string& path) const {
  std::size_t n = 0;
  for (const auto& server : servers_) n += server->request_count(method, path);
  return n;
}

// Last in host order, not in time: with requests on hosts 0 and 1, it is the last one of host 1
// even if host 0 was asked later.
RecordedRequest VenueFake::last(const std::string& method, const std::string& path) const {
  auto all = requests(method, path);
  return all.empty() ? RecordedRequest{} : std::move(all.back());
}

std::size_t VenueFake::total() const {
  std::size_t n = 0;
  for (const auto& server : servers_) n += server->requests().size();
  return n;
}

void VenueFake::clear() {
  for (auto& server : servers_) server->clear_requests();
}

namespace {

std::string hex(const unsigned char* bytes, std::size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    // High four bits first, so the byte 0xf7 becomes "f7".
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0x0f]);
  }
  return out;
}

// The HMAC of `text` under `secret` into `mac`; its length.
unsigned int hmac(const EVP_MD* digest, std::string_view secret, std::string_view text,
                  std::array<unsigned char, EVP_MAX_MD_SIZE>& mac) {
  unsigned int len = 0;
  HMAC(digest, secret.data(), static_cast<int>(secret.size()), reinterpret_cast<const unsigned char*>(text.data()),
       text.size(), mac.data(), &len);
  return len;
}

}  // namespace

std::string hmac_sha256_hex(std::string_view secret, std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  // The two arguments may be evaluated in either order: mac.data() is only an address, and hex
  // reads the bytes after hmac has filled them.
  return hex(mac.data(), hmac(EVP_sha256(), secret, text, mac));
}

std::string hmac_sha256_base64(std::string_view secret, std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  const unsigned int len = hmac(EVP_sha256(), secret, text, mac);
  // Base64 turns each started group of 3 bytes into 4 characters, and EVP_EncodeBlock also writes
  // a closing NUL. For the 32 bytes here that is 4 * 11 + 1 = 45; the call returns 44, and resize
  // drops the NUL.
  std::string out(4 * ((len + 2) / 3) + 1, '\0');
  out.resize(static_cast<std::size_t>(
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), mac.data(), static_cast<int>(len))));
  return out;
}

std::string hmac_sha512_hex(std::string_view secret, std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  return hex(mac.data(), hmac(EVP_sha512(), secret, text, mac));
}

std::string sha512_hex(std::string_view text) {
  std::array<unsigned char, SHA512_DIGEST_LENGTH> digest{};
  SHA512(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
  return hex(digest.data(), digest.size());
}

std::int64_t venue_clock_ms() {
  static std::atomic<std::int64_t> last{0};
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  std::int64_t before = last.load();
  std::int64_t next = 0;
  do {
    // If the last stamp was 1000 and the clock still says 1000, the next is 1001. When another
    // thread stamps in between, the failed exchange reloads `before` and the loop computes a new
    // value, so no two calls share one.
    next = std::max(now, before + 1);
  } while (!last.compare_exchange_weak(before, next));
  return next;
}

bool near_now(std::string_view text, std::chrono::milliseconds unit, std::chrono::milliseconds tolerance) {
  // Up to 18 digits fit a long long, so std::stoll cannot throw on what passes here.
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string_view::npos) return false;
  const long long sent = std::stoll(std::string(text));
  const auto now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()) / unit;
  // Both sides are whole units: a tolerance of 5000 ms with a unit of 1000 ms allows a difference
  // of 5, and a tolerance below one unit allows none.
  return std::llabs(sent - static_cast<long long>(now)) <= tolerance / unit;
}

}  // namespace qz_core::testkit
