#include "core/number_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace kvt {
namespace {

TEST(LeadingDigitsValueTest, OnlyTheDigitsAtTheVeryStartCount) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    std::string text;
    size_t count;
    int64_t value;
  } cases[] = {
      {"16", std::string::npos, 16},
      {"007", std::string::npos, 7},
      {"12abc", std::string::npos, 12},
      {"", std::string::npos, 0},
      {"abc", std::string::npos, 0},
      // What atoi would take but a leading-digits reading does not.
      {" 5", std::string::npos, 0},
      {"+5", std::string::npos, 0},
      {"-5", std::string::npos, 0},
      {"\t5", std::string::npos, 0},
      {std::string("5") + '\0' + '9', std::string::npos, 5},
      // Only the first `count` characters.
      {"456789", 2, 45},
      {"456789", 0, 0},
      {"4", 6, 4},
      // Saturates instead of wrapping.
      {"9223372036854775807", std::string::npos, kMax},
      {"9223372036854775808", std::string::npos, kMax},
      {std::string(40, '9'), std::string::npos, kMax},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LeadingDigitsValue(c.text, c.count), c.value) << "'" << c.text << "' " << c.count;
  }
}

}  // namespace
}  // namespace kvt
