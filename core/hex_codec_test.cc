/*
 * Checks the codec's lenient digits, its upper-case output and how its two decoders differ: one
 * stops at a NUL and refuses odd lengths, the other decodes across NULs and leaves a last odd
 * character.
 */
#include "core/hex_codec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kvt {
namespace {

TEST(HexCodecTest, PairToByteCountsEverythingElseAsZero) {
  struct Case {
    char hi, lo;
    uint8_t want;
  } cases[] = {{'4', 'F', 0x4F}, {'4', 'f', 0x40}, {'G', '1', 0x01}, {'0', '0', 0x00},
               {'F', 'F', 0xFF}, {'a', 'A', 0x0A}, {' ', '9', 0x09}, {'\0', 'B', 0x0B}};
  CHexCodec codec;
  // A bad character zeroes only its own half: '4','f' gives 0x40 and 'a','A' gives 0x0A.
  for (const Case& c : cases) EXPECT_EQ(codec.HexPairToByte(c.hi, c.lo), c.want) << c.hi << c.lo;
}

TEST(HexCodecTest, BytesToHexIsUpperCaseWithoutSeparators) {
  CHexCodec codec;
  const uint8_t bytes[] = {0x00, 0x1F, 0xA0, 0xFF, 0x7e};
  EXPECT_EQ(codec.BytesToHex(sizeof bytes, bytes), "001FA0FF7E");
  EXPECT_EQ(codec.BytesToHex(0, bytes), "");
}

TEST(HexCodecTest, TranslateStopsAtNulAndRefusesOddLengths) {
  CHexCodec codec;
  uint8_t out[8] = {};
  // No case here yields 99, so reading 0 afterwards proves the call wrote count.
  size_t count = 99;
  EXPECT_FALSE(codec.TranslateHexStringToByteArray("ABC", out, &count));
  EXPECT_EQ(count, 0u);

  count = 99;
  EXPECT_TRUE(codec.TranslateHexStringToByteArray("", out, &count));
  EXPECT_EQ(count, 0u);

  EXPECT_TRUE(codec.TranslateHexStringToByteArray("01aBFF", out, &count));
  ASSERT_EQ(count, 3u);
  // The middle pair is 'a','B': the lower-case a counts as 0 and B as 11, giving 0x0B.
  EXPECT_EQ(std::vector<uint8_t>(out, out + 3), (std::vector<uint8_t>{0x01, 0x0B, 0xFF}));

  // The length is taken up to the first NUL: "12" then a NUL is one byte, and
  // "123" then a NUL is odd.
  EXPECT_TRUE(codec.TranslateHexStringToByteArray(std::string("12\0"
                                                              "3456",
                                                              7),
                                                  out, &count));
  EXPECT_EQ(count, 1u);
  EXPECT_FALSE(codec.TranslateHexStringToByteArray(std::string("123\0"
                                                               "4",
                                                               5),
                                                   out, &count));
}

TEST(HexCodecTest, PairsDecodeOverNulsAndLeaveALastOddCharacter) {
  CHexCodec codec;
  // The 0xEE filler tells a slot that was never written from one decoded to 0.
  uint8_t out[3] = {0xEE, 0xEE, 0xEE};
  // The explicit length 6 carries the view past the NUL, so the pairs are '1' NUL, 'a' '9' and 'F'
  // '7'.
  codec.HexPairsToBytes(std::string_view("1\0a9F7", 6), out);
  EXPECT_EQ(out[0], 0x10);
  EXPECT_EQ(out[1], 0x09);
  EXPECT_EQ(out[2], 0xF7);
  uint8_t odd[2] = {0xEE, 0xEE};
  codec.HexPairsToBytes("AB1", odd);
  EXPECT_EQ(odd[0], 0xAB);
  EXPECT_EQ(odd[1], 0xEE);
}

TEST(HexCodecTest, RoundTripsEveryByte) {
  CHexCodec codec;
  std::vector<uint8_t> bytes(256);
  // The counter is an int because a uint8_t would wrap from 255 to 0 and never end the loop.
  for (int i = 0; i < 256; ++i) bytes[i] = static_cast<uint8_t>(i);
  const std::string hex = codec.BytesToHex(bytes.size(), bytes.data());
  std::vector<uint8_t> back(256);
  size_t count = 0;
  ASSERT_TRUE(codec.TranslateHexStringToByteArray(hex, back.data(), &count));
  EXPECT_EQ(count, 256u);
  EXPECT_EQ(back, bytes);
}

}  // namespace
}  // namespace kvt
