// CCmdResponse: the CmdResponse element that every answer to a lane carries
// (where the answer comes from, the six-digit return code, the status word, the
// text and the lane's own trace data), written either as a whole RStream
// document or as the element alone for callers that add a section after it.
//
// Values go in as they stand, unescaped: the lanes read the answer by position
// and tag, and their trace texts come back byte for byte.
//
// A short-lived local object: not thread-safe, and never shared between threads.
#ifndef KVT_TRANSACTIONS_CMD_RESPONSE_H_
#define KVT_TRANSACTIONS_CMD_RESPONSE_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace kvt {

// Status words.
inline constexpr std::string_view kStatusApproved = "Approved";
inline constexpr std::string_view kStatusDeclined = "Declined";
inline constexpr std::string_view kStatusSuccess = "Success";
inline constexpr std::string_view kStatusError = "Error";

// Origins.
inline constexpr std::string_view kOriginServer = "Server";
inline constexpr std::string_view kOriginProcessor = "Processor";

// The status word of a status letter: "A", "D" and "S" (exactly); anything
// else is "Error".
std::string_view CmdStatusFromLetter(std::string_view letter);

class CCmdResponse {
 public:
  CCmdResponse();
  CCmdResponse(const CCmdResponse&) = delete;
  CCmdResponse& operator=(const CCmdResponse&) = delete;
  virtual ~CCmdResponse() = default;

  // Stores the code ("%06d"), the status word, the text and the trace text,
  // then returns the XML declaration, RStream, the element with `extra` inside
  // it after UserTraceData, and the closing RStream. `extra`, when not empty,
  // must end with CR LF.
  std::string BuildResponseDocument(int32_t return_code, std::string_view status_letter,
                                    std::string_view text, std::string_view trace,
                                    std::string_view extra);

  // The same, but returns the element alone (one TAB of indentation).
  std::string BuildResponseFragment(int32_t return_code, std::string_view status_letter,
                                    std::string_view text, std::string_view trace,
                                    std::string_view extra);

  // Set by the caller before formatting; "Server" by default.
  std::string ResponseOrigin;
  std::string ReturnCodeText;
  std::string CmdStatus;
  std::string TextResponse;
  std::string UserTraceData;

 private:
  void Store(int32_t return_code, std::string_view status_letter, std::string_view text,
             std::string_view trace);
  std::string Element(std::string_view extra) const;
};

}  // namespace kvt

#endif  // KVT_TRANSACTIONS_CMD_RESPONSE_H_
