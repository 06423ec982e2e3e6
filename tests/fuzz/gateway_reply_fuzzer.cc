// The gateway's reply query through ParseHostReply, and the query helpers.
// Property: a reply approves only when one of its top-level pairs, split at
// '&' and '=' before decoding, is exactly Result=APPROVED once decoded. The
// decoding here is written apart from the host's.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "tests/fuzz/fuzz_support.h"
#include "transactions/answers.h"
#include "transactions/gateway_reply.h"
#include "transactions/query_text.h"
#include "transactions/transaction.h"

namespace {

constexpr char kPan[] = "4111111111111111";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// '+' is a space, "%hh" a byte; a bad escape stays, a NUL escape is dropped.
std::string Decode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
               HexValue(text[i + 2]) >= 0) {
      const char c = static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      if (c != '\0') out += c;
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool HasApprovedResultPair(const std::string& raw) {
  const size_t mark = raw.find('?');
  const std::string_view query =
      mark == std::string::npos ? std::string_view(raw) : std::string_view(raw).substr(mark + 1);
  size_t start = 0;
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view piece = query.substr(start, end - start);
    const size_t eq = piece.find('=');
    if (eq != std::string_view::npos && Decode(piece.substr(0, eq)) == "Result" &&
        Decode(piece.substr(eq + 1)) == "APPROVED") {
      return true;
    }
    start = end + 1;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_support::QuietLogger();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t how = data[0];
  const std::string raw(reinterpret_cast<const char*>(data + 1), size - 1);

  // A parsed credit request as the queue hands it to the gateway link.
  kvt::CTransaction tran;
  static constexpr int32_t kCodes[] = {
      kvt::kTranCreditSale, kvt::kTranCreditZeroAuth, 2, 3, 5, 8, 20, 30};
  tran.IntakeState = kvt::kIntakeParsed;
  tran.TStream = (how & 64) ? "Admin" : "Transaction";
  tran.TranCode = kCodes[how % 8];
  tran.CvvFlag = (how & 8) != 0;
  tran.AvsFlag = (how & 16) != 0;
  tran.PartialApprovalFlag = (how & 32) != 0;
  tran.AcctNo = kPan;
  tran.ExpDate = "1229";
  tran.Total = "1000";
  tran.HostReply.RawReply = raw;
  kvt::ParseHostReply(tran);
  if (tran.HostReply.ApprovedFlag) FUZZ_CHECK(HasApprovedResultPair(raw));
  FUZZ_CHECK(!tran.HostReply.CapturedFlag || tran.HostReply.ApprovedFlag);
  // Only an approved partial answer may change the total.
  if (tran.Total != "1000") FUZZ_CHECK(tran.HostReply.ApprovedFlag && tran.PartialApprovalFlag);
  // The lane's answer never shows the card number, unless the gateway echoed it.
  const std::string answer = kvt::BuildRStreamResponse(tran);
  if (raw.find(kPan) == std::string::npos && Decode(raw).find(kPan) == std::string::npos) {
    FUZZ_CHECK(answer.find(kPan) == std::string::npos);
  }

  // The host's decoder agrees with the one above and never grows a text.
  const std::string decoded = kvt::UrlDecode(raw);
  FUZZ_CHECK(decoded.size() <= raw.size());
  FUZZ_CHECK(decoded == Decode(raw));
  std::map<std::string, std::string> pairs;
  kvt::SplitDecodedPairs(raw, &pairs, '=', '&');
  return 0;
}
