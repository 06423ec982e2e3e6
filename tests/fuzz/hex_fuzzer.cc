// The lenient hex decoder. Property: it decodes a text to what a decoder that
// counts every character outside 0-9 A-F as 0 gives, and the encoder turns
// the bytes back into that text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/hex_codec.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const kvt::CHexCodec codec;
  const size_t length = kvt::LengthToFirstNul(text);
  FUZZ_CHECK(length <= text.size());

  std::vector<uint8_t> bytes(text.size() / 2 + 1);
  size_t count = 99;
  const bool ok = codec.TranslateHexStringToByteArray(text, bytes.data(), &count);
  if (length % 2 != 0) {
    FUZZ_CHECK(!ok && count == 0);
    return 0;
  }
  FUZZ_CHECK(ok && count == length / 2);
  std::string expected = text.substr(0, length);
  for (char& c : expected) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) c = '0';
  }
  FUZZ_CHECK(codec.BytesToHex(count, bytes.data()) == expected);

  // Raw bytes encoded and decoded come back unchanged.
  const std::string hex = codec.BytesToHex(size, data);
  std::vector<uint8_t> back(size + 1);
  FUZZ_CHECK(codec.TranslateHexStringToByteArray(hex, back.data(), &count));
  FUZZ_CHECK(count == size && std::equal(data, data + size, back.begin()));
  return 0;
}
