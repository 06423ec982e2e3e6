// The gateway's HTTP reply as the host reads it: lines end at LF, CR is
// dropped, the header lines come before the first empty line and the body is
// everything after that line's LF. Only a 302 is an answer; its "Location:"
// value carries the gateway's result. The deployment service frames its
// messages the same way, so its client uses the line walk, the split and the
// Content-Length helpers below too.
//
// Threads: a CHttpReply belongs to the one worker that owns its client; the
// free functions are stateless.
#ifndef KVT_NET_HTTP_REPLY_H_
#define KVT_NET_HTTP_REPLY_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvt {

// Walks text as the framing reads it: CR skipped, LF ends a line. For each line
// on_line(line, end) is called, end being the index after its LF (npos for a
// last line without one, which is passed on only when it is not empty); it
// returns false to stop.
template <class OnLine>
void ForEachLine(std::string_view text, OnLine on_line) {
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') continue;
    if (c == '\n') {
      if (!on_line(line, i + 1)) return;
      line.clear();
      continue;
    }
    line += c;
  }
  if (!line.empty()) on_line(line, std::string_view::npos);
}

class CHttpReply {
 public:
  CHttpReply() = default;
  virtual ~CHttpReply() = default;

  // Status 0, Location value empty.
  void ResetReply();
  // Fills `lines` with the header lines (empty lines are not kept) and `body`
  // with the body; returns the number of lines.
  static int SplitReplyLines(std::string_view text, std::vector<std::string>* lines,
                             std::string* body);
  // True for a 302 reply (with or without a Location: line); otherwise false
  // with the parse error text set. The status is read at positions 9 to 11 of
  // the reply; the last header line beginning with "Location:" (exact case)
  // gives the Location value, from its eleventh character on.
  bool ParseReply(std::string_view text);

  int32_t GetStatus() const { return status_; }
  const std::string& GetLocationValue() const { return location_; }
  const std::string& GetParseErrorText() const { return parse_error_text_; }

 private:
  int32_t status_ = 0;
  std::string location_;
  std::string parse_error_text_;
};

// True when the line begins with "CONTENT-LENGTH:" in any case.
bool IsContentLengthLine(std::string_view line);
// The decimal number from the second character after the colon on (one blank
// is expected after the colon), read as a decimal conversion reads it: leading
// blanks and a sign taken, no digits give 0.
long ContentLengthValue(std::string_view line);
// Whether `text` holds a whole message: complete at an empty line when the
// last Content-Length line before it gave 0 (or there was none), or when
// exactly as many bytes as it gave follow that line. length_of reads a
// Content-Length line's number.
bool IsWholeAtEmptyLine(std::string_view text, long (*length_of)(std::string_view line));
// The same for a gateway reply, its lengths read by ContentLengthValue.
bool IsHttpReplyComplete(std::string_view text);

}  // namespace kvt

#endif  // KVT_NET_HTTP_REPLY_H_
