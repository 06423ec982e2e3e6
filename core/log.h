// The process-wide log: any thread queues a line with Log and goes on at once;
// one writer thread appends the queued lines in batches (each gathered for
// about 10 ms after its first line) to the day's file
// "CORVANE_LOGS/KVTmmddyyyy.log" (its "_ALT" twin when that cannot be opened),
// each line followed by a separator line, CR LF line ends. On the way the
// writer cuts encrypted bodies, key blocks and login challenges out of the
// lines and drops the administrative marker.
//
// Callers mask card data themselves before they log, and a caller that logs a
// request decides from the request's parsed TStream whether it is logged at all
// (LogRequest); the writer never guesses that from the line's text. As the last
// guard the writer masks any run of digits that looks like a card number, so a
// line that echoes a lane's own values (an answer's memo or trace) holds none.
//
// Threads: Log, LogRequest and every CLogFile method may be called from any
// thread. The queue's lock is the innermost lock of the system (the crypto
// service logs while holding its own): it is held only to append or take lines,
// and nothing else is called under it. Formatting and file work happen outside it.
#ifndef KVT_CORE_LOG_H_
#define KVT_CORE_LOG_H_

#include <chrono>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/mutex.h"
#include "platform/thread_annotations.h"

namespace kvt {

// The log folder, relative to the working directory (start-up creates it).
inline constexpr std::string_view kLogDirectory = "CORVANE_LOGS";
inline constexpr std::string_view kLogFilePrefix = "KVT";
// Written after every line.
inline constexpr std::string_view kLogSeparator = "----------";
// Requests of this TStream are never logged.
inline constexpr std::string_view kUnloggedTStream = "Corvane";

// The writer's cuts, applied to each line before it is written:
// - a line holding FS '1' (else FS '2'), the start of an encrypted frame,
//   becomes the text before it, " Encrypted Msg ] " and the text from the first
//   "sent to" (else "received from") on; with neither it stays as it is and
//   the two cuts below are not made;
// - otherwise the first DC1..DC2 span (a key block) and then the first RS..US
//   span (a login challenge) are deleted, ends included.
void MaskLogLine(std::string* line);

// Removes the first "TranType=Administrative" and the one character after it.
void RemoveAdminMarker(std::string* line);

// Everything the writer does to a line before it writes it: MaskLogLine,
// RemoveAdminMarker, then MaskCardNumbers (core/card_number.h).
void PrepareLogLine(std::string* line);

// True when a request of this TStream must be left out of the log (exact,
// case-sensitive match of the parsed value).
bool IsUnloggedTStream(std::string_view tstream);

// The day's file name and its twin, relative to the log base, for a local date.
struct LogFileNames {
  std::string main;
  std::string alt;
};
LogFileNames MakeLogFileNames(std::string_view prefix, const std::tm& local_date);

// The queue of finished lines between the logging threads and the writer.
// Thread-safe; takes mu_ only for the length of an append or a take.
class CLogQueue {
 public:
  CLogQueue() = default;
  CLogQueue(const CLogQueue&) = delete;
  CLogQueue& operator=(const CLogQueue&) = delete;
  virtual ~CLogQueue() = default;

  // Appends one finished line; false, with nothing queued, once closed.
  virtual bool AddLine(std::string line) LOCKS_EXCLUDED(mu_);
  // The same; *first tells whether the queue was empty before it (the writer
  // then needs waking).
  bool AddLineNoting(std::string line, bool* first) LOCKS_EXCLUDED(mu_);

  // Every queued line, oldest first; the queue is empty afterwards.
  std::vector<std::string> TakeAll() LOCKS_EXCLUDED(mu_);

