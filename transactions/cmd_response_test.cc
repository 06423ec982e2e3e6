/*
 * Pins the exact bytes CCmdResponse renders and the field values a build call leaves behind. The
 * tests pass a code, a status letter, a text, a trace and extra markup to BuildResponseDocument or
 * BuildResponseFragment, then compare the returned string or the public fields. Those fields
 * outlive the call, so ResponseOrigin can be set beforehand and CmdStatus or ReturnCodeText read
 * afterwards.
 */
#include "transactions/cmd_response.h"

#include <gtest/gtest.h>

#include <string>

namespace kvt {
namespace {

TEST(CmdResponseTest, ConstructorValues) {
  CCmdResponse response;
  EXPECT_EQ(response.ResponseOrigin, "Server");
  EXPECT_EQ(response.ReturnCodeText, "999999");
  EXPECT_EQ(response.CmdStatus, "Error");
  EXPECT_EQ(response.TextResponse, "Unknown Error");
  EXPECT_EQ(response.UserTraceData, "");
}

TEST(CmdResponseTest, WholeDocumentBytes) {
  CCmdResponse response;
  // The trace holds markup characters, and the expected bytes show them copied through without
  // escaping.
  const std::string doc =
      response.BuildResponseDocument(4003, "E", "Gateway down", "lane 7 <&>", "");
  EXPECT_EQ(doc,
            "<?xml version=\"1.0\"?>\r\n"
            "<RStream>\r\n"
            "\t<CmdResponse>\r\n"
            "\t\t<ResponseOrigin>Server</ResponseOrigin>\r\n"
            "\t\t<KVTXReturnCode>004003</KVTXReturnCode>\r\n"
            "\t\t<CmdStatus>Error</CmdStatus>\r\n"
            "\t\t<TextResponse>Gateway down</TextResponse>\r\n"
            "\t\t<UserTraceData>lane 7 <&></UserTraceData>\r\n"
            "\t</CmdResponse>\r\n"
            "</RStream>\r\n");
}

TEST(CmdResponseTest, FragmentWithExtraAndOrigin) {
  CCmdResponse response;
  response.ResponseOrigin = "Processor";
  // The extra text goes in unchanged between the trace and the closing tag, so the caller supplies
  // its tabs and CR LF.
  const std::string frag =
      response.BuildResponseFragment(0, "A", "APPROVED", "", "\t\t<X>1</X>\r\n");
  EXPECT_EQ(frag,
            "\t<CmdResponse>\r\n"
            "\t\t<ResponseOrigin>Processor</ResponseOrigin>\r\n"
            "\t\t<KVTXReturnCode>000000</KVTXReturnCode>\r\n"
            "\t\t<CmdStatus>Approved</CmdStatus>\r\n"
            "\t\t<TextResponse>APPROVED</TextResponse>\r\n"
            "\t\t<UserTraceData></UserTraceData>\r\n"
            "\t\t<X>1</X>\r\n"
            "\t</CmdResponse>\r\n");
}

TEST(CmdResponseTest, FragmentWithoutExtraEndsAfterTrace) {
  CCmdResponse response;
  const std::string frag = response.BuildResponseFragment(1, "S", "ok", "T1", "");
  const std::string tail = "\t\t<UserTraceData>T1</UserTraceData>\r\n\t</CmdResponse>\r\n";
  // Stops the test on a short fragment: the subtraction below is unsigned and would wrap.
  ASSERT_GE(frag.size(), tail.size());
  EXPECT_EQ(frag.substr(frag.size() - tail.size()), tail);
}

TEST(CmdResponseTest, StatusLetters) {
  // The whole string is matched with its case, so "a" and "AA" both end as Error, like the empty
  // string.
  const struct {
    const char* letter;
    const char* word;
  } cases[] = {{"A", "Approved"}, {"D", "Declined"}, {"S", "Success"}, {"E", "Error"},
               {"a", "Error"},    {"", "Error"},     {"X", "Error"},   {"AA", "Error"}};
  for (const auto& c : cases) {
    CCmdResponse response;
    response.BuildResponseFragment(0, c.letter, "", "", "");
    EXPECT_EQ(response.CmdStatus, c.word) << "letter '" << c.letter << "'";
  }
}

TEST(CmdResponseTest, ReturnCodeText) {
  // Six is a minimum width: 1234567 keeps its seven digits, and the sign of -1 takes one of the
  // six places.
  const struct {
    int code;
    const char* text;
  } cases[] = {{0, "000000"},      {2000, "002000"},     {4003, "004003"},
               {100204, "100204"}, {1234567, "1234567"}, {-1, "-00001"}};
  for (const auto& c : cases) {
    CCmdResponse response;
    response.BuildResponseDocument(c.code, "E", "", "", "");
    EXPECT_EQ(response.ReturnCodeText, c.text);
  }
}

TEST(CmdResponseTest, SecondCallReplacesAllButOrigin) {
  CCmdResponse response;
  response.ResponseOrigin = "Processor";
  response.BuildResponseFragment(0, "A", "first", "t1", "");
  // The document call overwrites the fields the fragment call set; only ResponseOrigin stays.
  response.BuildResponseDocument(4020, "E", "second", "t2", "");
  EXPECT_EQ(response.ResponseOrigin, "Processor");
  EXPECT_EQ(response.ReturnCodeText, "004020");
  EXPECT_EQ(response.CmdStatus, "Error");
  EXPECT_EQ(response.TextResponse, "second");
  EXPECT_EQ(response.UserTraceData, "t2");
}

}  // namespace
}  // namespace kvt
