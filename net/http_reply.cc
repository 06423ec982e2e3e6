/*
 * Splits and judges reply text, and tells when enough of it has arrived. ForEachLine drives both
 * the split and the completeness test, so they read lines alike. ParseReply does not test
 * completeness, and a reused object needs ResetReply first, or an earlier Location value survives
 * a reply that has none.
 */
#include "net/http_reply.h"

#include <cctype>
#include <climits>
#include <cstdlib>

#include "core/number_text.h"
#include "core/text_util.h"

namespace kvt {

void CHttpReply::ResetReply() {
  status_ = 0;
  location_.clear();
}

int CHttpReply::SplitReplyLines(std::string_view text, std::vector<std::string>* lines,
                                std::string* body) {
  lines->clear();
  body->clear();
  ForEachLine(text, [&](const std::string& line, size_t end) {
    if (!line.empty()) {
      lines->push_back(line);
      return true;
    }
    // An empty line is reported only at its LF, so end is a real index here.
    body->assign(text.substr(end));
    return false;
  });
  return static_cast<int>(lines->size());
}

bool CHttpReply::ParseReply(std::string_view text) {
  std::vector<std::string> lines;
  std::string body;
  SplitReplyLines(text, &lines, &body);
  // Text that begins with an empty line also ends here, whatever follows it.
  if (lines.empty()) {
    parse_error_text_ = "HTTP Header is empty!";
    return false;
  }
  if (lines[0].compare(0, 5, "HTTP/") != 0) {
    parse_error_text_ = "no 'HTTP' in first line!";
    return false;
  }
  // In "HTTP/1.1 302 Found" the three characters from index 9 are "302".
  status_ = static_cast<int32_t>(AtoiValue(SafeMid(text, 9, 3)));
  lines.erase(lines.begin());
  if (status_ != 302) {
    parse_error_text_ = "BluePay: HTTP Status not '302' status =" + std::to_string(status_);
    return false;
  }
  for (const std::string& line : lines) {
    if (line.compare(0, 9, "Location:") == 0) location_ = SafeMid(line, 10);
  }
  return true;
}

bool IsContentLengthLine(std::string_view line) {
  static constexpr std::string_view kName = "CONTENT-LENGTH:";
  if (line.size() < kName.size()) return false;
  for (size_t i = 0; i < kName.size(); ++i) {
    // The cast keeps bytes above 127 from reaching toupper as negative values, which is undefined.
    if (std::toupper(static_cast<unsigned char>(line[i])) != kName[i]) return false;
  }
  return true;
}

long ContentLengthValue(std::string_view line) {
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return 0;
  return static_cast<long>(AtoiValue(SafeMid(line, colon + 2), LONG_MIN, LONG_MAX));
}

bool IsWholeAtEmptyLine(std::string_view text, long (*length_of)(std::string_view line)) {
  long content_length = 0;
  bool complete = false;
  ForEachLine(text, [&](const std::string& line, size_t end) {
    // A line still lacking its LF cannot end the header.
    if (end == std::string_view::npos) return false;
    if (!line.empty()) {
      if (IsContentLengthLine(line)) content_length = length_of(line);
      return true;
    }
    // With a length of 5, three bytes after the empty line are not complete and five are; a
    // negative length never is.
    complete = content_length == 0 ||
               (content_length > 0 && text.size() - end == static_cast<size_t>(content_length));
    return !complete;
  });
  return complete;
}

bool IsHttpReplyComplete(std::string_view text) {
  return IsWholeAtEmptyLine(text, ContentLengthValue);
}

}  // namespace kvt
