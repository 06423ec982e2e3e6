/*
 * Pins the lookup's three outcomes: the exact CR LF text of known codes, an empty text for unknown
 * ones, and errno texts reached through SystemErrorFromErrno.
 */
#include "core/system_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace kvt {
namespace {

TEST(GetSystemErrorTextTest, CryptoCodesEndWithLineBreak) {
  struct Case {
    uint32_t code;
    const char* text;
  } cases[] = {{kNteBadKeyset, "Keyset does not exist\r\n"},
               {kNteBadKeyState, "Key not valid for use in specified state.\r\n"},
               {kNteNoKey, "Key does not exist.\r\n"},
               {kNteBadData, "Bad Data.\r\n"},
               {kNteBadAlgId, "Invalid algorithm specified.\r\n"},
               {kNteFail, "An internal error occurred.\r\n"},
               {5, "Access is denied.\r\n"}};
  for (const Case& c : cases) EXPECT_EQ(GetSystemErrorText(c.code), c.text) << std::hex << c.code;
}

TEST(GetSystemErrorTextTest, UnknownCodeGivesEmptyText) {
  EXPECT_EQ(GetSystemErrorText(0), "");
  // Shares the upper half 0x8009 with the NTE codes, so matching on that half alone would fail
  // here.
  EXPECT_EQ(GetSystemErrorText(0x8009FFFF), "");
  EXPECT_EQ(GetSystemErrorText(0xDEADBEEF), "");
  // The bare flag carries errno 0, which must give no text at all, not a success message.
  EXPECT_EQ(GetSystemErrorText(kErrnoCodeFlag), "");
  EXPECT_EQ(GetSystemErrorText(SystemErrorFromErrno(0xFFF0)), "");
}

TEST(GetSystemErrorTextTest, ErrnoCodes) {
  EXPECT_EQ(GetSystemErrorText(SystemErrorFromErrno(EACCES)), "Permission denied\r\n");
  EXPECT_EQ(GetSystemErrorText(SystemErrorFromErrno(ENOENT)), "No such file or directory\r\n");
  // ENOENT is commonly 2, the same number as Win32's file-not-found code; the flag bit keeps the
  // two apart.
  EXPECT_NE(SystemErrorFromErrno(ENOENT), 2u);  // never mistaken for a Win32 code
}

}  // namespace
}  // namespace kvt
