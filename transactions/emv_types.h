// The records of an EMV parameter download: certification-authority public
// keys and the per-RID terminal parameter sets that chip lanes load into their
// card readers. Plain values: a copy owns all its texts, so records and lists
// can be handed to another thread whole.
//
// No locks; each instance belongs to one thread at a time.
#ifndef KVT_TRANSACTIONS_EMV_TYPES_H_
#define KVT_TRANSACTIONS_EMV_TYPES_H_

#include <string>
#include <vector>

namespace kvt {

// One certification-authority public key, every field as upper-case hex text
// except the expiry date.
struct CEmvCaKey {
  std::string Rid;         // 10 hex characters
  std::string KeyIndex;    // 2 hex characters
  std::string Modulus;     // 288, 352 or 496 hex characters
  std::string Exponent;    // "03" for the built-in keys
  std::string CheckValue;  // SHA-1 over RID, index, modulus, exponent: 40 hex
  std::string ExpiryDate;  // DDMMYY, the last day the key is valid

  bool operator==(const CEmvCaKey&) const = default;
};

// The terminal parameters of one RID. The field names are the names of the
// answer elements that carry them; all empty after construction.
struct CEmvParamSet {
  std::string EMVParamsRid;
  std::string AidList;
  std::string FloorLimit;
  std::string RSThreshold;
  std::string TargetRSPercent;
  std::string MaxTargetRSPercent;
  std::string FallBackIndicator;
  std::string TACDefault;
  std::string TACDenial;
  std::string TACOnline;
  std::string DefaultDDOL;
  std::string DefaultTDOL;
  std::string TerminalCapabilities;
  std::string AdditionalCapabilities;
  std::string CtlsAidList;
  std::string CtlsFloorLimit;
  std::string CtlsTranLimit;
  std::string CtlsCVMLimit;
  std::string CtlsTACDefault;
  std::string CtlsTACDenial;
  std::string CtlsTACOnline;
  std::string CtlsTerminalCapabilities;
  std::string CtlsAdditionalCapabilities;

  // Empties all 23 fields.
  void Reset() { *this = CEmvParamSet(); }

  bool operator==(const CEmvParamSet&) const = default;
};

// One list of each, in insertion order. Copying copies every record.
struct CEmvParamLists {
  std::vector<CEmvCaKey> CaKeys;
  std::vector<CEmvParamSet> ParamSets;

  bool operator==(const CEmvParamLists&) const = default;
};

}  // namespace kvt

#endif  // KVT_TRANSACTIONS_EMV_TYPES_H_
