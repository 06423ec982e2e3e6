/*
 * Runs both number readers over tables of texts and expected values. The first table shows where
 * digit reading stops and that the count limits it; the second adds blanks, signs and clamping.
 * Both push past the 64-bit range, where the result has to stay at a limit.
 */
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
    // A std::string rather than a char pointer, since the text with an embedded NUL would
    // otherwise end at the 5 and never test what follows it.
    std::string text;
    size_t count;
    int64_t value;
  } cases[] = {{"16", std::string::npos, 16},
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
               {std::string(40, '9'), std::string::npos, kMax}};
  for (const Case& c : cases) {
    // The quotes make leading blanks and an empty text visible in a failure message.
    EXPECT_EQ(LeadingDigitsValue(c.text, c.count), c.value) << "'" << c.text << "' " << c.count;
  }
}

TEST(AtoiValueTest, BlanksAndASignThenDigitsClampedToTheRange) {
  constexpr int64_t kIntMin = std::numeric_limits<int32_t>::min();
  constexpr int64_t kIntMax = std::numeric_limits<int32_t>::max();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    std::string text;
    // The limits apply after the sign: with low 0, "-1" reads as -1 and then rises to 0, while 40
    // nines stop first at INT64_MAX and then at high.
    int64_t low;
    int64_t high;
    int64_t value;
  } cases[] = {{"42", kIntMin, kIntMax, 42},
               {"12abc", kIntMin, kIntMax, 12},
               {"", kIntMin, kIntMax, 0},
               {"x5", kIntMin, kIntMax, 0},
               {" \t\n\v\f\r7", kIntMin, kIntMax, 7},
               {"+5", kIntMin, kIntMax, 5},
               {"-5", kIntMin, kIntMax, -5},
               {"-0", kIntMin, kIntMax, 0},
               // One sign, straight before the digits.
               {"+-5", kIntMin, kIntMax, 0},
               {"- 5", kIntMin, kIntMax, 0},
               {"5 6", kIntMin, kIntMax, 5},
               // Clamped to int by default, as atoi's result.
               {"2147483647", kIntMin, kIntMax, kIntMax},
               {"2147483648", kIntMin, kIntMax, kIntMax},
               {"-2147483648", kIntMin, kIntMax, kIntMin},
               {"-2147483649", kIntMin, kIntMax, kIntMin},
               {std::string(40, '9'), kIntMin, kIntMax, kIntMax},
               // A wider range.
               {"3000000000", 0, kMax, 3000000000},
               {std::string(40, '9'), 0, kMax, kMax},
               {"-1", 0, kMax, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(AtoiValue(c.text, c.low, c.high), c.value) << "'" << c.text << "'";
  }
  // Leaves out both limits to check the defaults: -99999999999 is below int's range and comes back
  // as its minimum.
  EXPECT_EQ(AtoiValue("-99999999999"), kIntMin);
}

}  // namespace
}  // namespace kvt
