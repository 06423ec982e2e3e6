/*
 * Exercises the TLS client engine against a real OpenSSL server running on a thread of the same
 * process. Each server takes a single connection on a loopback port and either echoes messages or
 * closes early. The fixture shares one temporary directory, test certificate authority and
 * credential provider across the suite, while servers and engines are made afresh for each
 * connection. The tests cover a normal exchange, an oversized message, certificate faults and a
 * server that leaves during the handshake.
 */
#include "net/tls_engine.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "net/sspi_provider.h"
#include "platform/event.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"

namespace kvt {
namespace {

using testing_support::LeafOptions;
using testing_support::TestCertFiles;

// Texts of our own, so a failure shows that the engine takes the caller's.
const TlsTexts kTestTexts = {
    {4001, "first call %d"},    {4002, "first send %d"},  {4003, "handshake read %d"},
    {4004, "server went away"}, {4005, "later send %d"},  {4006, "step %d"},
    {4007, "sizes %d"},         {4008, "no memory"},      {4009, "record read %d"},
    {4010, "record cut"},       {4011, "record timeout"}, {TlsText::kKeepCode, "end of session"},
    {4013, "renegotiate"},      {4014, "decrypt %x"}};

enum class Serve {
  kEcho,         // answer each message with "echo:" + it; "bye" gets a close notification
  kCloseAtOnce,  // read the client's first flight and close without answering
};

// One connection served by OpenSSL's own server side on a loopback port.
class OpenSslServer {
 public:
  // The port is left at 0, so the system picks a free one and getsockname reads it back. The
  // socket is already listening when the constructor returns, so a client can connect even before
  // the thread reaches accept.
  OpenSslServer(const TestCertFiles& files, Serve serve) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    EXPECT_EQ(SSL_CTX_use_certificate_file(ctx_, files.cert.c_str(), SSL_FILETYPE_PEM), 1);
    EXPECT_EQ(SSL_CTX_use_PrivateKey_file(ctx_, files.key.c_str(), SSL_FILETYPE_PEM), 1);
    listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(listen(listen_fd_, 1), 0);
    socklen_t length = sizeof(address);
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, because ServeOne uses the context and the listening socket from its first
    // steps.
    thread_ = std::thread([this, serve] { ServeOne(serve); });
  }
  ~OpenSslServer() {
    // The thread must end before its socket and context are released. It waits in accept until a
    // client comes, so a test that makes a server also has to connect to it.
    if (thread_.joinable()) thread_.join();
    close(listen_fd_);
    SSL_CTX_free(ctx_);
  }
  int port() const { return port_; }
  // The messages read, each followed by ';'. Waits for the connection to end.
  const std::string& received() {
    if (thread_.joinable()) thread_.join();
    return received_;
  }

 private:
  void ServeOne(Serve serve) {
    int fd = accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) return;
    if (serve == Serve::kEcho) {
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, fd);
      if (SSL_accept(ssl) == 1) {
        char buffer[256];
        int n;
        while ((n = SSL_read(ssl, buffer, sizeof(buffer))) > 0) {
          std::string message(buffer, n);
          received_ += message + ";";
          if (message == "bye") {
            // A single call sends the close notification and does not wait for the client's
            // answer.
            SSL_shutdown(ssl);
            break;
          }
          std::string answer = "echo:" + message;
          SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
        }
      }
      // SSL_set_fd leaves the descriptor with the caller, so freeing the SSL object does not close
      // it; the close below does.
      SSL_free(ssl);
    } else {
      // Closing with unread bytes can reset the connection, and the client would then see a socket
      // error where this mode wants a plain end of stream.
      char hello[4096];
      (void)recv(fd, hello, sizeof(hello), 0);
    }
    close(fd);
  }

  SSL_CTX* ctx_ = nullptr;
  int listen_fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::string received_;
};

// Receives until `size` bytes came or a receive gives something other than a
// record (session tickets arrive as records without application bytes).
int ReceiveAtLeast(CTlsClientEngine& engine, size_t size, std::string* text) {
  int result = kTlsRecvOk;
  // Each round has its own 3000 ms. Asking for more bytes than the server will send makes the loop
  // run on until a result other than kTlsRecvOk ends it.
  while (result == kTlsRecvOk && text->size() < size) {
    int count = 0;
    result = engine.ReceiveAndDecrypt(&count, text, 3000);
  }
  return result;
}

class TlsEngineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The server may write its session tickets after a client that refused it has gone.
    signal(SIGPIPE, SIG_IGN);
    // The order matters: the authority writes into the directory, and the provider needs the
    // authority's file before StartSspi.
    dir_ = new testing_support::TempDir;
    ca_ = new testing_support::TestCa(dir_->path());
    provider_ = new CSspiProvider;
    provider_->SetCaFile(ca_->ca_file());
    ASSERT_TRUE(provider_->StartSspi());
  }
  static void TearDownTestSuite() {
    // Torn down in the reverse order of creation.
    delete provider_;
    delete ca_;
    delete dir_;
  }

  // The engine's constructor requires a cancel event; no test here sets it.
  platform::Event cancel_{platform::Event::Mode::kManual};
  static testing_support::TempDir* dir_;
  static testing_support::TestCa* ca_;
  static CSspiProvider* provider_;
};

testing_support::TempDir* TlsEngineTest::dir_ = nullptr;
testing_support::TestCa* TlsEngineTest::ca_ = nullptr;
CSspiProvider* TlsEngineTest::provider_ = nullptr;

