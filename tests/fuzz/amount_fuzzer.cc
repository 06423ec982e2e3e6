// Amount texts: the request check, the cents text sent to the gateway and the
// dollars shown back. Properties: any text that passes the check gives dollars
// of the form [-]digits.dd, and for one without a sign the cents text shows
// the same dollars.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/amount.h"
#include "tests/fuzz/fuzz_support.h"
#include "transactions/parsers.h"

namespace {

bool IsDollars(const std::string& t) {
  size_t i = (!t.empty() && t[0] == '-') ? 1 : 0;
  const size_t digits_start = i;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
  if (i == digits_start || i + 3 != t.size() || t[i] != '.') return false;
  return t[i + 1] >= '0' && t[i + 1] <= '9' && t[i + 2] >= '0' && t[i + 2] <= '9';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string dollars = kvt::CentsTextToAmount(text);
  const std::string cents = kvt::AmountToCentsText(text);
  FUZZ_CHECK(cents.size() <= text.size() + 3);
  if (kvt::IsValidAmountText(text)) {
    FUZZ_CHECK(IsDollars(dollars));
    if (text.find('-') == std::string::npos) {
      FUZZ_CHECK(kvt::CentsTextToAmount(cents) == dollars);
    }
  }
  return 0;
}
