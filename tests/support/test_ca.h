// A certificate authority made inside a test with OpenSSL's C API, and leaf
// certificates for TLS peers: a chosen name, expired, self-signed, issued by
// an untrusted root, or for the wrong purpose. Everything is written as PEM
// files into a folder the test owns; nothing is fixed in the source tree.
//
//   TestCa ca(dir.path());
//   TestCertFiles good = ca.IssueLeaf("good", {});              // "localhost"
//   TestCertFiles old = ca.IssueLeaf("old", {.expired = true});
//   // client trusts ca.ca_file(); the peer serves good.cert / good.key
//
// Not thread-safe; make the certificates before the peers start.
#ifndef KVT_TESTS_SUPPORT_TEST_CA_H_
#define KVT_TESTS_SUPPORT_TEST_CA_H_

#include <string>

typedef struct evp_pkey_st EVP_PKEY;
typedef struct x509_st X509;

namespace testing_support {

struct TestCertFiles {
  std::string cert;  // PEM certificate
  std::string key;   // PEM private key, not encrypted
};

struct LeafOptions {
  // Common name and subject alternative name (an IP address gives an IP name).
  std::string name = "localhost";
  // Valid from two days ago to yesterday.
  bool expired = false;
  // When not 0: valid from yesterday until this many seconds from now.
  long valid_for_seconds = 0;
  // Signed with its own key, issuer = subject.
  bool self_signed = false;
  // Issued by a second root that no client trusts.
  bool untrusted_root = false;
  // Extended key usage client authentication only.
  bool wrong_purpose = false;
};

class TestCa {
 public:
  // Makes the root and writes it to <dir>/test-ca.pem.
  explicit TestCa(const std::string& dir);
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  // The root certificate's PEM file: what a client trusts.
  const std::string& ca_file() const { return ca_file_; }

  // Makes a key and a certificate and writes <dir>/<stem>.crt and .key.
  TestCertFiles IssueLeaf(const std::string& stem, const LeafOptions& options);

 private:
  std::string dir_;
  std::string ca_file_;
  EVP_PKEY* ca_key_ = nullptr;
  X509* ca_cert_ = nullptr;
  EVP_PKEY* other_key_ = nullptr;
  X509* other_cert_ = nullptr;
};

}  // namespace testing_support

#endif  // KVT_TESTS_SUPPORT_TEST_CA_H_
