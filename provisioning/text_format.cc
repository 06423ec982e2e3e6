/*
 * Formats into a stack buffer first, and again into a string of the measured size when that is too
 * small.
 */
#include "provisioning/text_format.h"

#include <cstdarg>
#include <cstdio>

namespace kvt {

std::string StringPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  // A pass uses up its list, so the second needs its own.
  va_copy(copy, args);
  char small[256];
  const int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  std::string text;
  if (n < 0) {
    va_end(args);
    return text;
  }
  if (static_cast<size_t>(n) < sizeof small) {
    text.assign(small, static_cast<size_t>(n));
  } else {
    // Room for the NUL: 256 characters take 257 bytes, then trimmed to 256.
    text.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<size_t>(n));
  }
  va_end(args);
  return text;
}

}  // namespace kvt
