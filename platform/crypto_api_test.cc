#include "platform/crypto_api.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_util.h"
#include "tests/peers/lane_crypto.h"
#include "tests/support/temp_dir.h"

namespace platform {
namespace {

using testing_support::TempDir;

class CryptoApiTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearCryptFaultsForTesting(); }
  std::string Folder() const { return dir_.File("Box"); }
  std::string KeyFile() const { return Folder() + "/exchange.pem"; }
  uint32_t Open(std::unique_ptr<CryptContext>* ctx) {
    return CryptContext::Acquire(dir_.path(), "Box", CryptContext::Mode::kOpen, ctx);
  }

  TempDir dir_;
};

TEST_F(CryptoApiTest, ContainerLifecycle) {
  std::unique_ptr<CryptContext> ctx;
  EXPECT_EQ(Open(&ctx), kNteBadKeyset);
  EXPECT_EQ(CryptContext::Acquire(dir_.path(), "Box", CryptContext::Mode::kDeleteKeyset, nullptr),
            kNteBadKeyset);
  ASSERT_EQ(CryptContext::Acquire(dir_.path(), "Box", CryptContext::Mode::kNewKeyset, &ctx),
            kCryptOk);
  EXPECT_EQ(CryptContext::Acquire(dir_.path(), "Box", CryptContext::Mode::kNewKeyset, &ctx),
            kNteExists);
  ASSERT_EQ(Open(&ctx), kCryptOk);
  std::unique_ptr<CryptExchangeKey> key;
  EXPECT_EQ(ctx->GetUserKey(&key), kNteNoKey);
  ASSERT_EQ(ctx->GenKey(1024, &key), kCryptOk);
  std::vector<uint8_t> first, second;
  ASSERT_EQ(key->ExportPublicKeyBlob(&first), kCryptOk);
  EXPECT_TRUE(CheckPrivateFile(KeyFile()).ok);
  ASSERT_EQ(ctx->GetUserKey(&key), kCryptOk);
  ASSERT_EQ(key->ExportPublicKeyBlob(&second), kCryptOk);
  EXPECT_EQ(first, second);

  ASSERT_EQ(CryptContext::Acquire(dir_.path(), "Box", CryptContext::Mode::kDeleteKeyset, nullptr),
            kCryptOk);
  EXPECT_EQ(Open(&ctx), kNteBadKeyset);
  for (const char* name : {"", ".", "..", "a/b"})
    EXPECT_EQ(CryptContext::Acquire(dir_.path(), name, CryptContext::Mode::kOpen, &ctx),
              kNteBadKeysetParam)
        << name;
}

TEST_F(CryptoApiTest, UnsafeOrCorruptKeyFilesAreRefused) {
  std::unique_ptr<CryptContext> ctx;
  ASSERT_EQ(CryptContext::Acquire(dir_.path(), "Box", CryptContext::Mode::kNewKeyset, &ctx),
            kCryptOk);
  std::unique_ptr<CryptExchangeKey> key;
  ASSERT_EQ(ctx->GenKey(1024, &key), kCryptOk);

  ASSERT_EQ(::chmod(KeyFile().c_str(), 0644), 0);
  EXPECT_EQ(ctx->GetUserKey(&key), kNteBadKeyState);
  ASSERT_EQ(::chmod(KeyFile().c_str(), 0600), 0);

  // A link in the key file's place is not followed.
  ASSERT_EQ(::rename(KeyFile().c_str(), dir_.File("real.pem").c_str()), 0);
  ASSERT_EQ(::symlink(dir_.File("real.pem").c_str(), KeyFile().c_str()), 0);
  EXPECT_EQ(ctx->GetUserKey(&key), kNteBadKeyState);
  ASSERT_EQ(::unlink(KeyFile().c_str()), 0);

  // A corrupt file stays as it is: no silent new pair.
  testing_support::WriteTestFile(KeyFile(), "-----BEGIN PRIVATE KEY-----\nAAAA\n", 0600);
  EXPECT_EQ(ctx->GetUserKey(&key), kNteBadKey);
  std::string contents;
  ASSERT_TRUE(ReadWholeFile(KeyFile(), &contents).ok);
  EXPECT_EQ(contents, "-----BEGIN PRIVATE KEY-----\nAAAA\n");

  // A container folder others can enter is in a bad state.
  ASSERT_EQ(::chmod(Folder().c_str(), 0750), 0);
  EXPECT_EQ(Open(&ctx), kNteBadKeyState);
}

