// printf-style formatting into a std::string, and the atoi-style number reading
// the provisioning texts use. Stateless: any thread.
#ifndef KVT_PROVISIONING_TEXT_FORMAT_H_
#define KVT_PROVISIONING_TEXT_FORMAT_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace kvt {

std::string StringPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The decimal number at the start of text, read as atoi reads it (leading
// blanks, an optional sign, digits); no digits give 0. Clamped to int32.
int32_t LeadingNumber(std::string_view text);

}  // namespace kvt

#endif  // KVT_PROVISIONING_TEXT_FORMAT_H_
