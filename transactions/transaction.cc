/*
 * Both lookups scan kTranCodeTable from the top. Names repeat across types (1, 13 and 39 are all
 * "Sale"), so only the pair selects a code.
 */
#include "transactions/transaction.h"

namespace kvt {

std::string TranCodeName(int32_t code) {
  for (const TranCodeEntry& entry : kTranCodeTable) {
    if (entry.code == code) return std::string(entry.name);
  }
  return "INVALID";
}

int32_t TranCodeFor(std::string_view tran_type, std::string_view tran_code) {
  for (const TranCodeEntry& entry : kTranCodeTable) {
    if (entry.tran_type == tran_type && entry.name == tran_code) return entry.code;
  }
  return kTranNone;
}

}  // namespace kvt
