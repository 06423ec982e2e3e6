// Texts for the system error codes that reach log lines: the CryptoAPI NTE_*
// codes and the few Win32 codes the host's own services report, each with the
// line break the system's message table gives it, and errno texts for failures
// whose cause is an errno.
//
// Stateless: any thread.
#ifndef KVT_CORE_SYSTEM_ERROR_H_
#define KVT_CORE_SYSTEM_ERROR_H_

#include <cstdint>
#include <string>

namespace kvt {

inline constexpr uint32_t kNteBadData = 0x80090005;
inline constexpr uint32_t kNteBadAlgId = 0x80090008;
inline constexpr uint32_t kNteBadKeyState = 0x8009000B;
inline constexpr uint32_t kNteNoKey = 0x8009000D;
inline constexpr uint32_t kNteBadKeyset = 0x80090016;
inline constexpr uint32_t kNteFail = 0x80090020;

// Codes with this bit set (the Windows "customer" bit) carry an errno in their
// low 16 bits; no system code uses it.
inline constexpr uint32_t kErrnoCodeFlag = 0x20000000;

// The code that stands for an errno, for a log line's %x and its text.
uint32_t SystemErrorFromErrno(int err);

// The code's text, ending in CR LF, or an empty text for a code we do not know.
std::string GetSystemErrorText(uint32_t code);

}  // namespace kvt

#endif  // KVT_CORE_SYSTEM_ERROR_H_
