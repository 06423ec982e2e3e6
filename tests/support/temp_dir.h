// A fresh folder for one test, removed with everything in it at the end.
#ifndef KVT_TESTS_SUPPORT_TEMP_DIR_H_
#define KVT_TESTS_SUPPORT_TEMP_DIR_H_

#include <string>

namespace testing_support {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Writes a file with the given mode (for host configuration files and the like).
void WriteTestFile(const std::string& path, const std::string& contents, unsigned mode = 0600);

// Makes path (a link itself, not its target) another user's, uid and gid
// 65534. Only root may: false, with nothing changed, for anyone else; the
// test then skips.
bool GiveToAnotherUser(const std::string& path);

// The source tree's root (tests find shared data and peers through it).
std::string SourceDir();

}  // namespace testing_support

#endif  // KVT_TESTS_SUPPORT_TEMP_DIR_H_
