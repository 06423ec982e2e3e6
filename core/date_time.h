// A point in time in UTC, kept as a FILETIME-like count of 100 ns intervals since
// 1 January 1601, with its 14-digit time stamp for the parameter download.
//
// A value: any thread may use its own copy.
#ifndef KVT_CORE_DATE_TIME_H_
#define KVT_CORE_DATE_TIME_H_

#include <chrono>
#include <cstdint>
#include <string>

namespace kvt {

class CDateTime {
 public:
  // 100 ns intervals from 1601-01-01 to 1970-01-01.
  static constexpr uint64_t kUnixEpochTicks = 116444736000000000ULL;

  // The current system time.
  CDateTime();
  // A given time (for tests and for callers that already hold one).
  explicit CDateTime(std::chrono::system_clock::time_point time);
  // A given count of 100 ns intervals since 1601-01-01 UTC.
  static CDateTime FromFileTime(uint64_t ticks);

  virtual ~CDateTime() = default;
  CDateTime(const CDateTime&) = default;
  CDateTime& operator=(const CDateTime&) = default;

  uint64_t file_time() const { return time_; }

  // YYYYMMDDhhmmss in UTC, every field zero-padded; milliseconds are dropped.
  std::string FormatTimestamp() const;

 private:
  struct FileTimeTag {};
  CDateTime(FileTimeTag, uint64_t ticks) : time_(ticks) {}

  uint64_t time_;
};

}  // namespace kvt

#endif  // KVT_CORE_DATE_TIME_H_
