/*
 * Builds the XML body that carries the CA keys and parameter sets, and writes a readable report of
 * the same data to disk. BuildEmvParamDownload fills the lists inside the transaction's HostReply,
 * renders them as numbered elements and then calls WriteEmvParamReport, which reads those same
 * lists, so the load has to come first. BuildEmvParamReportText lays the report out with the
 * centring, hex and dollar helpers. Report writes and the test setters share g_EmvReportState and
 * its lock. A failed report ends in a log line or in silence, and the answer is returned either
 * way.
 */
#include "transactions/emv_download.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <exception>

#include "core/log.h"
#include "core/text_util.h"
#include "platform/file_util.h"
#include "platform/mutex.h"
#include "transactions/emv_tables.h"

namespace kvt {
namespace {

constexpr std::string_view kCrLf = "\r\n";
constexpr int kReportWidth = 40;
constexpr size_t kMaxMerchantIdLength = 12;

// The report's sections in their order. JCB has neither keys nor a set, so its
// section is the heading alone.
struct Association {
  const char* name;
  const char* rid;
};
// A key or set whose RID matches none of these rows is left out of the report, though it still
// goes into the answer body.
constexpr Association kAssociations[] = {{"VISA", kRidVisa},
                                         {"MASTERCARD", kRidMasterCard},
                                         {"AMERICAN EXPRESS", kRidAmex},
                                         {"DISCOVER", kRidDiscover},
                                         {"JCB", kRidJcb}};

// The parameter-set lines of the report; amounts are kept in cents.
struct ReportLine {
  const char* label;
  // A pointer to member lets one loop print every row through set.*line.member, so a new report
  // line needs only a new row.
  std::string CEmvParamSet::*member;
  // True sends the value through FormatDollars, so "99999998" prints as 999999.98; false prints
  // the text as stored.
  bool dollars;
};
const ReportLine kReportLines[] = {
    {"Terminal Capabilities: ", &CEmvParamSet::TerminalCapabilities, false},
    {"Additional Capabilities: ", &CEmvParamSet::AdditionalCapabilities, false},
    {"Threshold Value RS: ", &CEmvParamSet::RSThreshold, true},
    {"Target Percent RS: ", &CEmvParamSet::TargetRSPercent, false},
    {"Maximum Target Percent RS: ", &CEmvParamSet::MaxTargetRSPercent, false},
    {"Default DDOL: ", &CEmvParamSet::DefaultDDOL, false},
    {"Default TDOL: ", &CEmvParamSet::DefaultTDOL, false},
    {"Application ID: ", &CEmvParamSet::AidList, false},
    {"Chip Offline Floor Limit: ", &CEmvParamSet::FloorLimit, true},
    {"Fallback Indicator: ", &CEmvParamSet::FallBackIndicator, false},
    {"TAC Denial: ", &CEmvParamSet::TACDenial, false},
    {"TAC Online: ", &CEmvParamSet::TACOnline, false},
    {"TAC Default: ", &CEmvParamSet::TACDefault, false},
    {"Ctls Terminal Capabilities: ", &CEmvParamSet::CtlsTerminalCapabilities, false},
    {"Ctls Additional Capabilities: ", &CEmvParamSet::CtlsAdditionalCapabilities, false},
    {"Ctls Application ID: ", &CEmvParamSet::CtlsAidList, false},
    {"Ctls Chip Offline Floor Limit: ", &CEmvParamSet::CtlsFloorLimit, true},
    {"CtlsTranLimit: ", &CEmvParamSet::CtlsTranLimit, true},
    {"CtlsCVMLimit: ", &CEmvParamSet::CtlsCVMLimit, true},
    {"Ctls TAC Denial: ", &CEmvParamSet::CtlsTACDenial, false},
    {"Ctls TAC Online: ", &CEmvParamSet::CtlsTACOnline, false},
    {"Ctls TAC Default: ", &CEmvParamSet::CtlsTACDefault, false}};

// The merchant id goes into a file name: letters and digits only.
bool IsSafeMerchantId(const std::string& id) {
  if (id.empty() || id.size() > kMaxMerchantIdLength) return false;
  // Explicit ranges do not depend on the locale, and they turn away the dots and slashes that
  // could lead out of the folder.
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  });
}

void RemoveAll(std::string* text, char c) {
  // std::remove only moves the kept characters forward and returns their new end; erase then cuts
  // the leftover tail.
  text->erase(std::remove(text->begin(), text->end(), c), text->end());
}

}  // namespace

std::string CenterText(std::string_view text, int width, bool line_end) {
  std::string out;
  if (width > 0) {
    // Signed on purpose of the comparison below: a text longer than the width gives a negative
    // spare, where size_t would wrap to a huge lead.
    const long spare = static_cast<long>(width) - static_cast<long>(text.size());
    // Adding 1 before halving puts the odd column on the left: 21 characters in 40 leave 19 spare,
    // 10 before and 9 after.
    const size_t lead = spare > 0 ? static_cast<size_t>((spare + 1) / 2) : 0;
    const size_t w = static_cast<size_t>(width);
    out.assign(lead, ' ');
    out.append(text);
    // Appending a full width of blanks means the resize below can only cut, which pads a short
    // text and truncates a long one in one step.
    out.append(w, ' ');
    out.resize(w);
  }
  if (line_end) out.append(kCrLf);
  return out;
}

