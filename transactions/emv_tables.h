// The built-in EMV tables that chip lanes load into their card readers: the
// card schemes' certification-authority public keys and one terminal
// parameter set per scheme RID. Only the terminal capabilities follow a
// setting (EMV CVM, parameter 12), read afresh at every fill.
//
// Any thread: the tables are constants; the fills work on the caller's own
// records and read the setting through the settings store's own lock.
#ifndef KVT_TRANSACTIONS_EMV_TABLES_H_
#define KVT_TRANSACTIONS_EMV_TABLES_H_

#include <string>
#include <string_view>

#include "transactions/emv_types.h"

namespace kvt {

inline constexpr char kRidVisa[] = "A000000003";
inline constexpr char kRidMasterCard[] = "A000000004";
inline constexpr char kRidAmex[] = "A000000025";
inline constexpr char kRidDiscover[] = "A000000152";
// Shown in the report only; it has no keys and no parameter set.
inline constexpr char kRidJcb[] = "A000000065";

// The fields of a parameter set in their order, each with the name of the
// answer element that carries it.
struct EmvParamField {
  const char* name;
  std::string CEmvParamSet::*member;
};
inline constexpr int kEmvParamFieldCount = 23;
extern const EmvParamField kEmvParamFields[kEmvParamFieldCount];

// Terminal capabilities for an EMV CVM setting text, read by its leading
// digits (none count as 0): "E028C8" for 1 (signature and no CVM), "E008C8" for
// 2 (no CVM only), "E0F8C8" for anything else (all methods).
std::string TerminalCapabilitiesFor(std::string_view emv_cvm);

// Fills `set` with the built-in values of `rid` (exact match, case counts),
// both capability fields from the current EMV CVM setting. A RID outside the
// table leaves `set` exactly as it was; that is no error. Always true.
bool FillEmvParamSet(CEmvParamSet& set, std::string_view rid);

// Replaces both lists: the 12 built-in keys (Visa first, Discover last, each
// scheme's keys in rising index order), then the sets of Visa, MasterCard,
// American Express and Discover. Always true.
bool LoadEmvDownloadData(CEmvParamLists& lists);

}  // namespace kvt

#endif  // KVT_TRANSACTIONS_EMV_TABLES_H_
