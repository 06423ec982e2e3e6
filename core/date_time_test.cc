/*
 * Checks the time stamp text and the 1601-based count against fixed UTC dates, and the default
 * constructor against the running clock. Utc builds the inputs from calendar fields, so the
 * expected strings can be read straight off the cases.
 */
#include "core/date_time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>

namespace kvt {
namespace {

// timegm reads the fields as UTC whatever the machine's time zone. tm counts years from 1900 and
// months from 0, so February 2027 becomes 127 and 1.
std::chrono::system_clock::time_point Utc(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return std::chrono::system_clock::from_time_t(timegm(&tm)) + std::chrono::milliseconds(ms);
}

TEST(CDateTimeTest, FormatsUtcFieldsPadded) {
  struct Case {
    std::chrono::system_clock::time_point time;
    const char* want;
  } cases[] = {{Utc(2027, 2, 3, 9, 5, 7), "20270203090507"},
               {Utc(2027, 1, 1, 0, 0, 5), "20270101000005"},
               {Utc(2026, 12, 31, 23, 59, 59, 999), "20261231235959"},  // milliseconds dropped
               {Utc(2024, 2, 29, 12, 0, 0), "20240229120000"},
               {Utc(1970, 1, 1, 0, 0, 0), "19700101000000"}};
  for (const Case& c : cases) EXPECT_EQ(CDateTime(c.time).FormatTimestamp(), c.want);
}

TEST(CDateTimeTest, FileTimeCountsFrom1601) {
  EXPECT_EQ(CDateTime::FromFileTime(0).FormatTimestamp(), "16010101000000");
  EXPECT_EQ(CDateTime::FromFileTime(CDateTime::kUnixEpochTicks).FormatTimestamp(),
            "19700101000000");
  // One second after the Unix epoch must add exactly 10,000,000 ticks of 100 ns.
  EXPECT_EQ(CDateTime(Utc(1970, 1, 1, 0, 0, 1)).file_time(),
            CDateTime::kUnixEpochTicks + 10000000ULL);
}

TEST(CDateTimeTest, DefaultIsNowInUtc) {
  // system_clock, not time(): time() reads a coarse clock that can lag the
  // precise one by a tick and so end a second early.
  using std::chrono::system_clock;
  const std::time_t before = system_clock::to_time_t(system_clock::now());
  const std::string stamp = CDateTime().FormatTimestamp();
  const std::time_t after = system_clock::to_time_t(system_clock::now());
  ASSERT_EQ(stamp.size(), 14u);
  std::tm tm{};
  bool matched = false;
  // The stamp was taken between the two clock readings, so it must match one of the seconds from
  // before to after, even when a second ends in between.
  for (std::time_t t = before; t <= after; ++t) {
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &tm);
    matched = matched || stamp == buf;
  }
  EXPECT_TRUE(matched) << stamp;
}

}  // namespace
}  // namespace kvt
