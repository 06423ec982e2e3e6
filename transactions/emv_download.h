// The EMV parameter download: the Admin answer body that carries the built-in
// CA keys and parameter sets, and the report file the host writes with every
// such answer, plus the small text helpers that lay the report out.
//
// Threads: the answer and the report are built on the delivering connection
// thread, on that thread's own copy of the record. Report writes take one
// process-wide lock of this file (nothing under it takes another lock; the log
// line of a failure comes after it) and replace the file atomically, so two
// downloads for one merchant at once leave one whole file. The text helpers
// are pure: any thread.
#ifndef KVT_TRANSACTIONS_EMV_DOWNLOAD_H_
#define KVT_TRANSACTIONS_EMV_DOWNLOAD_H_

#include <ctime>
#include <functional>
#include <string>
#include <string_view>

#include "platform/mutex.h"
#include "platform/thread_annotations.h"
#include "transactions/emv_types.h"
#include "transactions/transaction.h"

namespace kvt {

// Marks the record as answered here rather than by the gateway. Always true.
bool MarkEmvParamDownload(CTransaction& tran);

// The Admin answer body of an EMV parameter download: refills the record's EMV
// lists with the built-in keys and parameter sets, writes the report file and
// returns the EMVParamDownload element (keys and sets as one line of
// TAB-led elements).
std::string BuildEmvParamDownload(CTransaction& tran);

// Writes "PARAM_LOADS/EMVParam_<MerchantID>.log" from the record. A MerchantID
// that is not 1 to 12 letters and digits writes no file: the name must never
// leave the folder. Failures cost only the file (and a log line).
void WriteEmvParamReport(const CTransaction& tran);

// The report's text, CR LF line ends, with `local_time` as its date and time.
std::string BuildEmvParamReportText(const std::string& merchant_id, const CEmvParamLists& lists,
                                    const std::tm& local_time);

// For tests: the folder that holds PARAM_LOADS (empty: the working directory)
// and the source of the report's local time (empty: the system clock).
void SetEmvReportBaseDirForTesting(std::string base_dir);
void SetEmvReportClockForTesting(std::function<std::tm()> clock);

// Serialises report writes (two threads must not share one temporary file)
// and guards the test settings.
struct CEmvReportState {
  platform::Mutex mu;
  std::string base_dir GUARDED_BY(mu);
  std::function<std::tm()> clock GUARDED_BY(mu);
};

// The process-wide report lock, defined in globals/process_objects.cc.
extern CEmvReportState g_EmvReportState;

// The text centred in exactly `width` characters (cut at the right when
// longer; an odd spare column goes to the left), with CR LF when `line_end`.
std::string CenterText(std::string_view text, int width, bool line_end);

// The text with a space after every second character and no trailing blanks,
// with CR LF when `line_end`: "A000000003" gives "A0 00 00 00 03".
std::string SpaceHexPairs(std::string_view text, bool line_end);

// An amount text in cents shown as dollars with two decimals, leading zeros
// kept: "0" gives "0.00", "0000" gives "00.00", "99999998" gives "999999.98".
// A 'C' or '-' anywhere makes it negative; blanks and '+' are dropped.
std::string FormatDollars(std::string_view text);

}  // namespace kvt

#endif  // KVT_TRANSACTIONS_EMV_DOWNLOAD_H_
