/*
 * Checks expiry, removal and eviction against a clock that the tests move by hand, so nothing
 * sleeps. The fixture hands its own now_ to the book, and addresses go in and come out as text.
 */
#include "net/address_book.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>

namespace kvt {
namespace {

in_addr Address(const char* text) {
  in_addr a{};
  inet_pton(AF_INET, text, &a);
  return a;
}

class AddressBookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lambda reads now_ at each call, so a later change to it reaches the book without setting
    // the clock again.
    book_.SetClockForTesting([this] { return now_; });
  }
  // The kept address as text; empty when none.
  std::string Found(const std::string& host) {
    in_addr a{};
    if (!book_.Find(host, &a)) return "";
    char text[INET_ADDRSTRLEN];
    return inet_ntop(AF_INET, &a, text, sizeof text);
  }

  CAddressBook::Clock::time_point now_{};
  CAddressBook book_;
};

TEST_F(AddressBookTest, KeepsAnAddressForItsLifetimeOnly) {
  EXPECT_EQ(Found("gw"), "");
  book_.Keep("gw", Address("10.0.0.1"));
  book_.Keep("other", Address("10.0.0.9"));
  // Age 29.999 s, still found; the next millisecond makes it 30 s.
  now_ += CAddressBook::kLifetime - std::chrono::milliseconds(1);
  EXPECT_EQ(Found("gw"), "10.0.0.1");
  EXPECT_EQ(Found("GW"), "") << "names are matched as given";
  // Finding it does not renew it: a lookup does.
  now_ += std::chrono::milliseconds(1);
  EXPECT_EQ(Found("gw"), "");
  book_.Keep("gw", Address("10.0.0.2"));
  EXPECT_EQ(Found("gw"), "10.0.0.2");
}

TEST_F(AddressBookTest, ForgetClearAndTheOldestGoFirst) {
  book_.Keep("a", Address("10.0.0.1"));
  book_.Keep("b", Address("10.0.0.2"));
  book_.Forget("a");
  EXPECT_EQ(Found("a"), "");
  EXPECT_EQ(Found("b"), "10.0.0.2");
  book_.Clear();
  EXPECT_EQ(Found("b"), "");

  // Nine names, h0 to h8, one more than fits. The step of 1 ms gives each its own age, so adding
  // h8 evicts exactly h0.
  for (size_t i = 0; i <= CAddressBook::kMaxHosts; ++i) {
    now_ += std::chrono::milliseconds(1);
    book_.Keep("h" + std::to_string(i), Address("10.0.0.1"));
  }
  EXPECT_EQ(Found("h0"), "");
  EXPECT_EQ(Found("h1"), "10.0.0.1");
  EXPECT_EQ(Found("h" + std::to_string(CAddressBook::kMaxHosts)), "10.0.0.1");
}

}  // namespace
}  // namespace kvt
