/*
 * Issues throwaway P-256 certificates for TLS tests. The constructor makes two self-signed roots
 * but writes only the first to disk, so a client that loads that file cannot chain a leaf issued
 * by the second. IssueLeaf picks issuer and dates from its options, then builds, extends, signs
 * and writes the leaf. Failures caught by Check surface as std::runtime_error.
 */
#include "tests/support/test_ca.h"

#include <arpa/inet.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <stdexcept>

namespace testing_support {

namespace {

constexpr long kDay = 24 * 60 * 60;

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test CA: ") + what);
}

EVP_PKEY* NewKey() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  Check(key != nullptr, "key generation");
  return key;
}

// Builds the extension from OpenSSL's configuration text syntax. The context names issuer and
// subject because some values are computed from them: "hash" derives the key identifier from the
// subject's public key, so the key must already be set.
void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  Check(ext != nullptr, "extension");
  // The certificate stores its own copy, so ext is still ours to free; -1 appends it at the end.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

void SetName(X509_NAME* name, const std::string& common_name) {
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("KVT Test"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                             0);
}

// A certificate for `key` named `subject`, signed by issuer_key (the issuer's
// certificate gives the issuer name; null means self-issued).
X509* MakeCert(EVP_PKEY* key, const std::string& subject, X509* issuer, EVP_PKEY* issuer_key,
               long not_before, long not_after) {
  X509* cert = X509_new();
  Check(cert != nullptr, "certificate");
  // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert, 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof(serial));
  // With the top bit clear, the number fits DER's signed integer in 16 bytes without an extra
  // leading zero byte.
  serial[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(serial, sizeof(serial), nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
  BN_free(bn);
  // Both limits are offsets in seconds from now, so a negative one lies in the past.
  X509_gmtime_adj(X509_getm_notBefore(cert), not_before);
  X509_gmtime_adj(X509_getm_notAfter(cert), not_after);
  X509_set_pubkey(cert, key);
  SetName(X509_get_subject_name(cert), subject);
  // The subject must be set by now, because a self-issued certificate copies it as its issuer.
  X509_set_issuer_name(
      cert, issuer != nullptr ? X509_get_subject_name(issuer) : X509_get_subject_name(cert));
  return cert;
}

void Sign(X509* cert, EVP_PKEY* key) { Check(X509_sign(cert, key, EVP_sha256()) > 0, "signing"); }

X509* MakeRoot(EVP_PKEY* key, const std::string& name) {
  X509* cert = MakeCert(key, name, nullptr, key, -kDay, 30 * kDay);
  AddExtension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  AddExtension(cert, cert, NID_subject_key_identifier, "hash");
  // Signing comes last: the signature covers the extensions, and one added later would invalidate
  // it.
  Sign(cert, key);
  return cert;
}

void WriteCert(const std::string& path, X509* cert) {
  FILE* f = std::fopen(path.c_str(), "w");
  Check(f != nullptr, "certificate file");
  PEM_write_X509(f, cert);
  std::fclose(f);
}

void WriteKey(const std::string& path, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "w");
  Check(f != nullptr, "key file");
  PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
}

bool IsIp(const std::string& name) {
  unsigned char buf[16];
  return inet_pton(AF_INET, name.c_str(), buf) == 1 || inet_pton(AF_INET6, name.c_str(), buf) == 1;
}

}  // namespace

TestCa::TestCa(const std::string& dir) : dir_(dir), ca_file_(dir + "/test-ca.pem") {
  ca_key_ = NewKey();
  ca_cert_ = MakeRoot(ca_key_, "KVT Test Root");
  other_key_ = NewKey();
  other_cert_ = MakeRoot(other_key_, "KVT Untrusted Root");
  WriteCert(ca_file_, ca_cert_);
}

TestCa::~TestCa() {
  X509_free(ca_cert_);
  EVP_PKEY_free(ca_key_);
  X509_free(other_cert_);
  EVP_PKEY_free(other_key_);
}

TestCertFiles TestCa::IssueLeaf(const std::string& stem, const LeafOptions& options) {
  EVP_PKEY* key = NewKey();
  X509* issuer = options.untrusted_root ? other_cert_ : ca_cert_;
  EVP_PKEY* issuer_key = options.untrusted_root ? other_key_ : ca_key_;
  // Checked after untrusted_root, so self_signed wins when both are set.
  if (options.self_signed) {
    issuer = nullptr;
    issuer_key = key;
  }
  long not_before = options.expired ? -2 * kDay : -kDay;
  long not_after = options.expired ? -kDay : 30 * kDay;
  // Replaces the end date only. Combined with expired, the start stays two days back but the
  // certificate is still valid for that many seconds.
  if (options.valid_for_seconds != 0) not_after = options.valid_for_seconds;
  X509* cert = MakeCert(key, options.name, issuer, issuer_key, not_before, not_after);
  // A self-signed leaf is its own issuer in the extension context too.
  X509* ext_issuer = issuer != nullptr ? issuer : cert;
  AddExtension(cert, ext_issuer, NID_basic_constraints, "critical,CA:FALSE");
  AddExtension(cert, ext_issuer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
  AddExtension(cert, ext_issuer, NID_ext_key_usage,
               options.wrong_purpose ? "clientAuth" : "serverAuth");
  // An address needs an IP entry, since TLS clients do not match addresses against DNS names.
  std::string san = (IsIp(options.name) ? "IP:" : "DNS:") + options.name;
  AddExtension(cert, ext_issuer, NID_subject_alt_name, san.c_str());
  Sign(cert, issuer_key);

  TestCertFiles files{dir_ + "/" + stem + ".crt", dir_ + "/" + stem + ".key"};
  WriteCert(files.cert, cert);
  WriteKey(files.key, key);
  // From here on the leaf exists only as its two files.
  X509_free(cert);
  EVP_PKEY_free(key);
  return files;
}

}  // namespace testing_support
