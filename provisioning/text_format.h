// printf-style formatting into a std::string, for the provisioning texts.
// Stateless: any thread.
#ifndef KVT_PROVISIONING_TEXT_FORMAT_H_
#define KVT_PROVISIONING_TEXT_FORMAT_H_

#include <string>

namespace kvt {

std::string StringPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace kvt

#endif  // KVT_PROVISIONING_TEXT_FORMAT_H_
