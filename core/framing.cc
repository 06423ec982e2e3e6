#include "core/framing.h"

namespace kvt {

std::string FrameMessage(std::string_view body, bool encrypted) {
  std::string out;
  out.reserve(body.size() + 6);
  out += kFrameStart;
  out += encrypted ? '2' : '0';
  out += "00";
  out += kFrameStx;
  out += body;
  out += kFrameEtx;
  return out;
}

}  // namespace kvt
