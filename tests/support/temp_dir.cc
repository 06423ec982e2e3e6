/*
 * Creates and removes per-test folders, and holds small file helpers for tests.
 */
#include "tests/support/temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace testing_support {

TempDir::TempDir() {
  std::string base = std::filesystem::temp_directory_path().string() + "/kvt-test-XXXXXX";
  // mkdtemp overwrites the X's in place, so base then holds the real name.
  if (::mkdtemp(base.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = base;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

void WriteTestFile(const std::string& path, const std::string& contents, unsigned mode) {
  {
    // The inner scope closes and flushes the file before its mode changes.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
  }
  ::chmod(path.c_str(), mode);
}

bool GiveToAnotherUser(const std::string& path) {
  return ::geteuid() == 0 && ::lchown(path.c_str(), 65534, 65534) == 0;
}

std::string SourceDir() {
  const char* dir = std::getenv("KVT_SOURCE_DIR");
  return dir ? dir : KVT_DEFAULT_SOURCE_DIR;
}

}  // namespace testing_support
