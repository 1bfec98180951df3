// The local historical-data service as a child process for the client tests, and small
// helpers: running a coroutine on the shared pool, reading the service's /_stats, capturing
// the client's log records.
#pragma once

#include <fcntl.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include "qz-core/src/utils/json.hpp"
#include "qz-core/src/utils/log.hpp"
#include "qz-core/src/utils/runtime.hpp"

namespace datasource_test {

namespace json = qz_core::utils::json;

// Polls `pred` until it holds or `limit` has passed; whether it held (for conditions that
// background work brings about).
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

class LocalService {
 public:
  explicit LocalService(std::vector<std::string> extra = {}, int port = 0) {
    // Everything the child needs is made before fork (other threads may hold locks).
    std::vector<std::string> args = {"python3", "-m", "tools.datasource_service", "--port", std::to_string(port),
                                     "--data", "examples/data"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      // The service ends with the test process, however that ends.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      if (chdir(QZ_SOURCE_DIR) != 0) _exit(127);
      execvp("python3", argv.data());
      _exit(127);
    }
    close(out[1]);
    std::string line;
    char ch;
    while (read(out[0], &ch, 1) == 1 && ch != '\n') line += ch;
    close(out[0]);
    auto v = json::parse(line);
    if (!v || !v->find("port")) {
      stop();
      throw std::runtime_error("the local data service did not start: " + line);
    }
    port_ = static_cast<int>(*v->find("port")->to_i64());
  }
  ~LocalService() { stop(); }
  LocalService(const LocalService&) = delete;
  LocalService& operator=(const LocalService&) = delete;

  // Asks the service to end; one that has not ended within 10 s is killed.
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int st = 0;
    const bool ended = eventually([&] { return waitpid(pid_, &st, WNOHANG) != 0; }, std::chrono::seconds(10));
    if (!ended) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &st, 0);
    }
    pid_ = -1;
  }

  int port() const { return port_; }
  std::string http() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string ws() const { return "ws://127.0.0.1:" + std::to_string(port_) + "/ws"; }

  // Points the client at this service.
  void use() const {
    setenv("DATASOURCE_RESTFUL_HOST", http().c_str(), 1);
    setenv("DATASOURCE_WS_URL", ws().c_str(), 1);
  }

  // GET /_stats, blocking.
  json::Value stats() const {
    namespace asio = boost::asio;
    asio::io_context io;
    asio::ip::tcp::socket s(io);
    asio::ip::tcp::resolver r(io);
    asio::connect(s, r.resolve("127.0.0.1", std::to_string(port_)));
    std::string req = "GET /_stats HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    asio::write(s, asio::buffer(req));
    std::string resp;
    boost::system::error_code ec;
    asio::read(s, asio::dynamic_buffer(resp), ec);
    auto body = resp.substr(resp.find("\r\n\r\n") + 4);
    auto v = json::parse(body);
    if (!v) throw std::runtime_error("bad stats: " + body);
    return *v;
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// Runs a coroutine on the shared pool and waits for its result (at most 60 s, so a hang
// fails the test instead of blocking the binary).
template <class T>
T run(boost::asio::awaitable<T> a) {
  auto fut = boost::asio::co_spawn(qz_core::utils::runtime::executor(), std::move(a), boost::asio::use_future);
  if (fut.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    std::fprintf(stderr, "coroutine did not finish within 60 s\n");
    std::abort();
  }
  return fut.get();
}

// Captures every record of the client's target (Debug and up) while alive.
class LogCapture {
 public:
  LogCapture() {
    qz_core::utils::log::set_target_level("maranthex::datasource::client", qz_core::utils::log::Level::Debug);
    qz_core::utils::log::install_sink(
        [this](qz_core::utils::log::Record&& r) {
          std::lock_guard lock(mu_);
          records_.push_back(std::move(r));
        },
        true);
  }
  ~LogCapture() {
    qz_core::utils::log::remove_sink();
    qz_core::utils::log::reset_filter();
  }
  std::vector<qz_core::utils::log::Record> records() const {
    std::lock_guard lock(mu_);
    return records_;
  }
  int count(qz_core::utils::log::Level level, const std::string& prefix) const {
    std::lock_guard lock(mu_);
    int n = 0;
    for (const auto& r : records_)
      if (r.level == level && r.message.starts_with(prefix)) ++n;
    return n;
  }
  // Waits for a record (for records written by background tasks).
  bool wait_for(qz_core::utils::log::Level level, const std::string& prefix) const {
    return eventually([&] { return count(level, prefix) > 0; });
  }

 private:
  mutable std::mutex mu_;
  std::vector<qz_core::utils::log::Record> records_;
};

}  // namespace datasource_test
