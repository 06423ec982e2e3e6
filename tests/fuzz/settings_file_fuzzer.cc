// The settings file as the store finds it on disk: any bytes in the file, then
// a load, a store of what was loaded and a load by a fresh store. Property:
// what the store wrote is what a restarted store reads.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/file_slot_medium.h"
#include "core/settings_store.h"
#include "platform/file_util.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// On tmpfs when there is one: every store ends in fsync.
std::string& Folder() {
  static std::string* folder = [] {
    std::string base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = base + "/kvt-fuzz-settings-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return new std::string(pattern);
  }();
  return *folder;
}

void RemoveFolder() {
  std::remove((Folder() + "/settings.dat").c_str());
  ::rmdir(Folder().c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Folder();
  std::atexit(RemoveFolder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = Folder() + "/settings.dat";
  const std::string contents(reinterpret_cast<const char*>(data), size);
  FUZZ_CHECK(platform::ReplaceFileAtomically(path, contents, 0600).ok);

  kvt::CSettingsStore store;
  store.SetMedium(std::make_unique<kvt::CFileSlotMedium>(path));
  if (!store.LoadParams()) return 0;
  const kvt::CParamSettings loaded = store.GetParams();
  const bool stored = store.StoreParams(loaded);

  kvt::CSettingsStore restarted;
  restarted.SetMedium(std::make_unique<kvt::CFileSlotMedium>(path));
  FUZZ_CHECK(restarted.LoadParams());
  if (stored) FUZZ_CHECK(restarted.GetParams().ToStorageText() == loaded.ToStorageText());
  return 0;
}
