// The frame around every message the host sends to a lane: FS, '2' (encrypted
// body) or '0' (plain), "00", STX, the body unescaped, ETX.
//
// Stateless: any thread.
#ifndef KVT_CORE_FRAMING_H_
#define KVT_CORE_FRAMING_H_

#include <string>
#include <string_view>

#include "core/constants.h"

namespace kvt {

// The framed message, body.size() + 6 bytes.
std::string FrameMessage(std::string_view body, bool encrypted);

}  // namespace kvt

#endif  // KVT_CORE_FRAMING_H_
