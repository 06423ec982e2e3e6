/*
 * Turns system clock times into counts of 100 ns ticks since 1601 and prints such counts as UTC
 * text. The clock constructors go through ToFileTime, while FromFileTime stores its count
 * unchanged. Formatting uses chrono calendar types, so the machine's time zone plays no part.
 */
#include "core/date_time.h"

#include <cstdio>

namespace kvt {
namespace {

using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10000000>>;

uint64_t ToFileTime(std::chrono::system_clock::time_point time) {
  // floor rounds towards the past even before 1970, where a cast would round towards zero.
  const int64_t since_unix = std::chrono::floor<Ticks>(time.time_since_epoch()).count();
  // Times before 1601 are out of the type's range; clamp rather than wrap.
  if (since_unix < -static_cast<int64_t>(CDateTime::kUnixEpochTicks)) return 0;
  return static_cast<uint64_t>(since_unix + static_cast<int64_t>(CDateTime::kUnixEpochTicks));
}

}  // namespace

CDateTime::CDateTime() : CDateTime(std::chrono::system_clock::now()) {}

CDateTime::CDateTime(std::chrono::system_clock::time_point time) : time_(ToFileTime(time)) {}

CDateTime CDateTime::FromFileTime(uint64_t ticks) { return CDateTime(FileTimeTag{}, ticks); }

std::string CDateTime::FormatTimestamp() const {
  using namespace std::chrono;
  // Whole seconds since 1601 fit an int64 for every 64-bit count.
  const int64_t secs_1601 = static_cast<int64_t>(time_ / 10000000ULL);
  // The offset divides evenly into 11644473600 seconds, so a count of 0 gives -11644473600, the
  // first second of 1601.
  const int64_t secs_unix = secs_1601 - static_cast<int64_t>(kUnixEpochTicks / 10000000ULL);
  const sys_seconds point{seconds{secs_unix}};
  // Rounding down keeps point - day within 0 to 86399 seconds for dates before 1970 too.
  const sys_days day = floor<days>(point);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> hms{point - day};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d%02u%02u%02d%02d%02d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return buf;
}

}  // namespace kvt
