/*
 * Makes a CA certificate and a server certificate signed by it, keeps them as PEM text and writes
 * the CA certificate to a file in a new temporary directory. make() does this anew on each call,
 * while shared() keeps one result for the whole process. A separate guard class sets an
 * environment variable and puts the earlier state back when it is destroyed.
 */
#include "qz-core/testkit/test_ca.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <stdexcept>

namespace qz_core::testkit {
namespace {

std::string pem_of(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  // BIO_get_mem_data points into the BIO's own buffer, which has no terminating zero, so the text
  // is copied by length before the BIO is freed.
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

std::string pem_of(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context gives OpenSSL the issuer and subject certificates, from which the key identifier
  // extensions are computed.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) throw std::runtime_error("test CA: bad extension");
  // X509_add_ext stores a copy (-1 appends it), so `ext` is still freed here.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Without an issuer the certificate is self-signed: its own name and `key` stand in for the
// issuer's. The caller owns the returned certificate.
X509* make_cert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, bool ca, long serial,
                const std::string& san = "") {
  X509* cert = X509_new();
  // The field counts from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // Valid from one hour ago, which tolerates a slightly slow clock, until seven days (604800
  // seconds) from now.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 7L * 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
  X509* iss = issuer ? issuer : cert;
  if (ca) {
    add_ext(cert, iss, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(cert, iss, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_ext(cert, iss, NID_subject_key_identifier, "hash");
  } else {
    add_ext(cert, iss, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(cert, iss, NID_key_usage, "critical,digitalSignature");
    add_ext(cert, iss, NID_ext_key_usage, "serverAuth");
    if (!san.empty()) add_ext(cert, iss, NID_subject_alt_name, san.c_str());
    // Copied from the issuer's subject key identifier, so the CA certificate must already carry
    // that extension.
    add_ext(cert, iss, NID_authority_key_identifier, "keyid:always");
  }
  // The signature covers every field and extension, so signing comes last.
  X509_sign(cert, issuer_key ? issuer_key : key, EVP_sha256());
  return cert;
}

}  // namespace

std::unique_ptr<TestCa> TestCa::make(const std::string& san) {
  auto ca = std::make_unique<TestCa>();
  EVP_PKEY* ca_key = EVP_EC_gen("P-256");
  EVP_PKEY* srv_key = EVP_EC_gen("P-256");
  if (!ca_key || !srv_key) throw std::runtime_error("test CA: key generation failed");
  std::random_device rd;
  // The mask keeps 31 bits, so the serial is not negative even where long has 32 bits: 0x80000005
  // becomes 5.
  X509* ca_cert = make_cert(ca_key, "maranthex test CA", nullptr, nullptr, true, static_cast<long>(rd() & 0x7FFFFFFF));
  X509* srv_cert = make_cert(srv_key, "localhost", ca_cert, ca_key, false, static_cast<long>(rd() & 0x7FFFFFFF), san);
  ca->ca_pem_ = pem_of(ca_cert);
  ca->cert_pem_ = pem_of(srv_cert);
  ca->key_pem_ = pem_of(srv_key);
  X509_free(ca_cert);
  X509_free(srv_cert);
  EVP_PKEY_free(ca_key);
  EVP_PKEY_free(srv_key);

  auto base = std::filesystem::temp_directory_path();
  std::mt19937_64 rng(rd());
  for (int i = 0; i < 100; ++i) {
    auto d = base / ("qz-testca-" + std::to_string(rng()));
    // create_directory returns false when the name already exists, and the loop then tries another
    // random one.
    if (std::filesystem::create_directory(d)) {
      ca->dir_ = d.string();
      break;
    }
  }
  if (ca->dir_.empty()) throw std::runtime_error("test CA: no temporary directory");
  ca->ca_file_ = ca->dir_ + "/ca.pem";
  // The temporary stream closes at the end of this statement, so the file is written out before
  // make() returns.
  std::ofstream(ca->ca_file_) << ca->ca_pem_;
  return ca;
}

const TestCa& TestCa::shared() {
  // Initialisation of a static local is thread-safe, so concurrent first callers get the same CA.
  static std::unique_ptr<TestCa> ca = make();
  return *ca;
}

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
  if (const char* v = std::getenv(name_.c_str())) {
    had_ = true;
    // Copied because setenv may invalidate the pointer from getenv. A variable that was set but
    // empty still counts as present and is restored as empty, not unset.
    old_ = v;
  }
  ::setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (had_) ::setenv(name_.c_str(), old_.c_str(), 1);
  else ::unsetenv(name_.c_str());
}

}  // namespace qz_core::testkit
