/*
 * Exercises the cutting helpers at and beyond the ends of a text, where std::string::substr could
 * throw, and the element builder's optional parts.
 */
#include "core/text_util.h"

#include <gtest/gtest.h>

#include <string>

namespace kvt {
namespace {

TEST(SafeMidTest, ClampsInsteadOfThrowing) {
  const std::string text = "ABCDEF";
  struct Case {
    size_t start;
    size_t count;
    const char* want;
  } cases[] = {{0, 3, "ABC"},
               {2, 2, "CD"},
               {4, 10, "EF"},
               {5, 1, "F"},
               {6, 1, ""},
               {7, 0, ""},
               {100, 5, ""},
               {0, 0, ""},
               {1, std::string::npos, "BCDEF"},
               {std::string::npos, 1, ""}};
  // Starts 6 and 7 lie at and just past the end of the six characters. With start npos and count
  // 1, a bounds check that added the two would wrap to 0 and let the start through.
  for (const Case& c : cases) {
    EXPECT_EQ(SafeMid(text, c.start, c.count), c.want) << c.start << "," << c.count;
  }
  EXPECT_EQ(SafeMid(text, 0), "ABCDEF");
  EXPECT_EQ(SafeMid(text, 3), "DEF");
  EXPECT_EQ(SafeMid(text, 6), "");
  EXPECT_EQ(SafeMid(text, std::string::npos), "");
  EXPECT_EQ(SafeMid("", 0), "");
}

TEST(SafeMidTest, KeepsNulBytes) {
  // The length 5 is given because construction from a plain literal would stop at the first NUL.
  const std::string text("A\0B\0C", 5);
  EXPECT_EQ(SafeMid(text, 1, 3), std::string("\0B\0", 3));
}

TEST(SafeRightTest, LastCharacters) {
  EXPECT_EQ(SafeRight("ABCDEF", 2), "EF");
  EXPECT_EQ(SafeRight("ABCDEF", 6), "ABCDEF");
  EXPECT_EQ(SafeRight("ABCDEF", 9), "ABCDEF");
  EXPECT_EQ(SafeRight("ABCDEF", 0), "");
  EXPECT_EQ(SafeRight("", 3), "");
}

TEST(XmlElementTest, Forms) {
  EXPECT_EQ(XmlElement("CmdStatus", "Approved", 2, true),
            "\t\t<CmdStatus>Approved</CmdStatus>\r\n");
  EXPECT_EQ(XmlElement("A", "v", 0, false), "<A>v</A>");
  // An empty value drops the tabs and line break too, although both are asked for.
  EXPECT_EQ(XmlElement("A", "", 3, true), "");
  // Values go in as they are: no escaping.
  EXPECT_EQ(XmlElement("T", "a<b&c", 1, false), "\t<T>a<b&c</T>");
  // A negative tab count acts as 0.
  EXPECT_EQ(XmlElement("A", "v", -1, false), "<A>v</A>");
}

}  // namespace
}  // namespace kvt
