// Small helpers for the fuzz targets: a property check that stops the run
// with a message (libFuzzer then keeps the input), a quiet logger, and the
// set-up a run keeps from its first input to its end.
#ifndef KVT_TESTS_FUZZ_FUZZ_SUPPORT_H_
#define KVT_TESTS_FUZZ_FUZZ_SUPPORT_H_

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/log.h"
#include "core/memory_slot_medium.h"
#include "core/settings_store.h"

#define FUZZ_CHECK(cond)                                                               \
  do {                                                                                 \
    if (!(cond)) {                                                                     \
      std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                    \
    }                                                                                  \
  } while (0)

namespace fuzz_support {

// The logger is stopped: the code under test logs nothing to disk, and no
// line outlives the input that made it (a line freed later by the writer
// thread would look like a leak to the fuzzer and cost a leak scan per input).
inline void QuietLogger() {
  kvt::GetLogger()->SetBaseDirForTesting("/nonexistent-kvt-fuzz");
  kvt::GetLogger()->Stop();
}

// Stops the run before its first input when its set-up did not work.
inline void RequireSetUp(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
  }
}

// The host's parameters held in memory, starting from the defaults.
inline void ParamsInMemory() {
  kvt::g_SettingsStore.SetMedium(std::make_unique<kvt::CMemorySlotMedium>());
  if (!kvt::g_SettingsStore.LoadParams()) std::abort();
}

// One T for the whole run, made at the first call and never deleted: what it
// started (the crypto service) stays started to the very end.
template <typename T>
T& KeptToTheEnd() {
  static T* kept = new T;
  return *kept;
}

// One T for the whole run, made at the first call and deleted at exit (with
// the data folder of the test key pair it holds).
template <typename T>
T& KeptUntilExit() {
  static T* kept = [] {
    auto* made = new T;
    std::atexit([] { delete kept; });
    return made;
  }();
  return *kept;
}

// The framing of the gateway's replies and the deployment service's messages,
// read straight from HTTP: CR dropped, LF ends a line.
inline std::string WithoutCr(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c != '\r') out += c;
  }
  return out;
}

inline bool NamesContentLength(const std::string& line) {
  return line.size() >= 15 && strncasecmp(line.c_str(), "content-length:", 15) == 0;
}

// For a text none of whose lines names a length: whether it holds an empty
// line ended by LF (then it is whole there). -1 when some line names a length.
inline int WholeWithoutLength(const std::string& text) {
  const std::string plain = WithoutCr(text);
  for (size_t start = 0; start < plain.size();) {
    size_t lf = plain.find('\n', start);
    if (lf == std::string::npos) lf = plain.size();
    if (NamesContentLength(plain.substr(start, lf - start))) return -1;
    start = lf + 1;
  }
  return (!plain.empty() && plain[0] == '\n') || plain.find("\n\n") != std::string::npos;
}

}  // namespace fuzz_support

#endif  // KVT_TESTS_FUZZ_FUZZ_SUPPORT_H_
