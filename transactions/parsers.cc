/*
 * Checks the fields of a request map and copies them into a CTransaction, which is both working
 * area and result. Members are written as checks pass, so a refused record may be partly filled;
 * Accept assigns TranCode after the last check, so a non-zero code marks a finished parse.
 * ParseCreditTran hands requests by record number to ParseRecordNoTran. Credit and EMV share the
 * card helpers: ReadCardPresence sets SwipedFlag and the later card steps depend on it.
 * ParseEmvFields has to run before ParseEmvTran, which does not test the entry source itself. The
 * merchant category in g_SettingsStore is the one setting read here.
 */
#include "transactions/parsers.h"

#include <algorithm>
#include <initializer_list>

#include "core/amount.h"
#include "core/card_number.h"
#include "core/number_text.h"
#include "core/params.h"
#include "core/settings_store.h"
#include "core/text_util.h"

namespace kvt {

namespace {

constexpr size_t kMaxTrack2Length = 37;
constexpr size_t kMinCardDataLength = 8;
constexpr size_t kExpDateLength = 4;
constexpr size_t kPinBlockLength = 16;
// Both key limits apply after the leading 'F' characters are gone, not to the text as sent.
constexpr size_t kMinDervdKeyLength = 16;
constexpr size_t kMaxDervdKeyLength = 20;
constexpr size_t kAuthCodeLength = 6;
// Also the limit for the invoice number of a check; EMV invoice numbers have their own, shorter
// one.
constexpr size_t kRefNoLength = 16;
constexpr size_t kEmvInvoiceNoLength = 6;
constexpr size_t kMaxRawToadLength = 80;
constexpr size_t kMaxDriversLicenseLength = 16;
// Counted on the cents text, where the point is gone but leading zeros still count: "12345.67"
// becomes "1234567" and just fits, "123456.78" becomes eight digits and is refused.
constexpr size_t kMaxDebitCashBackCents = 7;

bool Has(const CRequestMap& map, std::string_view key) { return map.find(key) != map.end(); }

// The leading digits of the first `count` characters, at most 18 of them: far
// beyond any cents text or prefix we look at, and a sum of a few cannot
// overflow.
int64_t LeadingValue(std::string_view text, size_t count = std::string_view::npos) {
  return LeadingDigitsValue(text, std::min<size_t>(count, 18));
}

std::string FirstChars(const std::string& text, size_t n) { return text.substr(0, n); }

// Adds cents texts and writes the sum without leading zeros.
std::string SumCents(std::initializer_list<std::string_view> parts) {
  // An empty part adds nothing, so an amount that was not sent can be passed as it is. "050",
  // "100" and "020" give "170".
  int64_t sum = 0;
  for (std::string_view part : parts) sum += LeadingValue(part);
  return std::to_string(sum);
}

bool AboveZero(const std::string& cents) { return LeadingValue(cents) > 0; }

// Returns false so that a caller can set the code and leave in one statement. TranCode and
// TranName stay as they were.
bool Refuse(CTransaction* tran, int32_t code) {
  tran->ReturnCode = code;
  return false;
}

// Call this after the last check that can refuse; a TranCode set earlier would survive a refusal.
void Accept(CTransaction* tran, int32_t code) {
  tran->TranCode = code;
  tran->TranName = TranCodeName(code);
}

// An optional amount: when present it must be valid and is stored as cents.
// False when present and invalid.
bool OptionalAmount(const CRequestMap& map, std::string_view key, std::string* member) {
  const std::string* value = FindValue(map, key);
  // Absent is fine and leaves the member untouched, so it keeps what the record already held.
  if (value == nullptr) return true;
  if (!IsValidAmountText(*value)) return false;
  *member = AmountToCentsText(*value);
  return true;
}

// A required amount: present and valid, stored as cents.
bool RequiredAmount(const CRequestMap& map, std::string_view key, std::string* member) {
  const std::string* value = FindValue(map, key);
  if (value == nullptr || !IsValidAmountText(*value)) return false;
  *member = AmountToCentsText(*value);
  return true;
}

// Leading 'F' characters go; what is left must be 16 to 20 characters.
bool NormalizeDervdKey(const std::string& value, std::string* key) {
  // "FFFF9876543210E00001" loses four characters and leaves 16, which passes. An 'F' after the
  // first other character stays, and a text of nothing but 'F' becomes empty and fails the length
  // test. The output is written even on failure, so callers pass a local string and not the
  // record's member.
  size_t start = value.find_first_not_of('F');
  *key = start == std::string::npos ? std::string() : value.substr(start);
  return key->size() >= kMinDervdKeyLength && key->size() <= kMaxDervdKeyLength;
}

// Account number and, when the track is long enough, the expiry (YYMM on the
// track, MMYY in the record) from track 2.
void SplitTrack2(CTransaction* tran) {
  // Reads the record's own Track2, which must be stored before the call.
  const std::string& track = tran->Track2;
  size_t p = track.find('=');
  if (p == std::string::npos) {
    tran->AcctNo = track;
    return;
  }
  tran->AcctNo = track.substr(0, p);
  // Four characters must follow the '='. In "4111111111111111=2512" the '=' is at 16 and the size
  // is 21, so "12" and "25" are joined to "1225". With "=251" the size is 20, the test fails and
  // ExpDate is left alone.
  if (track.size() > p + 4) {
    tran->ExpDate = track.substr(p + 3, 2) + track.substr(p + 1, 2);
  }
}

// Track2, or else AcctNo, must be there; a swiped track has at most 37
// characters. Shared by the credit and EMV parsers.
bool ReadCardPresence(CTransaction* tran, const CRequestMap& map) {
  // Track2 wins over AcctNo when both are sent. Nothing is copied yet: StoreCardNumber does that
  // once the amounts have passed.
  if (const std::string* track = FindValue(map, kKeyTrack2)) {
    tran->SwipedFlag = true;
    if (track->size() > kMaxTrack2Length) return Refuse(tran, kRcTrack2Bad);
    return true;
  }
  if (!Has(map, kKeyAcctNo)) return Refuse(tran, kRcAcctNoMissing);
  return true;
}

// Keyed cards: the expiry and the address-verification and CVV fields.
bool ReadKeyedFields(CTransaction* tran, const CRequestMap& map) {
  // Only the length of the expiry is tested here; StoreCardNumber copies the text later.
  const std::string* exp = FindValue(map, kKeyExpDate);
  if (exp == nullptr || exp->size() != kExpDateLength) return Refuse(tran, kRcExpDateBad);
  if (const std::string* zip = FindValue(map, kKeyZip)) {
    tran->Zip = *zip;
    // An empty Zip is stored but does not ask for address verification. Address is looked at only
    // when the Zip key is present.
    tran->AvsFlag = !zip->empty();
    if (const std::string* address = FindValue(map, kKeyAddress)) tran->Address = *address;
  }
  if (const std::string* cvv = FindValue(map, kKeyCVVData)) {
    tran->CVVData = *cvv;
    tran->CvvFlag = true;
  }
  return true;
}

// The card number members: from the track when swiped, else as keyed.
void StoreCardNumber(CTransaction* tran, const CRequestMap& map) {
  // SwipedFlag must already be settled by ReadCardPresence. For a swiped card a keyed AcctNo or
  // ExpDate is ignored, so number and expiry cannot come from two sources.
  if (tran->SwipedFlag) {
    tran->Track2 = LookupOrEmpty(map, kKeyTrack2);
    SplitTrack2(tran);
  } else {
    tran->AcctNo = LookupOrEmpty(map, kKeyAcctNo);
    tran->ExpDate = LookupOrEmpty(map, kKeyExpDate);
  }
}

// CVV (swiped cards too) and the lane's own CVV and AVS results.
void StoreCvvAndResults(CTransaction* tran, const CRequestMap& map) {
  // For a keyed card this repeats what ReadKeyedFields stored; for a swiped card it is the one
  // place where the CVV is read.
  if (const std::string* cvv = FindValue(map, kKeyCVVData)) {
    tran->CVVData = *cvv;
    tran->CvvFlag = true;
  }
  if (const std::string* r = FindValue(map, kKeyCVVResult)) tran->HostReply.CVVResult = *r;
  if (const std::string* r = FindValue(map, kKeyAVSResult)) tran->HostReply.AVSResult = *r;
}

// The code that the request's TranCode selects for this type; kTranNone when
// TranCode is missing or not one of the type's names.
int32_t TranCodeOf(const CRequestMap& map, std::string_view tran_type) {
  // The type matters because names are shared: "Sale" is 1 for credit, 13 for debit and 39 for
  // checks, while "EMVSale" under credit gives kTranNone.
  const std::string* name = FindValue(map, kKeyTranCode);
  return name == nullptr ? kTranNone : TranCodeFor(tran_type, *name);
}

void ClearCardFlags(CTransaction* tran) {
  // ReadCardPresence sets SwipedFlag but does not clear it, so a leftover true would make a keyed
  // card look swiped.
  tran->SwipedFlag = false;
  tran->AvsFlag = false;
  tran->TaxFlag = false;
}

int64_t MerchantCategory() {
  return LeadingValue(g_SettingsStore.GetParamValue(kParamMerchantCategory));
}

}  // namespace

// The pointer refers to the string inside the map and is good only while that entry exists. The
// map's transparent comparison lets a string_view be looked up without building a string.
const std::string* FindValue(const CRequestMap& map, std::string_view key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

// Absent and empty look the same here; use FindValue where the difference matters.
std::string LookupOrEmpty(const CRequestMap& map, std::string_view key) {
  const std::string* value = FindValue(map, key);
  return value == nullptr ? std::string() : *value;
}

// This converts and does not validate, so the amount helpers call IsValidAmountText first. Signs
// are dropped, not applied: "-1.00" becomes "100".
std::string AmountToCentsText(std::string_view amount) {
  if (amount.empty()) amount = ".00";
  std::string cents;
  for (char c : amount) {
    if (c != '.' && c != '-' && c != '+') cents.push_back(c);
  }
  return cents;
}

std::string CardTypeFromPan(std::string_view pan) {
  // Must come before the switch, which reads the first character.
  if (pan.empty()) return std::string(kCardOther);
  const size_t len = pan.size();
  const int64_t first2 = LeadingValue(pan, 2);
  const int64_t first4 = LeadingValue(pan, 4);
  const int64_t first6 = LeadingValue(pan, 6);
  // Both ends belong to the range: 222100 and 272099 match the first range below, 272100 does not.
  auto in = [](int64_t v, int64_t lo, int64_t hi) { return v >= lo && v <= hi; };
  switch (pan[0]) {
    case '2':
      if (len == 16 && in(first6, 222100, 272099)) return std::string(kCardMasterCard);
      break;
    case '3':
      // Prefix and length must agree: a number starting with 37 is an Amex at 15 digits and
      // "OTHER" at 14.
      if (len == 15 && (first2 == 34 || first2 == 37)) return std::string(kCardAmex);
      if (len == 14 && first2 == 36) return std::string(kCardDiscover);
      if (len == 16 &&
          (in(first4, 3000, 3099) || in(first4, 3528, 3589) || in(first4, 3800, 3999))) {
        return std::string(kCardDiscover);
      }
      break;
    case '4':
      // The first digit and the length decide alone; a 15-digit number starting with 4 is "OTHER".
      if (len == 13 || len == 16 || len == 19) return std::string(kCardVisa);
      break;
    case '5':
      if (len == 16) return std::string(kCardMasterCard);
      break;
    case '6':
      // These numbers may have 16 to 19 digits, and six leading digits are compared, so 601199
      // matches and 601200 does not.
      if (len >= 16 && len <= 19 &&
          (in(first6, 601100, 601199) || in(first6, 622126, 622925) || in(first6, 624000, 626999) ||
           in(first6, 628200, 628899) || in(first6, 640000, 659999))) {
        return std::string(kCardDiscover);
      }
      break;
    default: break;
  }
  return std::string(kCardOther);
}

bool ParseCreditTran(CTransaction* tran, const CRequestMap& map) {
  ClearCardFlags(tran);
  const int64_t category = MerchantCategory();

  const int32_t code = TranCodeOf(map, kTranTypeCredit);
  // These codes leave before the card checks, since such a request carries no card and would fail
  // them.
  if (code == kTranCreditVoidSaleByRecordNo || code == kTranCreditVoidReturnByRecordNo ||
      code == kTranCreditAdjustByRecordNo) {
    return ParseRecordNoTran(tran, map, code);
  }
  if (code == kTranNone) return Refuse(tran, kRcTranCodeBad);

  if (!ReadCardPresence(tran, map)) return false;
  if (!tran->SwipedFlag && !ReadKeyedFields(tran, map)) return false;

  if (Has(map, kKeyTax)) {
    if (!OptionalAmount(map, kKeyTax, &tran->Tax)) return Refuse(tran, kRcTaxBad);
    // Credit needs a CustomerCode next to the tax to set the flag; EMV sets it for the tax alone.
    if (Has(map, kKeyCustomerCode)) tran->TaxFlag = true;
  }

  // One of the two being long enough passes. If a short track comes with a long AcctNo, the number
  // is later taken from the track and refused as kRcCardTypeOther, because the shortest classified
  // number has 13 digits.
  if (LookupOrEmpty(map, kKeyAcctNo).size() < kMinCardDataLength &&
      LookupOrEmpty(map, kKeyTrack2).size() < kMinCardDataLength) {
    return Refuse(tran, kRcAcctNoMissing);
  }

  if (!OptionalAmount(map, kKeyCashBack, &tran->CashBack)) return Refuse(tran, kRcCashBackBad);
  std::string authorize;
  bool have_authorize = false;
  if (const std::string* value = FindValue(map, kKeyAuthorize)) {
    // An invalid Authorize is ignored and not refused, unlike the other amounts.
    if (IsValidAmountText(*value)) {
      authorize = AmountToCentsText(*value);
      have_authorize = true;
    }
  }

  // Purchase and Gratuity are not read for a zero authorisation, so a bad one does no harm.
  // CashBack was validated above and can still refuse the request before it is cleared here.
  if (code == kTranCreditZeroAuth) {
    tran->Total = "0";
    tran->Purchase = "0";
    tran->Gratuity.clear();
    tran->CashBack.clear();
  } else {
    if (!RequiredAmount(map, kKeyPurchase, &tran->Purchase)) return Refuse(tran, kRcPurchaseBad);
    if (!OptionalAmount(map, kKeyGratuity, &tran->Gratuity)) return Refuse(tran, kRcGratuityBad);
    tran->Total = SumCents({tran->CashBack, tran->Purchase, tran->Gratuity});
    // Merchants of category 1 authorise a different amount than the purchase.
    if (code == kTranCreditSale && category == 1 && have_authorize) {
      // Only Total changes; Purchase keeps the amount sent. Passing the single text through
      // SumCents drops leading zeros, so "050" becomes "50".
      tran->Total = SumCents({authorize});
    }
    // Tested after the replacement, so an Authorize of "0.00" is refused even with a positive
    // purchase.
    if (!AboveZero(tran->Total)) return Refuse(tran, kRcTotalNotPositive);
  }

  // Fills AcctNo, which the card type and check digit tests below read.
  StoreCardNumber(tran, map);
  const std::string card_type = CardTypeFromPan(tran->AcctNo);
  // Comes before the check digit test, so an unclassified number is reported as such whatever its
  // last digit.
  if (card_type == kCardOther) return Refuse(tran, kRcCardTypeOther);
  if (!LuhnCheck(tran->AcctNo)) return Refuse(tran, kRcCheckDigitFailed);

  // A capture reads the lane's authorisation code too, so it is kept whenever
  // sent; only voids, voice authorisations and adjustments need one.
  const std::string* auth = FindValue(map, kKeyAuthCode);
  // Keeps the first six characters; EMV keeps the last six.
  if (auth != nullptr) tran->AuthCode = FirstChars(*auth, kAuthCodeLength);
  if (code == kTranCreditVoidSale || code == kTranCreditVoiceAuth || code == kTranCreditAdjust) {
    if (auth == nullptr || auth->empty()) return Refuse(tran, kRcAuthCodeMissing);
  }

  StoreCvvAndResults(tran, map);

  Accept(tran, code);
  tran->CardType = card_type;
  tran->RequestKind = kRequestGateway;
  return true;
}

bool ParseRecordNoTran(CTransaction* tran, const CRequestMap& map, int32_t code) {
  if (!RequiredAmount(map, kKeyPurchase, &tran->Purchase)) return Refuse(tran, kRcPurchaseBad);
  if (!OptionalAmount(map, kKeyGratuity, &tran->Gratuity)) return Refuse(tran, kRcGratuityBad);
  // No test for a positive total follows, so a by-record-number request of zero is accepted.
  tran->Total = SumCents({tran->Purchase, tran->Gratuity});

  const std::string* record_no = FindValue(map, kKeyRecordNo);
  if (record_no == nullptr || record_no->empty()) return Refuse(tran, kRcRecordNoMissing);
  tran->RecordNo = *record_no;

  Accept(tran, code);
  tran->CardType = std::string(kCardUndetermined);
  tran->RequestKind = kRequestGateway;
  return true;
}

// Debit takes the card from the track alone and applies neither card classification nor a check
// digit test. The expiry on the track is not copied.
bool ParseDebitTran(CTransaction* tran, const CRequestMap& map) {
  const int32_t code = TranCodeOf(map, kTranTypeDebit);
  if (code == kTranNone) return Refuse(tran, kRcTranCodeBad);

  const std::string* track = FindValue(map, kKeyTrack2);
  if (track == nullptr || track->size() < kMinCardDataLength || track->size() > kMaxTrack2Length) {
    return Refuse(tran, kRcTrack2Bad);
  }
  tran->SwipedFlag = true;

  if (!RequiredAmount(map, kKeyPurchase, &tran->Purchase)) return Refuse(tran, kRcPurchaseBad);
  if (!OptionalAmount(map, kKeyGratuity, &tran->Gratuity)) return Refuse(tran, kRcGratuityBad);
  // When CashBack is absent the member of a new record is empty and passes the length limit.
  if (!OptionalAmount(map, kKeyCashBack, &tran->CashBack) ||
      tran->CashBack.size() > kMaxDebitCashBackCents) {
    return Refuse(tran, kRcCashBackBad);
  }
  tran->Total = SumCents({tran->Purchase, tran->Gratuity, tran->CashBack});
  if (!AboveZero(tran->Total)) return Refuse(tran, kRcTotalNotPositive);

  const std::string* pin = FindValue(map, kKeyPINBlock);
  if (pin == nullptr || pin->size() != kPinBlockLength) return Refuse(tran, kRcPinBlockBad);

  const std::string* dervd = FindValue(map, kKeyDervdKey);
  std::string dervd_key;
  if (dervd == nullptr || !NormalizeDervdKey(*dervd, &dervd_key)) {
    return Refuse(tran, kRcDervdKeyBad);
  }

  // Track, account number, PIN block and key are stored together after the PIN and key tests, so a
  // refusal here leaves none of them in the record.
  tran->Track2 = *track;
  size_t eq = track->find('=');
  tran->AcctNo = eq == std::string::npos ? *track : track->substr(0, eq);
  tran->PINBlock = *pin;
  tran->DervdKey = dervd_key;

  Accept(tran, code);
  tran->CardType = std::string(kCardDebit);
  tran->RequestKind = kRequestGateway;
  return true;
}

bool ParseEmvFields(CTransaction* tran, const CRequestMap& map) {
  const std::string* source = FindValue(map, kKeyEMVEntrySource);
  // Only presence is required; the three chip fields below are optional and stored as sent.
  if (source == nullptr) return Refuse(tran, kRcEmvEntrySourceMissing);
  tran->EMVEntrySource = *source;
  if (const std::string* v = FindValue(map, kKeyEMVData)) tran->EMVData = *v;
  if (const std::string* v = FindValue(map, kKeyEMVAppID)) tran->EMVAppID = *v;
  if (const std::string* v = FindValue(map, kKeyPinPadSerialNo)) tran->PinPadSerialNo = *v;
  return true;
}

bool ParseEmvTran(CTransaction* tran, const CRequestMap& map) {
  ClearCardFlags(tran);

  const int32_t code = TranCodeOf(map, kTranTypeEMVCredit);
  if (code == kTranNone) return Refuse(tran, kRcTranCodeBad);
  if (code == kTranEmvTimeoutReversal) {
    const std::string* original = FindValue(map, kKeyOriginalTranCode);
    bool allowed = false;
    if (original != nullptr) {
      // The original must be one of these seven names. EMVOfflineApprovedSale is valid here
      // although it is not accepted as a TranCode of its own.
      for (Word name :
           {kTranCodeEMVSale, kTranCodeEMVReturn, kTranCodeEMVVoidSale, kTranCodeEMVVoidReturn,
            kTranCodeEMVVoiceAuth, kTranCodeEMVOfflineApprovedSale, kTranCodeEMVChipOverrideSale}) {
        if (*original == name) allowed = true;
      }
    }
    if (!allowed) return Refuse(tran, kRcOriginalTranCodeBad);
  }

  const std::string* pin = FindValue(map, kKeyPINBlock);
  // An empty PINBlock counts as no PIN, and then DervdKey is not looked at. With a PIN, the key is
  // required.
  if (pin != nullptr && !pin->empty()) {
    if (pin->size() != kPinBlockLength) return Refuse(tran, kRcPinBlockBad);
    const std::string* dervd = FindValue(map, kKeyDervdKey);
    std::string dervd_key;
    if (dervd == nullptr || !NormalizeDervdKey(*dervd, &dervd_key)) {
      return Refuse(tran, kRcDervdKeyBad);
    }
    tran->PINBlock = *pin;
    tran->DervdKey = dervd_key;
  }

  if (!ReadCardPresence(tran, map)) return false;
  if (!tran->SwipedFlag && !ReadKeyedFields(tran, map)) return false;

  if (Has(map, kKeyTax)) {
    if (!OptionalAmount(map, kKeyTax, &tran->Tax)) return Refuse(tran, kRcTaxBad);
    tran->TaxFlag = true;
  }
  if (!OptionalAmount(map, kKeyCashBack, &tran->CashBack)) return Refuse(tran, kRcCashBackBad);

  if (code == kTranEmvZeroAuth) {
    tran->Total = "0";
    tran->Purchase = "0";
    // EMV sets the gratuity to "0" here, where credit clears it.
    tran->Gratuity = "0";
    tran->CashBack.clear();
  } else {
    if (!RequiredAmount(map, kKeyPurchase, &tran->Purchase)) return Refuse(tran, kRcPurchaseBad);
    if (!OptionalAmount(map, kKeyGratuity, &tran->Gratuity)) return Refuse(tran, kRcGratuityBad);
    tran->Total = SumCents({tran->CashBack, tran->Purchase, tran->Gratuity});
    if (!AboveZero(tran->Total)) return Refuse(tran, kRcTotalNotPositive);
  }

  StoreCardNumber(tran, map);
  // Chip cards of schemes we do not classify go to the gateway unchecked.
  const std::string card_type = CardTypeFromPan(tran->AcctNo);
  if (card_type != kCardOther && !LuhnCheck(tran->AcctNo)) {
    return Refuse(tran, kRcCheckDigitFailed);
  }

  if (const std::string* auth = FindValue(map, kKeyAuthCode)) {
    // "12345678" is kept as "345678".
    tran->AuthCode = SafeRight(*auth, kAuthCodeLength);
  }
  // Tests the member and not the map, so an absent and an empty AuthCode fail alike on a new
  // record.
  if ((code == kTranEmvVoidSale || code == kTranEmvVoiceAuth || code == kTranEmvChipOverrideSale) &&
      tran->AuthCode.empty()) {
    return Refuse(tran, kRcAuthCodeMissing);
  }
  if (const std::string* ref = FindValue(map, kKeyRefNo)) {
    tran->RefNo = FirstChars(*ref, kRefNoLength);
  }
  // Also tests the member: a RefNo already in the record counts when the request sends none.
  if ((code == kTranEmvVoidSale || code == kTranEmvVoidReturn || code == kTranEmvAdjust ||
       code == kTranEmvChipOverrideSale) &&
      tran->RefNo.empty()) {
    return Refuse(tran, kRcRefNoEmpty);
  }
  if (const std::string* invoice = FindValue(map, kKeyInvoiceNo)) {
    tran->InvoiceNo = SafeRight(*invoice, kEmvInvoiceNoLength);
  }

  StoreCvvAndResults(tran, map);

  Accept(tran, code);
  tran->CardType = card_type;
  return true;
}

bool ParseCheckTran(CTransaction* tran, const CRequestMap& map) {
  const int32_t code = TranCodeOf(map, kTranTypeECheck);
  if (code == kTranNone) return Refuse(tran, kRcTranCodeBad);

  const std::string* card_type = FindValue(map, kKeyCardType);
  // CardType may be left out, but when present it must name a personal check.
  if (card_type != nullptr && *card_type != kCardPersonalCheck) {
    return Refuse(tran, kRcCardTypeBad);
  }
  tran->CardType = std::string(kCardPersonalCheck);

  const std::string* micr = FindValue(map, kKeyMICR);
  if (micr == nullptr) return Refuse(tran, kRcMicrMissing);
  // MICR says how the check was read and is not the line itself; that text comes in RawTOAD.
  if (*micr != kEntryReader) return Refuse(tran, kRcMicrNotReader);
  tran->SwipedFlag = true;

  const std::string* toad = FindValue(map, kKeyRawTOAD);
  if (toad == nullptr || toad->size() > kMaxRawToadLength) return Refuse(tran, kRcRawToadBad);
  tran->RawTOAD = *toad;

  const size_t state_len = LookupOrEmpty(map, kKeyStateCode).size();
  // State code and driver's license are optional and only their lengths are tested here; neither
  // is copied to the record.
  if (state_len != 0 && state_len != 2) return Refuse(tran, kRcStateCodeBad);
  if (LookupOrEmpty(map, kKeyDriversLicense).size() > kMaxDriversLicenseLength) {
    return Refuse(tran, kRcDriversLicenseBad);
  }

  if (!RequiredAmount(map, kKeyPurchase, &tran->Purchase)) return Refuse(tran, kRcPurchaseBad);
  tran->Total = SumCents({tran->Purchase});
  if (!AboveZero(tran->Total)) return Refuse(tran, kRcTotalNotPositive);

  if (const std::string* ref = FindValue(map, kKeyRefNo)) {
    tran->RefNo = FirstChars(*ref, kRefNoLength);
  }
  if (const std::string* invoice = FindValue(map, kKeyInvoiceNo)) {
    tran->InvoiceNo = FirstChars(*invoice, kRefNoLength);
  }

  Accept(tran, code);
  return true;
}

bool ParseAdminTran(CTransaction* tran, const CRequestMap& map) {
  // Admin requests are looked up by their stream name in place of a transaction type, and the code
  // is all they need.
  const int32_t code = TranCodeOf(map, kTStreamAdmin);
  if (code == kTranNone) return Refuse(tran, kRcTranCodeBad);
  Accept(tran, code);
  return true;
}

}  // namespace kvt
