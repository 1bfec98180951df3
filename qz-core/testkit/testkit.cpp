/*
 * Sets up the environment for tests against loopback fakes, reads data files from the source tree,
 * takes query strings apart and runs a coroutine to its end. The query lookups build on one
 * another: query_pairs splits the text as sent, raw_query_value picks the first pair with the key,
 * and query_value decodes what that returns. Splitting comes before decoding, so in "a=x%26y" the
 * escaped ampersand stays inside the value, which reads as "x&y".
 */
#include "qz-core/testkit/testkit.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "qz-core/src/utils/json.hpp"

#include <filesystem>

namespace qz_core::testkit {

TrustTestCa::TrustTestCa(const std::map<std::string, std::string>& endpoints) {
  cert_ = std::make_unique<ScopedEnv>("SSL_CERT_FILE", TestCa::shared().ca_file());
  auto obj = utils::json::Value::object();
  for (const auto& [host, base] : endpoints) obj[host] = utils::json::Value(base);
  endpoints_ = std::make_unique<ScopedEnv>("MARANTHEX_ENDPOINTS", utils::json::serialize(obj));
}

std::string source_file(const std::string& relative_path) {
  auto path = std::filesystem::path(QZ_SOURCE_DIR) / relative_path;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("testkit: no data file " + relative_path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string venue_file(const std::string& name) { return source_file("qz-core/testkit/data/" + name); }

std::vector<std::pair<std::string, std::string>> query_pairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t at = 0;
  while (at < query.size()) {
    // For the last pair find gives npos, which min turns into the end of the text. "a=1&b" gives
    // ("a", "1") and ("b", ""); a trailing "&" adds no pair, while "&&" yields an empty one.
    const auto end = std::min(query.find('&', at), query.size());
    const auto pair = query.substr(at, end - at);
    const auto eq = pair.find('=');
    out.emplace_back(pair.substr(0, eq), eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    at = end + 1;
  }
  return out;
}

std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A "%" without two hex digits after it is copied as it stands, so "5%" stays "5%"; the test
    // also keeps std::stoi from throwing.
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string query_value(std::string_view query, std::string_view key) {
  return percent_decoded(raw_query_value(query, key));
}

std::string raw_query_value(std::string_view query, std::string_view key) {
  for (const auto& [k, v] : query_pairs(query))
    if (k == key) return v;
  return "";
}

std::string query_value(const RecordedRequest& request, std::string_view key) {
  return query_value(request.query, key);
}

bool has_query_key(const RecordedRequest& request, std::string_view key) {
  for (const auto& [k, v] : query_pairs(request.query))
    if (k == key) return true;
  return false;
}

void detail::run_on_pool(boost::asio::awaitable<void> task) {
  boost::asio::co_spawn(utils::runtime::executor(), std::move(task), boost::asio::use_future).get();
}

}  // namespace qz_core::testkit
