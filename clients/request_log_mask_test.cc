/*
 * Checks the log masking against a table of request bodies with their expected logged copies, and
 * the recognition of the unlogged stream against a few short requests. The table goes from single
 * keys through nested and undecrypted bodies to the EMV and MICR fields and empty values. Both
 * functions are called directly, with no server or settings set up.
 */
#include "clients/request_log_mask.h"

#include <gtest/gtest.h>

#include <string>

namespace kvt {
namespace {

// A std::string rather than a literal, so that the rows can join it to literals with +.
const std::string FS(1, '\x1C');

TEST(RequestLogMaskTest, Table) {
  // Account rows keep the last four characters: 16 digits become 12 X and 1111, while 1234 stays
  // whole. Track 2 counts its four before the first '=', and later '=' signs stay. In the nested
  // row the account rule alone would leave =123 of CVVData=123; the CVVData rule takes the 123 as
  // well. The literals break after \x02 because the A of AcctNo would be read as another hex
  // digit.
  const struct {
    const char* what;
    std::string body;
    std::string logged;
  } cases[] = {
      {"track 2", "Track2=4111111111111111=2512", "Track2=XXXXXXXXXXXX1111=XXXX"},
      {"track 2 without '='", "Track2=4111111111111111", "Track2=XXXXXXXXXXXX1111"},
      {"track 2, '=' kept everywhere", "Track2=41=11=22", "Track2=41=XX=XX"},
      {"account, last field", "A=1" + FS + "AcctNo=4111111111111111",
       "A=1" + FS + "AcctNo=XXXXXXXXXXXX1111"},
      {"short account", "AcctNo=1234", "AcctNo=1234"},
      {"expiry, CVV, PIN block", "ExpDate=1229" + FS + "CVVData=123" + FS + "PINBlock=ABCDEF",
       "ExpDate=XXXX" + FS + "CVVData=XXX" + FS + "PINBlock=XXXXXX"},
      {"derived key keeps six", "DervdKey=FFFF9876543210E00001", "DervdKey=FFFF98XXXXXXXXXXXXXX"},
      {"every occurrence", "AcctNo=4111111111111111" + FS + "AcctNo=5555555555554444",
       "AcctNo=XXXXXXXXXXXX1111" + FS + "AcctNo=XXXXXXXXXXXX4444"},
      {"inside another value",
       "Memo=AcctNo=4111111111111111" + FS + "Note=Track2=4111111111111111=2512",
       "Memo=AcctNo=XXXXXXXXXXXX1111" + FS + "Note=Track2=XXXXXXXXXXXX1111=XXXX"},
      {"refused before decryption, account first",
       "t" + FS +
           "0\x02"
           "AcctNo=4111111111111111" +
           FS + "ExpDate=1229",
       "t" + FS +
           "0\x02"
           "AcctNo=XXXXXXXXXXXX1111" +
           FS + "ExpDate=XXXX"},
      {"refused before decryption, track 2 first",
       "t" + FS +
           "1\x02"
           "Track2=;4111111111111111=2512?",
       "t" + FS +
           "1\x02"
           "Track2=XXXXXXXXXXXXX1111=XXXXX"},
      {"in the trace", "AcctNo=4111111111111111" + FS + "0\x02x",
       "AcctNo=XXXXXXXXXXXX1111" + FS + "0\x02x"},
      {"nested values masked by both rules", "AcctNo=x" + FS + "Memo=AcctNo=CVVData=123" + FS,
       "AcctNo=x" + FS + "Memo=AcctNo=XXXXXXX=XXX" + FS},
      {"keys are case-sensitive", "acctno=4111111111111111", "acctno=4111111111111111"},
      {"EMV card tags",
       "EMVData=5A:4111111111111111|9F02:000000000100|57:4111111111111111D2512|5F20:DOE/J|"
       "5F24:251231|56:B4111|9F6B:4111D25|5F2A:0840",
       "EMVData=5A:XXXXXXXXXXXXXXXX|9F02:000000000100|57:XXXXXXXXXXXXXXXXXXXXX|5F20:XXXXX|"
       "5F24:XXXXXX|56:XXXXX|9F6B:XXXXXXX|5F2A:0840"},
      {"MICR account", "RawTOAD=t021000021t123456789012o1234",
       "RawTOAD=t021000021tXXXXXXXX9012o1234"},
      {"MICR, second transit mark in upper case", "RawTOAD=t021000021T123456789012o1234",
       "RawTOAD=t021000021TXXXXXXXX9012o1234"},
      {"MICR without account", "RawTOAD=t021000021", "RawTOAD=t021000021"},
      {"empty values",
       "AcctNo=" + FS + "Track2=" + FS + "EMVData=", "AcctNo=" + FS + "Track2=" + FS + "EMVData="},
      {"pair without '='", "AcctNo" + FS + "x", "AcctNo" + FS + "x"}};
  // EXPECT lets the loop go on after a mismatch, and c.what names the row that failed.
  for (const auto& c : cases) EXPECT_EQ(MaskRequestForLog(c.body), c.logged) << c.what;
}

TEST(RequestLogMaskTest, UnloggedOnlyByTheRequestsOwnTStream) {
  EXPECT_TRUE(IsUnloggedRequest("TStream=Corvane" + FS + "A=1"));
  // The last TStream pair decides; the next line has the same pairs in the other order.
  EXPECT_TRUE(IsUnloggedRequest("TStream=Transaction" + FS + "TStream=Corvane"));
  EXPECT_FALSE(IsUnloggedRequest("TStream=Corvane" + FS + "TStream=Transaction"));
  // Here TStream= is part of Memo's value, not a pair of its own, so it does not count.
  EXPECT_FALSE(IsUnloggedRequest("TStream=Transaction" + FS + "Memo=TStream=Corvane"));
  EXPECT_FALSE(IsUnloggedRequest("TStream=corvane"));
  EXPECT_FALSE(IsUnloggedRequest("Memo=Corvane"));
  EXPECT_FALSE(IsUnloggedRequest(""));
}

}  // namespace
}  // namespace kvt
