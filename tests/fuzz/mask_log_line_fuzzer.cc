// The log writer's cuts of a line and its card-number guard. Properties: a line
// without an encrypted frame only ever loses characters; a frame with a
// direction text becomes the masked form; the administrative marker's removal
// only shortens; the guard changes digits into 'X' only, moves nothing, and
// leaves no run of 13 to 19 digits that passes the mod-10 check, whatever the
// writer did to the line before.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/card_number.h"
#include "core/log.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

void CheckNoCardNumber(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    if (!IsDigit(text[i])) {
      ++i;
      continue;
    }
    const size_t begin = i;
    while (i < text.size() && IsDigit(text[i])) ++i;
    const size_t length = i - begin;
    FUZZ_CHECK(length < kvt::kMinCardDigits || length > kvt::kMaxCardDigits ||
               !kvt::LuhnCheck(std::string_view(text).substr(begin, length)));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  std::string masked = line;
  kvt::MaskLogLine(&masked);
  const bool framed = line.find(
                          "\x1C"
                          "1") != std::string::npos ||
                      line.find(
                          "\x1C"
                          "2") != std::string::npos;
  if (!framed) {
    FUZZ_CHECK(masked.size() <= line.size());
  } else if (line.find("sent to") != std::string::npos ||
             line.find("received from") != std::string::npos) {
    FUZZ_CHECK(masked.find(" Encrypted Msg ] ") != std::string::npos);
  } else {
    FUZZ_CHECK(masked == line);
  }
  std::string plain = line;
  kvt::RemoveAdminMarker(&plain);
  FUZZ_CHECK(plain.size() <= line.size());

  std::string guarded = line;
  kvt::MaskCardNumbers(&guarded);
  FUZZ_CHECK(guarded.size() == line.size());
  for (size_t i = 0; i < line.size(); ++i) {
    FUZZ_CHECK(guarded[i] == line[i] || (IsDigit(line[i]) && guarded[i] == 'X'));
  }
  CheckNoCardNumber(guarded);
  std::string written = line;
  kvt::PrepareLogLine(&written);
  CheckNoCardNumber(written);
  return 0;
}
