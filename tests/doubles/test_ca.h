// A certificate authority made at test time, and a server certificate it
// signed for 127.0.0.1 and localhost. Clients under test trust ca_pem (and
// nothing else); the loopback doubles serve with the server certificate.
#pragma once

#include <string>
#include <vector>

namespace corvane::doubles {

struct TestCertificates {
  std::string ca_pem;
  std::string server_certificate_pem;
  std::string server_key_pem;

  // A new authority and a server certificate valid for an hour either side of
  // now, for the given IP addresses and host names. P-256 keys, SHA-256.
  static TestCertificates create(const std::vector<std::string>& ip_addresses = {"127.0.0.1"},
                                 const std::vector<std::string>& dns_names = {"localhost"});
  // One set for the whole test process, made on first use; also valid for
  // the cloud project addresses of the tests ("<ref>.supabase.test").
  static const TestCertificates& shared();
};

}  // namespace corvane::doubles
