/*
 * Turns numeric error codes into text for log lines. A code is first looked up in a fixed table;
 * failing that, a code whose upper half is the errno flag gets its text from the C++ library, and
 * the rest give an empty string. SystemErrorFromErrno makes the flagged codes and
 * GetSystemErrorText takes them apart, so both must agree on the flag and on the errno sitting in
 * the low 16 bits.
 */
#include "core/system_error.h"

#include <cstring>
#include <system_error>

#include "platform/crypto_api.h"

namespace kvt {
namespace {

struct Entry {
  uint32_t code;
  const char* text;
};

// The texts exactly as the Windows message table gives them, CR LF included,
// so log lines keep their familiar shape.
constexpr Entry kTable[] = {
    {0x00000002, "The system cannot find the file specified.\r\n"},
    {0x00000003, "The system cannot find the path specified.\r\n"},
    {0x00000005, "Access is denied.\r\n"},
    {0x00000008, "Not enough memory resources are available to process this command.\r\n"},
    {0x00000057, "The parameter is incorrect.\r\n"},
    {0x80090001, "Bad UID.\r\n"},
    {0x80090002, "Bad Hash.\r\n"},
    {0x80090003, "Bad Key.\r\n"},
    {0x80090004, "Bad Length.\r\n"},
    {0x80090005, "Bad Data.\r\n"},
    {0x80090006, "Invalid Signature.\r\n"},
    {0x80090007, "Bad Version of provider.\r\n"},
    {0x80090008, "Invalid algorithm specified.\r\n"},
    {0x80090009, "Invalid flags specified.\r\n"},
    {0x8009000A, "Invalid type specified.\r\n"},
    {0x8009000B, "Key not valid for use in specified state.\r\n"},
    {0x8009000C, "Hash not valid for use in specified state.\r\n"},
    {0x8009000D, "Key does not exist.\r\n"},
    {0x8009000E, "Insufficient memory available for the operation.\r\n"},
    {0x8009000F, "Object already exists.\r\n"},
    {0x80090010, "Access denied.\r\n"},
    {0x80090011, "Object was not found.\r\n"},
    {0x80090012, "Data already encrypted.\r\n"},
    {0x80090013, "Invalid provider specified.\r\n"},
    {0x80090014, "Invalid provider type specified.\r\n"},
    {0x80090015, "Provider's public key is invalid.\r\n"},
    {0x80090016, "Keyset does not exist\r\n"},
    {0x80090017, "Provider type not defined.\r\n"},
    {0x80090018, "Provider type as registered is invalid.\r\n"},
    {0x80090019, "The keyset is not defined.\r\n"},
    {0x8009001A, "Keyset as registered is invalid.\r\n"},
    {0x8009001B, "Provider type does not match registered value.\r\n"},
    {0x8009001C, "The digital signature file is corrupt.\r\n"},
    {0x8009001D, "Provider DLL failed to initialize correctly.\r\n"},
    {0x8009001E, "Provider DLL could not be found.\r\n"},
    {0x8009001F, "The Keyset parameter is invalid.\r\n"},
    {0x80090020, "An internal error occurred.\r\n"},
    {0x80090021, "A base error occurred.\r\n"}};

}  // namespace

// One encoding for every errno-carrying code, the key container's included.
uint32_t SystemErrorFromErrno(int err) { return platform::CryptErrnoCode(err); }

std::string GetSystemErrorText(uint32_t code) {
  // The table needs no sorting, as the search is linear. A plain 2 is found here, while errno 2
  // carries the flag in its upper half and goes on to the branch below.
  for (const Entry& e : kTable) {
    if (e.code == code) return e.text;
  }
  // The upper half must equal the flag exactly. A low half of zero means no error number, so it
  // gets no text.
  if ((code & 0xFFFF0000u) == kErrnoCodeFlag && (code & 0xFFFFu) != 0) {
    const int err = static_cast<int>(code & 0xFFFFu);
    // generic_category().message is thread-safe, unlike strerror.
    std::string text = std::generic_category().message(err);
    // The library answers an unassigned number with a text such as "Unknown error 999"; that
    // counts as no text, like any other unknown code. Searching backwards from position 0 can
    // match only at the start, so this is a prefix test.
    if (text.empty() || text.rfind("Unknown error", 0) == 0) return std::string();
    // The library's text has no line end, so one is added to match the table's entries.
    return text + "\r\n";
  }
  return std::string();
}

}  // namespace kvt
