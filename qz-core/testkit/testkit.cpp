#include "qz-core/testkit/testkit.hpp"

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

std::string query_value(const RecordedRequest& request, std::string_view key) {
  std::string_view query = request.query;
  while (!query.empty()) {
    const auto end = std::min(query.find('&'), query.size());
    const std::string_view pair = query.substr(0, end);
    query.remove_prefix(std::min(end + 1, query.size()));
    if (!pair.starts_with(key) || pair.size() == key.size() || pair[key.size()] != '=') continue;
    const std::string_view raw = pair.substr(key.size() + 1);
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '%' && i + 2 < raw.size()) {
        out.push_back(static_cast<char>(std::stoi(std::string(raw.substr(i + 1, 2)), nullptr, 16)));
        i += 2;
      } else {
        out.push_back(raw[i]);
      }
    }
    return out;
  }
  return "";
}

void detail::run_on_pool(boost::asio::awaitable<void> task) {
  boost::asio::co_spawn(utils::runtime::executor(), std::move(task), boost::asio::use_future).get();
}

}  // namespace qz_core::testkit
