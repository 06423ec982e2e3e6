/*
 * Converts between bytes and hex text. Both decoding routes end in HexPairToByte:
 * TranslateHexStringToByteArray first cuts the text at its NUL and checks the length, while
 * HexPairsToBytes takes the view as given. Neither checks the room in out.
 */
#include "core/hex_codec.h"

namespace kvt {
namespace {

uint8_t HexValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
  return 0;
}

}  // namespace

size_t LengthToFirstNul(const std::string& text) {
  size_t nul = text.find('\0');
  return nul == std::string::npos ? text.size() : nul;
}

uint8_t CHexCodec::HexPairToByte(char hi, char lo) const {
  return static_cast<uint8_t>((HexValue(hi) << 4) | HexValue(lo));
}

void CHexCodec::HexPairsToBytes(std::string_view text, uint8_t* out) const {
  // Writing the bound as i + 1 < size, not i < size - 1, keeps an empty text from wrapping the
  // unsigned size.
  for (size_t i = 0; i + 1 < text.size(); i += 2) out[i / 2] = HexPairToByte(text[i], text[i + 1]);
}

std::string CHexCodec::BytesToHex(size_t count, const uint8_t* bytes) const {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text(count * 2, '0');
  for (size_t i = 0; i < count; ++i) {
    text[2 * i] = kDigits[bytes[i] >> 4];
    text[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  return text;
}

bool CHexCodec::TranslateHexStringToByteArray(const std::string& text, uint8_t* out,
                                              size_t* count) const {
  const size_t length = LengthToFirstNul(text);
  *count = 0;
  // Refused before any pair is decoded, so out stays untouched.
  if (length % 2 != 0) return false;
  HexPairsToBytes(std::string_view(text).substr(0, length), out);
  *count = length / 2;
  return true;
}

}  // namespace kvt