// A key file sealed with a pass phrase is a damaged one: the start must fail
// at once, never stop to ask a terminal or read standard input for a phrase.
TEST_F(CryptoApiTest, SealedKeyFileIsRefusedWithoutAskingForAPhrase) {
  std::unique_ptr<CryptContext> ctx;
  ASSERT_EQ(CryptContext::Acquire(dir_.path(), "Box", CryptContext::Mode::kNewKeyset, &ctx),
            kCryptOk);
  EVP_PKEY* pkey = EVP_RSA_gen(1024);
  ASSERT_NE(pkey, nullptr);
  BIO* bio = BIO_new(BIO_s_mem());
  ASSERT_EQ(PEM_write_bio_PKCS8PrivateKey(bio, pkey, EVP_aes_128_cbc(), "pw", 2, nullptr, nullptr),
            1);
  char* pem = nullptr;
  const long pem_len = BIO_get_mem_data(bio, &pem);
  testing_support::WriteTestFile(KeyFile(), std::string(pem, static_cast<size_t>(pem_len)), 0600);
  BIO_free(bio);
  EVP_PKEY_free(pkey);

  // Standard input offers the phrase; it must stay unread.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  ASSERT_EQ(::write(pipe_fds[1], "pw\n", 3), 3);
  ::close(pipe_fds[1]);
  const int saved_stdin = ::dup(0);
  ASSERT_GE(saved_stdin, 0);
  ASSERT_EQ(::dup2(pipe_fds[0], 0), 0);
  std::unique_ptr<CryptExchangeKey> key;
  const uint32_t code = ctx->GetUserKey(&key);
  ::dup2(saved_stdin, 0);
  ::close(saved_stdin);
  char left[4] = {};
  const ssize_t unread = ::read(pipe_fds[0], left, sizeof left);
  ::close(pipe_fds[0]);
  EXPECT_EQ(code, kNteBadKey);
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(unread, 3);
}

// A failed file step says which file and what is wrong (a read-only or full
// disk at the first start, for the log); other failures leave it empty.
TEST_F(CryptoApiTest, FileFailuresNameTheFileAndTheReason) {
  const std::string not_a_folder = dir_.File("plain");
  testing_support::WriteTestFile(not_a_folder, "x");
  const std::string under_it = not_a_folder + "/Box";
  std::unique_ptr<CryptContext> ctx;
  std::string problem = "stale";
  using Mode = CryptContext::Mode;
  struct Case {
    Mode mode;
    const char* step;
  } cases[] = {{Mode::kOpen, "open"}, {Mode::kNewKeyset, "create"}, {Mode::kDeleteKeyset, "open"}};
  for (const Case& c : cases) {
    EXPECT_EQ(CryptContext::Acquire(not_a_folder, "Box", c.mode, &ctx, &problem),
              CryptErrnoCode(ENOTDIR));
    EXPECT_EQ(problem, std::string("Key container: cannot ") + c.step + " " + under_it +
                           ": Not a directory");
  }
  EXPECT_EQ(Open(&ctx), kNteBadKeyset);
  ASSERT_EQ(CryptContext::Acquire(dir_.path(), "Box", Mode::kNewKeyset, &ctx, &problem), kCryptOk);
  EXPECT_EQ(problem, "");
  std::unique_ptr<CryptExchangeKey> key;
  EXPECT_EQ(ctx->GetUserKey(&key, &problem), kNteNoKey);
  EXPECT_EQ(problem, "");

  // The folder gone under the context: the key file cannot be written.
  ASSERT_EQ(::rmdir(Folder().c_str()), 0);
  EXPECT_EQ(ctx->GenKey(1024, &key, &problem), CryptErrnoCode(ENOENT));
  EXPECT_EQ(problem, "Key container: cannot create " + Folder() +
                         "/exchange.pem.new: No such file or directory");
  // A file in the folder's place: the key file cannot be read.
  testing_support::WriteTestFile(Folder(), "x");
  EXPECT_EQ(ctx->GetUserKey(&key, &problem), CryptErrnoCode(ENOTDIR));
  EXPECT_EQ(problem, "Key container: cannot read " + KeyFile() + ": Not a directory");
}

