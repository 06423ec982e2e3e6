/*
 * Appends the frame front to back into one string, reserved once at its final size.
 */
#include "core/framing.h"

namespace kvt {

std::string FrameMessage(std::string_view body, bool encrypted) {
  std::string out;
  out.reserve(body.size() + 6);
  out += kFs;
  out += encrypted ? '2' : '0';
  out += "00";
  out += kStx;
  out += body;
  out += kEtx;
  return out;
}

}  // namespace kvt
