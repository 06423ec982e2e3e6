/*
 * Pins down how raw HTTP reply text is judged complete, split into lines and body, and parsed for
 * status and location. The free functions are checked on literal strings alone. The CHttpReply
 * checks reuse one reply object and the same output variables, so the order of those steps
 * matters.
 */
#include "net/http_reply.h"

#include <gtest/gtest.h>

namespace kvt {
namespace {

TEST(HttpReplyTest, CompletenessTable) {
  struct Case {
    const char* text;
    bool complete;
  };
  // Rows three and four differ by one body byte: with a length of 5, "abcde" completes the reply
  // and "abcd" does not.
  const Case cases[] = {{"HTTP/1.1 302 Found\r\nLocation: x\r\nContent-Length: 0\r\n\r\n", true},
                        {"HTTP/1.1 302 Found\r\nLocation: x\r\n", false},
                        {"HTTP/1.1 302 Found\r\ncontent-length: 5\r\n\r\nabcde", true},
                        {"HTTP/1.1 302 Found\r\ncontent-length: 5\r\n\r\nabcd", false},
                        // Longer than its content length: only taken when the receive ends.
                        {"HTTP/1.1 302 Found\r\nContent-Length: 5\r\n\r\nabcdef", false},
                        {"HTTP/1.1 302 Found\r\nContent-Length:5\r\n\r\nabcde", true},
                        // The rest is walked as further lines.
                        {"HTTP/1.1 302 Found\r\nContent-Length: 3\r\n\r\nx\n\nabc", true},
                        {"", false}};
  for (const Case& c : cases) EXPECT_EQ(IsHttpReplyComplete(c.text), c.complete) << c.text;
}

TEST(HttpReplyTest, ContentLengthLines) {
  EXPECT_TRUE(IsContentLengthLine("cOnTeNt-LeNgTh: 1"));
  EXPECT_FALSE(IsContentLengthLine("Content-Length 1"));
  // The name must start the line; a leading blank is not skipped.
  EXPECT_FALSE(IsContentLengthLine(" Content-Length: 1"));
  EXPECT_EQ(ContentLengthValue("Content-Length: 120"), 120);
  // Extra blanks are skipped and the sign survives, so a caller can receive a negative length.
  EXPECT_EQ(ContentLengthValue("Content-Length:   -7"), -7);
  EXPECT_EQ(ContentLengthValue("Content-Length:5"), 0);
  // One character after the colon is dropped unseen, so "15" loses its 1 and reads as 5; above,
  // "5" leaves nothing and gives 0.
  EXPECT_EQ(ContentLengthValue("Content-Length:15"), 5);
  EXPECT_EQ(ContentLengthValue("Content-Length: abc"), 0);
  // An overflowing number saturates instead of wrapping.
  EXPECT_EQ(ContentLengthValue("Content-Length: 99999999999999999999999"), LONG_MAX);
}

TEST(HttpReplyTest, SplitAndParse) {
  std::vector<std::string> lines;
  std::string body;
  EXPECT_EQ(CHttpReply::SplitReplyLines("A\r\nB\n\r\nbody\r\nmore", &lines, &body), 2);
  EXPECT_EQ(lines, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(body, "body\r\nmore");
  // With no blank line, the unterminated "last" still counts as a line, and the body left by the
  // previous call is emptied.
  EXPECT_EQ(CHttpReply::SplitReplyLines("A\nlast", &lines, &body), 2);
  EXPECT_EQ(body, "");

  CHttpReply reply;
  EXPECT_TRUE(reply.ParseReply("HTTP/1.0 302 Moved\nLocation:xy\n"));
  EXPECT_EQ(reply.GetStatus(), 302);
  // The character after the colon is skipped, blank or not.
  EXPECT_EQ(reply.GetLocationValue(), "y");
  reply.ResetReply();
  EXPECT_EQ(reply.GetStatus(), 0);
  EXPECT_EQ(reply.GetLocationValue(), "");
  EXPECT_FALSE(reply.ParseReply("HTTP/1.1 30"));
  EXPECT_EQ(reply.GetParseErrorText(), "BluePay: HTTP Status not '302' status =30");
}

}  // namespace
}  // namespace kvt
