/*
 * Turns the test constants into one settings map and runs the process-wide crypto service on it
 * for as long as a ScopedTestCrypto lives.
 */
#include "tests/support/crypto_fixture.h"

#include "core/crypto_service.h"

namespace testing_support {

std::map<std::string, std::string> TestCryptoSettings(int rsa_bits) {
  return {{platform::kCfgKeyContainer, kTestKeyContainer},
          {platform::kCfgLoginPhrase, kTestLoginPhrase},
          {platform::kCfgAltLoginPhrase, kTestAltLoginPhrase},
          {platform::kCfgServicePhrase, kTestServicePhrase},
          {platform::kCfgReaderKeyInfinite1, kTestBdkComponent1},
          {platform::kCfgReaderKeyInfinite2, kTestBdkComponent2},
          {platform::kCfgReaderKeyOther1, kTestBdkComponent1},
          {platform::kCfgReaderKeyOther2, kTestBdkComponent2},
          {platform::kCfgRsaBits, std::to_string(rsa_bits)}};
}

ScopedTestCrypto::ScopedTestCrypto(int rsa_bits) {
  kvt::g_CryptoService.Configure(platform::HostConfig::FromValues(TestCryptoSettings(rsa_bits)),
                                 dir_.path());
  // Configure has to come first, as it hands over the settings and folder.
  started_ = kvt::g_CryptoService.StartCrypto();
}

// This body runs before dir_ is destroyed, so the service stops while its data folder still
// exists.
ScopedTestCrypto::~ScopedTestCrypto() { kvt::g_CryptoService.StopCrypto(); }

}  // namespace testing_support
