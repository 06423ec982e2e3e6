// The log writer's cuts of a line. Properties: a line without an encrypted
// frame only ever loses characters; a frame with a direction text becomes the
// masked form; the administrative marker's removal only shortens.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/log.h"
#include "tests/fuzz/fuzz_support.h"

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
  return 0;
}
