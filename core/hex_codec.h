// The hex text codec for byte strings: two upper-case characters per byte,
// most significant half first. The decoder is deliberately lenient: a character
// other than '0'-'9' or 'A'-'F' (lower case included) counts as 0, which is what
// the lanes and the readers have always been answered with.
//
// Stateless: callers make a local instance; any thread.
#ifndef KVT_CORE_HEX_CODEC_H_
#define KVT_CORE_HEX_CODEC_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kvt {

class CHexCodec {
 public:
  CHexCodec() = default;
  virtual ~CHexCodec() = default;

  // hi is the high half; characters outside 0-9 A-F count as 0.
  uint8_t HexPairToByte(char hi, char lo) const;

  // The first text.size() / 2 pairs of text into out (a last odd character is
  // left); a NUL is a character like any other and counts as 0.
  void HexPairsToBytes(std::string_view text, uint8_t* out) const;

  // 2 * count upper-case characters, no separators.
  std::string BytesToHex(size_t count, const uint8_t* bytes) const;

  // Decodes text up to its first NUL into out, which must have room for half
  // that length. An odd length gives false with *count 0; an empty text gives
  // true with *count 0.
  bool TranslateHexStringToByteArray(const std::string& text, uint8_t* out, size_t* count) const;
};

// The length of text up to its first NUL (the decoders' notion of length).
size_t LengthToFirstNul(const std::string& text);

}  // namespace kvt

#endif  // KVT_CORE_HEX_CODEC_H_