 protected:
  // Refuses every later AddLine, so that nothing accepted is left behind by the
  // writer's last take.
  void Close() LOCKS_EXCLUDED(mu_);
  // Counts lines whose batch the writer has finished (written or dropped).
  void MarkDone(size_t count) LOCKS_EXCLUDED(mu_);
  // Lines accepted so far, and lines finished so far.
  uint64_t QueuedCount() const LOCKS_EXCLUDED(mu_);
  uint64_t DoneCount() const LOCKS_EXCLUDED(mu_);

 private:
  mutable platform::Mutex mu_;
  std::vector<std::string> incoming_ GUARDED_BY(mu_);
  bool closed_ GUARDED_BY(mu_) = false;
  uint64_t queued_ GUARDED_BY(mu_) = 0;
  uint64_t done_ GUARDED_BY(mu_) = 0;
};

// The logger: the queue plus its writer thread. There is one in the process
// (GetLogger); tests build their own.
//
// A batch goes to the day's file only when that is a regular file of this
// user in a CORVANE_LOGS folder of this user, neither reached through a link
// (platform::OpenOwnFile, which never waits in the open); else to the twin by
// the same rule; else it is lost. Each batch tries the day's name first.
class CLogFile {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  struct Options {
    // Folder that holds CORVANE_LOGS; empty means the working directory.
    std::string base_dir;
    // Source of the time of Log calls and of each batch's date; must be
    // thread-safe. Empty means the system clock.
    Clock clock;
    // False builds a logger whose writer failed to start (for tests).
    bool start_writer = true;
    // How long Stop waits for the writer to end.
    std::chrono::milliseconds stop_wait{10000};
  };

  CLogFile();
  explicit CLogFile(Options options);
  CLogFile(const CLogFile&) = delete;
  CLogFile& operator=(const CLogFile&) = delete;
  // Stops the writer (see Stop).
  ~CLogFile();

  // Queues one formatted line with its time prefix; false once stopped.
  bool LogText(std::string_view text);

  // Sets the stop event, lets the writer write everything queued so far as
  // its last batch and waits for it to end, at most stop_wait: a writer held
  // up longer (in the file system, say) is left to end by itself, and what it
  // has not written by the time the process ends is lost. From then on every
  // Log returns false. Safe to call more than once and from several threads.
  void Stop() LOCKS_EXCLUDED(stop_mu_);

  // Where later batches go; for tests (the working directory by default).
  void SetBaseDirForTesting(std::string base_dir);

  // Waits until every line queued before the call has been written (or its
  // batch dropped), so tests can read the file.
  void FlushForTesting();

 private:
  // The queue and everything the writer thread uses, shared with that thread,
  // so that a writer still running after Stop never touches a logger that is
  // gone.
  class Writer;

  const std::shared_ptr<Writer> writer_;
  const std::chrono::milliseconds stop_wait_;

  // Serialises Stop; the writer thread object is touched only under it.
  platform::Mutex stop_mu_;
  std::thread thread_ GUARDED_BY(stop_mu_);
};

// The process-wide logger; the first call builds it and starts its writer.
// It is destroyed at exit, before the process-wide objects built earlier.
CLogFile* GetLogger();

// Formats a line printf-style, prefixes the local time "[%H:%M:%S]" and queues
// it. False, with nothing queued, when logger is null or stopped. Outside text
// goes in only as a %s argument, never as the format.
bool Log(CLogFile* logger, const char* format, ...) __attribute__((format(printf, 2, 3)));
bool VLog(CLogFile* logger, const char* format, va_list args) __attribute__((format(printf, 2, 0)));

// Logs a request line unless its parsed TStream is the unlogged one; true when
// the line was queued or deliberately left out.
bool LogRequest(CLogFile* logger, std::string_view tstream, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// While set, every line that Log queues (as queued, time prefix included,
// before the writer's cuts) is also handed to the tap, on the logging thread and
// outside the queue's lock. nullptr removes it. For tests.
void SetLogTapForTesting(std::function<void(const std::string& line)> tap);

}  // namespace kvt

#endif  // KVT_CORE_LOG_H_
