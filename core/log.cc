#include "core/log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>
#include <utility>

#include "core/card_number.h"
#include "core/constants.h"
#include "platform/event.h"
#include "platform/file_util.h"

namespace kvt {
namespace {

constexpr std::string_view kAdminMarker = "TranType=Administrative";
// How long the writer gathers lines after the first of a batch.
constexpr std::chrono::milliseconds kGatherWait{10};

// Deletes the first open..close span (close at or after the first open).
void CutFirstSpan(std::string* line, char open, char close) {
  const size_t start = line->find(open);
  if (start == std::string::npos) return;
  const size_t end = line->find(close, start);
  if (end == std::string::npos) return;
  line->erase(start, end - start + 1);
}

// The test tap. Never destroyed: a logging thread may still look at it while
// the process exits.
struct Tap {
  platform::Mutex mu;
  std::function<void(const std::string&)> fn GUARDED_BY(mu);
  std::atomic<bool> set{false};
};

Tap& GetTap() {
  // Stays here: a test hook, never destroyed, so late log lines never meet a dead tap.
  static Tap* tap = new Tap;
  return *tap;
}

void CallTap(const std::string& line) {
  Tap& tap = GetTap();
  if (!tap.set.load(std::memory_order_acquire)) return;
  std::function<void(const std::string&)> fn;
  {
    platform::MutexLock lock(&tap.mu);
    fn = tap.fn;
  }
  if (fn) fn(line);
}

std::tm LocalTime(std::chrono::system_clock::time_point time) {
  const std::time_t t = std::chrono::system_clock::to_time_t(time);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

// Windows text mode wrote every "\n" as CR LF, those inside a line too.
std::string ToCrLf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Only a regular file of our own in a folder of our own, never one that
// blocks the open (a FIFO); what is refused counts as a failed open.
int OpenForAppend(const std::string& path) {
  int fd = -1;
  platform::OpenOwnFile(path, /*append=*/true, &fd);
  return fd;
}

std::string JoinPath(const std::string& base, const std::string& name) {
  if (base.empty()) return name;
  if (base.back() == '/') return base + name;
  return base + "/" + name;
}

}  // namespace

void MaskLogLine(std::string* line) {
  size_t frame = line->find(std::string{kFs, '1'});
  if (frame == std::string::npos) frame = line->find(std::string{kFs, '2'});
  if (frame != std::string::npos) {
    size_t tail = line->find("sent to");
    if (tail == std::string::npos) tail = line->find("received from");
    if (tail != std::string::npos) {
      *line = line->substr(0, frame) + " Encrypted Msg ] " + line->substr(tail);
    }
    return;
  }
  CutFirstSpan(line, kDc1, kDc2);
  CutFirstSpan(line, kRs, kUs);
}

void RemoveAdminMarker(std::string* line) {
  const size_t p = line->find(kAdminMarker);
  if (p == std::string::npos) return;
  // The marker and the one separator after it.
  line->erase(p, kAdminMarker.size() + 1);
}

void PrepareLogLine(std::string* line) {
  MaskLogLine(line);
  RemoveAdminMarker(line);
  // After the cuts: an encrypted frame is gone by then and is not scanned.
  MaskCardNumbers(line);
}

bool IsUnloggedTStream(std::string_view tstream) { return tstream == kUnloggedTStream; }

LogFileNames MakeLogFileNames(std::string_view prefix, const std::tm& date) {
  const std::string folder(kLogDirectory);
  const std::string pre(prefix);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%02d%02d%04d", date.tm_mon + 1, date.tm_mday,
                date.tm_year + 1900);
  return {folder + "/" + pre + stamp + ".log", folder + "/" + pre + stamp + "_ALT.log"};
}

bool CLogQueue::AddLine(std::string line) {
  bool first = false;
  return AddLineNoting(std::move(line), &first);
}

bool CLogQueue::AddLineNoting(std::string line, bool* first) {
  platform::MutexLock lock(&mu_);
  if (closed_) return false;
  *first = incoming_.empty();
  incoming_.push_back(std::move(line));
  ++queued_;
  return true;
}

std::vector<std::string> CLogQueue::TakeAll() {
  std::vector<std::string> batch;
  platform::MutexLock lock(&mu_);
  batch.swap(incoming_);
  return batch;
}

void CLogQueue::Close() {
  platform::MutexLock lock(&mu_);
  closed_ = true;
}

void CLogQueue::MarkDone(size_t count) {
  platform::MutexLock lock(&mu_);
  done_ += count;
}

uint64_t CLogQueue::QueuedCount() const {
  platform::MutexLock lock(&mu_);
  return queued_;
}

uint64_t CLogQueue::DoneCount() const {
  platform::MutexLock lock(&mu_);
  return done_;
}

class CLogFile::Writer : public CLogQueue {
 public:
  Writer(std::string base_dir, Clock clock) : clock_(std::move(clock)) {
    platform::MutexLock lock(&settings_mu_);
    base_dir_ = std::move(base_dir);
  }
  ~Writer() override { CloseFile(); }

