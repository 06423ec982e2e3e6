// For the benchmarks that run a real logger: a scratch folder under /tmp,
// made with the logs folder inside and removed with everything in it, and
// logger options that write there (or nowhere, when no folder could be made).
#ifndef KVT_BENCH_BENCH_SUPPORT_H_
#define KVT_BENCH_BENCH_SUPPORT_H_

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "core/log.h"

namespace bench_support {

class ScratchDir {
 public:
  // `name` is the folder name's stem, e.g. "kvt-log-bench".
  explicit ScratchDir(const std::string& name) {
    std::string pattern = "/tmp/" + name + "-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    std::error_code ec;
    if (!path_.empty()) std::filesystem::create_directory(path_ + "/CORVANE_LOGS", ec);
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline kvt::CLogFile::Options LogOptionsIn(const ScratchDir& dir) {
  kvt::CLogFile::Options options;
  options.base_dir = dir.path().empty() ? "/nonexistent" : dir.path();
  return options;
}

}  // namespace bench_support

#endif  // KVT_BENCH_BENCH_SUPPORT_H_
