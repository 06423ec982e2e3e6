// Puts the process-wide settings store on a fresh in-memory medium holding the
// default parameter set with the given values changed, for tests that read
// merchant parameters (merchant id, secret key, EMV CVM, ...).
#ifndef KVT_TESTS_SUPPORT_SETTINGS_FIXTURE_H_
#define KVT_TESTS_SUPPORT_SETTINGS_FIXTURE_H_

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

namespace testing_support {

// Fails the calling test (gtest assertion) when a value is refused.
void UseTestParams(std::initializer_list<std::pair<uint32_t, std::string>> values = {});

}  // namespace testing_support

#endif  // KVT_TESTS_SUPPORT_SETTINGS_FIXTURE_H_