  // The writer thread's body; sets ended_ as its last step.
  void LogWriterThread();
  std::chrono::system_clock::time_point Now() const;

  using CLogQueue::Close;
  using CLogQueue::DoneCount;
  using CLogQueue::QueuedCount;

  platform::Event data_event_{platform::Event::Mode::kAuto};
  platform::Event stop_event_{platform::Event::Mode::kManual};
  // Set after each batch, for FlushForTesting.
  platform::Event batch_done_event_{platform::Event::Mode::kAuto};
  platform::Event ended_{platform::Event::Mode::kManual};

  platform::Mutex settings_mu_;
  std::string base_dir_ GUARDED_BY(settings_mu_);

 private:
  void WriteBatch(std::vector<std::string>* batch) LOCKS_EXCLUDED(settings_mu_);
  // The open day's file for these names: kept while it is still the file at
  // its name, else opened afresh (the main name first, then the twin); -1
  // when neither opens.
  int FileFor(const std::string& main, const std::string& alt);
  void CloseFile();

  const std::string prefix_{kLogFilePrefix};
  const Clock clock_;

  // The file kept open between batches; the writer thread's alone.
  int fd_ = -1;
  std::string fd_path_;
  uint64_t fd_dev_ = 0;
  uint64_t fd_ino_ = 0;
};

CLogFile::CLogFile() : CLogFile(Options{}) {}

CLogFile::CLogFile(Options options)
    : writer_(std::make_shared<Writer>(std::move(options.base_dir), std::move(options.clock))),
      stop_wait_(options.stop_wait) {
  bool started = false;
  if (options.start_writer) {
    try {
      platform::MutexLock lock(&stop_mu_);
      thread_ = std::thread([writer = writer_] { writer->LogWriterThread(); });
      started = true;
    } catch (const std::system_error&) {
      // No writer: logging is off for the life of the process.
    }
  }
  if (!started) {
    writer_->Close();
    writer_->stop_event_.Set();
  }
}

CLogFile::~CLogFile() { Stop(); }

void CLogFile::Stop() {
  platform::MutexLock lock(&stop_mu_);
  writer_->Close();
  writer_->stop_event_.Set();
  if (!thread_.joinable()) return;
  // The writer's last batch holds every line that was accepted before Close.
  // One held up past the wait goes on alone on what it shares.
  if (writer_->ended_.Wait(stop_wait_)) {
    thread_.join();
  } else {
    thread_.detach();
  }
}

void CLogFile::SetBaseDirForTesting(std::string base_dir) {
  platform::MutexLock lock(&writer_->settings_mu_);
  writer_->base_dir_ = std::move(base_dir);
}

void CLogFile::FlushForTesting() {
  const uint64_t target = writer_->QueuedCount();
  while (writer_->DoneCount() < target) {
    // The time-out only guards against a Set that raced the check.
    writer_->batch_done_event_.Wait(std::chrono::milliseconds(20));
  }
}

std::chrono::system_clock::time_point CLogFile::Writer::Now() const {
  return clock_ ? clock_() : std::chrono::system_clock::now();
}

bool CLogFile::LogText(std::string_view text) {
  const std::tm tm = LocalTime(writer_->Now());
  char prefix[32];
  const size_t n = std::strftime(prefix, sizeof prefix, "[%H:%M:%S]", &tm);
  std::string line;
  line.reserve(n + text.size());
  line.append(prefix, n);
  line.append(text);
  // Copied only when a tap is set: the queue takes the line itself.
  const bool tapped = GetTap().set.load(std::memory_order_acquire);
  std::string copy;
  if (tapped) copy = line;
  bool first = false;
  if (!writer_->AddLineNoting(std::move(line), &first)) return false;
  // One wake-up per batch: lines added before the writer takes them go with it.
  if (first) writer_->data_event_.Set();
  if (tapped) CallTap(copy);
  return true;
}

void CLogFile::Writer::LogWriterThread() {
  for (;;) {
    const int which = platform::Event::WaitAny({&data_event_, &stop_event_});
    if (which != 0 && which != 1) continue;
    // An answer's lines come from several threads within a few milliseconds:
    // a short wait writes them as one batch. The stop ends the wait.
    const bool last_pass = which == 1 || stop_event_.Wait(kGatherWait);
    std::vector<std::string> batch = TakeAll();
    if (!batch.empty()) WriteBatch(&batch);
    MarkDone(batch.size());
    batch_done_event_.Set();
    if (last_pass) {
      CloseFile();
      ended_.Set();
      return;
    }
  }
}

void CLogFile::Writer::CloseFile() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  fd_path_.clear();
}

