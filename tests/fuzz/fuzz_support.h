// Small helpers for the fuzz targets: a property check that stops the run
// with a message (libFuzzer then keeps the input), and a quiet logger.
#ifndef KVT_TESTS_FUZZ_FUZZ_SUPPORT_H_
#define KVT_TESTS_FUZZ_FUZZ_SUPPORT_H_

#include <cstdio>
#include <cstdlib>

#include "core/log.h"

#define FUZZ_CHECK(cond)                                                         \
  do {                                                                           \
    if (!(cond)) {                                                               \
      std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                              \
    }                                                                            \
  } while (0)

namespace fuzz_support {

// The logger is stopped: the code under test logs nothing to disk, and no
// line outlives the input that made it (a line freed later by the writer
// thread would look like a leak to the fuzzer and cost a leak scan per input).
inline void QuietLogger() {
  kvt::GetLogger()->SetBaseDirForTesting("/nonexistent-kvt-fuzz");
  kvt::GetLogger()->Stop();
}

}  // namespace fuzz_support

#endif  // KVT_TESTS_FUZZ_FUZZ_SUPPORT_H_
