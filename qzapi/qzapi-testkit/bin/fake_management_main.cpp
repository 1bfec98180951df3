// A loopback management service for the Python tests (not part of the module):
//
//   qzapi_fake_management --port 0 [--tls-dir D] [--secrets FILE] [--token T]
//
// With --tls-dir it serves TLS with D/server.pem and D/server.key. FILE holds the JSON form of
// a GetSecretsByUserResponse ({"secrets": [{"secret": {...}, "values": {...}}]}). With --token,
// calls without "authorization: Token T" get Unauthenticated. Prints one JSON line
// {"port": P, "url": "..."} once it listens, then serves until SIGTERM or SIGINT.
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "qzapi/qzapi-management/src/json.hpp"
#include "qzapi/qzapi-testkit/src/fake_management.hpp"

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

int usage() {
  std::cerr << "usage: qzapi_fake_management --port N [--tls-dir D] [--secrets FILE] [--token T]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  namespace qj = qz_core::utils::json;
  qzapi_testkit::FakeManagementOptions options;
  std::optional<std::string> secrets_file, token;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) return usage();
    std::string v = argv[++i];
    if (a == "--port") options.port = static_cast<std::uint16_t>(std::stoi(v));
    else if (a == "--tls-dir") {
      options.tls = true;
      options.cert_pem = read_file(v + "/server.pem");
      options.key_pem = read_file(v + "/server.key");
    } else if (a == "--secrets") secrets_file = v;
    else if (a == "--token") token = v;
    else return usage();
  }
  // Wait for the stop signals on this thread only.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  qzapi_testkit::FakeManagement server(options);
  if (secrets_file) {
    auto reply = qzapi_management::json::from_str<qzapi_management::protos::services::GetSecretsByUserResponse>(
        read_file(*secrets_file));
    if (!reply) {
      std::cerr << "unreadable secrets file: " << reply.error().message << "\n";
      return 1;
    }
    server.set_reply(std::move(*reply));
  }
  server.require_token(token);
  qj::Object info;
  info.emplace_back("port", server.port());
  info.emplace_back("url", server.url());
  std::cout << qj::serialize(qj::Value(std::move(info))) << std::endl;
  int sig = 0;
  sigwait(&stop, &sig);
  return 0;
}