int CLogFile::Writer::FileFor(const std::string& main, const std::string& alt) {
  // Still the file at its name: not moved, removed or replaced (by a link, say).
  const auto still_there = [this] {
    struct stat st {};
    return ::lstat(fd_path_.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           static_cast<uint64_t>(st.st_dev) == fd_dev_ &&
           static_cast<uint64_t>(st.st_ino) == fd_ino_;
  };
  if (fd_ >= 0 && fd_path_ == main && still_there()) return fd_;
  // On the twin, every batch tries the main name first, as a fresh open does.
  const bool keep_alt = fd_ >= 0 && fd_path_ == alt;
  std::string path = main;
  int fd = OpenForAppend(main);
  if (fd < 0 && keep_alt && still_there()) return fd_;
  if (fd < 0) {
    path = alt;
    fd = OpenForAppend(alt);
  }
  CloseFile();
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return -1;
  }
  fd_ = fd;
  fd_path_ = path;
  fd_dev_ = static_cast<uint64_t>(st.st_dev);
  fd_ino_ = static_cast<uint64_t>(st.st_ino);
  return fd_;
}

void CLogFile::Writer::WriteBatch(std::vector<std::string>* batch) {
  // The date of the batch, not of its lines: a line of 23:59:59 written after
  // midnight goes into the new day's file.
  const LogFileNames names = MakeLogFileNames(prefix_, LocalTime(Now()));
  std::string base;
  {
    platform::MutexLock lock(&settings_mu_);
    base = base_dir_;
  }
  const int fd = FileFor(JoinPath(base, names.main), JoinPath(base, names.alt));
  if (fd < 0) return;  // the batch is lost; the next one tries afresh

  std::string separator = "\r\n";
  separator += kLogSeparator;
  separator += "\r\n";
  std::string entries;
  for (std::string& line : *batch) {
    PrepareLogLine(&line);
    entries += ToCrLf(line);
    entries += separator;
  }
  // A failed write drops the rest of the batch, and the next batch opens afresh.
  if (!platform::WriteAll(fd, entries.data(), entries.size())) CloseFile();
}

CLogFile* GetLogger() {
  // Stays here, built on first use: it starts the writer thread, which no
  // program linking globals/ (tests and fuzz targets too) should start before main.
  static CLogFile logger;
  return &logger;
}

bool VLog(CLogFile* logger, const char* format, va_list args) {
  if (logger == nullptr || format == nullptr) return false;
  char small[512];
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return false;
  if (static_cast<size_t>(n) < sizeof small) {
    return logger->LogText(std::string_view(small, static_cast<size_t>(n)));
  }
  std::string text(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<size_t>(n));
  return logger->LogText(text);
}

bool Log(CLogFile* logger, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const bool queued = VLog(logger, format, args);
  va_end(args);
  return queued;
}

bool LogRequest(CLogFile* logger, std::string_view tstream, const char* format, ...) {
  if (IsUnloggedTStream(tstream)) return true;
  va_list args;
  va_start(args, format);
  const bool queued = VLog(logger, format, args);
  va_end(args);
  return queued;
}

void SetLogTapForTesting(std::function<void(const std::string& line)> tap) {
  Tap& t = GetTap();
  platform::MutexLock lock(&t.mu);
  t.set.store(static_cast<bool>(tap), std::memory_order_release);
  t.fn = std::move(tap);
}

}  // namespace kvt
