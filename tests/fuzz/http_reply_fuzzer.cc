// The gateway's HTTP reply as the host reads it: the line split, the 302 check
// with its Location value, the Content-Length line and the completeness check.
// Properties, from HTTP as the gateway speaks it: only a reply whose status
// field is "302" is taken; the Location value is the rest of the last
// "Location:" header line; a reply without a Content-Length line is whole at
// its first empty line; a framed reply is whole only once its last byte came.
// The first input byte sets the length of a body put behind a framed 302.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "net/http_reply.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// The header lines: CR dropped, up to the first empty line.
std::vector<std::string> HeaderLines(const std::string& text) {
  std::vector<std::string> lines;
  const std::string plain = fuzz_support::WithoutCr(text);
  size_t start = 0;
  for (;;) {
    const size_t lf = plain.find('\n', start);
    const std::string line = plain.substr(start, lf == std::string::npos ? lf : lf - start);
    if (line.empty() && lf != std::string::npos) break;
    if (!line.empty()) lines.push_back(line);
    if (lf == std::string::npos) break;
    start = lf + 1;
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_support::QuietLogger();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t how = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  std::vector<std::string> lines;
  std::string body;
  const int count = kvt::CHttpReply::SplitReplyLines(text, &lines, &body);
  FUZZ_CHECK(count == static_cast<int>(lines.size()));
  FUZZ_CHECK(lines == HeaderLines(text));
  FUZZ_CHECK(body.size() <= text.size() &&
             text.compare(text.size() - body.size(), body.size(), body) == 0);

  kvt::CHttpReply reply;
  const bool taken = reply.ParseReply(text);
  if (taken) {
    FUZZ_CHECK(reply.GetStatus() == 302);
    FUZZ_CHECK(fuzz_support::WithoutCr(text).compare(0, 5, "HTTP/") == 0);
    FUZZ_CHECK(text.size() >= 12 && text.compare(9, 3, "302") == 0);
    std::string location;
    for (size_t i = 1; i < lines.size(); ++i) {
      if (lines[i].compare(0, 9, "Location:") == 0) {
        location = lines[i].size() > 10 ? lines[i].substr(10) : "";
      }
    }
    FUZZ_CHECK(reply.GetLocationValue() == location);
    FUZZ_CHECK(location.empty() || text.find(location) != std::string::npos ||
               fuzz_support::WithoutCr(text).find(location) != std::string::npos);
  } else {
    FUZZ_CHECK(!reply.GetParseErrorText().empty());
    FUZZ_CHECK(reply.GetLocationValue().empty());
  }
  reply.ResetReply();
  FUZZ_CHECK(reply.GetStatus() == 0 && reply.GetLocationValue().empty());

  // The Content-Length line, read as a decimal conversion reads it.
  FUZZ_CHECK(kvt::IsContentLengthLine(text) == fuzz_support::NamesContentLength(text));
  const long value = kvt::ContentLengthValue(text);
  const size_t colon = text.find(':');
  if (colon == std::string::npos || colon + 2 > text.size()) {
    FUZZ_CHECK(value == 0);
  } else {
    const std::string number = text.substr(colon + 2);
    const long expected = std::strtol(number.c_str(), nullptr, 10);
    if (std::labs(expected) < 100000000000000000L) FUZZ_CHECK(value == expected);
  }

  // Without a Content-Length line anywhere, whole at the first empty line.
  const int whole = fuzz_support::WholeWithoutLength(text);
  if (whole >= 0) FUZZ_CHECK(kvt::IsHttpReplyComplete(text) == (whole == 1));

  // A framed 302 with the start of the input as its body: whole only with its
  // last byte.
  const std::string framed_body = text.substr(0, std::min<size_t>(text.size(), how));
  if (framed_body.find('\n') == std::string::npos && !framed_body.empty()) {
    const std::string framed =
        "HTTP/1.1 302 Found\r\nContent-Length: " + std::to_string(framed_body.size()) + "\r\n\r\n" +
        framed_body;
    FUZZ_CHECK(kvt::IsHttpReplyComplete(framed));
    FUZZ_CHECK(!kvt::IsHttpReplyComplete(framed.substr(0, framed.size() - 1)));
    kvt::CHttpReply framed_reply;
    FUZZ_CHECK(framed_reply.ParseReply(framed));
  }
  return 0;
}
