// Starts g_CryptoService for a test: a fresh data folder, test pass phrases and
// the ANSI X9.24 test base derivation key (as two components) for both reader
// families. The service is stopped again when the object goes.
//
// One at a time per process (it drives the process-wide service).
#ifndef KVT_TESTS_SUPPORT_CRYPTO_FIXTURE_H_
#define KVT_TESTS_SUPPORT_CRYPTO_FIXTURE_H_

#include <map>
#include <string>

#include "platform/host_config.h"
#include "tests/support/temp_dir.h"

namespace testing_support {

inline constexpr char kTestLoginPhrase[] = "test login phrase";
inline constexpr char kTestAltLoginPhrase[] = "test alternate login phrase";
inline constexpr char kTestServicePhrase[] = "test service phrase";
inline constexpr char kTestKeyContainer[] = "KvtTestContainer";
// The X9.24 test key and two components that XOR to it.
inline constexpr char kTestBdk[] = "0123456789ABCDEFFEDCBA9876543210";
inline constexpr char kTestBdkComponent1[] = "A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5";
inline constexpr char kTestBdkComponent2[] = "A486E0C22C0E684A5B791F3DD3F197B5";

// The crypto settings the fixture uses (1024-bit keys keep tests fast).
std::map<std::string, std::string> TestCryptoSettings(int rsa_bits = 1024);

class ScopedTestCrypto {
 public:
  // Configures and starts g_CryptoService; started() tells whether it worked.
  explicit ScopedTestCrypto(int rsa_bits = 1024);
  ~ScopedTestCrypto();
  ScopedTestCrypto(const ScopedTestCrypto&) = delete;
  ScopedTestCrypto& operator=(const ScopedTestCrypto&) = delete;

  bool started() const { return started_; }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  bool started_ = false;
};

}  // namespace testing_support

#endif  // KVT_TESTS_SUPPORT_CRYPTO_FIXTURE_H_
