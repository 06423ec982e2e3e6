/*
 * Tests the session cache with bare OpenSSL sessions told apart by a one-byte id, so no connection
 * is needed. The fixture points the cache's clock at its own now_, and tests move time by changing
 * that field. Add hands a session's reference to the cache; TakeId gets one back, reduces it to
 * its id and frees it.
 */
#include "net/tls_session_cache.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <string>

namespace kvt {
namespace {

using std::chrono::seconds;

class TlsSessionCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lambda reads now_ at each call, so adding to the field moves the cache's time at once.
    cache_.SetClockForTesting([this] { return now_; });
  }

  // A resumable session told apart by its id; `life` is the server's.
  static SSL_SESSION* Session(unsigned char id, long life = 7200) {
    SSL_SESSION* session = SSL_SESSION_new();
    const unsigned char bytes[1] = {id};
    // OpenSSL counts a session as resumable only with an id or a ticket, so Take would skip it
    // without this call.
    SSL_SESSION_set1_id(session, bytes, 1);
    SSL_SESSION_set_timeout(session, life);
    return session;
  }

  // A session whose chain stays valid for `chain_left` from now.
  void Add(const std::string& host, int port, SSL_SESSION* session,
           seconds chain_left = seconds(30 * 86400)) {
    cache_.Add(host, port, session, now_ + chain_left);
  }

  // The id of the session Take gives (0 for none); frees it.
  unsigned char TakeId(const std::string& host, int port) {
    SSL_SESSION* session = cache_.Take(host, port, &chain_good_until_);
    if (session == nullptr) return 0;
    unsigned int length = 0;
    const unsigned char* id = SSL_SESSION_get_id(session, &length);
    const unsigned char value = length == 1 ? id[0] : 0xFF;
    SSL_SESSION_free(session);
    return value;
  }

  TlsSessionCache::Clock::time_point now_ = TlsSessionCache::Clock::now();
  TlsSessionCache::Clock::time_point chain_good_until_;
  TlsSessionCache cache_;
};

TEST_F(TlsSessionCacheTest, NewestFirstEachTakenOncePerHostAndPort) {
  Add("gw", 443, Session(1));
  Add("gw", 443, Session(2));
  Add("gw", 8443, Session(3));
  Add("other", 443, Session(4));
  EXPECT_EQ(TakeId("gw", 443), 2);
  EXPECT_EQ(TakeId("gw", 443), 1);
  EXPECT_EQ(TakeId("gw", 443), 0);
  EXPECT_EQ(TakeId("gw", 8443), 3);
  EXPECT_EQ(TakeId("other", 443), 4);
}

TEST_F(TlsSessionCacheTest, ExpiredSessionsAreNotOffered) {
  struct Case {
    const char* what;
    long server_life;
    seconds chain_left;
    seconds age;
    bool offered;
  };
  const seconds kDay(86400);
  const Case cases[] = {
      {"within the hour", 7200, kDay, seconds(3599), true},
      {"past the hour, whatever the server allows", 7200, kDay, seconds(3600), false},
      {"past the server's shorter life", 300, kDay, seconds(300), false},
      {"within the server's shorter life", 300, kDay, seconds(299), true},
      {"past the end of its chain's validity", 7200, seconds(600), seconds(600), false},
      {"within its chain's validity", 7200, seconds(600), seconds(599), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto chain_good_until = now_ + c.chain_left;
    Add("gw", 443, Session(7, c.server_life), c.chain_left);
    // An entry is usable only while its expiry is later than now, so an age equal to the limit is
    // too old: 3599 of 3600 seconds passes, 3600 does not.
    now_ += c.age;
    EXPECT_EQ(TakeId("gw", 443), c.offered ? 7 : 0);
    if (c.offered) {
      EXPECT_EQ(chain_good_until_, chain_good_until) << "handed on to its resumption";
    }
    // Zero in both outcomes: an offered session leaves with Take, an expired one is dropped by it.
    EXPECT_EQ(cache_.Count("gw", 443), 0u);
  }
}

TEST_F(TlsSessionCacheTest, ANonResumableSessionIsSkipped) {
  Add("gw", 443, Session(1));
  // Being the newest, this one is looked at first and dropped before Take reaches session 1.
  Add("gw", 443, SSL_SESSION_new());  // no id, no ticket
  EXPECT_EQ(TakeId("gw", 443), 1);
}

TEST_F(TlsSessionCacheTest, ForgetAndClear) {
  Add("gw", 443, Session(1));
  Add("gw", 8443, Session(2));
  Add("other", 443, Session(3));
  cache_.Forget("gw", 443);
  EXPECT_EQ(cache_.Count("gw", 443), 0u);
  EXPECT_EQ(cache_.Count("gw", 8443), 1u);
  cache_.Clear();
  EXPECT_EQ(TakeId("gw", 8443), 0);
  EXPECT_EQ(TakeId("other", 443), 0);
}

TEST_F(TlsSessionCacheTest, OldestGoWhenAPeerHasTooMany) {
  for (size_t i = 0; i < TlsSessionCache::kSessionsPerPeer + 2; ++i) {
    // Ids wrap at one byte: the 258 sessions get 1 to 255, then 0, 1 and 2.
    Add("gw", 443, Session(static_cast<unsigned char>(i + 1)));
  }
  EXPECT_EQ(cache_.Count("gw", 443), TlsSessionCache::kSessionsPerPeer);
  SSL_SESSION* session = nullptr;
  unsigned char last = 0;
  // Calls Take directly, because TakeId's 0 for "none" would be mistaken for the session whose id
  // wrapped to 0. Newest come first, so the last one read is the oldest still kept, the third
  // added.
  while ((session = cache_.Take("gw", 443, &chain_good_until_)) != nullptr) {
    unsigned int length = 0;
    last = SSL_SESSION_get_id(session, &length)[0];
    SSL_SESSION_free(session);
  }
  EXPECT_EQ(last, 3) << "sessions 1 and 2 were dropped";
}

}  // namespace
}  // namespace kvt