std::string SpaceHexPairs(std::string_view text, bool line_end) {
  std::string out;
  out.reserve(text.size() + text.size() / 2 + 2);
  for (size_t i = 0; i < text.size(); ++i) {
    out.push_back(text[i]);
    // Index 1, 3, 5 and so on ends a pair. A final full pair also gets a blank, which the loop
    // below trims.
    if (i % 2 == 1) out.push_back(' ');
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  if (line_end) out.append(kCrLf);
  return out;
}

std::string FormatDollars(std::string_view text) {
  std::string s(text);
  RemoveAll(&s, ' ');
  bool negative = false;
  // Both markers are removed but set one flag, so "C-1" gives a single minus: "-0.01".
  for (char sign : {'C', '-'}) {
    if (s.find(sign) != std::string::npos) {
      RemoveAll(&s, sign);
      negative = true;
    }
  }
  RemoveAll(&s, '+');
  const size_t dot = s.find('.');
  // With a point, the text is cut or zero-filled to two decimals, without rounding: "12.345"
  // becomes "12.34" and "1." becomes "1.00". Without a point the digits are already cents. For
  // "1.2.3" this leaves "1.2.", then "12", and finally "0.12".
  if (dot != std::string::npos) s.resize(dot + 3, '0');
  RemoveAll(&s, '.');
  // Three digits leave at least one before the point and keep size() - 2 below from wrapping: "5"
  // becomes "005", then "0.05".
  if (s.size() < 3) s.insert(0, 3 - s.size(), '0');
  s.insert(s.size() - 2, 1, '.');
  // The sign goes on last, so the padding and the point's position count digits only.
  if (negative) s.insert(0, 1, '-');
  return s;
}

bool MarkEmvParamDownload(CTransaction& tran) {
  tran.RequestKind = kRequestEmvDownload;
  return true;
}

std::string BuildEmvParamDownload(CTransaction& tran) {
  std::string body = "\t<EMVParamDownload>\r\n";
  body += XmlElement("MerchantID", tran.MerchantID, 2, true);
  body += XmlElement("OperatorID", tran.OperatorID, 2, true);

  // A reference, not a copy: the report call below reads the lists from the transaction.
  CEmvParamLists& lists = tran.HostReply.EmvParamLists;
  LoadEmvDownloadData(lists);
  int n = 0;
  for (const CEmvCaKey& key : lists.CaKeys) {
    const std::string num = std::to_string(++n);
    body += XmlElement("PKeyRID" + num, key.Rid, 1, false);
    body += XmlElement("PKeyINDEX" + num, key.KeyIndex, 1, false);
    body += XmlElement("PKeyEXPONENT" + num, key.Exponent, 1, false);
    body += XmlElement("PKeyCHECK" + num, key.CheckValue, 1, false);
    body += XmlElement("PKeyEXPDATE" + num, key.ExpiryDate, 1, false);
    body += XmlElement("PKeyMOD" + num, key.Modulus, 1, false);
  }
  // Sets are numbered from 1 again, independently of the keys.
  n = 0;
  for (const CEmvParamSet& set : lists.ParamSets) {
    const std::string num = std::to_string(++n);
    for (const EmvParamField& field : kEmvParamFields) {
      body += XmlElement(field.name + num, set.*field.member, 1, false);
    }
  }

  WriteEmvParamReport(tran);

  // Written out literally because XmlElement leaves out an element with an empty value, as it does
  // for an empty OperatorID.
  body += "\t\t<SequenceNo></SequenceNo>\r\n";
  body += "\t</EMVParamDownload>\r\n";
  return body;
}

std::string BuildEmvParamReportText(const std::string& merchant_id, const CEmvParamLists& lists,
                                    const std::tm& local_time) {
  std::string out = CenterText("EMV PARAMETERS", kReportWidth, true);
  out += kCrLf;
  out += "MERCHANT ID: " + merchant_id + std::string(kCrLf);
  char date[32];
  char time[32];
  // When the result does not fit, strftime returns 0 and the buffer's contents are unspecified, so
  // it is made an empty string before use.
  if (std::strftime(date, sizeof date, "%m/%d/%Y", &local_time) == 0) date[0] = '\0';
  if (std::strftime(time, sizeof time, "%H:%M:%S", &local_time) == 0) time[0] = '\0';
  out += "DATE: " + std::string(date) + "  TIME: " + time + std::string(kCrLf);

  for (const Association& assoc : kAssociations) {
    out += kCrLf;
    out += CenterText("CARD ASSOCIATION: " + std::string(assoc.name), kReportWidth, true);
    out += kCrLf;
    for (const CEmvCaKey& key : lists.CaKeys) {
      if (key.Rid != assoc.rid) continue;
      const size_t len = key.Modulus.size();
      out += "RID: " + SpaceHexPairs(key.Rid, true);
      out += "KEY INDEX: " + SpaceHexPairs(key.KeyIndex, true);
      out += "KEY MODULUS" + std::string(kCrLf);
      // The report shows just the first 32 and the last 16 characters of the modulus, in lines of
      // 16 characters or 8 hex pairs.
      out += SpaceHexPairs(SafeMid(key.Modulus, 0, 16), true);
      out += SpaceHexPairs(SafeMid(key.Modulus, 16, 16), true);
      out += "---" + std::string(kCrLf);
      // The test keeps the subtraction from wrapping. A modulus of 256 characters starts here at
      // 240; one of 16 or fewer is shown whole.
      out += SpaceHexPairs(SafeMid(key.Modulus, len > 16 ? len - 16 : 0), true);
      out += "KEY EXPONENT: " + SpaceHexPairs(key.Exponent, true);
      out += "HASH VALUE: " + SpaceHexPairs(key.CheckValue, true);
      out += kCrLf;
    }
    for (const CEmvParamSet& set : lists.ParamSets) {
      if (set.EMVParamsRid != assoc.rid) continue;
      for (const ReportLine& line : kReportLines) {
        const std::string& value = set.*line.member;
        out += line.label;
        out += line.dollars ? FormatDollars(value) : value;
        out += kCrLf;
      }
      out += kCrLf;
    }
  }
  return out;
}

void SetEmvReportBaseDirForTesting(std::string base_dir) {
  CEmvReportState& state = g_EmvReportState;
  // A change of setting waits for a report write in progress, so one report never mixes old and
  // new settings.
  platform::MutexLock lock(&state.mu);
  state.base_dir = std::move(base_dir);
}

void SetEmvReportClockForTesting(std::function<std::tm()> clock) {
  CEmvReportState& state = g_EmvReportState;
  platform::MutexLock lock(&state.mu);
  state.clock = std::move(clock);
}

void WriteEmvParamReport(const CTransaction& tran) {
  // Checked before the id enters a path and before the lock is taken; a refused id creates neither
  // folder nor file.
  if (!IsSafeMerchantId(tran.MerchantID)) {
    Log(GetLogger(),
        "EMV parameter report not written: MerchantID is not 1 to 12 letters and digits\n");
    return;
  }
  const std::string name = "PARAM_LOADS/EMVParam_" + tran.MerchantID + ".log";
  // What went wrong is logged only once the report's lock is released: the log
  // queue's lock nests inside no other lock but the crypto service's.
  enum class Outcome { kDone, kNoFolder, kFileError, kUnknown };
  Outcome outcome = Outcome::kDone;
  int number = 0;
  {
    CEmvReportState& state = g_EmvReportState;
    platform::MutexLock lock(&state.mu);
    try {
      std::tm now{};
      if (state.clock) {
        // Runs with the report lock held, so an injected clock must not call the setters above,
        // which take the same lock.
        now = state.clock();
      } else {
        const std::time_t t = std::time(nullptr);
        // localtime_r fills this caller's struct, while localtime would share one static buffer
        // between threads.
        localtime_r(&t, &now);
      }
      const std::string text =
          BuildEmvParamReportText(tran.MerchantID, tran.HostReply.EmvParamLists, now);

      const std::string base = state.base_dir.empty() ? "" : state.base_dir + "/";
      // Owner-only like every folder and file the host makes. Something in
      // the folder's place that is no folder of ours (a file, a link, another
      // user's folder) costs the report silently, as a file that cannot be
      // created does; only a folder that cannot be made is logged.
      const platform::FileResult folder = platform::EnsurePrivateFolder(base + "PARAM_LOADS");
      if (!folder.ok) {
        // rfind with position 0 is a starts-with test. The prefix decides in opposite ways: for
        // the folder it means a log line, for the file below it means silence.
        if (folder.text.rfind("cannot create", 0) == 0) {
          outcome = Outcome::kNoFolder;
          number = folder.error;
        }
      } else {
        const platform::FileResult r = platform::ReplaceFileAtomically(base + name, text, 0600);
        // A file that cannot be created costs it silently; a failed write is logged.
        if (!r.ok && r.text.rfind("cannot create", 0) != 0) {
          outcome = Outcome::kFileError;
          // This number is translated by FileExceptionCause, unlike the folder's, which is logged
          // as returned.
          number = platform::FileExceptionCause(r.error);
        }
      }
    } catch (const std::exception&) {
      // Building the text or calling the clock may throw; catching it here keeps the failure from
      // costing the caller its answer.
      outcome = Outcome::kUnknown;
    }
  }
  switch (outcome) {
    case Outcome::kDone: break;
    case Outcome::kNoFolder:
      Log(GetLogger(), "error at CreateDirectory: %d(%s)\n", number, "PARAM_LOADS");
      break;
    case Outcome::kFileError:
      Log(GetLogger(), "Exception Writing File %d(%s)", number, name.c_str());
      break;
    case Outcome::kUnknown:
      Log(GetLogger(), "Exception Writing (%s) File - Unknown", name.c_str());
      break;
  }
}

}  // namespace kvt