TEST_F(TlsEngineTest, HandshakeThenOneRecordEachWayThenEndOfSession) {
  OpenSslServer server(ca_->IssueLeaf("echo", {}), Serve::kEcho);
  CTlsClientEngine engine(provider_->GetCredential(), kTestTexts, cancel_);
  ASSERT_TRUE(engine.Connect("localhost", server.port(), 3000)) << engine.GetSocketErrorText();
  EXPECT_TRUE(engine.IsSecure());
  EXPECT_EQ(engine.GetHostName(), "localhost");
  EXPECT_GT(engine.GetStreamSizes().maximum_message, 0u);

  ASSERT_TRUE(engine.EncryptSend("ping", 4));
  std::string text;
  // "echo:" and "ping" make 5 + 4 = 9 bytes.
  EXPECT_EQ(ReceiveAtLeast(engine, 9, &text), kTlsRecvOk);
  EXPECT_EQ(text, "echo:ping");
  ASSERT_TRUE(engine.EncryptSend("bye", 3));
  // One byte more than the 9 already in text, so the helper keeps receiving until the close
  // notification arrives.
  EXPECT_EQ(ReceiveAtLeast(engine, 10, &text), kTlsRecvClosed);
  EXPECT_EQ(engine.GetSocketErrorText(), "end of session");
  EXPECT_EQ(text, "echo:ping");
  engine.Disconnect();
  EXPECT_EQ(server.received(), "ping;bye;");
}

TEST_F(TlsEngineTest, MessageLargerThanOneRecordIsRefusedUnsent) {
  OpenSslServer server(ca_->IssueLeaf("large", {}), Serve::kEcho);
  // Declared after the server and therefore destroyed first. That closes the connection, which
  // ends the server's read loop and lets its destructor join the thread.
  CTlsClientEngine engine(provider_->GetCredential(), kTestTexts, cancel_);
  ASSERT_TRUE(engine.Connect("localhost", server.port(), 3000)) << engine.GetSocketErrorText();
  // 16384 + 1 = 16385 bytes, the smallest size that is refused.
  std::string large(kTlsMaxMessage + 1, 'x');
  EXPECT_FALSE(engine.EncryptSend(large.data(), large.size()));
  EXPECT_EQ(engine.GetSocketErrorCode(), kTlsMessageTooLarge);
  // The session must survive the refusal: the next message is echoed as the first thing the server
  // has read.
  ASSERT_TRUE(engine.EncryptSend("after", 5));
  std::string text;
  EXPECT_EQ(ReceiveAtLeast(engine, 10, &text), kTlsRecvOk);
  EXPECT_EQ(text, "echo:after");
}

// Each certificate fault ends the connect with the policy code and the error
// number (as a signed decimal) and name the operator sees.
TEST_F(TlsEngineTest, CertificateFaultsMapToTheirErrorNumbers) {
  struct Case {
    const char* stem;
    LeafOptions options;
    const char* host;
    const char* text;
  };
  // The numbers are the certificate codes read as signed 32-bit values: 0x800B010F is 2148204815,
  // and minus 4294967296 that gives -2146762481. The self-signed and the unknown-root case share
  // one number. The last case connects by address, so it takes the IP branch of the handshake
  // setup.
  const Case cases[] = {
      {"expired",
       {.expired = true},
       "localhost",
       "VerifyCertificateChain Failed (F) - Error = -2146762495 more: SSL Certificate is Expired."},
      {"self",
       {.self_signed = true},
       "localhost",
       "VerifyCertificateChain Failed (F) - Error = -2146762487 more: SSL Certificate - Untrusted "
       "Root"},
      {"stranger",
       {.untrusted_root = true},
       "localhost",
       "VerifyCertificateChain Failed (F) - Error = -2146762487 more: SSL Certificate - Untrusted "
       "Root"},
      {"purpose",
       {.wrong_purpose = true},
       "localhost",
       "VerifyCertificateChain Failed (F) - Error = -2146762490 more: CERT_E_PURPOSE"},
      {"other",
       {.name = "other.example"},
       "localhost",
       "VerifyCertificateChain Failed (F) - Error = -2146762481 more: SSL Certificate Common Name "
       "Does Not Match."},
      {"byname",
       {},
       "127.0.0.1",
       "VerifyCertificateChain Failed (F) - Error = -2146762481 more: SSL Certificate Common Name "
       "Does Not Match."}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stem);
    OpenSslServer server(ca_->IssueLeaf(c.stem, c.options), Serve::kEcho);
    CTlsClientEngine engine(provider_->GetCredential(), kTestTexts, cancel_);
    EXPECT_FALSE(engine.Connect(c.host, server.port(), 3000));
    EXPECT_EQ(engine.GetSocketErrorCode(), kTlsPolicyError);
    EXPECT_EQ(engine.GetSocketErrorText(), c.text);
    // A refused certificate must leave nothing usable behind: neither the secure flag nor the
    // socket.
    EXPECT_FALSE(engine.IsSecure());
    EXPECT_FALSE(engine.IsConnected());
  }
}

TEST_F(TlsEngineTest, ServerThatClosesBeforeTheHandshakeGivesTheCallersText) {
  OpenSslServer server(ca_->IssueLeaf("closer", {}), Serve::kCloseAtOnce);
  CTlsClientEngine engine(provider_->GetCredential(), kTestTexts, cancel_);
  EXPECT_FALSE(engine.Connect("localhost", server.port(), 3000));
  // The engine sees the early close as a receive of 0 bytes, which selects the fourth entry of the
  // test's own table.
  EXPECT_EQ(engine.GetSocketErrorCode(), 4004);
  EXPECT_EQ(engine.GetSocketErrorText(), "server went away");
  EXPECT_FALSE(engine.IsConnected());
}

}  // namespace
}  // namespace kvt