TEST_F(CryptoApiTest, FaultsHitOnlyTheirCallAndCount) {
  SetCryptFaultForTesting(CryptCall::kAcquireNew, 0x1234, 2);
  std::unique_ptr<CryptContext> ctx;
  EXPECT_EQ(CryptContext::Acquire(dir_.path(), "Box", CryptContext::Mode::kNewKeyset, &ctx),
            0x1234u);
  EXPECT_EQ(Open(&ctx), kNteBadKeyset);
  EXPECT_EQ(CryptContext::Acquire(dir_.path(), "Box", CryptContext::Mode::kNewKeyset, &ctx),
            0x1234u);
  EXPECT_EQ(CryptContext::Acquire(dir_.path(), "Box", CryptContext::Mode::kNewKeyset, &ctx),
            kCryptOk);
}

TEST_F(CryptoApiTest, SimpleBlobImportChecksTheLayout) {
  std::unique_ptr<CryptContext> ctx;
  ASSERT_EQ(CryptContext::Acquire(dir_.path(), "Box", CryptContext::Mode::kNewKeyset, &ctx),
            kCryptOk);
  std::unique_ptr<CryptExchangeKey> key;
  ASSERT_EQ(ctx->GenKey(1024, &key), kCryptOk);
  std::vector<uint8_t> pub;
  ASSERT_EQ(key->ExportPublicKeyBlob(&pub), kCryptOk);
  lane_peer::LaneCrypto lane;
  ASSERT_TRUE(lane.SetServerPublicKeyText(lane_peer::LaneCrypto::ToHex(pub.data(), pub.size())));
  ASSERT_TRUE(lane.SetSessionKey({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));

  std::unique_ptr<Rc4Key> rc4;
  ASSERT_EQ(key->ImportSimpleBlob(lane.blob().data(), lane.blob().size(), &rc4), kCryptOk);
  std::string data(20, '\0');
  rc4->Crypt(reinterpret_cast<uint8_t*>(data.data()), data.size());
  EXPECT_EQ(data, lane_peer::LaneCrypto::Rc4(lane.session_key(), std::string(20, '\0')));

  std::vector<uint8_t> blob = lane.blob();
  std::vector<uint8_t> bad_version = blob;
  bad_version[1] = 3;
  std::vector<uint8_t> bad_wrap = blob;
  bad_wrap[9] = 0x66;
  std::vector<uint8_t> too_big = blob;  // ciphertext above the modulus
  std::fill(too_big.begin() + 12, too_big.end(), 0xFF);
  struct Case {
    const char* name;
    std::vector<uint8_t> blob;
    uint32_t code;
  } cases[] = {{"empty", {}, kNteBadLen},
               {"one byte long",
                [&] {
                  auto b = blob;
                  b.push_back(0);
                  return b;
                }(),
                kNteBadLen},
               {"version", bad_version, kNteBadType},
               {"3DES session key", lane.BuildBlob(lane.session_key(), 0x6603), kNteBadAlgid},
               {"wrapping algorithm", bad_wrap, kNteBadAlgid},
               {"above the modulus", too_big, kNteBadData}};
  for (const Case& c : cases) {
    EXPECT_EQ(key->ImportSimpleBlob(c.blob.data(), c.blob.size(), &rc4), c.code) << c.name;
    EXPECT_EQ(rc4, nullptr) << c.name;
  }
  // A refused blob leaves nothing behind that would spoil the next unwrap.
  ASSERT_EQ(key->ImportSimpleBlob(blob.data(), blob.size(), &rc4), kCryptOk);
  std::string again(20, '\0');
  rc4->Crypt(reinterpret_cast<uint8_t*>(again.data()), again.size());
  EXPECT_EQ(again, data);
}

// Hand-built RSA blocks, encrypted raw with the public key: only a well-formed
// PKCS#1 v1.5 type 2 block around exactly 16 key bytes gives the lane's key;
// every other block gives a key of its own, the same one each time, and never
// an error that would tell the sender what was wrong.
TEST_F(CryptoApiTest, MalformedPaddingsYieldAKeyOfTheirOwn) {
  std::unique_ptr<CryptContext> ctx;
  ASSERT_EQ(CryptContext::Acquire(dir_.path(), "Box", CryptContext::Mode::kNewKeyset, &ctx),
            kCryptOk);
  std::unique_ptr<CryptExchangeKey> key;
  ASSERT_EQ(ctx->GenKey(1024, &key), kCryptOk);
  const size_t k = 128;
  const std::vector<uint8_t> session = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};

  // 00 02, nonzero filler, 00, then `message`.
  auto block = [&](const std::vector<uint8_t>& message) {
    std::vector<uint8_t> em(k, 0x5A);
    em[0] = 0x00;
    em[1] = 0x02;
    em[k - message.size() - 1] = 0x00;
    std::copy(message.begin(), message.end(), em.end() - static_cast<long>(message.size()));
    return em;
  };
  auto wrap = [&](const std::vector<uint8_t>& em) {
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new(key->pkey_for_testing(), nullptr);
    std::vector<uint8_t> cipher(k);
    size_t len = k;
    EXPECT_TRUE(pctx != nullptr && EVP_PKEY_encrypt_init(pctx) == 1 &&
                EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_NO_PADDING) == 1 &&
                EVP_PKEY_encrypt(pctx, cipher.data(), &len, em.data(), em.size()) == 1);
    EVP_PKEY_CTX_free(pctx);
    // SIMPLEBLOB of an RC4 key wrapped with RSA key exchange, least significant first.
    std::vector<uint8_t> blob(12 + k);
    const uint8_t header[12] = {0x01, 0x02, 0x00, 0x00, 0x01, 0x68,
                                0x00, 0x00, 0x00, 0xA4, 0x00, 0x00};
    std::copy(header, header + 12, blob.begin());
    for (size_t i = 0; i < k; ++i) blob[12 + i] = cipher[k - 1 - i];
    return blob;
  };
  auto stream_of = [&](const std::vector<uint8_t>& blob) {
    std::unique_ptr<Rc4Key> rc4;
    EXPECT_EQ(key->ImportSimpleBlob(blob.data(), blob.size(), &rc4), kCryptOk);
    std::string data(16, '\0');
    if (rc4 != nullptr) rc4->Crypt(reinterpret_cast<uint8_t*>(data.data()), data.size());
    return data;
  };
  const std::string lane_stream = lane_peer::LaneCrypto::Rc4(session, std::string(16, '\0'));
  EXPECT_EQ(stream_of(wrap(block(session))), lane_stream);

  std::vector<uint8_t> long_message = session;
  long_message.push_back(0x77);
  std::vector<uint8_t> short_message(session.begin(), session.end() - 1);
  struct Case {
    const char* name;
    std::vector<uint8_t> em;
  } cases[] = {{"first byte not zero",
                [&] {
                  auto e = block(session);
                  e[0] = 0x01;
                  return e;
                }()},
               {"block type 1",
                [&] {
                  auto e = block(session);
                  e[1] = 0x01;
                  return e;
                }()},
               {"no zero after the filler",
                [&] {
                  auto e = block(session);
                  e[k - 17] = 0x5A;
                  return e;
                }()},
               {"filler of 7 bytes",
                [&] {
                  auto e = block(session);
                  e[9] = 0x00;
                  return e;
                }()},
               {"a zero inside the filler",
                [&] {
                  auto e = block(session);
                  e[40] = 0x00;
                  return e;
                }()},
               {"17 key bytes", block(long_message)},
               {"15 key bytes", block(short_message)}};
  for (const Case& c : cases) {
    const std::vector<uint8_t> blob = wrap(c.em);
    const std::string first = stream_of(blob);
    EXPECT_NE(first, lane_stream) << c.name;
    EXPECT_EQ(stream_of(blob), first) << c.name;
  }
}

}  // namespace
}  // namespace platform
