// A throw-away certificate authority for loopback TLS tests (see testkit.hpp).
#pragma once

#include <memory>
#include <string>

namespace qz_core::testkit {

class TestCa {
 public:
  // The CA of this process, made on first use in a fresh temporary directory: a P-256 CA
  // certificate and a server certificate for "localhost", 127.0.0.1 and ::1 signed by it.
  static const TestCa& shared();
  // A new, independent CA (to show that a client does not trust a foreign one); `san` names
  // what the server certificate is valid for (OpenSSL subjectAltName syntax; "" leaves the
  // certificate without alternative names, its subject's common name being "localhost").
  static std::unique_ptr<TestCa> make(const std::string& san = "DNS:localhost,IP:127.0.0.1,IP:::1");

  // PEM file of the CA certificate: point SSL_CERT_FILE (or http Options::ca_file) at it.
  const std::string& ca_file() const { return ca_file_; }
  const std::string& ca_pem() const { return ca_pem_; }
  // The server's certificate chain and private key, PEM.
  const std::string& cert_pem() const { return cert_pem_; }
  const std::string& key_pem() const { return key_pem_; }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_, ca_file_, ca_pem_, cert_pem_, key_pem_;
};

// Sets an environment variable for the lifetime of the object and restores it after.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

}  // namespace qz_core::testkit
