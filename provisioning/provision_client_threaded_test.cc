// The download as the setup dialog runs it: on a worker thread of its own,
// while the user-interface thread goes on reading the current parameters, and
// the result is read only after the worker has ended.
#include "provisioning/provision_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "core/memory_slot_medium.h"
#include "core/settings_store.h"
#include "net/sspi_provider.h"
#include "platform/event.h"
#include "platform/file_util.h"
#include "provisioning/provision_ssl_client.h"
#include "tests/peers/deploy_service.h"
#include "tests/support/crypto_fixture.h"
#include "tests/support/settings_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"

namespace kvt {
namespace {

// A reader polls the store while the download replaces the set, to show that it sees a whole old
// or new value at any moment.
TEST(ProvisionClientThreadedTest, DownloadOnAWorkerWhileParametersAreRead) {
  testing_support::ScopedTestCrypto crypto;
  ASSERT_TRUE(crypto.started());
  // A known old merchant id lets the loop below tell the old set from the new one.
  testing_support::UseTestParams({{kParamMerchantId, "OLDMERCHANT1"}});

  testing_support::TempDir dir;
  testing_support::TestCa ca(dir.path());
  const testing_support::TestCertFiles files = ca.IssueLeaf("good", {});
  deploy_peer::DeployServicePeer::Tls tls;
  ASSERT_TRUE(platform::ReadWholeFile(files.cert, &tls.cert_chain_pem).ok);
  ASSERT_TRUE(platform::ReadWholeFile(files.key, &tls.key_pem).ok);
  CSspiProvider provider;
  provider.SetCaFile(ca.ca_file());
  ASSERT_TRUE(provider.StartSspi());

  deploy_peer::DeployServicePeer peer(testing_support::kTestServicePhrase, {}, &tls);
  CProvisionClient::Options options;
  options.primary = {"localhost", peer.port()};
  // Nothing listens on the secondary's port, so a success must have come through the primary.
  options.secondary = {"localhost", deploy_peer::ClosedPort()};
  options.dev_id = "00112233445566778899AABBCCDDEEFF";
  options.machine_id = "machine";
  platform::Event cancel(platform::Event::Mode::kManual);
  CProvisionClient client(std::make_unique<CProvisionSslClient>(provider.GetCredential(), cancel),
                          options);

  std::atomic<bool> done{false};
  std::thread worker([&] {
    client.set_success(false);
    if (client.RetrieveParams()) client.set_success(true);
    // Set last, after the result, because it ends the reading loop.
    done = true;
  });
  int reads = 0;
  while (!done) {
    const std::string id = g_SettingsStore.GetParamValue(kParamMerchantId);
    // The change may fall between any two reads, so both ids are right, but no empty or mixed one.
    EXPECT_TRUE(id == "OLDMERCHANT1" || id == deploy_peer::GoodValues()[kParamMerchantId]) << id;
    ++reads;
    std::this_thread::yield();
  }
  // The result and the error text are plain members without a lock, so they are read only after
  // the join.
  worker.join();
  EXPECT_TRUE(client.success()) << client.GetSocketErrorText();
  EXPECT_GT(reads, 0);
  EXPECT_EQ(g_SettingsStore.GetParamValue(kParamMerchantId),
            deploy_peer::GoodValues()[kParamMerchantId]);
  // Exactly one final message, sent after the set was stored.
  EXPECT_EQ(peer.WaitDone().finals, std::vector<std::string>{"OK"});
}

}  // namespace
}  // namespace kvt
