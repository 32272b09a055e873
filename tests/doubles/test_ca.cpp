/*
 * Builds a throwaway certificate authority and one server certificate it signs, each with a fresh
 * P-256 key, and returns all three as PEM text. create finishes and signs the self-signed CA
 * first, because the leaf takes its issuer name, authority key identifier and signature from it.
 * The helpers in the unnamed namespace hold OpenSSL handles in unique_ptr with Deleter and turn a
 * failed step into a runtime_error through check. shared builds one set lazily and returns the
 * same object on every call.
 */
#include "test_ca.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <functional>
#include <memory>
#include <stdexcept>

namespace corvane::doubles {
namespace {

// One deleter with an overload per OpenSSL handle type, so keys, certificates, BIOs and extensions
// are released by their own *_free call when they leave scope, including when check throws part
// way through.
struct Deleter {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter>;
using Cert = std::unique_ptr<X509, Deleter>;

// Prefixes the step name with "test certificates: " so a failed OpenSSL call stops the test with a
// readable error instead of leaving a null handle to be used later.
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificates: ") + what);
}

Key new_key() {
  Key key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation");
  return key;
}

// The context names both issuer and subject because values such as "hash" and "keyid:always" are
// computed from the subject's key and the issuer's key identifier. The extension is appended at
// the end (-1), and the local handle is freed on return.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, Deleter> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
  check(ext != nullptr, "extension");
  check(X509_add_ext(cert, ext.get(), -1) == 1, "add extension");
}

// Version field 2 encodes X.509 v3, which extensions need. Validity runs from one hour before now
// to one hour after. Issuer name and signature are left to the caller.
Cert new_certificate(EVP_PKEY* key, const std::string& common_name, long serial) {
  Cert cert(X509_new());
  check(cert != nullptr, "certificate");
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name.c_str()),
                             -1, -1, 0);
  return cert;
}

// Runs the given PEM writer into a memory BIO and copies the buffered bytes out by their reported
// length. A writer result other than 1 counts as failure.
std::string pem_of(const std::function<int(BIO*)>& write) {
  std::unique_ptr<BIO, Deleter> bio(BIO_new(BIO_s_mem()));
  check(bio != nullptr && write(bio.get()) == 1, "PEM");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

TestCertificates TestCertificates::create(const std::vector<std::string>& ip_addresses,
                                          const std::vector<std::string>& dns_names) {
  const Key ca_key = new_key();
  const Cert ca = new_certificate(ca_key.get(), "Corvane Test CA", 1);
  // Self-signed: issuer equals subject, and the signature below uses the CA's own key.
  X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
  add_extension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  // The CA's subject key identifier has to exist before the leaf's "keyid:always" authority key
  // identifier is built from it.
  add_extension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  check(X509_sign(ca.get(), ca_key.get(), EVP_sha256()) > 0, "sign CA");

  const Key server_key = new_key();
  const Cert server = new_certificate(server_key.get(), "Corvane loopback double", 2);
  X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get()));
  std::string names;
  for (const auto& ip : ip_addresses) {
    names += names.empty() ? "IP:" : ",IP:";
    names += ip;
  }
  for (const auto& dns : dns_names) {
    names += names.empty() ? "DNS:" : ",DNS:";
    names += dns;
  }
  add_extension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
  add_extension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  add_extension(server.get(), ca.get(), NID_subject_alt_name, names);
  add_extension(server.get(), ca.get(), NID_subject_key_identifier, "hash");
  add_extension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
  // Signed with the CA's key, not the server's, so a client trusting only ca_pem accepts the
  // server certificate.
  check(X509_sign(server.get(), ca_key.get(), EVP_sha256()) > 0, "sign server");

  TestCertificates out;
  out.ca_pem = pem_of([&](BIO* b) { return PEM_write_bio_X509(b, ca.get()); });
  out.server_certificate_pem = pem_of([&](BIO* b) { return PEM_write_bio_X509(b, server.get()); });
  out.server_key_pem = pem_of(
      [&](BIO* b) { return PEM_write_bio_PrivateKey(b, server_key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
  return out;
}

const TestCertificates& TestCertificates::shared() {
  // A function-local static, built on the first call and reused afterwards. The wildcard name also
  // covers project hosts under that test domain.
  static const TestCertificates certificates = create({"127.0.0.1"}, {"localhost", "*.supabase.test"});
  return certificates;
}

}  // namespace corvane::doubles
