#include "provisioning/provision_ssl_client.h"

#include <gtest/gtest.h>

#include <memory>

#include "net/sspi_provider.h"
#include "platform/event.h"
#include "tests/peers/tls_gateway_peer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"

namespace kvt {
namespace {

// The download's channel shares the credential, and so its kept sessions.
TEST(ProvisionSslClientTest, ASecondConnectResumesTheSessionOfTheFirst) {
  testing_support::TempDir dir;
  testing_support::TestCa ca(dir.path());
  const testing_support::TestCertFiles good = ca.IssueLeaf("good", {});
  CSspiProvider provider;
  provider.SetCaFile(ca.ca_file());
  ASSERT_TRUE(provider.StartSspi());
  gateway_peer::TlsGatewayPeer server(good.cert, good.key);
  gateway_peer::Behaviour behaviour;
  // A TLS 1.2 session is kept at the handshake; no record needs to be read.
  behaviour.tls12_only = true;
  behaviour.silent = true;
  server.SetBehaviour(behaviour);
  ASSERT_TRUE(server.Start());
  platform::Event cancel(platform::Event::Mode::kManual);
  CProvisionSslClient channel(provider.GetCredential(), cancel);
  ASSERT_TRUE(channel.Connect("localhost", server.port(), 3000)) << channel.GetSocketErrorText();
  EXPECT_FALSE(channel.IsResumed());
  channel.Disconnect();
  ASSERT_TRUE(channel.Connect("localhost", server.port(), 3000)) << channel.GetSocketErrorText();
  EXPECT_TRUE(channel.IsResumed());
  channel.Disconnect();
}

}  // namespace
}  // namespace kvt
