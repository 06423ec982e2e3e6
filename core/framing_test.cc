/*
 * Pins the frame's exact bytes for empty, encrypted and binary bodies.
 */
#include "core/framing.h"

#include <gtest/gtest.h>

#include <string>

namespace kvt {
namespace {

TEST(FrameMessageTest, Layout) {
  // The literal is split after \x1c because a hex escape swallows every hex digit that follows it.
  EXPECT_EQ(FrameMessage("", false), std::string("\x1c"
                                                 "000\x02\x03"));
  EXPECT_EQ(FrameMessage("", true), std::string("\x1c"
                                                "200\x02\x03"));
  EXPECT_EQ(FrameMessage("AB12", true), std::string("\x1c"
                                                    "200\x02"
                                                    "AB12\x03"));
  // The body is copied byte for byte, control characters and NULs included.
  const std::string body("x\x03\0y", 4);
  const std::string framed = FrameMessage(body, false);
  ASSERT_EQ(framed.size(), body.size() + 6);
  // The body starts at offset 5, after FS, the flag, two zeros and STX.
  EXPECT_EQ(framed.substr(5, 4), body);
  EXPECT_EQ(framed.back(), '\x03');
}

}  // namespace
}  // namespace kvt
