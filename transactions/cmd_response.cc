/*
 * Writes the CmdResponse element, alone or as a whole document. Both builders first Store their
 * arguments in the public fields and then let Element read them back, so the object keeps the
 * values of its last build. ResponseOrigin is not an argument: what the caller set stays in force
 * for later builds.
 */
#include "transactions/cmd_response.h"

#include <cstdio>

namespace kvt {

namespace {

// Also opens RStream, so it must be paired with kDocumentEnd.
constexpr std::string_view kDeclaration = "<?xml version=\"1.0\"?>\r\n<RStream>\r\n";
constexpr std::string_view kDocumentEnd = "</RStream>\r\n";

// An empty value still gets its pair of tags.
void AppendElement(std::string* out, std::string_view name, std::string_view value) {
  out->append("\t\t<");
  out->append(name);
  out->append(">");
  out->append(value);
  out->append("</");
  out->append(name);
  out->append(">\r\n");
}

}  // namespace

// The comparison is case-sensitive: "a" gives Error.
std::string_view CmdStatusFromLetter(std::string_view letter) {
  if (letter == "A") return kStatusApproved;
  if (letter == "D") return kStatusDeclined;
  if (letter == "S") return kStatusSuccess;
  return kStatusError;
}

// Of these defaults only the origin can reach a built answer; Store replaces the others first.
CCmdResponse::CCmdResponse()
    : ResponseOrigin(kOriginServer),
      ReturnCodeText("999999"),
      CmdStatus(kStatusError),
      TextResponse("Unknown Error") {}

void CCmdResponse::Store(int32_t return_code, std::string_view status_letter, std::string_view text,
                         std::string_view trace) {
  char code[16];
  // Pads but never cuts: 4020 gives "004020", and a minus sign counts towards the six. An int32_t
  // needs at most 11 characters and the terminator, so 16 are enough.
  std::snprintf(code, sizeof(code), "%06d", static_cast<int>(return_code));
  ReturnCodeText = code;
  CmdStatus = std::string(CmdStatusFromLetter(status_letter));
  TextResponse = std::string(text);
  UserTraceData = std::string(trace);
}

std::string CCmdResponse::Element(std::string_view extra) const {
  std::string out = "\t<CmdResponse>\r\n";
  AppendElement(&out, "ResponseOrigin", ResponseOrigin);
  AppendElement(&out, "KVTXReturnCode", ReturnCodeText);
  AppendElement(&out, "CmdStatus", CmdStatus);
  AppendElement(&out, "TextResponse", TextResponse);
  AppendElement(&out, "UserTraceData", UserTraceData);
  // Goes in without an added line break, hence the CR LF that `extra` must bring.
  out.append(extra);
  out.append("\t</CmdResponse>\r\n");
  return out;
}

std::string CCmdResponse::BuildResponseDocument(int32_t return_code, std::string_view status_letter,
                                                std::string_view text, std::string_view trace,
                                                std::string_view extra) {
  Store(return_code, status_letter, text, trace);
  std::string out(kDeclaration);
  out.append(Element(extra));
  out.append(kDocumentEnd);
  return out;
}

// The caller supplies the declaration and both RStream tags around the fragment.
std::string CCmdResponse::BuildResponseFragment(int32_t return_code, std::string_view status_letter,
                                                std::string_view text, std::string_view trace,
                                                std::string_view extra) {
  Store(return_code, status_letter, text, trace);
  return Element(extra);
}

}  // namespace kvt
